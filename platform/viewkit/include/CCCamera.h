#pragma once
#include "CCNode.h"

NS_CC_BEGIN

class Scene;

enum class CameraFlag { DEFAULT = 1, USER1 = 1 << 1, USER2 = 1 << 2, USER3 = 1 << 3, USER4 = 1 << 4 };

// A view and a projection. Every scene has a default camera (flag 1) with
// an orthographic projection over the design area; other cameras are
// children of the nodes whose subtrees they draw.
class CC_DLL Camera : public Node
{
public:
    enum class Type { PERSPECTIVE = 1, ORTHOGRAPHIC = 2 };

    static Camera* create();
    static Camera* createPerspective(float fieldOfView, float aspectRatio, float nearPlane, float farPlane);
    static Camera* createOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane);
    // The camera of the pass being visited, or null outside a pass.
    static const Camera* getVisitingCamera() { return _visitingCamera; }
    static Camera* getDefaultCamera();

    bool init() override;
    bool initPerspective(float fieldOfView, float aspectRatio, float nearPlane, float farPlane);
    bool initOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane);
    // Orthographic over (0, 0)-(width, height), looking down -z.
    void initDefault(const Size& size);

    Type getType() const { return _type; }
    unsigned short getCameraFlag() const { return _cameraFlag; }
    void setCameraFlag(unsigned short flag) { _cameraFlag = flag; }
    void setCameraFlag(CameraFlag flag) { _cameraFlag = static_cast<unsigned short>(flag); }
    int getDepth() const { return _depth; }
    void setDepth(int depth) { _depth = depth; }

    virtual void lookAt(const Vec3& target, const Vec3& up = Vec3(0, 1, 0));
    virtual Mat4 getViewMatrix() const;
    virtual void applyViewport() {}
    const Mat4& getProjectionMatrix() const { return _projection; }
    // additional projection × projection × view.
    Mat4 getViewProjectionMatrix() const;
    void setAdditionalProjection(const Mat4& mat) { _additionalProjection = mat; }
    const Mat4& getAdditionalProjection() const { return _additionalProjection; }
    float getNearPlane() const { return _nearPlane; }
    float getFarPlane() const { return _farPlane; }

    void onEnter() override;
    void onExit() override;
    // Reached by the default camera's pass, a camera of the scene draws its
    // parent's subtree in place: what was queued before draws first, depth
    // is cleared inside the scissor in force, the subtree is visited with
    // this camera as the visiting camera and its view-projection, then the
    // default camera is back for what follows (later siblings and higher
    // z-orders draw on top). Inside another camera's pass it does nothing.
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;

    static Camera* _visitingCamera;

protected:
    friend class Scene;
    Camera();
    ~Camera() override;
    Scene* findScene() const;

    Mat4 _projection;
    Mat4 _additionalProjection;
    Type _type = Type::ORTHOGRAPHIC;
    unsigned short _cameraFlag = 1;
    int _depth = -1;
    float _fieldOfView = 60, _aspectRatio = 1, _nearPlane = -1024, _farPlane = 1024;
    float _zoom[2] = {0, 0};
    Scene* _scene = nullptr; // the scene whose camera list holds it
};

NS_CC_END
