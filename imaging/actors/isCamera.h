// The orthographic camera of a render window: a position, a focal point and
// a view-up vector; a box of viewport size times zoom; conversions between
// window pixels (origin bottom-left, depth 0 at the near plane, 1 at the
// far plane) and world millimetres, and the functions that frame points.
#pragma once

#include "cocos2d.h"
#include "imaging/actors/isNodeObject.h"

namespace isImageSDK {

// The orientation last computed by lookAt, and the zoom: 17 floats that
// render windows copy whole.
struct isCameraState {
    cocos2d::Vec3 focalPoint{0, 0, 0};
    cocos2d::Vec3 position{0, 0, -1};
    cocos2d::Vec3 viewUp{0, -1, 0};
    cocos2d::Vec3 directionOfProjection{0, 0, 1};
    cocos2d::Vec3 viewRight{1, 0, 0};
    float distance = 1;
    float zoom = 1;
};
static_assert(sizeof(isCameraState) == 17 * sizeof(float), "the camera state is 17 floats");

class isCamera : public cocos2d::Camera, public isNodeObject {
public:
    // Null when the node cannot initialise.
    static isCamera* create();

    // Depth 1, zoom 1, viewport 1 x 1, placed at the state's position looking
    // at its focal point; no projection yet: the owner calls setProjection.
    bool init() override;

    // The box -width/2..width/2 x -height/2..height/2 times the zoom, near
    // to far, and the additional projection that places the viewport in
    // the GL window. The field of view is not used. Always true.
    bool setProjection(float fieldOfView, float width, float height, float nearPlane, float farPlane,
                       const cocos2d::Mat4& additional);
    // Stores the zoom and builds the projection again with it.
    void setZoom(float zoom);
    float getZoom() const { return zoom; }
    cocos2d::Mat4 getAdditionalProjection() const { return additionalProjection; }

    // Aims the camera from its position at the focal point; up is stored
    // as given.
    void lookAt(const cocos2d::Vec3& focalPoint, const cocos2d::Vec3& up) override;
    // Moves the camera and aims it again at its focal point.
    void setPosition3D(const cocos2d::Vec3& position) override;
    void refreshPosition(const cocos2d::Vec3& position);
    // The look-at frame (times the additional node transform when set),
    // whatever rotation or scale the node holds.
    cocos2d::Mat4 getNodeToParentTransform() const override;
    // Without useLookAtView: the inverse of the node-to-world transform
    // (the parents' transforms included); with it: the inverse of the
    // camera's own look-at.
    cocos2d::Mat4 getViewMatrix() const override;
    void applyViewport() override;

    cocos2d::Vec3 getFocalPoint() const { return focalPoint; }
    cocos2d::Vec3 getViewUp() const { return viewUp; }
    cocos2d::Vec3 getDirectionOfProjection() const { return state.directionOfProjection; }
    cocos2d::Vec3 getViewRight() const { return state.viewRight; }
    const isCameraState& getState() const { return state; }
    float getViewportWidth() const { return viewportWidth; }
    float getViewportHeight() const { return viewportHeight; }

    // Window point (x, y, depth) to world through the inverse of the
    // view-projection.
    static cocos2d::Vec3 unproject(const cocos2d::Mat4& inverseViewProjection, float width, float height,
                                   const cocos2d::Vec3& point);
    // Window point (x, y, depth) to world; in and out may be one object.
    void screenToWorld(const cocos2d::Vec3& point, cocos2d::Vec3& out) const;
    // World to window point (x, y, depth).
    void worldToScreen(const cocos2d::Vec3& point, cocos2d::Vec3& out) const;
    // The same conversions in double throughout (the float forms round
    // their result once): a float window depth holds only about 3e-4 mm of
    // a 4900 mm depth range, so a round trip exact to 1e-4 mm needs these.
    void screenToWorld(const double point[3], double out[3]) const;
    void worldToScreen(const double point[3], double out[3]) const;
    // The ray through a window point from the near plane to the far plane.
    void screenToRay(float x, float y, cocos2d::Vec3& origin, cocos2d::Vec3& direction) const;
    // World to camera coordinates (the camera's own look-at).
    cocos2d::Vec3 worldToView(const cocos2d::Vec3& point) const;
    // The zoom at which the four points fill the limiting side of the
    // viewport; 1 when they span less than half a unit on either axis.
    double fitZoom(const cocos2d::Vec3 points[4]) const;
    // The distance that keeps the focal point mid-way between near and far.
    double fitDistance(const cocos2d::Vec3 points[4]) const;
    // The point moved along the line of sight onto the focal plane.
    cocos2d::Vec3 projectToFocalPlane(const cocos2d::Vec3& point) const;

    // View matrix from the camera's own look-at alone (the render window's
    // visit camera).
    bool useLookAtView = false;
    // Set by setProjection and lookAt; consumers read and clear it.
    bool changed = false;

protected:
    isCamera() = default;

private:
    // Projection box x inverse look-at, in double, column-major.
    void conversionMatrix(double out[16]) const;

    cocos2d::Vec3 focalPoint{0, 0, 0};
    cocos2d::Vec3 viewUp{0, -1, 0};
    float viewportWidth = 1;
    float viewportHeight = 1;
    cocos2d::Mat4 additionalProjection;
    isCameraState state;
    float zoom = 1;
};

}  // namespace isImageSDK
