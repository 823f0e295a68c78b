// Data objects: non-visual objects that carry a flat JSON text, talk to web
// services through the HTTP mixin and get a tick once a second from the data
// manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CCRef.h"
#include "CCVector.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/UIHttpPhisical.h"

namespace NSUI {

class NSDatas : public cocos2d::Ref, public UIJson, public UIHttpPhisical {
public:
    using Callback = std::function<void(NSDatas*)>;

    NSDatas() = default;
    ~NSDatas() override;

    // Sets targetKey to this object, empties the JSON text and the callbacks,
    // interval 1, counter 0. A data object's own init calls it first and then
    // appends itself to NSDataManager::getInstance()->datas.
    virtual bool init();
    // Drops this object's queued requests and answers.
    virtual void cancelRequests();
    // The tick, once a second while the manager is scheduled.
    virtual void update(float elapsed);
    virtual void setFirstCallback(const Callback& callback);
    virtual void setSecondCallback(const Callback& callback);

    int32_t updateInterval = 1;
    int32_t updateCounter = 0;
    std::string jsonText;
    Callback firstCallback;
    Callback secondCallback;
};

class NSDataManager : public cocos2d::Ref {
public:
    // Engine thread. Made on first use.
    static NSDataManager* getInstance();
    // Exit clean-up: clear, then drop the singleton's reference.
    static void destroyInstance();

    ~NSDataManager() override;
    virtual bool init();
    // Cancels every object's requests, releases them all and stops the tick.
    virtual void clear();

    // On: tick every second, the first 0.5 s from now. Twice is once.
    void setUpdateScheduled(bool on);
    bool isUpdateScheduled() const { return scheduled; }

    static const char* const kScheduleKey;

    // The registered objects, retained; ticked in the order they were added.
    cocos2d::Vector<NSDatas*> datas;
    bool scheduled = false;

private:
    NSDataManager() = default;
    void tick(float elapsed);
};

}  // namespace NSUI
