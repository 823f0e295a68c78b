#include "nsui/messaging/NSNotificationCenter.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "cocos2d.h"

namespace NSUI {

namespace {
// The poster's dynamic class, demangled; the poster is alive while it posts.
std::string demangledClassName(cocos2d::Ref* object)
{
    const char* raw = typeid(*object).name();
    int status = 0;
    char* name = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string result = (status == 0 && name) ? name : raw;
    std::free(name);
    return result;
}
}  // namespace

// ---------------------------------------------------------------------------
// NSNotificationKey

void NSNotificationKey::setKey(int value, void* ctx)
{
    key = value;
    context = ctx;
}

// ---------------------------------------------------------------------------
// NSNotificationData

NSNotificationData* NSNotificationData::create()
{
    auto* data = new (std::nothrow) NSNotificationData();
    if (data) data->autorelease();
    return data;
}

NSNotificationData::~NSNotificationData()
{
    releasePayload();
}

bool NSNotificationData::reset()
{
    text.clear();
    intValue = 0;
    floatValue = 0.0f;
    intValue2 = 0;
    intValue3 = 0;
    object = nullptr;
    buffer = nullptr;
    ownsBuffer = false;
    return true;
}

void NSNotificationData::releasePayload()
{
    if (object) {
        object->release();
        object = nullptr;
    }
    if (buffer && ownsBuffer) {
        free(buffer);
        buffer = nullptr;
    }
}

void NSNotificationData::setObject(cocos2d::Ref* value)
{
    if (value) value->retain();
    if (object) object->release();
    object = value;
}

void NSNotificationData::setBuffer(void* value)
{
    buffer = value;
    ownsBuffer = false;
}

// ---------------------------------------------------------------------------
// NSNotificationCenter

std::atomic<NSNotificationCenter*> NSNotificationCenter::instance{nullptr};
std::recursive_mutex NSNotificationCenter::lifetimeMutex;
const char* const NSNotificationCenter::kScheduleKey = "_NSNotificationCenter";

NSNotificationCenter* NSNotificationCenter::getInstance()
{
    NSNotificationCenter* centre = instance.load(std::memory_order_acquire);
    if (!centre) {
        centre = new NSNotificationCenter();
        centre->autorelease();
        centre->retain();
        instance.store(centre, std::memory_order_release);
    }
    return centre;
}

NSNotificationCenter* NSNotificationCenter::existingInstance()
{
    return instance.load(std::memory_order_acquire);
}

bool NSNotificationCenter::withExistingInstance(const std::function<void(NSNotificationCenter*)>& use)
{
    std::lock_guard<std::recursive_mutex> lock(lifetimeMutex);
    NSNotificationCenter* centre = instance.load(std::memory_order_acquire);
    if (!centre) return false;
    use(centre);
    return true;
}

void NSNotificationCenter::destroyInstance()
{
    std::lock_guard<std::recursive_mutex> lock(lifetimeMutex);
    NSNotificationCenter* centre = instance.exchange(nullptr, std::memory_order_acq_rel);
    if (centre) centre->release();
}

NSNotificationCenter::NSNotificationCenter()
{
    cocos2d::Director::getInstance()->getScheduler()->schedule(
        [this](float dt) { dispatchNotifications(dt); }, this, 0.0f, CC_REPEAT_FOREVER, 0.5f, false,
        kScheduleKey);
}

NSNotificationCenter::~NSNotificationCenter()
{
    cocos2d::Director::getInstance()->getScheduler()->unschedule(kScheduleKey, this);
    removeAllObservers();
    // A destroyed singleton must not be handed out any more.
    NSNotificationCenter* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

uint32_t NSNotificationCenter::currentFrame() const
{
    return cocos2d::Director::getInstance()->getTotalFrames();
}

void NSNotificationCenter::freeDelivery(NSNotificationDelivery* delivery)
{
    if (!delivery) return;
    if (delivery->observer) delivery->observer->release();
    if (delivery->data) delivery->data->release();
    delete delivery;
}

bool NSNotificationCenter::hasObserver(int key, cocos2d::Ref* filter, cocos2d::Ref* target)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto* observer : observers) {
        if (observer->key == key && observer->filter == filter && observer->target == target) return true;
    }
    return false;
}

