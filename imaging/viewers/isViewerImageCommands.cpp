// The command handler of the 2-D cell. Most commands follow one rule: from
// anyone but the owner they go to the owner first (relayed), and the cell
// acts when the owner hands them down (or when it has no owner), so that the
// owner decides which linked cells follow.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/viewers/isViewerImage.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Mat4;
using cocos2d::Vec2;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace isImageSDK {

namespace {

// A JSON value read as a number: the leading decimal number of its text,
// 0 without one or when the key is absent.
double number(const std::string& text, const char* key)
{
    return std::strtod(UIJson::getJsonValue(text, key).c_str(), nullptr);
}

double jsonDouble(const std::string& text, const char* key) { return UIJson::getJsonDouble(text, key, 0); }

}  // namespace

void isViewerImage::onCommand(unsigned id, NSNotificationData* data, cocos2d::Ref* sender)
{
    if (onViewCommand(id, data, sender)) return;
    if (onSyncCommand(id, data, sender)) return;
    isRenderWindow::onCommand(id, data, sender);
}

bool isViewerImage::onViewCommand(unsigned id, NSNotificationData* data, cocos2d::Ref* sender)
{
    const std::string text = data ? data->text : std::string();
    // Rule O: from anyone but the owner, to the owner first.
    auto toOwner = [&](bool next) {
        if (fromElsewhere(sender)) {
            relay(id, data, next);
            return true;
        }
        return false;
    };
    switch (id) {
    case NOTIFY_SLICE_PREVIOUS:
    case NOTIFY_SLICE_NEXT: {
        if (toOwner(true) || !imageActor) return true;
        const int step = data ? data->intValue : 1;
        const int index = imageActor->getSliceIndex() + (id == NOTIFY_SLICE_PREVIOUS ? step : -step);
        goToSlice(index, false);
        return true;
    }
    case NOTIFY_SLICE_MIDDLE: {
        if (toOwner(false) || !imageActor) return true;
        if (imageActor->isPlaneMode() && imageActor->getPlaneFilter())
            imageActor->setSliceIndex(imageActor->getPlaneFilter()->getSliceCount() / 2);
        if (isSliceInfo* slice = imageActor->getSliceInfo()) {
            if (!isVolumeData()) {
                refitToSlice(slice);
                setCursorFromSlice(slice);
            } else {
                setCursorPoint(
                    projectPointOnPlane(getCursorPoint(), slice->getPosition(), matrixColumn(slice->imageMatrix, 2)));
            }
        }
        postCursor();
        return true;
    }
    case NOTIFY_SLAB_MODE:
        if (!toOwner(false) && imageActor) imageActor->setProjectionMode(data ? data->intValue : 0);
        return true;
    case NOTIFY_SLAB_THICKNESS_STEP:
        if (!toOwner(false) && imageActor)
            imageActor->setSliceThickness(imageActor->getThickness() + (data ? data->floatValue : 0));
        return true;
    case NOTIFY_SLAB_OFF:
        if (!toOwner(false) && imageActor) imageActor->setSliceThickness(data ? data->floatValue : 0);
        return true;
    case NOTIFY_VIEW_OBLIQUE:
        if (imageActor)
            if (isSliceInfo* slice = imageActor->getSliceInfo()) {
                const Mat4 matrix = slice->imageMatrix;
                imageActor->setObliqueMatrix(matrix);
            }
        viewType = kOblique;
        return true;
    case NOTIFY_VIEW_AXIAL:
        if (!toOwner(false) && viewType != kAxial) setPlaneOrientation(findPlaneOrientation(0));
        return true;
    case NOTIFY_VIEW_SAGITTAL:
        if (!toOwner(false) && viewType != kSagittal) setPlaneOrientation(findPlaneOrientation(1));
        return true;
    case NOTIFY_VIEW_CORONAL:
        if (!toOwner(false)) selectCoronalPlane();
        return true;
    case NOTIFY_VIEW_SLICE:
        if (!toOwner(false) && viewType != kSlice) setPlaneOrientation(0);
        return true;
    case NOTIFY_VIEWER_CMD_9022:
        if (!toOwner(false)) updateView(0);
        return true;
    case NOTIFY_WL_DEFAULT:
        if (!toOwner(false) && imageData && imageActor) {
            float width = 0, centre = 0;
            imageData->getDefaultWindow(width, centre);
            imageActor->setWindowLevel(width, centre);
        }
        return true;
    case NOTIFY_WL_SET:
        if (!toOwner(false) && imageData && imageActor)
            imageActor->setWindowLevel(float(jsonDouble(text, "ww")), float(jsonDouble(text, "wl")));
        return true;
    case NOTIFY_WL_INPUT:
        if (owner) relay(id, data, false);
        return true;
    case NOTIFY_OPACITY_LINEAR:
    case NOTIFY_OPACITY_LOG10:
    case NOTIFY_OPACITY_LOG10_INV:
        if (!toOwner(false) && imageActor) imageActor->setWindowFunction(int(id) - NOTIFY_OPACITY_LINEAR);
        return true;
    case NOTIFY_WL_REFRESH:
        if (interactor && interactorMode() == kModeWindow) setInteractorMode(kModeProbe);
        return true;
    case NOTIFY_SET_CLUT:
        if (data) setClut(data->text);
        return true;
    case NOTIFY_TOOL_SELECT:
        if (!toOwner(false)) setInteractorMode(kModeProbe);
        return true;
    case NOTIFY_TOOL_WINDOW:
        if (!toOwner(false)) setInteractorMode(kModeWindow);
        return true;
    case NOTIFY_TOOL_ZOOM:
        if (!toOwner(false)) setInteractorMode(kModeZoom);
        return true;
    case NOTIFY_TOOL_MOVE:
        if (!toOwner(false)) setInteractorMode(kModePan);
        return true;
    case NOTIFY_TOOL_ROTATE_IMAGE:
        if (!toOwner(false)) setInteractorMode(kModeRotatePlane);
        return true;
    case NOTIFY_TOOL_STEP_DRAG: setInteractorMode(kModeSteps); return true;
    case NOTIFY_VIEWER_CMD_9051: setInteractorMode(kModePaging); return true;
    case NOTIFY_ROI_TOOL_CUTPLANE:
    case NOTIFY_ROI_TOOL_LENGTH:
    case NOTIFY_ROI_TOOL_POINT:
    case NOTIFY_ROI_TOOL_ANGLE:
    case NOTIFY_ROI_TOOL_CIRCLE:
    case NOTIFY_ROI_TOOL_POLYGON:
    case NOTIFY_ROI_TOOL_LABEL:
    case NOTIFY_ROI_TOOL_SELECT:
        if (!toOwner(false) && interactor) {
            setLocatorVisible(false);
            setInteractorMode(kModeEditHandles + int(id) - NOTIFY_ROI_TOOL_CUTPLANE);
        }
        return true;
    case NOTIFY_FLIP_X: flipHorizontal(); return true;
    case NOTIFY_FLIP_Y: flipVertical(); return true;
    case NOTIFY_ROTATE_ANGLE: roll(data ? data->floatValue : 0); return true;
    case NOTIFY_ROI_REMOVE:
        if (actorManager) {
            if (auto* roi = dynamic_cast<isActorROI*>(actorManager->getROIActor()))
                roi->removeROIById(data ? static_cast<unsigned>(data->intValue3) : 0);
            deselectMeasurement();
        }
        return true;
    case NOTIFY_DCM_MENU_1:
    case NOTIFY_DCM_MENU_2: {
        if (!data || data->key != getKey()) return true;
        const bool show = id == NOTIFY_DCM_MENU_2;
        if (showFullInfo == show) return true;
        NSUI::UILocalConfig::setShowDicomFullInfo(show);
        showFullInfo = show;
        if (actorManager) actorManager->removeOverlay();
        overlayDirty = true;
        return true;
    }
    case NOTIFY_PINCH_ZOOM: applyZoom(data ? data->floatValue : 1); return true;
    case NOTIFY_DRAG_WINDOW:
        if (!toOwner(true) && imageActor)
            imageActor->adjustWindowLevel(float(number(text, "ww")), float(number(text, "wl")));
        return true;
    case NOTIFY_VIEWER_EVENT_9080:
    case NOTIFY_VIEWER_EVENT_9081:
    case NOTIFY_DRAG_STEP:
        if (fromElsewhere(sender)) relay(id, data, true);
        return true;
    case NOTIFY_SYNC_SECONDARY_WINDOW:
        if (fromOwner(sender) && imageActor)
            if (isActorImage* layer = imageActor->getSecondLayer())
                layer->setWindowLevel(float(number(text, "ww")), float(number(text, "wl")));
        return true;
    case NOTIFY_PROJECT_CURSOR:
        if (imageActor)
            if (isSliceInfo* slice = imageActor->getSliceInfo()) {
                const Vec3 p(float(number(text, "x")), float(number(text, "y")), float(number(text, "z")));
                setCursorPoint(projectPointOnPlane(p, getCursorPoint(), matrixColumn(slice->imageMatrix, 2)));
                postCursor();
            }
        return true;
    case NOTIFY_ENSURE_CROSSLINE:
        if (!toOwner(false) && actorManager && actorManager->getWindow()) actorManager->ensureCrossLine();
        return true;
    case NOTIFY_ROI_TO_VIEW_9119:
        // Only a label the window still shows: one a rebuild has let go of
        // since it posted is not selected.
        if (data && actorManager)
            if (auto* roi = dynamic_cast<isActorROI*>(actorManager->getROIActor()))
                if (isActorROIBase* label = roi->findActor(static_cast<unsigned>(data->intValue3)))
                    setCurrentMeasurement(label);
        return true;
    case NOTIFY_TEXT_NODE_TO_VIEW_9120: setInteractorMode(kModeSelect); return true;
    case NOTIFY_VIEW_LINK:
        if (data && data->key == getKey() && static_cast<unsigned>(data->intValue3) == getRefID() &&
            fromElsewhere(sender))
            relay(id, data, false);
        return true;
    case NOTIFY_VIEW_MAXIMIZE: onMaximize(data); return true;
    case NOTIFY_FAVORITE_CAPTURE: onCapture(data); return true;
    case NOTIFY_REFORMAT_REQUEST: onReformatRequest(data); return true;
    default: return false;
    }
}

bool isViewerImage::onSyncCommand(unsigned id, NSNotificationData* data, cocos2d::Ref* sender)
{
    const std::string text = data ? data->text : std::string();
    const bool volume = isVolumeData();
    const cocos2d::Size size = getContentSize();
    const float W = size.width, H = size.height;
    auto* centre = NSNotificationCenter::getInstance();
    switch (id) {
    case NOTIFY_DRAG_PAN:
        if (fromElsewhere(sender) && volume)
            relay(id, data, true);
        else
            pan(float(number(text, "x")), float(number(text, "y")));
        return true;
    case NOTIFY_SYNC_PAN:
        if (fromElsewhere(sender) && volume)
            relay(id, data, false);
        else if (fromOwner(sender))
            pan(float(number(text, "x")), float(number(text, "y")));
        return true;
    case NOTIFY_DRAG_ZOOM: {
        const float f = data ? data->floatValue : 1;
        if (fromElsewhere(sender)) {
            if (imageData)
                relay(id, data, true);
            else
                applyZoom(f);
            return true;
        }
        // A step the magnification limits refuse changes nothing, neither
        // the view nor the margin.
        if (!applyZoom(f)) return true;
        if (f > 0 && imageData) {
            const Vec2 p = worldToWindow(getCursorPoint());
            if (p.x < 0 || p.x > W || p.y < 0 || p.y > H || (data && data->intValue == 1))
                pan(0, 0);
            else
                keepInsideMargins(p);
        }
        if (f > 1) {
            edgeMargin *= f;
            if (edgeMargin > 0.5f) edgeMargin = 0.4999f;
        } else {
            edgeMargin = 0.15f;
        }
        return true;
    }
    case NOTIFY_SYNC_ZOOM: {
        if (!volume) return true;
        if (fromElsewhere(sender)) {
            if (!data) return true;
            const Vec3 focal = getFocalPoint();
            const float distance = worldToWindow(focal).distance(worldToWindow(getCursorPoint()));
            UIJson::setJsonDouble(data->text, "focal2center", distance);
            UIJson::setJsonDouble(data->text, "focal_x", focal.x);
            UIJson::setJsonDouble(data->text, "focal_y", focal.y);
            UIJson::setJsonDouble(data->text, "focal_z", focal.z);
            UIJson::setJsonInt(data->text, "validFocal", 1);
            UIJson::setJsonDouble(data->text, "zoomRatio", getZoomFactor());
            relay(id, data, false);
            return true;
        }
        if (!fromOwner(sender)) return true;
        // A leader's total may take this cell past the limits: refused
        // whole, as any other zoom step.
        if (!applyZoom(data ? data->floatValue : 1)) return true;
        edgeMargin = 0.15f;
        if (int(number(text, "validFocal")) == 1) {
            centerOn(Vec3(float(jsonDouble(text, "focal_x")), float(jsonDouble(text, "focal_y")),
                          float(jsonDouble(text, "focal_z"))));
        } else {
            const double k = jsonDouble(text, "focal2center");
            const Vec2 c = worldToWindow(getFocalPoint());
            const Vec2 p = worldToWindow(getCursorPoint());
            const double d = c.distance(p);
            const double e = std::fabs(d - k);
            if (e > 0.1 && d > 0.1 && k < d) {
                const Vec2 v = (p - c) * float(e / d);
                pan(v.x, -v.y);
            }
        }
        return true;
    }
    case NOTIFY_SYNC_WINDOW:
        if (fromElsewhere(sender)) {
            if (imageActor && imageActor->getClut()) {
                std::string json;
                UIJson::setJsonValue(json, "ww", NSUI::formatString("%i", int(imageActor->getClut()->width)));
                UIJson::setJsonValue(json, "wl", NSUI::formatString("%i", int(imageActor->getClut()->level)));
                centre->postString(this, NOTIFY_SYNC_WINDOW, json, owner, false);
            }
        } else if (fromOwner(sender) && imageActor) {
            imageActor->setWindowLevel(float(number(text, "ww")), float(number(text, "wl")));
        }
        return true;
    case NOTIFY_RECENTER_CURSOR: {
        if (fromElsewhere(sender)) {
            if (volume) relay(id, data, true);
            return true;
        }
        const Vec2 p = worldToWindow(getCursorPoint());
        const Vec3 q = mainCamera->projectToFocalPlane(getCursorPoint());
        edgeMargin = 0.15f;
        const float m = std::min(W * 0.15f, H * 0.15f);
        if (p.x < m || p.x > W - m || p.y < m || p.y > H - m) centerOn(q);
        return true;
    }
    case NOTIFY_DRAG_OBLIQUE_ROTATE: {
        if (fromElsewhere(sender)) {
            relay(id, data, true);
            return true;
        }
        if (viewType != kOblique || !imageActor) return true;
        isSliceInfo* slice = imageActor->getSliceInfo();
        if (!slice) return true;
        const isCameraState s = getCameraState();
        Mat4 m = Mat4::IDENTITY;
        const Vec3 cols[3] = {s.viewRight, s.viewUp, -s.directionOfProjection};
        for (int c = 0; c < 3; ++c) {
            m.m[4 * c] = cols[c].x;
            m.m[4 * c + 1] = cols[c].y;
            m.m[4 * c + 2] = cols[c].z;
        }
        rotateMatrixY(m, float(number(text, "x")) * 1.5707964f / 122);
        rotateMatrixX(m, -float(number(text, "y")) * 1.5707964f / 122);
        const Vec3 t = projectPointOnPlane(s.focalPoint, slice->getPosition(), matrixColumn(slice->imageMatrix, 2));
        m.m[12] = t.x;
        m.m[13] = t.y;
        m.m[14] = t.z;
        imageActor->setObliqueMatrix(m);
        setCameraPosition(t + matrixColumn(m, 2) * s.distance);
        setCameraLookAt(t, matrixColumn(m, 1));
        centre->cancelPending(this, NOTIFY_CROSSLINE_UPDATE, this);
        centre->postNotificationTo(this, NOTIFY_CROSSLINE_UPDATE, nullptr, this, false);
        return true;
    }
    case NOTIFY_SYNC_POSITION: {
        const Vec3 p(float(number(text, "x")), float(number(text, "y")), float(number(text, "z")));
        if (!owner || fromOwner(sender)) {
            if (imageActor) imageActor->moveToPosition(p.x, p.y, p.z);
            setCursorPoint(p);
            postCursor();
        } else if (volume) {
            relay(id, data, true);
            setCursorPoint(p);
            setLocatorVisible(true);
            postCursor();
        } else {
            setCursorPoint(p);
            postCursor();
        }
        return true;
    }
    case NOTIFY_LOCATE_POINT: {
        if (!fromElsewhere(sender) || !data) return true;
        const Vec3 p1(float(jsonDouble(text, "x1")), float(jsonDouble(text, "y1")), float(jsonDouble(text, "z1")));
        const Vec3 p2(float(jsonDouble(text, "x2")), float(jsonDouble(text, "y2")), float(jsonDouble(text, "z2")));
        const Vec3 D = mainCamera->getDirectionOfProjection();
        Vec3 L = p1 - p2;
        L.normalize();
        Vec3 Q = crossProduct(L, crossProduct(D, L));
        Q.normalize();
        UIJson::setJsonDouble(data->text, "nx1", L.x);
        UIJson::setJsonDouble(data->text, "ny1", L.y);
        UIJson::setJsonDouble(data->text, "nz1", L.z);
        UIJson::setJsonDouble(data->text, "nx2", Q.x);
        UIJson::setJsonDouble(data->text, "ny2", Q.y);
        UIJson::setJsonDouble(data->text, "nz2", Q.z);
        centre->cancelPending(this, NOTIFY_LOCATE_POINT, owner);
        relay(id, data, false);
        return true;
    }
    case NOTIFY_VIEWER_CMD_9126: {
        auto* activated = new NSNotificationData();
        activated->setObject(static_cast<cocos2d::Ref*>(context));
        centre->postNotification(this, NOTIFY_VIEW_AREA_ACTIVATED, activated, 0, true);
        activated->release();
        if (owner) {
            relay(id, data, true);
            auto* changed = new NSNotificationData();
            changed->setObject(this);
            changed->key = getKey();
            changed->context = nullptr;
            centre->postNotification(this, NOTIFY_WINDOW_CHANGED, changed, 0, true);
            changed->release();
        }
        return true;
    }
    default: return false;
    }
}

void isViewerImage::onMaximize(NSNotificationData* data)
{
    // A 2-D cell sits in a browser inside the viewer area: the area's origin
    // is the browser's position turned round.
    const Vec2 origin = getParent() ? -getParent()->getPosition() : Vec2::ZERO;
    toggleMaximised(data, origin, [this] {
        if (maximised && actorManager) actorManager->setFocused(false);
        updateBackground();
    });
}

// The image interactor's mode and measurement; nothing without one.

isInteractorImage* isViewerImage::imageInteractor() const { return dynamic_cast<isInteractorImage*>(interactor); }

bool isViewerImage::inMeasurementMode() const
{
    const int mode = interactorMode();
    return mode >= kModeEditHandles && mode <= kModeSelect;
}

int isViewerImage::interactorMode() const
{
    isInteractorImage* image = imageInteractor();
    return image ? image->getMode() : -1;
}

void isViewerImage::setInteractorMode(int mode)
{
    if (isInteractorImage* image = imageInteractor()) image->setMode(mode);
}

void isViewerImage::deselectMeasurement()
{
    if (isInteractorImage* image = imageInteractor()) image->deselect();
}

void isViewerImage::setCurrentMeasurement(isActorROIBase* measurement)
{
    if (isInteractorImage* image = imageInteractor()) image->setCurrentMeasurement(measurement);
}

}  // namespace isImageSDK
