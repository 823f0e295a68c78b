// The unit of content of one render window. An actor draws nothing itself:
// it owns engine nodes and hands them to the window it is attached to, as
// plain children (the window's 2-D space), scene nodes (its 3-D scene, seen
// by its own camera) or visit-only nodes (attached while it visits). A node
// is at most once in a list, holds one reference taken by the actor and
// carries the actor's reference id as its tag. Engine thread only.
#pragma once

#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isActorHost.h"
#include "imaging/data/isObject.h"

namespace isImageSDK {

class isActorObject : public isObject {
public:
    static isActorObject* create();
    // Runs cleanup.
    ~isActorObject() override;

    // Drops the actor's observers, the window and every node reference;
    // the nodes stay in the window (detachNodes takes them out).
    void cleanup() override;
    // Id -1, empty name, no window.
    bool init() override;
    // Attaches the actor once: a second window is ignored. The nodes held
    // so far go to the window in list order; later ones go at once.
    virtual void setInput(isActorHost* window);
    virtual void set(int value);
    // The engine's visibility of every node; nothing before attachment.
    virtual void setVisible(bool visible);

    void addChildNode(cocos2d::Node* node);
    void addSceneNode(cocos2d::Node* node);
    void addVisitNode(cocos2d::Node* node);
    // Releases the node when held; asks the window to remove it in any case.
    void removeSceneNode(cocos2d::Node* node);
    // Takes every node out of the window; lists, references and the window
    // link stay.
    void detachNodes();

    isActorHost* getWindow() const { return window; }
    // The window as a panel (the addressee of the actor's notifications);
    // null before attachment.
    cocos2d::ui::Widget* getWindowNode() const { return window ? window->getHostNode() : nullptr; }
    int getState() const { return state; }
    const std::vector<cocos2d::Node*>& getChildNodes() const { return childNodes; }
    const std::vector<cocos2d::Node*>& getSceneNodes() const { return sceneNodes; }
    const std::vector<cocos2d::Node*>& getVisitNodes() const { return visitNodes; }

protected:
    isActorObject() = default;

    // False when the node is null or already in the list; else tags,
    // appends and retains it.
    bool take(std::vector<cocos2d::Node*>& list, cocos2d::Node* node);

    std::vector<cocos2d::Node*> childNodes;
    std::vector<cocos2d::Node*> sceneNodes;
    std::vector<cocos2d::Node*> visitNodes;
    isActorHost* window = nullptr;  // its node retained
    int state = 0;
};

}  // namespace isImageSDK