void NSNotificationCenter::addObserver(cocos2d::Ref* target, cocos2d::Ref* filter,
                                       const NSNotificationCallback& callback, int key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (hasObserver(key, filter, target)) return;
    auto* observer = new NSNotificationObserver();
    observer->callback = callback;
    observer->key = key;
    observer->filter = filter;
    observer->target = target;
    observer->filterRefID = filter ? static_cast<int32_t>(filter->getRefID()) : 0;
    observers.push_back(observer);
}

template <typename Pred>
void NSNotificationCenter::disableWhere(Pred pred)
{
    for (auto* delivery : oneByOneQueue)
        if (delivery->active && pred(delivery)) delivery->active = false;
    for (auto* delivery : allNextFrameQueue)
        if (delivery->active && pred(delivery)) delivery->active = false;
    for (auto* delivery : dispatchBatch)
        if (delivery->active && pred(delivery)) delivery->active = false;
}

template <typename Pred>
void NSNotificationCenter::removeObserversWhere(Pred matches)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    disableWhere([&](NSNotificationDelivery* d) { return d->observer && matches(d->observer); });
    std::vector<NSNotificationObserver*> kept;
    kept.reserve(observers.size());
    for (auto* observer : observers) {
        if (matches(observer))
            observer->release();  // deliveries still holding it keep it alive
        else
            kept.push_back(observer);
    }
    observers.swap(kept);
}

void NSNotificationCenter::removeObserver(cocos2d::Ref* object)
{
    removeObserversWhere([object](const NSNotificationObserver* observer) {
        return observer->target == object || observer->filter == object;
    });
}

void NSNotificationCenter::removeObserverForKey(int key, cocos2d::Ref* object)
{
    removeObserversWhere([object, key](const NSNotificationObserver* observer) {
        return observer->key == key && (observer->target == object || observer->filter == object);
    });
}

void NSNotificationCenter::removeAllObservers()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto* delivery : oneByOneQueue) freeDelivery(delivery);
    oneByOneQueue.clear();
    for (auto* delivery : allNextFrameQueue) freeDelivery(delivery);
    allNextFrameQueue.clear();
    // Deliveries of a running dispatch are freed by that dispatch; here they
    // are only disabled.
    for (auto* delivery : dispatchBatch) delivery->active = false;
    for (auto* observer : observers) observer->release();
    observers.clear();
}

void NSNotificationCenter::postNotification(cocos2d::Ref* poster, int key, NSNotificationData* data,
                                            int addresseeId, bool allNextFrame)
{
    if (data) data->retain();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const uint32_t frame = currentFrame();
        std::string posterClass;
        if (tap && poster) posterClass = demangledClassName(poster);
        for (auto* observer : observers) {
            if (observer->key != key || observer->target == poster || observer->filterRefID != addresseeId)
                continue;
            auto* delivery = new NSNotificationDelivery();
            observer->retain();
            delivery->observer = observer;
            delivery->poster = poster;
            if (data) data->retain();
            delivery->data = data;
            delivery->key = static_cast<uint16_t>(key);
            delivery->frame = frame;
            delivery->active = true;
            delivery->sequence = sequence++;
            delivery->posterClass = posterClass;
            if (allNextFrame)
                allNextFrameQueue.push_back(delivery);
            else
                oneByOneQueue.push_back(delivery);
        }
    }
    if (data) data->release();
}

void NSNotificationCenter::postNotificationTo(cocos2d::Ref* poster, int key, NSNotificationData* data,
                                              cocos2d::Ref* addressee, bool allNextFrame)
{
    postNotification(poster, key, data, addressee ? static_cast<int>(addressee->getRefID()) : 0,
                     allNextFrame);
}

void NSNotificationCenter::postInt(cocos2d::Ref* poster, int key, int value, cocos2d::Ref* addressee,
                                   bool allNextFrame)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto* data = new NSNotificationData();
    data->intValue = value;
    postNotificationTo(poster, key, data, addressee, allNextFrame);
    data->release();
}

void NSNotificationCenter::postString(cocos2d::Ref* poster, int key, const std::string& value,
                                      cocos2d::Ref* addressee, bool allNextFrame)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto* data = new NSNotificationData();
    data->text = value;
    postNotificationTo(poster, key, data, addressee, allNextFrame);
    data->release();
}

