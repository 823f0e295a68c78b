#include "imaging/render/isRenderWindow.h"

#include <cmath>
#include <cstdlib>

#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/render/isInteractorBase.h"
#include "nsui/NSUtils.h"

using cocos2d::Vec2;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

namespace {

constexpr float kMinMagnification = 0.1f;
constexpr float kMaxMagnification = 10.0f;

std::string panJson(const Vec2& d)
{
    std::string text;
    NSUI::UIJson::setJsonValue(text, "x", NSUI::formatString("%.4f", d.x));
    NSUI::UIJson::setJsonValue(text, "y", NSUI::formatString("%.4f", d.y));
    return text;
}

}  // namespace

isRenderWindow::~isRenderWindow() { isRenderWindow::cleanup(); }

bool isRenderWindow::isZoomStepAllowed(float magnification, float factor)
{
    if (factor > 1 && magnification * factor > kMaxMagnification) return false;
    if (factor < 1 && magnification * factor < kMinMagnification) return false;
    return true;
}

bool isRenderWindow::ZoomGesture::take(const isRenderWindowBase& window, float factor)
{
    const float start = cameraZoom > 0 ? cameraZoom : window.getMainCamera()->getZoom();
    if (!isZoomStepAllowed(window.zoomFactorAt(start), factor)) return false;
    cameraZoom = start / factor;
    product *= factor;
    return true;
}

bool isRenderWindow::init()
{
    if (!isRenderWindowBase::init()) return false;
    overlayOff = false;
    maximised = false;
    fillsArea = false;
    refitOnRestore = false;
    owner = nullptr;
    inputEnabled = true;
    interactor = nullptr;

    touchListener = cocos2d::EventListenerTouchAllAtOnce::create();
    touchListener->onTouchesBegan = [this](const std::vector<cocos2d::Touch*>& t, cocos2d::Event* e) {
        onTouchesBegan(t, e);
    };
    touchListener->onTouchesMoved = [this](const std::vector<cocos2d::Touch*>& t, cocos2d::Event* e) {
        onTouchesMoved(t, e);
    };
    touchListener->onTouchesEnded = [this](const std::vector<cocos2d::Touch*>& t, cocos2d::Event* e) {
        onTouchesEnded(t, e);
    };
    touchListener->onTouchesCancelled = [this](const std::vector<cocos2d::Touch*>& t, cocos2d::Event* e) {
        onTouchesCancelled(t, e);
    };
    touchListener->retain();
    getEventDispatcher()->addEventListenerWithFixedPriority(touchListener, 100);

    setMouseEnabled(true, 0);
    dragEndListener = cocos2d::EventListenerMouse::create();
    dragEndListener->onMouseUp = [this](cocos2d::EventMouse* e) { endDragReleasedElsewhere(e); };
    dragEndListener->onMouseMove = [this](cocos2d::EventMouse* e) { endDragReleasedElsewhere(e); };
    dragEndListener->retain();
    getEventDispatcher()->addEventListenerWithFixedPriority(dragEndListener, -1);
    panAccumulated = Vec2::ZERO;
    mouseZoom.reset();
    setLayoutType(static_cast<cocos2d::ui::Layout::Type>(5));

    actorManager = isActorManager::create();
    if (actorManager) {
        actorManager->retain();
        actorManager->removeAllActors();
        actorManager->setWindow(this);
        actorManager->setKey(getKey(), nullptr);
    }
    imageData = nullptr;
    secondImageData = nullptr;

    collectCommandIds();
    auto* centre = NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* sender, unsigned id, NSNotificationData* data) {
        onNotification(sender, id, data);
    };
    for (unsigned id : commandIds) centre->addObserver(this, this, callback, static_cast<int>(id));
    for (int id : {NOTIFY_VIEW_MAXIMIZE, NOTIFY_FAVORITE_CAPTURE, NOTIFY_VIEW_LINK})
        centre->addObserver(this, nullptr, callback, id);
    return true;
}

void isRenderWindow::cleanup()
{
    isRenderWindowBase::cleanup();
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    if (touchListener) {
        if (getEventDispatcher()) getEventDispatcher()->removeEventListener(touchListener);
        CC_SAFE_RELEASE_NULL(touchListener);
    }
    if (dragEndListener) {
        if (getEventDispatcher()) getEventDispatcher()->removeEventListener(dragEndListener);
        CC_SAFE_RELEASE_NULL(dragEndListener);
    }
    if (interactor) {
        // The interactor retains the window; let it go first so neither keeps
        // the other alive.
        interactor->detach();
        CC_SAFE_RELEASE_NULL(interactor);
    }
    CC_SAFE_RELEASE_NULL(imageData);
    CC_SAFE_RELEASE_NULL(secondImageData);
    if (actorManager) {
        isActorManager* manager = actorManager;
        actorManager = nullptr;
        manager->cleanup();
        manager->release();
    }
}

