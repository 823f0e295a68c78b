#include "imaging/render/isRenderWindowBase.h"

#include <algorithm>

#include "imaging/actors/isNodeSprite.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

using cocos2d::Mat4;
using cocos2d::Vec2;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;

namespace {

const char* const kBlackBackground = "imageSDK/black22.png";
const char* const kWhiteBackground = "imageSDK/white22.png";

// The smallest flag from 2 upward that no camera of the scene carries.
unsigned short freeCameraFlag(cocos2d::Scene* scene)
{
    std::vector<cocos2d::Camera*> cameras = scene->getCameras();
    unsigned short flag = 2;
    for (;;) {
        bool used = false;
        for (cocos2d::Camera* c : cameras) used = used || c->getCameraFlag() == flag;
        if (!used) return flag;
        ++flag;
    }
}

cocos2d::Scene* sceneOf(cocos2d::Node* node)
{
    while (node->getParent()) node = node->getParent();
    return dynamic_cast<cocos2d::Scene*>(node);
}

}  // namespace

isRenderWindowBase::~isRenderWindowBase()
{
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

bool isRenderWindowBase::init()
{
    lastPostFrame = 0;
    baseZoom = 1;
    if (!NSLayout::init()) return false;
    mainCamera = isCamera::create();
    visitCamera = isCamera::create();
    if (!mainCamera || !visitCamera) return false;
    NSLayout::addChild(mainCamera);
    NSLayout::addChild(visitCamera);
    visitCamera->useLookAtView = true;
    visitCamera->setProjection(60, visitCamera->getViewportWidth(), visitCamera->getViewportHeight(),
                               visitCamera->getNearPlane(), visitCamera->getFarPlane(),
                               visitCamera->getAdditionalProjection());
    setClippingEnabled(true);
    setClippingType(ClippingType::SCISSOR);
    background = isNodeSprite::create();
    if (background) {
        addSceneNode(background);
        sceneShown = true;
        background->setTexture(kBlackBackground);
        background->setAnchorPoint(Vec2(0, 0));
    }
    whiteBackground = false;
    return true;
}

void isRenderWindowBase::cleanup()
{
    NSLayout::cleanup();
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void isRenderWindowBase::onEnter()
{
    NSLayout::onEnter();
    cocos2d::Scene* scene = sceneOf(this);
    if (!mainCamera || !visitCamera) return;
    if (mainCamera->getCameraFlag() == 1 && scene) mainCamera->setCameraFlag(freeCameraFlag(scene));
    for (cocos2d::Node* node : sceneNodes) node->setCameraMask(mainCamera->getCameraFlag(), true);
    if (visitCamera->getCameraFlag() == 1 && scene) visitCamera->setCameraFlag(freeCameraFlag(scene));
    for (cocos2d::Node* node : visitNodes) node->setCameraMask(visitCamera->getCameraFlag(), true);
}

bool isRenderWindowBase::isVisitableByVisitingCamera() const
{
    if (NSLayout::isVisitableByVisitingCamera()) return true;
    const cocos2d::Camera* camera = cocos2d::Camera::getVisitingCamera();
    if (!camera) return false;
    return (mainCamera && camera->getCameraFlag() == mainCamera->getCameraFlag()) ||
           (visitCamera && camera->getCameraFlag() == visitCamera->getCameraFlag());
}

void isRenderWindowBase::visit(cocos2d::Renderer* renderer, const Mat4& parentTransform, uint32_t flags)
{
    if (!isVisible() || !isVisitableByVisitingCamera()) return;
    const Mat4 world = getNodeToWorldTransform();
    // A window at the origin when it was projected moves like any other.
    if (projected && world != lastWorldTransform) updateProjection();
    NSLayout::visit(renderer, parentTransform, flags);
    const uint32_t frame = cocos2d::Director::getInstance()->getTotalFrames();
    if (frame != lastPostFrame) {
        lastPostFrame = frame;
        NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_RENDER_WINDOW_EVENT_9113, nullptr, this,
                                                                true);
    }
}

void isRenderWindowBase::onBeforeVisit()
{
    NSLayout::onBeforeVisit();
    if (visitDepth++ > 0) return;
    for (cocos2d::Node* node : visitNodes)
        if (node->getParent() != this) NSLayout::addChild(node);
}

void isRenderWindowBase::onAfterVisit()
{
    if (visitDepth > 0 && --visitDepth == 0) {
        const std::vector<cocos2d::Node*> nodes = visitNodes;
        for (cocos2d::Node* node : nodes)
            if (node->getParent() == this) NSLayout::removeChild(node, true);
    }
    NSLayout::onAfterVisit();
}

void isRenderWindowBase::setContentSize(const cocos2d::Size& size)
{
    NSLayout::setContentSize(size);
    if (size.width > 1 && size.height > 1) {
        updateProjection();
        postResized();
    }
}

void isRenderWindowBase::postResized()
{
    auto* data = new NSUI::NSNotificationData();
    data->setObject(this);
    data->key = getKey();
    data->context = nullptr;
    NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_RENDER_WINDOW_RESIZED, data, 0, false);
    data->release();
}