void NSNotificationCenter::postFloat(cocos2d::Ref* poster, int key, float value, cocos2d::Ref* addressee,
                                     bool allNextFrame)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto* data = new NSNotificationData();
    data->floatValue = value;
    postNotificationTo(poster, key, data, addressee, allNextFrame);
    data->release();
}

void NSNotificationCenter::postBroadcastInt(int key, int value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto* data = new NSNotificationData();
    data->intValue3 = value;
    postNotification(nullptr, key, data, 0, true);
    data->release();
}

void NSNotificationCenter::postSliceLoaded(cocos2d::Ref* poster, int slice, cocos2d::Ref* addressee)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto* data = new NSNotificationData();
    data->intValue2 = slice;
    postNotificationTo(poster, kSliceLoadedId, data, addressee, true);
    data->release();
}

void NSNotificationCenter::cancelPending(cocos2d::Ref* poster, int key, cocos2d::Ref* filter)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    disableWhere([&](NSNotificationDelivery* d) {
        return d->poster == poster && static_cast<int>(d->key) == key && d->observer &&
               d->observer->filter == filter;
    });
}

void NSNotificationCenter::cancelPostedThisFrame(cocos2d::Ref* poster, int key, cocos2d::Ref* filter)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const uint32_t frame = currentFrame();
    disableWhere([&](NSNotificationDelivery* d) {
        return d->poster == poster && static_cast<int>(d->key) == key && d->observer &&
               d->observer->filter == filter && d->frame == frame;
    });
}

void NSNotificationCenter::cancelPendingForTarget(cocos2d::Ref* target)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    disableWhere([&](NSNotificationDelivery* d) { return d->observer && d->observer->target == target; });
}

void NSNotificationCenter::cancelPendingFromPoster(cocos2d::Ref* poster)
{
    if (!poster) return;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    disableWhere([&](NSNotificationDelivery* d) { return d->poster == poster; });
}

void NSNotificationCenter::setDeliveryTap(const NSNotificationTap& value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    tap = value;
}

void NSNotificationCenter::dispatchNotifications(float)
{
    std::vector<NSNotificationDelivery*> discarded;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        dispatchBatch.clear();
        for (auto it = oneByOneQueue.begin(); it != oneByOneQueue.end();) {
            if (!(*it)->active) {
                discarded.push_back(*it);
                it = oneByOneQueue.erase(it);
            } else {
                ++it;
            }
        }
        if (!oneByOneQueue.empty()) {
            dispatchBatch.push_back(oneByOneQueue.front());
            oneByOneQueue.pop_front();
        }
        for (auto* delivery : allNextFrameQueue) dispatchBatch.push_back(delivery);
        allNextFrameQueue.clear();
        std::sort(dispatchBatch.begin(), dispatchBatch.end(),
                  [](const NSNotificationDelivery* a, const NSNotificationDelivery* b) {
                      return a->sequence < b->sequence;
                  });
    }

    // Callbacks run without the lock: they may post, remove and cancel.
    // Removal and cancellation happen on this thread only, so the batch is
    // read here without the lock. The batch is walked by index because it
    // is never resized while callbacks run.
    retain();  // a callback may drop the last outside reference to the centre
    for (size_t i = 0; i < dispatchBatch.size(); ++i) {
        NSNotificationDelivery* delivery = dispatchBatch[i];
        if (!delivery->observer || !delivery->active) continue;
        delivery->active = false;
        NSNotificationObserver* observer = delivery->observer;
        if (tap) {
            NSNotificationTapRecord record;
            record.id = observer->key;
            record.posterClass = delivery->posterClass;
            record.addresseeId = observer->filterRefID;
            if (delivery->data) {
                record.text = delivery->data->text;
                record.intValue = delivery->data->intValue;
            }
            NSNotificationTap seen = tap;  // the tap may replace itself
            seen(record);
        }
        if (observer->callback) {
            // The observer record stays alive (the delivery holds it) even if
            // the callback removes its own registration.
            observer->callback(delivery->poster, static_cast<unsigned int>(observer->key), delivery->data);
        }
    }

    std::vector<NSNotificationDelivery*> finished;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        finished.swap(dispatchBatch);
    }
    for (auto* delivery : finished) freeDelivery(delivery);
    for (auto* delivery : discarded) freeDelivery(delivery);
    release();
}

}  // namespace NSUI
