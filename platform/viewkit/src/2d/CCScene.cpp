#include "CCScene.h"
#include <algorithm>
#include "CCCamera.h"
#include "CCDirector.h"
#include "CCRenderer.h"

NS_CC_BEGIN

namespace {
const char* kMessageKey = "__scene_message_node";
}

Scene::Scene()
{
    _ignoreAnchorPointForPosition = true;
    _anchorPoint = Vec2(0.5f, 0.5f);
}

Scene::~Scene()
{
    for (Camera* c : _cameras)
        if (c != _defaultCamera)
            c->_scene = nullptr;
    CC_SAFE_RELEASE_NULL(_defaultCamera);
}

bool Scene::init()
{
    if (!Node::init())
        return false;
    setContentSize(Director::getInstance()->getWinSize());
    _defaultCamera = Camera::create();
    if (!_defaultCamera)
        return false;
    _defaultCamera->retain();
    _defaultCamera->setCameraFlag(CameraFlag::DEFAULT);
    _defaultCamera->setDepth(0);
    _cameras.push_back(_defaultCamera);
    return true;
}

const std::vector<Camera*>& Scene::getCameras()
{
    if (_camerasDirty) {
        std::stable_sort(_cameras.begin(), _cameras.end(), [this](Camera* a, Camera* b) {
            if (a == _defaultCamera)
                return b != _defaultCamera;
            if (b == _defaultCamera)
                return false;
            return a->getDepth() < b->getDepth();
        });
        _camerasDirty = false;
    }
    return _cameras;
}

void Scene::setMessageNode(Node* node, float seconds)
{
    unschedule(kMessageKey);
    _messageNode = node;
    if (!node)
        return;
    node->setVisible(true);
    scheduleOnce([this](float) {
        if (_messageNode)
            _messageNode->setVisible(false);
    }, seconds, kMessageKey);
}

void Scene::removeChild(Node* child, bool cleanup)
{
    if (child && child == _messageNode) {
        _messageNode = nullptr;
        unschedule(kMessageKey);
    }
    Node::removeChild(child, cleanup);
}

void Scene::removeAllChildrenWithCleanup(bool cleanup)
{
    _messageNode = nullptr;
    unschedule(kMessageKey);
    Node::removeAllChildrenWithCleanup(cleanup);
}

// Camera

Camera* Camera::_visitingCamera = nullptr;

Camera::Camera() = default;

Camera::~Camera()
{
    if (_scene) {
        auto& list = _scene->_cameras;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

Camera* Camera::create()
{
    auto* c = new (std::nothrow) Camera();
    if (c && c->init()) {
        c->autorelease();
        return c;
    }
    delete c;
    return nullptr;
}

Camera* Camera::createPerspective(float fov, float aspect, float nearPlane, float farPlane)
{
    auto* c = new (std::nothrow) Camera();
    if (c && c->initPerspective(fov, aspect, nearPlane, farPlane)) {
        c->autorelease();
        return c;
    }
    delete c;
    return nullptr;
}

Camera* Camera::createOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane)
{
    auto* c = new (std::nothrow) Camera();
    if (c && c->initOrthographic(zoomX, zoomY, nearPlane, farPlane)) {
        c->autorelease();
        return c;
    }
    delete c;
    return nullptr;
}

Camera* Camera::getDefaultCamera()
{
    Scene* s = Director::getInstance()->getRunningScene();
    return s ? s->getDefaultCamera() : nullptr;
}

bool Camera::init()
{
    initDefault(Director::getInstance()->getWinSize());
    return true;
}

void Camera::initDefault(const Size& size)
{
    _type = Type::ORTHOGRAPHIC;
    _zoom[0] = size.width;
    _zoom[1] = size.height;
    _nearPlane = -1024;
    _farPlane = 1024;
    Mat4::createOrthographicOffCenter(0, size.width, 0, size.height, _nearPlane, _farPlane, &_projection);
}

bool Camera::initPerspective(float fov, float aspect, float nearPlane, float farPlane)
{
    _type = Type::PERSPECTIVE;
    _fieldOfView = fov;
    _aspectRatio = aspect;
    _nearPlane = nearPlane;
    _farPlane = farPlane;
    Mat4::createPerspective(fov, aspect, nearPlane, farPlane, &_projection);
    return true;
}

bool Camera::initOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane)
{
    _type = Type::ORTHOGRAPHIC;
    _zoom[0] = zoomX;
    _zoom[1] = zoomY;
    _nearPlane = nearPlane;
    _farPlane = farPlane;
    Mat4::createOrthographicOffCenter(0, zoomX, 0, zoomY, nearPlane, farPlane, &_projection);
    return true;
}

void Camera::lookAt(const Vec3& target, const Vec3& up)
{
    Vec3 pos = getPosition3D();
    Vec3 f = target - pos;
    f.normalize();
    Vec3 u = up;
    u.normalize();
    Vec3 s = Vec3::cross(f, u);
    s.normalize();
    Vec3 uu = Vec3::cross(s, f);
    // The camera's axes in the world: x = s, y = uu, z = -f.
    Mat4 rot(s.x, uu.x, -f.x, 0,
             s.y, uu.y, -f.y, 0,
             s.z, uu.z, -f.z, 0,
             0, 0, 0, 1);
    setRotation3D(Vec3());
    setAdditionalTransform(&rot);
}

Mat4 Camera::getViewMatrix() const
{
    return getNodeToWorldTransform().getInversed();
}

Mat4 Camera::getViewProjectionMatrix() const
{
    return _additionalProjection * _projection * getViewMatrix();
}

Scene* Camera::findScene() const
{
    const Node* n = this;
    while (n->getParent())
        n = n->getParent();
    return dynamic_cast<Scene*>(const_cast<Node*>(n));
}

void Camera::onEnter()
{
    Node::onEnter();
    Scene* s = findScene();
    if (s && s->getDefaultCamera() != this
        && std::find(s->_cameras.begin(), s->_cameras.end(), this) == s->_cameras.end()) {
        s->_cameras.push_back(this);
        s->_camerasDirty = true;
        _scene = s;
    }
}

void Camera::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    (void)parentTransform;
    if (!_visible || !renderer || !_scene || !_parent || this == _scene->getDefaultCamera())
        return;
    const Camera* visiting = _visitingCamera;
    if (!visiting || visiting != _scene->getDefaultCamera())
        return;
    Node* subtree = _parent;
    Mat4 above = subtree->getParent() ? subtree->getParent()->getNodeToWorldTransform() : Mat4::IDENTITY;
    Mat4 restore = renderer->getProjection();
    retain();
    subtree->retain();
    applyViewport();
    renderer->beginCameraPass(getViewProjectionMatrix());
    _visitingCamera = this;
    subtree->visit(renderer, above, parentFlags);
    _visitingCamera = const_cast<Camera*>(visiting);
    renderer->endCameraPass(restore);
    subtree->release();
    release();
}

void Camera::onExit()
{
    if (_scene) {
        auto& list = _scene->_cameras;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        _scene = nullptr;
    }
    Node::onExit();
}

NS_CC_END
