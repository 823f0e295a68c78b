#pragma once
#include <vector>
#include "CCNode.h"

NS_CC_BEGIN

class Camera;

// The root of a tree that the director runs. Its size is the design area.
class CC_DLL Scene : public Node
{
public:
    CREATE_FUNC(Scene);
    bool init() override;

    // The scene's own orthographic camera (flag 1), not a child.
    Camera* getDefaultCamera() const { return _defaultCamera; }
    // The default camera first, then the cameras inside the tree by depth.
    const std::vector<Camera*>& getCameras();

    // Shows node (a child, not retained here) as the scene's transient
    // message: the node is hidden after the seconds; a new call starts the
    // time again.
    void setMessageNode(Node* node, float seconds);
    Node* getMessageNode() const { return _messageNode; }

    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup) override;

protected:
    friend class Camera;
    Scene();
    ~Scene() override;

    Camera* _defaultCamera = nullptr;
    std::vector<Camera*> _cameras;
    bool _camerasDirty = false;
    Node* _messageNode = nullptr;
};

NS_CC_END
