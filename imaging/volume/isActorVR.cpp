#include "imaging/volume/isActorVR.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/actors/isCamera.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

using DUZEVORAROVUZUZ::KIS_Status_CameraProperty;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// {"ww":"%.6f","wl":"%.6f"}
std::string windowText(float width, float level)
{
    char text[128];
    std::snprintf(text, sizeof(text), "{\"ww\":\"%.6f\",\"wl\":\"%.6f\"}", double(width), double(level));
    return text;
}

}  // namespace

// --- VRView -------------------------------------------------------------------------

VRView* VRView::create()
{
    auto* view = new VRView();
    if (!view->init()) {
        delete view;
        return nullptr;
    }
    view->autorelease();
    return view;
}

VRView::~VRView()
{
    if (NSNotificationCenter* centre = NSNotificationCenter::existingInstance()) {
        centre->removeObserver(this);
    }
}

bool VRView::init()
{
    if (!Node::init()) {
        return false;
    }
    bridge = nullptr;
    resultTarget = nullptr;
    return true;
}

void VRView::cleanup()
{
    Node::cleanup();
    if (NSNotificationCenter* centre = NSNotificationCenter::existingInstance()) {
        centre->removeObserver(this);
    }
}

void VRView::createRenderNode()
{
    if (bridge != nullptr) {
        return;
    }
    const cocos2d::Size size = getContentSize();
    auto* node = new MedicalViewNode();
    if (!node->init()) {
        delete node;
        return;
    }
    node->autorelease();
    addChild(node);
    bridge = node;
    node->startRenderThread(cocos2d::Rect(0.0f, 0.0f, size.width, size.height));
    node->setTag(kBridgeTag);
    node->setResultReceiver(this);
}

MedicalViewNode* VRView::getBridge() { return dynamic_cast<MedicalViewNode*>(getChildByTag(kBridgeTag)); }

void VRView::requestRender(isImageData* image, const isVRPresetData* preset)
{
    MedicalViewNode* node = getBridge();
    if (node != nullptr && image != nullptr) {
        node->requestRender(image, preset);
    }
}

void VRView::setContentSize(const cocos2d::Size& size)
{
    Node::setContentSize(size);
    if (bridge != nullptr) {
        bridge->setContentSize(size);
    }
}

void VRView::onRenderResult(int code, VRResultImage* image)
{
    if (resultTarget != nullptr) {
        resultTarget->onRenderResult(code, image);
    }
}

// --- isVRCreater ----------------------------------------------------------------------

isVRCreater::~isVRCreater() { stop(); }

void isVRCreater::createVRView(const cocos2d::Size& size)
{
    viewSize = size;
    if (view != nullptr) {
        return;
    }
    VRView* made = VRView::create();
    if (made == nullptr) {
        return;
    }
    made->setAnchorPoint(cocos2d::Vec2::ZERO);
    made->setResultTarget(this);
    made->setContentSize(size);
    made->createRenderNode();
    made->retain();
    view = made;
}

void isVRCreater::stop()
{
    if (view != nullptr) {
        if (MedicalViewNode* node = view->getBridge()) {
            node->stopRenderThread();
        }
        view->setResultTarget(nullptr);
        view->release();
        view = nullptr;
    }
    if (imageData != nullptr) {
        imageData->release();
        imageData = nullptr;
    }
}

void isVRCreater::post(int type, NSNotificationData* data)
{
    MedicalViewNode* node = view != nullptr ? view->getBridge() : nullptr;
    if (node != nullptr) {
        node->postCommand(type, data);
    }
    if (data != nullptr) {
        data->release();
    }
}

