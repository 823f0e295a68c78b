#include "imaging/actors/isActorManager.h"

#include <new>

#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorObject.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/measure/isActorROI.h"

namespace isImageSDK {

isActorManager* isActorManager::create()
{
    auto* manager = new (std::nothrow) isActorManager();
    if (manager && manager->init()) {
        manager->autorelease();
        return manager;
    }
    delete manager;
    return nullptr;
}

isActorManager::~isActorManager()
{
    removeAllActors();
    // Slots filled without a window are not left behind either.
    CC_SAFE_RELEASE_NULL(vrActor);
    CC_SAFE_RELEASE_NULL(imageActor);
    CC_SAFE_RELEASE_NULL(overlay);
    CC_SAFE_RELEASE_NULL(crossLine);
    CC_SAFE_RELEASE_NULL(roiActor);
    setWindow(nullptr);
}

bool isActorManager::init()
{
    if (!isObject::init()) return false;
    window = nullptr;
    imageActor = overlay = crossLine = roiActor = vrActor = nullptr;
    return true;
}

void isActorManager::cleanup()
{
    removeAllActors();
    setWindow(nullptr);
}

void isActorManager::setKey(int value, void* context)
{
    NSNotificationKey::setKey(value, context);
    if (auto* actor = dynamic_cast<isActorImage*>(imageActor)) actor->setKey(value, nullptr);
}

void isActorManager::setWindow(isActorHost* value)
{
    if (value == window) return;
    if (value) value->getHostNode()->retain();
    isActorHost* old = window;
    window = value;
    if (old) old->getHostNode()->release();
}

isActorObject* isActorManager::getImageActor()
{
    if (!window) return nullptr;
    if (!imageActor) {
        isActorFusionImage* actor = isActorFusionImage::create();
        if (!actor) return nullptr;
        actor->setInput(window);
        actor->setKey(getKey(), nullptr);
        // No data yet: the actor hides its node instead of showing the
        // placeholder picture.
        actor->setSliceIndex(0);
        actor->retain();
        imageActor = actor;
    }
    return imageActor;
}

isActorObject* isActorManager::getOverlay()
{
    if (!window) return nullptr;
    if (!overlay) {
        isActorOverlay* actor = isActorOverlay::create();
        if (!actor) return nullptr;
        actor->setInput(window);
        actor->retain();
        overlay = actor;
    }
    return overlay;
}

isActorObject* isActorManager::getCrossLine()
{
    createCrossLine();
    return window ? crossLine : nullptr;
}

void isActorManager::createCrossLine()
{
    if (!window || crossLine) return;
    isActorCrossLine* actor = isActorCrossLine::create();
    if (!actor) return;
    actor->setInput(window);
    actor->retain();
    crossLine = actor;
}

isActorObject* isActorManager::getROIActor()
{
    if (!window) return nullptr;
    if (!roiActor) {
        isActorROI* container = isActorROI::create();
        if (!container) return nullptr;
        container->setInput(window);
        container->retain();
        roiActor = container;
    }
    return roiActor;
}

isActorObject* isActorManager::getVRActor() const { return window ? vrActor : nullptr; }

void isActorManager::setVRActor(isActorObject* actor)
{
    if (actor == vrActor) return;
    if (actor) actor->retain();
    CC_SAFE_RELEASE(vrActor);
    vrActor = actor;
}

void isActorManager::setFocused(bool focused)
{
    if (!window) return;
    createCrossLine();
    auto* actor = dynamic_cast<isActorCrossLine*>(crossLine);
    if (!actor) return;
    if (focused)
        actor->showFocusFrame(1);
    else
        actor->hideFocusFrame();
}

void isActorManager::clearActor(isActorObject* actor)
{
    if (auto* overlayActor = dynamic_cast<isActorOverlay*>(actor))
        overlayActor->clear();
    else if (actor)
        actor->detachNodes();
}

void isActorManager::removeOverlay()
{
    if (!window || !overlay) return;
    clearActor(overlay);
    CC_SAFE_RELEASE_NULL(overlay);
}

void isActorManager::removeAllActors()
{
    if (!window) return;
    CC_SAFE_RELEASE_NULL(vrActor);
    CC_SAFE_RELEASE_NULL(imageActor);
    clearActor(overlay);
    CC_SAFE_RELEASE_NULL(overlay);
    CC_SAFE_RELEASE_NULL(crossLine);
    CC_SAFE_RELEASE_NULL(roiActor);
}

}  // namespace isImageSDK