void isRenderWindow::setInteractor(isInteractorBase* value)
{
    if (value == interactor) return;
    if (value) value->retain();
    if (interactor) interactor->detach();
    CC_SAFE_RELEASE(interactor);
    interactor = value;
}

void isRenderWindow::setContentSize(const cocos2d::Size& size)
{
    const bool changed = !size.equals(getContentSize());
    isRenderWindowBase::setContentSize(size);
    if (changed) updateView(0);
}

void isRenderWindow::onSizeChanged()
{
    isRenderWindowBase::onSizeChanged();
    if (actorManager) actorManager->setFocused(false);
}

void isRenderWindow::setVisible(bool visible)
{
    isRenderWindowBase::setVisible(visible);
    if (!actorManager) return;
    if (auto* overlay = dynamic_cast<isActorOverlay*>(actorManager->getOverlay())) overlay->setOverlayVisible(visible);
}

void isRenderWindow::onBeforeVisit()
{
    isRenderWindowBase::onBeforeVisit();
    // An overlay, where there is one, fits its letters to its corner texts.
    if (actorManager)
        if (auto* overlay = dynamic_cast<isActorOverlay*>(actorManager->existingOverlay())) overlay->fitEdgeTexts();
    doRelative();
}

void isRenderWindow::setKey(int value, void* context)
{
    isRenderWindowBase::setKey(value, context);
    if (actorManager) actorManager->setKey(value, nullptr);
}

void isRenderWindow::setOwner(cocos2d::Ref* value) { owner = value; }

void isRenderWindow::updateView(int)
{
    NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_CROSSLINE_UPDATE, nullptr, this, false);
}

void isRenderWindow::onNotification(cocos2d::Ref* sender, unsigned id, NSNotificationData* data)
{
    onCommand(id, data, sender);
}

bool isRenderWindow::isShownUpToRoot() const
{
    for (const cocos2d::Node* node = this; node; node = node->getParent())
        if (!node->isVisible()) return false;
    return true;
}

void isRenderWindow::onTouchesBegan(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event*)
{
    if (interactor && isShownUpToRoot()) interactor->touchesBegan(touches);
}

void isRenderWindow::onTouchesMoved(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event*)
{
    if (interactor && isShownUpToRoot()) interactor->touchesMoved(touches);
}

void isRenderWindow::onTouchesEnded(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event*)
{
    // Without the visibility test: a gesture begun while shown still ends.
    if (interactor) interactor->touchesEnded(touches);
}

void isRenderWindow::onTouchesCancelled(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event*)
{
    if (interactor) interactor->touchesCancelled(touches);
}

bool isRenderWindow::onMouseScrollAt(float, float, float)
{
    if (!inputEnabled) return false;
    return isShownUpToRoot();
}

bool isRenderWindow::onMouseDownAt(float, float)
{
    if (!isShownUpToRoot()) return false;
    mouseZoom.reset();
    NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_VR_ACTOR_EVENT_9114, nullptr, this, true);
    return true;
}

bool isRenderWindow::applyZoom(float factor)
{
    if (!isZoomStepAllowed(getZoomFactor(), factor)) return false;
    zoomBy(factor);
    return true;
}

bool isRenderWindow::onMouseMoveAt(float x, float y)
{
    if (!isShownUpToRoot()) return false;
    const Vec2 d = Vec2(x, y) - lastMousePosition;
    if (rightButtonDown) {
        if (std::fabs(d.y) > std::fabs(d.x)) {
            const float f = d.y > 0 ? 1.05f : 0.95f;
            if (mouseZoom.take(*this, f)) {
                auto* data = NSNotificationData::create();
                data->floatValue = f;
                data->intValue = 1;
                onCommand(NOTIFY_DRAG_ZOOM, data, this);
            }
        }
        return true;
    }
    if (middleButtonDown) {
        const Vec2 step(-d.x, d.y);
        auto* data = NSNotificationData::create();
        data->text = panJson(step);
        panAccumulated += step;
        onCommand(NOTIFY_DRAG_PAN, data, this);
        return true;
    }
    return false;
}

bool isRenderWindow::onMouseUpAt(float, float)
{
    if (!isShownUpToRoot()) return false;
    return endMouseDrag();
}

