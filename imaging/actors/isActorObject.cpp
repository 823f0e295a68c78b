#include "imaging/actors/isActorObject.h"

#include <algorithm>
#include <new>

#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

isActorObject* isActorObject::create()
{
    auto* actor = new (std::nothrow) isActorObject();
    if (actor && actor->init()) {
        actor->autorelease();
        return actor;
    }
    delete actor;
    return nullptr;
}

isActorObject::~isActorObject() { isActorObject::cleanup(); }

bool isActorObject::init()
{
    if (!isObject::init()) return false;
    window = nullptr;
    return true;
}

void isActorObject::cleanup()
{
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    if (window) window->getHostNode()->release();
    window = nullptr;
    for (auto* list : {&childNodes, &sceneNodes, &visitNodes}) {
        for (cocos2d::Node* node : *list) node->release();
        list->clear();
    }
}

bool isActorObject::take(std::vector<cocos2d::Node*>& list, cocos2d::Node* node)
{
    if (!node) return false;
    for (cocos2d::Node* held : list)
        if (held->equal(node)) return false;
    node->setTag(int(getRefID()));
    list.push_back(node);
    node->retain();
    return true;
}

void isActorObject::addChildNode(cocos2d::Node* node)
{
    if (take(childNodes, node) && window) window->getHostNode()->addChild(node);
}

void isActorObject::addSceneNode(cocos2d::Node* node)
{
    if (take(sceneNodes, node) && window) window->addSceneNode(node);
}

void isActorObject::addVisitNode(cocos2d::Node* node)
{
    if (take(visitNodes, node) && window) window->addVisitNode(node);
}

void isActorObject::removeSceneNode(cocos2d::Node* node)
{
    auto it =
        std::find_if(sceneNodes.begin(), sceneNodes.end(), [node](cocos2d::Node* held) { return held->equal(node); });
    // The window may hold the node by another path: it is asked in any case,
    // and the reference goes only after it, so the node outlives the call.
    cocos2d::Node* held = nullptr;
    if (it != sceneNodes.end()) {
        held = *it;
        sceneNodes.erase(it);
    }
    if (window && node) window->removeSceneNode(node);
    if (held) held->release();
}

void isActorObject::detachNodes()
{
    if (!window) return;
    for (cocos2d::Node* node : childNodes) window->getHostNode()->removeChild(node, true);
    for (cocos2d::Node* node : sceneNodes) window->removeSceneNode(node);
    for (cocos2d::Node* node : visitNodes) window->removeVisitNode(node);
}

void isActorObject::setInput(isActorHost* value)
{
    if (window || !value) return;
    value->getHostNode()->retain();
    window = value;
    for (cocos2d::Node* node : childNodes) window->getHostNode()->addChild(node);
    for (cocos2d::Node* node : sceneNodes) window->addSceneNode(node);
    for (cocos2d::Node* node : visitNodes) window->addVisitNode(node);
}

void isActorObject::set(int value) { state = value; }

void isActorObject::setVisible(bool visible)
{
    if (!window) return;
    for (auto* list : {&childNodes, &sceneNodes, &visitNodes})
        for (cocos2d::Node* node : *list) node->setVisible(visible);
}

}  // namespace isImageSDK
