// What an actor asks of the render window it is attached to: the window as
// an engine node (size, place, z order, reference id, plain children, and
// the addressee of the actor's notifications), its scene and visit-only
// node lists, and its main camera. The render window base implements it;
// actors hold their window only as this, so the actors' code never needs
// the window's class. Engine thread only.
#pragma once

#include "cocos2d.h"
#include "ui/UIWidget.h"

namespace isImageSDK {

class isCamera;

class isActorHost {
public:
    // The window itself as a panel of the UI. Actors retain it while
    // attached, add their plain children to it, read its size and place and
    // address their notifications to it.
    virtual cocos2d::ui::Widget* getHostNode() const = 0;

    // Nodes of the window's 3-D scene, drawn by its main camera.
    virtual void addSceneNode(cocos2d::Node* node) = 0;
    virtual void removeSceneNode(cocos2d::Node* node) = 0;
    // Nodes attached only while the window is visited.
    virtual void addVisitNode(cocos2d::Node* node) = 0;
    virtual void removeVisitNode(cocos2d::Node* node) = 0;

    // The camera that draws the scene nodes.
    virtual isCamera* getMainCamera() const = 0;

protected:
    virtual ~isActorHost() = default;
};

}  // namespace isImageSDK