bool isRenderWindow::endMouseDrag()
{
    bool result = false;
    if (rightButtonDown) {
        if (std::fabs(mouseZoom.total() - 1) > 0.001f) {
            auto* data = NSNotificationData::create();
            data->floatValue = mouseZoom.total();
            onCommand(NOTIFY_SYNC_ZOOM, data, this);
        }
        onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, nullptr);
        result = true;
    } else if (middleButtonDown) {
        if (std::fabs(panAccumulated.x) > 0.001f || std::fabs(panAccumulated.y) > 0.001f) {
            auto* data = NSNotificationData::create();
            data->text = panJson(panAccumulated);
            onCommand(NOTIFY_SYNC_PAN, data, this);
        }
        onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, nullptr);
        result = true;
    }
    panAccumulated = Vec2::ZERO;
    mouseZoom.reset();
    NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_VR_ACTOR_EVENT_9115, nullptr, this, true);
    return result;
}

void isRenderWindow::endDragReleasedElsewhere(cocos2d::EventMouse* event)
{
    if (!rightButtonDown && !middleButtonDown) return;
    const int button = event->getMouseButton();
    if (event->getMouseEventType() == cocos2d::EventMouse::MouseEventType::MOUSE_UP) {
        if (button != (rightButtonDown ? 1 : 2)) return;
        // A release inside reaches onMouseUpAt through the layout's listener.
        Vec2 at;
        if (NSUI::mouseEventInside(this, event->getLocationInView(), at)) return;
    } else if (button >= 0) {
        return;  // a move with a button still down
    }
    endMouseDrag();
    leftButtonDown = rightButtonDown = middleButtonDown = false;
}

namespace {

// The key under which the window's measurements are filed: the series key
// (Study ID and Series Number) together with the folder of the series'
// files, so that unrelated series sharing Study ID and Series Number keep
// their measurements apart, while every window of one series shares them.
uint32_t measurementKey(isImageData* data)
{
    std::string text = std::to_string(static_cast<uint32_t>(data->key));
    if (isSliceInfo* first = data->slices.empty() ? nullptr : data->slices.front()) {
        const std::string& path = first->filePath;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) text += "," + path.substr(0, slash);
    }
    return NSUI::hashKey(text);
}

}  // namespace

void isRenderWindow::setImageData(isImageData* data)
{
    if (data == imageData) return;
    if (data) data->retain();
    CC_SAFE_RELEASE(imageData);
    imageData = data;
    if (actorManager) {
        actorManager->removeAllActors();
        if (data)
            if (auto* roi = dynamic_cast<isActorROI*>(actorManager->getROIActor()))
                roi->setImageKey(measurementKey(data));
    }
    buildOverlay(0);
    onCameraChanged();
}

void isRenderWindow::onCameraChanged()
{
    if (!imageData) return;
    imageData->update();
    int32_t variant = 0, headFeet = 0;
    imageData->getPatientPosition(variant, headFeet);
    const isCameraState state = getCameraState();
    char labels[12] = {};
    computeOrientationLabels(state.viewRight, -state.viewUp, labels, headFeet, variant);
    std::string text;
    const char* keys[4] = {"t", "r", "b", "l"};
    for (int i = 0; i < 4; ++i)
        NSUI::UIJson::setJsonValue(text, keys[i], std::string(labels + 3 * i, labels[3 * i] ? 1 : 0));
    // Only the latest letters count: a copy still pending is dropped.
    auto* centre = NSNotificationCenter::getInstance();
    centre->cancelPending(this, NOTIFY_OVERLAY_UPDATE, this);
    centre->postString(this, NOTIFY_OVERLAY_UPDATE, text, this, true);
}

int isRenderWindow::findPlaneOrientation(int kind)
{
    static const int wanted[3] = {'A' + 'P' + 'L' + 'R', 'S' + 'I' + 'A' + 'P', 'S' + 'I' + 'L' + 'R'};
    if (!imageData || kind < 0 || kind > 2) return 0;
    imageData->update();
    int32_t variant = 0, headFeet = 0;
    imageData->getPatientPosition(variant, headFeet);
    const cocos2d::Mat4& m = imageData->effectiveMatrix;
    const cocos2d::Vec3 axes[3] = {{m.m[0], m.m[1], m.m[2]}, {m.m[4], m.m[5], m.m[6]}, {m.m[8], m.m[9], m.m[10]}};
    const int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (int p = 0; p < 3; ++p) {
        char labels[12] = {};
        computeOrientationLabels(axes[pairs[p][0]], axes[pairs[p][1]], labels, headFeet, variant);
        const int sum = labels[0] + labels[3] + labels[6] + labels[9];
        if (sum == wanted[kind]) return p;
    }
    return 0;
}

void isRenderWindow::relay(unsigned id, NSNotificationData* data, bool nextDispatch)
{
    NSNotificationCenter::getInstance()->postNotificationTo(this, static_cast<int>(id), data, owner, nextDispatch);
}

