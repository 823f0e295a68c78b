// The process-wide notification centre: integer-keyed posts from any thread,
// delivered to registered observers on the engine thread, once per frame.
//
// Two queues pace the deliveries. A post made with allNextFrame goes to the
// queue that is delivered whole at the next dispatch; any other post goes to
// the queue that releases a single delivery per dispatch for the whole centre.
// Within one dispatch, deliveries reach their observers in the order in which
// they were made, across both queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "CCRef.h"

namespace NSUI {

// Mixin: an integer key and a context pointer. Composite objects override
// setKey to hand the key on to their parts.
class NSNotificationKey {
public:
    NSNotificationKey() = default;
    virtual ~NSNotificationKey() = default;

    virtual void setKey(int key, void* context);
    int getKey() const { return key; }

    int key = 0;
    void* context = nullptr;
};

// The payload of a post. The meaning of each field depends on the id.
class NSNotificationData : public cocos2d::Ref, public NSNotificationKey {
public:
    NSNotificationData() = default;
    // New payload, autoreleased.
    static NSNotificationData* create();

    ~NSNotificationData() override;

    // Clears every field without releasing or freeing anything. Returns true.
    virtual bool reset();
    // Releases object and, when owned, frees buffer; ownsBuffer is kept.
    virtual void releasePayload();

    // Releases the old object, retains the new one (null allowed).
    void setObject(cocos2d::Ref* value);
    void* getBuffer() const { return buffer; }
    // Stores a buffer the payload does not own.
    void setBuffer(void* value);

    std::string text;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    int32_t intValue2 = 0;
    int32_t intValue3 = 0;
    cocos2d::Ref* object = nullptr;
    // When ownsBuffer is true the payload frees buffer with free(), so an
    // owned buffer must come from malloc.
    void* buffer = nullptr;
    bool ownsBuffer = false;
};

// (poster, id, payload). The poster is only an identity: never dereference it.
using NSNotificationCallback = std::function<void(cocos2d::Ref*, unsigned int, NSNotificationData*)>;

// One registration.
class NSNotificationObserver : public cocos2d::Ref {
public:
    NSNotificationCallback callback;
    int32_t key = 0;
    cocos2d::Ref* filter = nullptr;  // not retained
    cocos2d::Ref* target = nullptr;  // not retained
    int32_t filterRefID = 0;
};

// One queued delivery of one post to one observer.
struct NSNotificationDelivery {
    NSNotificationObserver* observer = nullptr;  // retained
    cocos2d::Ref* poster = nullptr;              // not retained
    NSNotificationData* data = nullptr;          // retained, may be null
    uint16_t key = 0;
    uint32_t frame = 0;
    bool active = true;
    int32_t sequence = 0;
    std::string posterClass;  // filled only while a tap is set
};

// What a tap sees of one delivery, just before its callback runs.
struct NSNotificationTapRecord {
    int id = 0;
    std::string posterClass;  // demangled class of the poster at posting time; empty without one
    int addresseeId = 0;      // the observer's filter reference id (the post's addressee)
    std::string text;         // the payload's text, empty without a payload
    int intValue = 0;         // the payload's integer
};
using NSNotificationTap = std::function<void(const NSNotificationTapRecord&)>;

class NSNotificationCenter : public cocos2d::Ref {
public:
    // The single centre, made on first use. The first call must come from the
    // engine thread, since construction schedules the dispatch.
    static NSNotificationCenter* getInstance();
    // The centre when it exists, else null; never makes one (clean-up paths
    // that run after the centre may have gone).
    static NSNotificationCenter* existingInstance();
    // Runs use with the centre while it cannot go away (destroyInstance
    // waits for it), for workers that post while the program may be ending:
    // they either post to a live centre or find none. False when there is
    // none (use is not called).
    static bool withExistingInstance(const std::function<void(NSNotificationCenter*)>& use);
    // Drops the singleton's reference and clears the pointer (exit clean-up).
    static void destroyInstance();

    ~NSNotificationCenter() override;

    // Engine thread. A second registration with the same target, filter and
    // key is ignored, even with another callback.
    void addObserver(cocos2d::Ref* target, cocos2d::Ref* filter, const NSNotificationCallback& callback,
                     int key);
    bool hasObserver(int key, cocos2d::Ref* filter, cocos2d::Ref* target);
    // Removes every observer whose target or filter is object, and disables
    // their pending deliveries.
    void removeObserver(cocos2d::Ref* object);
    void removeObserverForKey(int key, cocos2d::Ref* object);
    void removeAllObservers();

    // Any thread. An addressee id of 0 means no addressee.
    void postNotification(cocos2d::Ref* poster, int key, NSNotificationData* data, int addresseeId,
                          bool allNextFrame);
    void postNotificationTo(cocos2d::Ref* poster, int key, NSNotificationData* data, cocos2d::Ref* addressee,
                            bool allNextFrame);
    void postInt(cocos2d::Ref* poster, int key, int value, cocos2d::Ref* addressee, bool allNextFrame);
    void postString(cocos2d::Ref* poster, int key, const std::string& value, cocos2d::Ref* addressee,
                    bool allNextFrame);
    void postFloat(cocos2d::Ref* poster, int key, float value, cocos2d::Ref* addressee, bool allNextFrame);
    // No poster, no addressee, value in intValue3, delivered at the next dispatch.
    void postBroadcastInt(int key, int value);
    // NOTIFY_SLICE_LOADED with the slice number in intValue2, at the next dispatch.
    void postSliceLoaded(cocos2d::Ref* poster, int slice, cocos2d::Ref* addressee);

    // Engine thread. Disable pending deliveries; nothing is freed here.
    void cancelPending(cocos2d::Ref* poster, int key, cocos2d::Ref* filter);
    void cancelPostedThisFrame(cocos2d::Ref* poster, int key, cocos2d::Ref* filter);
    void cancelPendingForTarget(cocos2d::Ref* target);
    // Every pending delivery that poster made, whoever it is addressed to: for
    // a poster that is about to be freed, since the receivers' callbacks get
    // it as their sender. A null poster cancels nothing.
    void cancelPendingFromPoster(cocos2d::Ref* poster);

    // Engine thread. A function that sees every delivery from now on (test
    // probes); an empty one removes it. Posts made before it was set carry
    // no poster class.
    void setDeliveryTap(const NSNotificationTap& tap);

    // The scheduled delivery step; the elapsed time is not used.
    void dispatchNotifications(float elapsed);

    static constexpr int kSliceLoadedId = 9146;
    static const char* const kScheduleKey;

private:
    NSNotificationCenter();
    using DeliveryList = std::list<NSNotificationDelivery*>;

    template <typename Pred>
    void disableWhere(Pred pred);
    template <typename Pred>
    void removeObserversWhere(Pred matches);
    static void freeDelivery(NSNotificationDelivery* delivery);
    uint32_t currentFrame() const;

    std::vector<NSNotificationObserver*> observers;
    std::recursive_mutex mutex;
    DeliveryList oneByOneQueue;
    DeliveryList allNextFrameQueue;
    std::vector<NSNotificationDelivery*> dispatchBatch;
    int32_t sequence = 0;
    NSNotificationTap tap;

    static std::atomic<NSNotificationCenter*> instance;
    static std::recursive_mutex lifetimeMutex;
};

}  // namespace NSUI
