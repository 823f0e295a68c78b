#include "imaging/render/isInteractorImage.h"

#include <cmath>

#include "imaging/actors/isActorManager.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/render/isRenderWindow.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Touch;
using cocos2d::Vec2;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

namespace {

// Drag points that turn the trackball by a quarter turn.
constexpr float kQuarterTurnPoints = 122.0f;
constexpr float kHalfPi = 1.57079632679489661923f;
// Points of vertical drag per step in mode 8.
constexpr float kStepPoints = 80.0f;

std::string jsonOf(std::initializer_list<std::pair<const char*, float>> values, const char* format)
{
    std::string text;
    for (const auto& v : values) NSUI::UIJson::setJsonValue(text, v.first, NSUI::formatString(format, v.second));
    return text;
}

bool isOpenPolygon(const isActorROIBase* actor)
{
    const ROIData* record = actor ? actor->getROIData() : nullptr;
    return record && record->type == ROIData::KIND_POLYGON;
}

}  // namespace

isInteractorImage* isInteractorImage::create()
{
    auto* interactor = new (std::nothrow) isInteractorImage();
    if (interactor && interactor->init()) {
        interactor->autorelease();
        return interactor;
    }
    delete interactor;
    return nullptr;
}

isInteractorImage::~isInteractorImage()
{
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    CC_SAFE_RELEASE_NULL(currentMeasurement);
}

void isInteractorImage::detach()
{
    isInteractorBase::detach();
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    CC_SAFE_RELEASE_NULL(currentMeasurement);
}

bool isInteractorImage::init()
{
    if (!isInteractorBase::init()) return false;
    CC_SAFE_RELEASE_NULL(currentMeasurement);
    mode = kModePaging;
    zoomSteps.reset();
    panSum = Vec2::ZERO;
    windowChanged = false;
    return true;
}

void isInteractorImage::setWindow(isRenderWindowBase* value)
{
    isInteractorBase::setWindow(value);
    if (!window) return;
    auto* centre = NSNotificationCenter::getInstance();
    centre->removeObserver(this);
    auto drop = [this](cocos2d::Ref*, unsigned, NSNotificationData*) { deselect(); };
    centre->addObserver(this, window, drop, NOTIFY_IMAGE_ACTOR_9122);
    centre->addObserver(this, window, drop, NOTIFY_IMAGE_ACTOR_9121);
}

void isInteractorImage::setCurrentMeasurement(isActorROIBase* measurement)
{
    if (measurement == currentMeasurement) return;
    CC_SAFE_RETAIN(measurement);
    CC_SAFE_RELEASE(currentMeasurement);
    currentMeasurement = measurement;
}

isRenderWindow* isInteractorImage::renderWindow() const { return dynamic_cast<isRenderWindow*>(window); }

isActorROI* isInteractorImage::measurements() const
{
    isRenderWindow* w = renderWindow();
    if (!w || !w->getActorManager()) return nullptr;
    return dynamic_cast<isActorROI*>(w->getActorManager()->getROIActor());
}

void isInteractorImage::post(int id, NSNotificationData* data, bool nextDispatch)
{
    if (window) NSNotificationCenter::getInstance()->postNotificationTo(this, id, data, window, nextDispatch);
}

void isInteractorImage::postFloat(int id, float value)
{
    auto* data = NSNotificationData::create();
    data->floatValue = value;
    post(id, data, true);
}

void isInteractorImage::postInt(int id, int value)
{
    auto* data = NSNotificationData::create();
    data->intValue = value;
    post(id, data, true);
}

void isInteractorImage::postText(int id, const std::string& text, bool nextDispatch)
{
    auto* data = NSNotificationData::create();
    data->text = text;
    post(id, data, nextDispatch);
}