void isRenderWindow::postCleanupNotice()
{
    auto* centre = NSNotificationCenter::existingInstance();
    if (!centre) return;
    auto* data = new NSNotificationData();
    data->key = getKey();
    data->context = nullptr;
    data->intValue3 = static_cast<int32_t>(getRefID());
    centre->postNotification(nullptr, NOTIFY_VIEWER_CLEANUP, data, 0, true);
    data->release();
}

void isRenderWindow::endViewerCleanup()
{
    auto* centre = NSNotificationCenter::existingInstance();
    if (!centre) return;
    centre->removeObserver(this);
    if (!cleanupPosted) {
        cleanupPosted = true;
        postCleanupNotice();
    }
}

bool isRenderWindow::toggleMaximised(NSNotificationData* data, const Vec2& origin, const std::function<void()>& resized)
{
    if (!data || data->key != getKey() || data->context != context) return false;
    if (static_cast<unsigned>(data->intValue3) != getRefID()) {
        if (!maximised) {
            savedPosition = getPosition();
            savedSize = getContentSize();
            maximised = true;
            setPosition(Vec2(10000, 10000));
        } else {
            maximised = false;
            setPosition(savedPosition);
        }
        fillsArea = false;
        return false;
    }
    const isCameraState camera = getCameraState();
    if (!maximised) {
        savedPosition = getPosition();
        savedSize = getContentSize();
        maximised = true;
        fillsArea = true;
        setPosition(origin);
        const std::string& text = data->text;
        setContentSize(cocos2d::Size(std::strtof(NSUI::UIJson::getJsonValue(text, "w").c_str(), nullptr),
                                     std::strtof(NSUI::UIJson::getJsonValue(text, "h").c_str(), nullptr)));
    } else {
        maximised = false;
        fillsArea = false;
        setPosition(savedPosition);
        setContentSize(savedSize);
    }
    // The view keeps its camera across the toggle, unless the place it goes
    // back to changed size meanwhile: then it is fitted to that place as the
    // size change fitted the views beside it.
    const bool keepCamera = maximised || !refitOnRestore;
    refitOnRestore = false;
    if (keepCamera) {
        setCameraPosition(camera.position);
        setCameraLookAt(camera.focalPoint, camera.viewUp);
        setZoom(camera.zoom);
    }
    if (resized) resized();
    if (actorManager)
        if (auto* overlay = dynamic_cast<isActorOverlay*>(actorManager->getOverlay())) overlay->updateLayout();
    auto* state = new NSNotificationData();
    state->key = getKey();
    state->context = nullptr;
    state->intValue = maximised ? 1 : 0;
    NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_VIEW_MAXIMIZED_STATE, state, 0, false);
    state->release();
    return true;
}

void isRenderWindow::relayoutMaximised(const cocos2d::Rect& restore, const cocos2d::Rect& area)
{
    if (fillsArea && !restore.size.equals(savedSize)) refitOnRestore = true;
    savedPosition = restore.origin;
    savedSize = restore.size;
    if (fillsArea) {
        setPosition(area.origin);
        setContentSize(area.size);
    } else {
        setContentSize(restore.size);
    }
}

void isRenderWindow::panFromJson(const std::string& text)
{
    const float x = std::strtof(NSUI::UIJson::getJsonValue(text, "x").c_str(), nullptr);
    const float y = std::strtof(NSUI::UIJson::getJsonValue(text, "y").c_str(), nullptr);
    pan(x, y);
}

void isRenderWindow::onCommand(unsigned id, NSNotificationData* data, cocos2d::Ref* sender)
{
    const std::string text = data ? data->text : std::string();
    const float value = data ? data->floatValue : 0.0f;
    switch (id) {
    case NOTIFY_VIEWER_CMD_9022:
        if (owner && sender != owner)
            relay(id, data, false);
        else
            updateView(0);
        break;
    case NOTIFY_DRAG_PAN: panFromJson(text); break;
    case NOTIFY_DRAG_ZOOM:
    case NOTIFY_PINCH_ZOOM: applyZoom(value); break;
    case NOTIFY_SYNC_PAN:
        if (!owner) break;
        if (sender != owner)
            relay(id, data, true);
        else
            panFromJson(text);
        break;
    case NOTIFY_SYNC_ZOOM:
        if (!owner) break;
        if (sender != owner)
            relay(id, data, true);
        else
            applyZoom(value);
        break;
    case NOTIFY_VIEWER_CMD_9126:
        if (owner) relay(id, data, true);
        break;
    case NOTIFY_VIEWER_CMD_9139:
        if (actorManager)
            if (auto* crossLine = dynamic_cast<isActorCrossLine*>(actorManager->getCrossLine()))
                crossLine->setKeepFocusFrame();
        break;
    case NOTIFY_VIEWER_CMD_9145: inputEnabled = false; break;
    default: break;
    }
}

}  // namespace isImageSDK