void isVRCreater::render(isCamera* camera, const cocos2d::Size& size)
{
    if (camera == nullptr) {
        return;
    }
    viewSize = size;
    if (view != nullptr) {
        const cocos2d::Size& current = view->getContentSize();
        if (current.width != size.width || current.height != size.height) {
            view->setContentSize(size);
        }
    }
    const isCameraState& state = camera->getState();
    auto* record = static_cast<KIS_Status_CameraProperty*>(std::calloc(1, sizeof(KIS_Status_CameraProperty)));
    if (record == nullptr) {
        return;
    }
    const cocos2d::Vec3 vectors[3] = {state.position, state.focalPoint, state.viewUp};
    double* targets[3] = {record->position, record->focalPoint, record->viewUp};
    for (int v = 0; v < 3; ++v) {
        targets[v][0] = vectors[v].x;
        targets[v][1] = vectors[v].y;
        targets[v][2] = vectors[v].z;
    }
    record->nearClip = camera->getNearPlane();
    record->farClip = camera->getFarPlane();
    // Half the picture height in world units, as the window's camera frames
    // it: the viewport height of this render, not of an earlier one, so that
    // a resized view keeps showing what the window's camera shows.
    record->parallelScale = double(int(camera->getViewportHeight())) * double(state.zoom) * 0.5;
    auto* data = new NSNotificationData();
    data->buffer = record;
    data->ownsBuffer = true;
    post(MedicalViewNode::setCamera, data);
}

void isVRCreater::setImageData(isImageData* image)
{
    if (image == imageData) {
        return;
    }
    if (imageData != nullptr) {
        imageData->release();
        imageData = nullptr;
    }
    if (image == nullptr || !image->isVolume() || image->getVoxels() == nullptr) {
        return;
    }
    image->retain();
    imageData = image;
    if (view != nullptr) {
        view->requestRender(image, nullptr);
    }
}

void isVRCreater::setPhaseIndex(int index, isCamera* camera)
{
    if (imageData != nullptr) {
        isImageData* head = imageData->headPhase;
        if (head != nullptr && head->multiPhase) {
            head->currentPhase = index;
            // The renderer holds the voxels of the phase it was given: the
            // phase now current goes to it, shown with the preset, window
            // and colour table the view has.
            MedicalViewNode* node = view != nullptr ? view->getBridge() : nullptr;
            if (node != nullptr) {
                node->requestShownPhase(imageData);
            }
        }
    }
    if (camera != nullptr) {
        camera->changed = true;
    }
}

void isVRCreater::setWindowLevel(float width, float level)
{
    auto* data = new NSNotificationData();
    data->text = windowText(width, level);
    post(MedicalViewNode::setWindow, data);
}

void isVRCreater::adjustWindowLevel(float widthChange, float levelChange)
{
    auto* data = new NSNotificationData();
    data->text = windowText(widthChange, levelChange);
    post(MedicalViewNode::shiftWindow, data);
}

void isVRCreater::setClut(const unsigned char* table)
{
    if (table == nullptr) {
        return;
    }
    auto* copy = static_cast<unsigned char*>(std::malloc(768));
    if (copy == nullptr) {
        return;
    }
    std::memcpy(copy, table, 768);
    auto* data = new NSNotificationData();
    data->buffer = copy;
    data->ownsBuffer = true;
    post(MedicalViewNode::setClut, data);
}

void isVRCreater::onRenderResult(int, VRResultImage* image)
{
    if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0) {
        return;
    }
    auto* texture = new cocos2d::Texture2D();
    const ssize_t length = ssize_t(image->width) * ssize_t(image->height) * 4;
    if (texture->initWithData(image->pixels, length, cocos2d::Texture2D::PixelFormat::RGBA8888, image->width,
                              image->height, cocos2d::Size(float(image->width), float(image->height)))) {
        setTexture(texture, cocos2d::Vec2(1.0f, 1.0f));
    }
    texture->release();
}

void isVRCreater::setTexture(cocos2d::Texture2D*, const cocos2d::Vec2&) {}

// --- isActorVR ---------------------------------------------------------------------------

isActorVR* isActorVR::create()
{
    auto* actor = new isActorVR();
    if (!actor->init()) {
        delete actor;
        return nullptr;
    }
    actor->autorelease();
    return actor;
}

