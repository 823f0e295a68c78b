#include "nsui/messaging/NSDataManager.h"

#include "cocos2d.h"
#include "nsui/messaging/NSHttpClient.h"

namespace NSUI {

// ---------------------------------------------------------------------------
// NSDatas

NSDatas::~NSDatas()
{
    NSDatas::cancelRequests();
    firstCallback = nullptr;
    secondCallback = nullptr;
    jsonText.clear();
}

bool NSDatas::init()
{
    targetKey = reinterpret_cast<uint64_t>(this);
    jsonText.clear();
    updateInterval = 1;
    updateCounter = 0;
    firstCallback = nullptr;
    secondCallback = nullptr;
    return true;
}

void NSDatas::cancelRequests()
{
    NSHttpClient::getInstance()->cancelRequestsForTarget(targetKey);
}

void NSDatas::update(float) {}

void NSDatas::setFirstCallback(const Callback& callback)
{
    firstCallback = callback;
}

void NSDatas::setSecondCallback(const Callback& callback)
{
    secondCallback = callback;
}

// ---------------------------------------------------------------------------
// NSDataManager

namespace {
NSDataManager* gDataManager = nullptr;
}

const char* const NSDataManager::kScheduleKey = "_nsDataManager";

NSDataManager* NSDataManager::getInstance()
{
    if (!gDataManager) {
        auto* manager = new NSDataManager();
        manager->init();
        manager->autorelease();
        manager->retain();
        gDataManager = manager;
    }
    return gDataManager;
}

void NSDataManager::destroyInstance()
{
    if (!gDataManager) return;
    NSDataManager* manager = gDataManager;
    gDataManager = nullptr;
    manager->clear();
    manager->release();
}

NSDataManager::~NSDataManager()
{
    clear();
    if (gDataManager == this) gDataManager = nullptr;
}

bool NSDataManager::init()
{
    scheduled = false;
    return true;
}

void NSDataManager::setUpdateScheduled(bool on)
{
    if (on == scheduled) return;
    cocos2d::Scheduler* scheduler = cocos2d::Director::getInstance()->getScheduler();
    if (on) {
        scheduler->schedule([this](float dt) { tick(dt); }, this, 1.0f, CC_REPEAT_FOREVER, 0.5f, false,
                            kScheduleKey);
    } else {
        scheduler->unschedule(kScheduleKey, this);
    }
    scheduled = on;
}

void NSDataManager::tick(float elapsed)
{
    // Objects added during this tick first get the next one; objects stay
    // alive for the whole tick even if one of them clears the manager.
    retain();
    cocos2d::Vector<NSDatas*> snapshot = datas;
    for (auto* data : snapshot) data->update(elapsed);
    snapshot.clear();
    release();
}

void NSDataManager::clear()
{
    cocos2d::Vector<NSDatas*> old = std::move(datas);
    datas.clear();
    for (auto* data : old) data->cancelRequests();
    old.clear();
    if (scheduled) {
        cocos2d::Director::getInstance()->getScheduler()->unschedule(kScheduleKey, this);
        scheduled = false;
    }
}

}  // namespace NSUI