void isRenderWindowBase::setPosition(const Vec2& position)
{
    NSLayout::setPosition(position);
    const cocos2d::Size size = getContentSize();
    setContentSize(size);
    if (!(size.width > 1 && size.height > 1)) postResized();
}

void isRenderWindowBase::setVisible(bool visible)
{
    if (visible == sceneShown) return;
    sceneShown = visible;
    updateBackground();
}

void isRenderWindowBase::setParent(cocos2d::Node* parent)
{
    NSLayout::setParent(parent);
    if (parent) parent->enableCameraVisitThroughtChild(true);
}

// Node lists

void isRenderWindowBase::addSceneNode(cocos2d::Node* node)
{
    if (!node) return;
    NSLayout::addChild(node);
    if (mainCamera && mainCamera->getCameraFlag() != 1) node->setCameraMask(mainCamera->getCameraFlag(), true);
    sceneNodes.push_back(node);
}

void isRenderWindowBase::removeSceneNode(cocos2d::Node* node)
{
    if (!node) return;
    auto it = std::find(sceneNodes.begin(), sceneNodes.end(), node);
    if (it != sceneNodes.end()) sceneNodes.erase(it);
    NSLayout::removeChild(node, true);
}

void isRenderWindowBase::addVisitNode(cocos2d::Node* node)
{
    if (!node) return;
    if (visitCamera && visitCamera->getCameraFlag() != 1) node->setCameraMask(visitCamera->getCameraFlag(), true);
    visitNodes.push_back(node);
}

void isRenderWindowBase::clearVisitNodes() { visitNodes.clear(); }

void isRenderWindowBase::removeVisitNode(cocos2d::Node* node)
{
    auto it = std::find(visitNodes.begin(), visitNodes.end(), node);
    if (it != visitNodes.end()) visitNodes.erase(it);
}

// Camera

void isRenderWindowBase::setCameraPosition(const Vec3& position)
{
    mainCamera->setPosition3D(position);
    visitCamera->setPosition3D(position);
    onCameraChanged();
    updateBackground();
}

void isRenderWindowBase::setCameraLookAt(const Vec3& focalPoint, const Vec3& viewUp)
{
    mainCamera->lookAt(focalPoint, viewUp);
    visitCamera->lookAt(focalPoint, viewUp);
    onCameraChanged();
    updateBackground();
}

isCameraState isRenderWindowBase::getCameraState() const { return mainCamera->getState(); }

Vec3 isRenderWindowBase::getCameraPosition() const { return mainCamera->getPosition3D(); }

Vec3 isRenderWindowBase::getFocalPoint() const { return mainCamera->getFocalPoint(); }

void isRenderWindowBase::getFocalPointAndViewUp(Vec3& focalPoint, Vec3& viewUp) const
{
    focalPoint = mainCamera->getFocalPoint();
    viewUp = mainCamera->getViewUp();
}

void isRenderWindowBase::setFocalPoint(float x, float y, float z)
{
    for (isCamera* camera : {mainCamera, visitCamera}) {
        camera->changed = true;
        camera->lookAt(Vec3(x, y, z), camera->getViewUp());
    }
}

Vec2 isRenderWindowBase::worldToWindow(const Vec3& world) const
{
    Vec3 screen;
    mainCamera->worldToScreen(world, screen);
    return Vec2(screen.x, screen.y);
}

bool isRenderWindowBase::windowToPlane(const Vec2&, Vec3&) { return false; }

void isRenderWindowBase::windowToRay(const Vec2& point, Vec3& origin, Vec3& direction)
{
    const Vec2 local = convertToNodeSpace(point);
    mainCamera->screenToRay(local.x, local.y, origin, direction);
}

void isRenderWindowBase::setZoom(float zoom)
{
    mainCamera->setZoom(zoom);
    visitCamera->setZoom(zoom);
}

void isRenderWindowBase::postCameraMoved()
{
    auto* centre = NSNotificationCenter::getInstance();
    centre->cancelPending(this, NOTIFY_CROSSLINE_UPDATE, this);
    centre->postNotificationTo(this, NOTIFY_CROSSLINE_UPDATE, nullptr, this, false);
}

void isRenderWindowBase::zoomBy(float factor)
{
    mainCamera->setZoom(mainCamera->getZoom() / factor);
    visitCamera->setZoom(visitCamera->getZoom() / factor);
    updateBackground();
    postCameraMoved();
}

void isRenderWindowBase::setZoomFactor(float factor)
{
    setZoom(baseZoom / factor);
    updateBackground();
}

float isRenderWindowBase::getZoomFactor() const { return zoomFactorAt(mainCamera->getZoom()); }