void isInteractorImage::postProbe(const Vec2& location, bool syncFirst)
{
    Vec3 p;
    if (!window || !window->windowToPlane(location, p)) return;
    auto* data = NSNotificationData::create();
    data->text = jsonOf({{"x", p.x}, {"y", p.y}, {"z", p.z}}, "%.2f");
    // Hovering posts many points per frame; only the last one matters.
    auto* centre = NSNotificationCenter::getInstance();
    centre->cancelPostedThisFrame(this, NOTIFY_SYNC_POSITION, window);
    centre->cancelPostedThisFrame(this, NOTIFY_OVERLAY_MOUSE_POS, window);
    const int first = syncFirst ? NOTIFY_SYNC_POSITION : NOTIFY_OVERLAY_MOUSE_POS;
    post(first, data, true);
    post(first == NOTIFY_SYNC_POSITION ? NOTIFY_OVERLAY_MOUSE_POS : NOTIFY_SYNC_POSITION, data, true);
}

void isInteractorImage::removeCurrent()
{
    isActorROIBase* actor = currentMeasurement;
    if (!actor) return;
    currentMeasurement = nullptr;
    // A selected measurement that goes is announced as unselected (9124):
    // what shows the selection (the remove button) reads it again.
    actor->unselect();
    if (isActorROI* container = measurements()) container->removeROI(actor);
    actor->release();
}

void isInteractorImage::deselect()
{
    if (currentMeasurement && currentMeasurement->getSelectedHandle() >= 0) currentMeasurement->unselect();
    CC_SAFE_RELEASE_NULL(currentMeasurement);
}

void isInteractorImage::setMode(int value)
{
    if (value == mode) {
        // Choosing the polygon tool again closes the open polygon as it is.
        if (isOpenPolygon(currentMeasurement) && currentMeasurement->isValid()) {
            if (auto* polygon = dynamic_cast<isActorROIPolygon*>(currentMeasurement)) polygon->finished = true;
            currentMeasurement->setModified();
        }
        return;
    }
    mode = value;
    if (renderWindow() && currentMeasurement && (!currentMeasurement->isValid() || !currentMeasurement->isFinished())) {
        auto* polygon = dynamic_cast<isActorROIPolygon*>(currentMeasurement);
        if (polygon && polygon->isValid()) {
            polygon->finished = true;
            polygon->setModified();
        } else {
            removeCurrent();
        }
    }
    deselect();
}

void isInteractorImage::onTouchBegan(Touch* touch)
{
    picked = false;
    pageSum = Vec2::ZERO;
    if (!renderWindow()) return;
    const Vec2 location = touch->getLocation();
    if (isMeasurementMode()) {
        isActorROI* container = measurements();
        Vec3 origin, direction;
        window->windowToRay(location, origin, direction);
        isActorROIBase* target = nullptr;
        if (currentMeasurement && !currentMeasurement->isFinished()) {
            // An angle or polygon being drawn keeps the finger.
            target = currentMeasurement;
        } else if (container) {
            target = container->pickROI(origin, direction);
            picked = target != nullptr;
        }
        if (target) {
            if (target != currentMeasurement) {
                if (currentMeasurement) currentMeasurement->unselect();
                setCurrentMeasurement(target);
            }
            return;
        }
        if (currentMeasurement) currentMeasurement->unselect();
        setCurrentMeasurement(nullptr);
        Vec3 p;
        if (!container || !window->windowToPlane(location, p)) return;
        isActorROIBase* created = nullptr;
        switch (mode) {
        case kModeLine: created = container->addLine(p, p); break;
        case kModePoint: created = container->addPoint(p); break;
        case kModeAngle: created = container->addAngle(p); break;
        case kModeCircle: created = container->addCircle(p, p); break;
        case kModePolygon: created = container->addPolygon(p, p); break;
        case kModeLabel: created = container->addLabel(p, p); break;
        default: break;  // 10 and 17 only pick
        }
        setCurrentMeasurement(created);
        return;
    }
    if (mode == kModeProbe) {
        postProbe(location, true);
        return;
    }
    post(NOTIFY_VR_ACTOR_EVENT_9114, nullptr, true);
}