isActorVR::~isActorVR() { isActorVR::cleanup(); }

bool isActorVR::init()
{
    if (!isActorObject::init()) {
        return false;
    }
    sprite = nullptr;
    interacting = false;
    detailPending = false;
    detailRestored = true;
    interactionLOD = 1.0f;
    return true;
}

void isActorVR::cleanup()
{
    stop();
    isActorObject::cleanup();
    if (NSNotificationCenter* centre = NSNotificationCenter::existingInstance()) {
        centre->removeObserver(this);
    }
    if (sprite != nullptr) {
        sprite->release();
        sprite = nullptr;
    }
}

void isActorVR::setInput(isActorHost* target)
{
    isActorObject::setInput(target);
    if (window == nullptr) {
        return;
    }
    createVRView(getWindowNode()->getContentSize());
    if (sprite == nullptr) {
        sprite = cocos2d::Sprite::create("imageSDK/bk22.png");
        if (sprite == nullptr) {
            sprite = cocos2d::Sprite::create();
        }
        if (sprite != nullptr) {
            sprite->retain();
            sprite->setPosition(cocos2d::Vec2::ZERO);
            sprite->setAnchorPoint(cocos2d::Vec2::ZERO);
            // Pictures come bottom row first.
            sprite->setFlippedY(true);
            sprite->setVisible(false);
            addChildNode(sprite);
        }
    }
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->removeObserver(this);
    auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    centre->addObserver(this, getWindowNode(), handler, NOTIFY_RENDER_WINDOW_EVENT_9113);
    centre->addObserver(this, getWindowNode(), handler, NOTIFY_VR_ACTOR_EVENT_9114);
    centre->addObserver(this, getWindowNode(), handler, NOTIFY_VR_ACTOR_EVENT_9115);
    centre->addObserver(this, nullptr, handler, NOTIFY_VR_LOD);
}

void isActorVR::setTexture(cocos2d::Texture2D* texture, const cocos2d::Vec2& scale)
{
    if (sprite == nullptr || texture == nullptr) {
        return;
    }
    sprite->setTexture(texture);
    const cocos2d::Size size = texture->getContentSize();
    sprite->setTextureRect(cocos2d::Rect(0.0f, 0.0f, size.width, size.height));
    sprite->setScale(scale.x, scale.y);
    if (state != 0 && !sprite->isVisible()) {
        sprite->setVisible(true);
    }
}

void isActorVR::renderIfCameraChanged()
{
    if (window == nullptr || state == 0) {
        return;
    }
    isCamera* camera = window->getMainCamera();
    if (camera == nullptr || !camera->changed) {
        return;
    }
    camera->changed = false;
    render(camera, getWindowNode()->getContentSize());
}

void isActorVR::onNotification(cocos2d::Ref*, unsigned int id, NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_VR_LOD:
        if (data != nullptr) {
            interactionLOD = data->floatValue;
        }
        break;
    case NOTIFY_VR_ACTOR_EVENT_9114:
        interacting = true;
        detailPending = true;
        break;
    case NOTIFY_RENDER_WINDOW_EVENT_9113: {
        if (!interacting || window == nullptr) {
            break;
        }
        isCamera* camera = window->getMainCamera();
        if (camera == nullptr || !camera->changed) {
            break;
        }
        if (detailPending) {
            detailPending = false;
            auto* lod = new NSNotificationData();
            lod->floatValue = interactionLOD;
            post(MedicalViewNode::setLOD, lod);
            detailRestored = false;
        }
        renderIfCameraChanged();
        break;
    }
    case NOTIFY_VR_ACTOR_EVENT_9115:
        if (!detailRestored) {
            post(MedicalViewNode::setLowLOD, nullptr);
        }
        detailPending = false;
        interacting = false;
        detailRestored = true;
        break;
    default: break;
    }
}

}  // namespace isImageSDK