void isRenderWindowBase::pan(float dx, float dy)
{
    Vec3 a, b;
    if (!windowToPlane(Vec2(50, 50), a) || !windowToPlane(Vec2(50 + dx, 50), b)) return;
    float h = (b - a).length();
    if (dx <= 0) h = -h;
    if (!windowToPlane(Vec2(50, 50), a) || !windowToPlane(Vec2(50, 50 + dy), b)) return;
    float l = (b - a).length();
    if (dy <= 0) l = -l;
    const isCameraState s = mainCamera->getState();
    const Vec3 offset = s.viewRight * h - s.viewUp * l;
    setCameraPosition(s.position + offset);
    setCameraLookAt(s.focalPoint + offset, s.viewUp);
    postCameraMoved();
}

void isRenderWindowBase::centerOn(const Vec3& point)
{
    const isCameraState s = mainCamera->getState();
    const Vec3 q = mainCamera->projectToFocalPlane(point);
    setCameraPosition(q - s.directionOfProjection * s.distance);
    setCameraLookAt(q, s.viewUp);
    postCameraMoved();
}

void isRenderWindowBase::flipHorizontal()
{
    const isCameraState s = mainCamera->getState();
    setCameraPosition(s.focalPoint + s.directionOfProjection * s.distance);
    postCameraMoved();
}

void isRenderWindowBase::flipVertical()
{
    const isCameraState s = mainCamera->getState();
    setCameraPosition(s.focalPoint + s.directionOfProjection * s.distance);
    setCameraLookAt(s.focalPoint, -s.viewUp);
    postCameraMoved();
}

namespace {
// Columns view right, -view-up, direction of projection, focal point.
Mat4 viewFrame(const isCameraState& s)
{
    Mat4 f;
    const Vec3 cols[4] = {s.viewRight, -s.viewUp, s.directionOfProjection, s.focalPoint};
    for (int c = 0; c < 4; ++c) {
        f.m[4 * c] = cols[c].x;
        f.m[4 * c + 1] = cols[c].y;
        f.m[4 * c + 2] = cols[c].z;
        f.m[4 * c + 3] = c == 3 ? 1.0f : 0.0f;
    }
    return f;
}
}  // namespace

void isRenderWindowBase::orbit(float angle)
{
    const isCameraState s = mainCamera->getState();
    Mat4 f = viewFrame(s);
    rotateMatrixY(f, -angle);
    f.translate(0, 0, -s.distance);
    setCameraPosition(Vec3(f.m[12], f.m[13], f.m[14]));
    postCameraMoved();
}

void isRenderWindowBase::roll(float angle)
{
    const isCameraState s = mainCamera->getState();
    Mat4 f = viewFrame(s);
    f.rotateZ(-angle);
    setCameraLookAt(s.focalPoint, Vec3(-f.m[4], -f.m[5], -f.m[6]));
    postCameraMoved();
}

void isRenderWindowBase::setWhiteBackground(bool white)
{
    if (white == whiteBackground) return;
    whiteBackground = white;
    if (background) background->setTexture(white ? kWhiteBackground : kBlackBackground);
    updateBackground();
}

void isRenderWindowBase::updateProjection()
{
    if (!mainCamera || !visitCamera) return;
    const Mat4 t = getNodeToWorldTransform();
    lastWorldTransform = t;
    const float x = t.m[12], y = t.m[13];
    const cocos2d::Size size = getContentSize();
    const cocos2d::Size win = cocos2d::Director::getInstance()->getWinSize();
    if (win.width <= 0 || win.height <= 0) return;
    const float w = size.width, h = size.height, W = win.width, H = win.height;
    projected = true;
    Mat4 s, m;
    Mat4::createScale(w / W, h / H, 1, &s);
    Mat4::createTranslation(2 * x / W - 1 + w / W, 2 * y / H - 1 + h / H, 0, &m);
    const Mat4 a = m * s;
    mainCamera->setProjection(60, w, h, 100, 5000, a);
    visitCamera->setProjection(60, w, h, 100, 5000, a);
}

void isRenderWindowBase::updateBackground()
{
    if (!background || !mainCamera) return;
    const float d = sceneShown ? 0.999f : 0.001f;
    const cocos2d::Size size = getContentSize();
    Vec3 p0, p1, p2;
    mainCamera->screenToWorld(Vec3(0, size.height, d), p0);
    mainCamera->screenToWorld(Vec3(size.width, size.height, d), p1);
    mainCamera->screenToWorld(Vec3(size.width, 0, d), p2);
    const isCameraState s = mainCamera->getState();
    isCameraState frame = s;
    frame.focalPoint = p0;
    Mat4 m = viewFrame(frame);
    background->setMatrix(m);
    background->setScale((p1 - p0).length() / 21.99f, (p2 - p1).length() / 21.99f);
}

}  // namespace isImageSDK