void isInteractorImage::onDrag(const Vec2& d, float speed)
{
    switch (mode) {
    case kModeTrackball: {
        if (!window) return;
        const isCameraState state = window->getCameraState();
        cocos2d::Mat4 m;  // identity
        const Vec3 z = -state.directionOfProjection;
        const Vec3 columns[3] = {state.viewRight, state.viewUp, z};
        for (int c = 0; c < 3; ++c) {
            m.m[4 * c + 0] = columns[c].x;
            m.m[4 * c + 1] = columns[c].y;
            m.m[4 * c + 2] = columns[c].z;
        }
        const Vec2 v = -d;
        rotateMatrixY(m, v.x * kHalfPi / kQuarterTurnPoints);
        rotateMatrixX(m, v.y * -kHalfPi / kQuarterTurnPoints);
        const Vec3 newZ(m.m[8], m.m[9], m.m[10]);
        const Vec3 newUp(m.m[4], m.m[5], m.m[6]);
        window->setCameraPosition(state.focalPoint + newZ * state.distance);
        window->setCameraLookAt(state.focalPoint, newUp);
        break;
    }
    case kModeRotatePlane: postText(NOTIFY_DRAG_OBLIQUE_ROTATE, jsonOf({{"x", -d.x}, {"y", -d.y}}, "%.3f")); break;
    case kModeWindow:
        postText(NOTIFY_DRAG_WINDOW, jsonOf({{"ww", d.x}, {"wl", d.y}}, "%.2f"));
        windowChanged = true;
        break;
    case kModePan:
        postText(NOTIFY_DRAG_PAN, jsonOf({{"x", -d.x}, {"y", d.y}}, "%.4f"));
        panSum += Vec2(-d.x, d.y);
        break;
    case kModeZoom: {
        if (std::fabs(d.y) <= std::fabs(d.x) || !window) return;
        const float f = d.y > 0 ? 1.05f : 0.95f;
        if (!zoomSteps.take(*window, f)) return;
        postFloat(NOTIFY_DRAG_ZOOM, f);
        break;
    }
    case kModePaging: {
        pageSum.y += d.y;
        // 3 points per slice at rest, 2 at 1 point/ms, towards 1 when fast.
        const float step = 2.0f * std::pow(0.5f, speed) + 1.0f;
        int n = 0;
        while (std::fabs(pageSum.y) > step) {
            if (pageSum.y > 0) {
                ++n;
                pageSum.y -= step;
            } else {
                --n;
                pageSum.y += step;
            }
        }
        // Dragging up pages backwards.
        if (n > 0)
            postInt(NOTIFY_SLICE_PREVIOUS, n);
        else if (n < 0)
            postInt(NOTIFY_SLICE_NEXT, -n);
        break;
    }
    case kModeSteps: {
        panSum.y += d.y;
        int step = 0;
        if (panSum.y > kStepPoints) {
            panSum.y -= kStepPoints;
            step = 1;
        } else if (panSum.y < -kStepPoints) {
            panSum.y += kStepPoints;
            step = -1;
        }
        if (step) postInt(NOTIFY_DRAG_STEP, step);
        break;
    }
    default: break;
    }
}

void isInteractorImage::onTouchMoved(Touch* touch)
{
    retain();  // a hook may end the view
    isInteractorBase::onTouchMoved(touch);
    const Vec2 location = touch->getLocation();
    if (mode == kModeProbe) {
        postProbe(location, false);
    } else if (isMeasurementMode() && currentMeasurement && window) {
        Vec3 p;
        if (window->windowToPlane(location, p)) {
            currentMeasurement->moveHandle(p);
            const ROIData* record = currentMeasurement->getROIData();
            if (record && record->type == ROIData::KIND_CUT_PLANE) {
                const Vec3 a = record->getPoint(0);
                const Vec3 b = record->getPoint(1);
                NSNotificationCenter::getInstance()->cancelPending(this, NOTIFY_LOCATE_POINT, window);
                postText(
                    NOTIFY_LOCATE_POINT,
                    jsonOf({{"x1", a.x}, {"y1", a.y}, {"z1", a.z}, {"x2", b.x}, {"y2", b.y}, {"z2", b.z}}, "%.2f"));
            }
        }
    }
    release();
}

