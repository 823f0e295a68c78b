// A rectangular panel of the UI that shows a private 3-D scene through two
// cameras of its own. The engine's full-window projection is squeezed into
// the panel's rectangle and the panel's scissor cuts off the rest; the
// cameras carry camera flags (the smallest integers from 2 upward not yet
// used in the scene) so that only they draw the panel's scene nodes.
//
// Notifications, each posted by the window: NOTIFY_CROSSLINE_UPDATE (9111)
// to itself after a camera operation (one pending copy at most),
// NOTIFY_RENDER_WINDOW_EVENT_9113 to itself once per frame in which it was
// drawn, NOTIFY_RENDER_WINDOW_RESIZED (9129) to everyone when its size or
// place changed. Engine thread only.
#pragma once

#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isActorHost.h"
#include "imaging/actors/isCamera.h"
#include "imaging/actors/isNodeObject.h"
#include "nsui/widgets/NSLayout.h"

namespace isImageSDK {

class isNodeSprite;

// The host of its actors (isActorHost): they see the window only through
// that contract.
class isRenderWindowBase : public NSUI::NSLayout, public isNodeObject, public isActorHost {
public:
    ~isRenderWindowBase() override;

    bool init() override;
    void cleanup() override;
    void onEnter() override;
    void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t flags) override;
    bool isVisitableByVisitingCamera() const override;
    void onBeforeVisit() override;
    void onAfterVisit() override;
    // Refreshes the projection and posts 9129 when both sides exceed 1.
    void setContentSize(const cocos2d::Size& size) override;
    // Then the size again (projection and 9129); a window of a side of 1 or
    // less posts 9129 itself.
    void setPosition(const cocos2d::Vec2& position) override;
    using NSUI::NSLayout::setPosition;
    // Never hides the node: false puts the background in front of the
    // scene (a plain rectangle that keeps its place and input), true puts
    // it back behind.
    void setVisible(bool visible) override;
    // Lets camera passes reach the window through its parent.
    void setParent(cocos2d::Node* parent) override;
    using NSUI::NSLayout::setParent;

    // Scene nodes: children drawn by the main camera. Visit nodes: children
    // only while the window is visited, drawn by the visit camera; neither
    // list retains them.
    void addSceneNode(cocos2d::Node* node) override;
    void removeSceneNode(cocos2d::Node* node) override;
    void addVisitNode(cocos2d::Node* node) override;
    virtual void clearVisitNodes();
    void removeVisitNode(cocos2d::Node* node) override;
    // The window itself.
    cocos2d::ui::Widget* getHostNode() const override { return const_cast<isRenderWindowBase*>(this); }

    // Camera operations; both cameras follow the main camera.
    virtual void setCameraPosition(const cocos2d::Vec3& position);
    virtual void setCameraLookAt(const cocos2d::Vec3& focalPoint, const cocos2d::Vec3& viewUp);
    virtual isCameraState getCameraState() const;
    // The world point on the shown plane under a window point; false here.
    virtual bool windowToPlane(const cocos2d::Vec2& point, cocos2d::Vec3& world);
    // The picking ray through a GL window point.
    virtual void windowToRay(const cocos2d::Vec2& point, cocos2d::Vec3& origin, cocos2d::Vec3& direction);
    virtual bool isCursorInView() { return true; }
    virtual void onCameraChanged() {}

    cocos2d::Vec3 getCameraPosition() const;
    cocos2d::Vec3 getFocalPoint() const;
    void getFocalPointAndViewUp(cocos2d::Vec3& focalPoint, cocos2d::Vec3& viewUp) const;
    void setFocalPoint(float x, float y, float z);
    cocos2d::Vec2 worldToWindow(const cocos2d::Vec3& world) const;
    void setZoom(float zoom);
    // Magnifies by factor (> 1 magnifies).
    void zoomBy(float factor);
    void setZoomFactor(float factor);
    float getZoomFactor() const;
    // What getZoomFactor gives once the main camera's zoom is cameraZoom.
    float zoomFactorAt(float cameraZoom) const { return baseZoom / cameraZoom; }
    // Moves the camera by the world length a drag of (dx, dy) pixels covers
    // on the shown plane; nothing where the plane is unknown.
    void pan(float dx, float dy);
    void centerOn(const cocos2d::Vec3& point);
    void flipHorizontal();
    void flipVertical();
    // Turns the camera about the view-up through the focal point.
    void orbit(float angle);
    // Turns the view-up about the line of sight.
    void roll(float angle);
    void setWhiteBackground(bool white);
    bool isWhiteBackground() const { return whiteBackground; }
    bool isSceneShown() const { return sceneShown; }
    void updateProjection();
    void updateBackground();

    isCamera* getMainCamera() const override { return mainCamera; }
    isCamera* getVisitCamera() const { return visitCamera; }
    isNodeSprite* getBackground() const { return background; }
    const std::vector<cocos2d::Node*>& getSceneNodes() const { return sceneNodes; }
    const std::vector<cocos2d::Node*>& getVisitNodes() const { return visitNodes; }

protected:
    isRenderWindowBase() = default;

    void postCameraMoved();
    void postResized();

    std::vector<cocos2d::Node*> sceneNodes;
    std::vector<cocos2d::Node*> visitNodes;
    float baseZoom = 1;
    isCamera* mainCamera = nullptr;   // a child
    isCamera* visitCamera = nullptr;  // a child
    uint32_t lastPostFrame = 0;
    isNodeSprite* background = nullptr;  // a child
    bool whiteBackground = false;
    bool sceneShown = true;
    cocos2d::Mat4 lastWorldTransform;  // at the last projection
    bool projected = false;            // a projection was made for a real size

private:
    int visitDepth = 0;  // nested camera passes visit the window again
};

}  // namespace isImageSDK