void isInteractorImage::onTouchEnded(Touch* touch)
{
    retain();
    isInteractorBase::onTouchEnded(touch);
    if (!(singleTouchMode && mode == kModeProbe)) {
        if (isMeasurementMode()) {
            if ((mode == kModeAngle || mode == kModePolygon) && currentMeasurement &&
                !currentMeasurement->isFinished()) {
                Vec3 p;
                if (window && window->windowToPlane(touch->getLocation(), p)) currentMeasurement->moveHandle(p);
                if (auto* angle = dynamic_cast<isActorROIAngle*>(currentMeasurement))
                    angle->endDrag();
                else if (auto* polygon = dynamic_cast<isActorROIPolygon*>(currentMeasurement))
                    polygon->addVertex();
            } else {
                if (currentMeasurement && !currentMeasurement->isValid()) removeCurrent();
                if (tapCandidate && currentMeasurement && !picked) {
                    currentMeasurement->unselect();
                    setCurrentMeasurement(nullptr);
                }
            }
        } else {
            post(NOTIFY_VR_ACTOR_EVENT_9115, nullptr, true);
        }
    }
    reportGestureEnd();
    release();
}

void isInteractorImage::onTouchCancelled(Touch*)
{
    post(NOTIFY_VR_ACTOR_EVENT_9115, nullptr, true);
    reportGestureEnd();
}

void isInteractorImage::onMultiTouchEnded(const std::vector<Touch*>& list)
{
    isInteractorBase::onMultiTouchEnded(list);
    reportGestureEnd();
}

void isInteractorImage::onMultiTouchCancelled(const std::vector<Touch*>& list)
{
    isInteractorBase::onMultiTouchCancelled(list);
    reportGestureEnd();
}

void isInteractorImage::onDoubleTap(const Vec2&)
{
    auto* polygon = dynamic_cast<isActorROIPolygon*>(currentMeasurement);
    if (!polygon || !polygon->getROIData() || !polygon->isValid() || polygon->getROIData()->pointCount() < 5) return;
    polygon->finish();
    polygon->finished = true;
    polygon->setModified();
    polygon->unselect();
    setCurrentMeasurement(nullptr);
}

void isInteractorImage::onPinch(float factor)
{
    if (!window || !zoomSteps.take(*window, factor)) return;
    postFloat(NOTIFY_PINCH_ZOOM, factor);
}

void isInteractorImage::onTwoFingerPan(const Vec2& d)
{
    postText(NOTIFY_DRAG_PAN, jsonOf({{"x", -d.x}, {"y", d.y}}, "%.4f"));
    panSum += Vec2(-d.x, d.y);
}

void isInteractorImage::reportGestureEnd()
{
    switch (mode) {
    case kModePan:
        if (std::fabs(panSum.x) > 0.001f || std::fabs(panSum.y) > 0.001f)
            postText(NOTIFY_SYNC_PAN, jsonOf({{"x", panSum.x}, {"y", panSum.y}}, "%.4f"), false);
        break;
    case kModeZoom:
        if (std::fabs(zoomSteps.total() - 1) > 0.001f) {
            auto* data = NSNotificationData::create();
            data->floatValue = zoomSteps.total();
            post(NOTIFY_SYNC_ZOOM, data, false);
        }
        break;
    case kModeWindow:
        if (windowChanged) post(NOTIFY_SYNC_WINDOW, nullptr, false);
        break;
    case kModeProbe: post(NOTIFY_RECENTER_CURSOR, nullptr, false); break;
    case kModePaging: postFloat(NOTIFY_VIEWER_EVENT_9081, 0); break;
    default: break;
    }
    zoomSteps.reset();
    panSum = Vec2::ZERO;
    windowChanged = false;
}

isInteractorTrackVR* isInteractorTrackVR::create()
{
    auto* interactor = new (std::nothrow) isInteractorTrackVR();
    if (interactor && interactor->init()) {
        interactor->autorelease();
        return interactor;
    }
    delete interactor;
    return nullptr;
}

isInteractorTrackVR::~isInteractorTrackVR() = default;

void isInteractorTrackVR::detach() { isInteractorImage::detach(); }

bool isInteractorTrackVR::init()
{
    if (!isInteractorImage::init()) return false;
    mode = kModeTrackball;
    return true;
}

void isInteractorTrackVR::onRotate(float angle) { postFloat(NOTIFY_ROTATE_ANGLE, angle); }

}  // namespace isImageSDK
