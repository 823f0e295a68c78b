// The command bus of a viewer area: which cells a command reaches, the
// synchronisation of linked neighbours, the relays to the viewer scene, and
// the view-kind changes and the oblique exchange.
#include <cmath>
#include <cstdlib>

#include "imaging/actors/isActorFusionImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/isSliceViewType.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/isViewerVR.h"
#include "nsui/widgets/UIControlBase.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

namespace {

// The text's leading integer and decimal number (0 when there is none).
void readLeadingNumbers(NSNotificationData* data, bool setInt)
{
    if (!data || data->text.empty()) return;
    const char* s = data->text.c_str();
    char* end = nullptr;
    const double value = std::strtod(s, &end);
    data->floatValue = end == s ? 0.0f : float(value);
    if (setInt) {
        end = nullptr;
        const long n = std::strtol(s, &end, 10);
        data->intValue = end == s ? 0 : int(n);
    }
}

const char* const kMaximisedMessage = "Go back to the normal size firstly";

}  // namespace

// Forwarding primitives

void isViewerMulti::toBrowser(KeyViewProperty* cell, unsigned id, NSNotificationData* data)
{
    if (isViewerBrowser* browser = cell ? cell->browser() : nullptr) browser->onCommand(id, data, this);
}

void isViewerMulti::toVolume(KeyViewProperty* cell, unsigned id, NSNotificationData* data)
{
    if (isViewerVR* volume = cell ? cell->volumeViewer() : nullptr) volume->onCommand(id, data, this);
}

void isViewerMulti::toCell(KeyViewProperty* cell, unsigned id, NSNotificationData* data)
{
    if (!cell) return;
    if (isFlat(cell->getViewType()))
        toBrowser(cell, id, data);
    else if (isVolume(cell->getViewType()))
        toVolume(cell, id, data);
}

void isViewerMulti::toParent(unsigned id, NSNotificationData* data)
{
    NSNotificationCenter::getInstance()->postNotificationTo(this, int(id), data, getParent(), true);
}

void isViewerMulti::toParentInt(unsigned id, int value, bool nextDispatch)
{
    NSNotificationCenter::getInstance()->postInt(this, int(id), value, getParent(), nextDispatch);
}

// The dispatcher

void isViewerMulti::onCommand(unsigned id, NSNotificationData* data, cocos2d::Ref* sender)
{
    // A cell's own viewer addresses its cell; the parts of a viewer (tiles,
    // render windows), though some of them are viewers as well, address the
    // focused cell.
    KeyViewProperty* target = focusedCell;
    if (sender && dynamic_cast<isViewer*>(sender) && !dynamic_cast<isViewerImage*>(sender))
        target = findCellOfViewer(dynamic_cast<isViewer*>(sender));
    if (!target || id < 9001 || id > 9153) return;
    const uint32_t type = target->getViewType();
    const bool flat = isFlat(type);
    const bool volume = isVolume(type);

    switch (id) {
    // Relays to the viewer scene.
    case NOTIFY_LOCATE_POINT:
        NSNotificationCenter::getInstance()->cancelPending(this, int(id), getParent());
        toParent(id, data);
        return;
    case NOTIFY_WL_INPUT:
    case NOTIFY_PLAY_STATE:
    case NOTIFY_VIEWER_EVENT_9081: toParent(id, data); return;

    // The target cell alone.
    case NOTIFY_VIEWER_CMD_9005:
    case NOTIFY_TILE_1X1:
    case NOTIFY_TILE_1X2:
    case NOTIFY_TILE_2X1:
    case NOTIFY_TILE_2X2:
    case NOTIFY_TILE_AUTO:
    case NOTIFY_OPACITY_LINEAR:
    case NOTIFY_OPACITY_LOG10:
    case NOTIFY_OPACITY_LOG10_INV:
    case NOTIFY_FLIP_X:
    case NOTIFY_FLIP_Y:
    case NOTIFY_VIEWER_CMD_9139:
    case NOTIFY_VIEWER_CMD_9145:
    case NOTIFY_VIEWER_CMD_9015:
        if (flat) toBrowser(target, id, data);
        return;
    case NOTIFY_ROTATE_ANGLE:
        if (flat) {
            readLeadingNumbers(data, false);
            toBrowser(target, id, data);
        }
        return;
    case NOTIFY_SLAB_MODE:
    case NOTIFY_SLAB_OFF:
        if (type >= isViewer::kAxial && type <= isViewer::kOblique) {
            readLeadingNumbers(data, true);
            toBrowser(target, id, data);
        }
        return;
    case NOTIFY_TOOL_ROTATE_IMAGE:
        if (type == isViewer::kOblique) toBrowser(target, id, data);
        return;
    case NOTIFY_WL_REFRESH:
    case NOTIFY_VIEWER_CMD_9068:
    case NOTIFY_SERIES_PRIOR:
    case NOTIFY_SERIES_NEXT: toCell(target, id, data); return;
    case NOTIFY_VIEWER_CMD_9009:
    case NOTIFY_VR_ORIENTATION:
    case NOTIFY_VR_PRESET_SELECTED:
        if (volume) toVolume(target, id, data);
        return;
    case NOTIFY_TOOL_ROTATE:
        if (volume) toVolume(target, id, nullptr);
        return;
    case NOTIFY_VIEWER_CMD_9138:
        if (flat) target->browser()->hidePriorNext();
        return;

    // Fan-outs.
    case NOTIFY_TOOL_SELECT:
    case NOTIFY_VIEWER_CMD_9051:
        if (flat)
            for (KeyViewProperty* c : collectLinkedCells(target))
                if (isFlat(c->getViewType())) toBrowser(c, id, data);
        return;
    case NOTIFY_TOOL_WINDOW:
    case NOTIFY_VIEWER_CMD_9022:
        if (volume) {
            toVolume(target, id, data);
            return;
        }
        if (flat)
            for (KeyViewProperty* c : collectLinkedCells(target))
                if (isFlat(c->getViewType())) toBrowser(c, id, data);
        return;
    case NOTIFY_TOOL_ZOOM:
    case NOTIFY_TOOL_MOVE:
        for (KeyViewProperty* c : collectLinkedCells(target)) toCell(c, id, data);
        return;
    case NOTIFY_ROI_TOOL_CUTPLANE:
    case NOTIFY_ROI_TOOL_LENGTH:
    case NOTIFY_ROI_TOOL_POINT:
    case NOTIFY_ROI_TOOL_ANGLE:
    case NOTIFY_ROI_TOOL_CIRCLE:
    case NOTIFY_ROI_TOOL_POLYGON:
    case NOTIFY_ROI_TOOL_LABEL:
    case NOTIFY_ROI_TOOL_SELECT:
        if (flat) toBrowser(target, id, data);
        if (id != NOTIFY_ROI_TOOL_CUTPLANE && getParent()) toParent(id, nullptr);
        return;
    case NOTIFY_ROI_REMOVE: {
        if (!flat) return;
        const unsigned roi = target->browser()->getSelectedROIId();
        if (roi == 0) return;
        NSNotificationData* own = NSNotificationData::create();
        own->retain();
        own->intValue3 = int(roi);
        for (KeyViewProperty* c : collectSamePrimaryCells(target, target->primary))
            if (isFlat(c->getViewType())) toBrowser(c, id, own);
        own->release();
        return;
    }
    case NOTIFY_WL_DEFAULT:
    case NOTIFY_WL_SET:
    case NOTIFY_SET_CLUT:
        if (volume) {
            toVolume(target, id, data);
            return;
        }
        for (KeyViewProperty* c : collectSamePrimaryCells(target, target->primary))
            if (isFlat(c->getViewType())) toBrowser(c, id, data);
        if (id == NOTIFY_WL_DEFAULT)
            for (KeyViewProperty* c : collectSecondaryCells(target, target->primary))
                if (isFlat(c->getViewType())) toBrowser(c, NOTIFY_WL_DEFAULT_SECONDARY, data);
        return;

    // Linked neighbours.
    case NOTIFY_SLICE_PREVIOUS:
    case NOTIFY_SLICE_NEXT: stepSlices(target, id, data); return;
    case NOTIFY_SLICE_SYNC:
        if (target->isLinked() && isPlane(type)) {
            syncFlags flags;
            flags.position = 1;
            for (KeyViewProperty* c : collectSameTypeCells(target))
                if (c != target) syncCell(c, target, flags);
            positionFanOut(target);
        }
        return;
    case NOTIFY_SYNC_POSITION:
        if (type >= isViewer::kAxial && type <= isViewer::kOblique)
            for (KeyViewProperty* c : collectLinkedCells(target))
                if (c != target && c->getViewType() <= isViewer::kCoronal) toBrowser(c, id, data);
        return;
    case NOTIFY_SYNC_PAN: {
        const int mode = ownerDisplayMode();
        if (target->isLinked() && isPlane(type) && (mode == 10 || mode == 11))
            for (KeyViewProperty* c : collectSameTypeCells(target))
                if (c != target) toBrowser(c, id, data);
        return;
    }
    case NOTIFY_SYNC_ZOOM:
        if (target->isLinked() && isPlane(type))
            for (KeyViewProperty* c : collectOrthogonalCells(target))
                if (c != target) toBrowser(c, id, data);
        return;
    case NOTIFY_SYNC_WINDOW:
        if (!target->isLinked()) return;
        for (KeyViewProperty* c : collectSamePrimaryCells(target, target->primary))
            if (c != target && isFlat(c->getViewType())) toBrowser(c, id, data);
        for (KeyViewProperty* c : collectSecondaryCells(target, target->primary))
            if (c != target && isFlat(c->getViewType())) toBrowser(c, NOTIFY_SYNC_SECONDARY_WINDOW, data);
        return;

    case NOTIFY_VIEWER_CMD_9126: activate(target); return;

    // View kinds and the oblique exchange.
    case NOTIFY_VIEW_NEXT_PLANE:
        if (type == isViewer::kAxial)
            sendCommand(NOTIFY_VIEW_SAGITTAL, nullptr);
        else if (type == isViewer::kSagittal)
            sendCommand(NOTIFY_VIEW_CORONAL, nullptr);
        else if (type == isViewer::kCoronal)
            sendCommand(NOTIFY_VIEW_AXIAL, nullptr);
        return;
    case NOTIFY_VIEW_AXIAL: changePlane(target, isViewer::kAxial); return;
    case NOTIFY_VIEW_SAGITTAL: changePlane(target, isViewer::kSagittal); return;
    case NOTIFY_VIEW_CORONAL: changePlane(target, isViewer::kCoronal); return;
    case NOTIFY_VIEW_OBLIQUE: changeToOblique(target); return;
    case NOTIFY_VIEW_3D:
    case NOTIFY_VIEW_3D_SECOND: changeToVolume(target, id); return;
    case NOTIFY_VIEWER_CMD_9011: reportObliquePlane(target); return;
    case NOTIFY_OBLIQUE_SYNC_A: obliqueSyncA(target, data); return;
    case NOTIFY_OBLIQUE_SYNC_B: obliqueSyncB(target, data); return;
    case NOTIFY_LOCATE_POINT_RELAY: locatePointRelay(target, data); return;
    default: return;
    }
}

void isViewerMulti::stepSlices(KeyViewProperty* target, unsigned id, NSNotificationData* data)
{
    toParent(id, nullptr);
    const uint32_t type = target->getViewType();
    if (type == isViewer::kOblique) {
        toBrowser(target, id, data);
        return;
    }
    if (type > isViewer::kCoronal) return;
    isViewerBrowser* browser = target->browser();
    if (!browser) return;
    const bool can = id == NOTIFY_SLICE_PREVIOUS ? browser->hasNextSlice() : browser->hasPriorSlice();
    if (!can) return;
    toBrowser(target, id, data);
    if (!target->isLinked()) return;
    syncFlags flags;
    flags.position = 1;
    for (KeyViewProperty* c : collectSameTypeCells(target))
        if (c != target) syncCell(c, target, flags);
    if (isPlane(type)) positionFanOut(target);
}

void isViewerMulti::positionFanOut(KeyViewProperty* target)
{
    isViewerBrowser* browser = target->browser();
    float p[3] = {0, 0, 0};
    if (browser) browser->getCursorPosition(p);
    NSNotificationData* data = NSNotificationData::create();
    data->retain();
    setJsonDouble(data->text, "x", p[0]);
    setJsonDouble(data->text, "y", p[1]);
    setJsonDouble(data->text, "z", p[2]);
    for (KeyViewProperty* c : collectOrthogonalCells(target))
        if (c->getViewType() != target->getViewType()) toBrowser(c, NOTIFY_SYNC_POSITION, data);
    data->release();
}

void isViewerMulti::activate(KeyViewProperty* target)
{
    focusedCell = target;
    for (KeyViewProperty* c : collectLinkedCells(target))
        if (c != target) toCell(c, NOTIFY_VIEWER_CMD_9126, nullptr);
    toParentInt(NOTIFY_OBLIQUE_MODE, isVolume(target->getViewType()) ? 1 : 0, true);
    toParent(NOTIFY_VIEWER_CMD_9126, nullptr);
}

// View kinds

void isViewerMulti::changePlane(KeyViewProperty* target, uint32_t kind)
{
    const uint32_t type = target->getViewType();
    if (type == kind) return;
    if (type >= isViewer::kAxial && type <= isViewer::kOblique) {
        isViewerBrowser* browser = target->browser();
        const CellList peers = collectLinkedCellsOfType(kind);
        if (!peers.empty()) {
            target->setViewType(kind);
            syncFlags flags;
            flags.position = flags.zoom = flags.pan = 1;
            syncCell(target, peers.front(), flags);
        } else if (browser) {
            float p[3] = {0, 0, 0};
            browser->getCursorPosition(p);
            const float zoom = browser->getZoomScale();
            target->setViewType(kind);
            const Vec3 point(p[0], p[1], p[2]);
            browser->setFocalPoint(point);
            browser->setZoomFactor(zoom);
            browser->centerOn(point);
        }
    } else if (isViewerVR* volume = target->volumeViewer()) {
        if (volume->isMaximised()) {
            NSUI::showMessageBox(kMaximisedMessage, 2);
            return;
        }
        const CellList peers = collectLinkedCellsOfType(kind);
        Vec3 focal, up;
        volume->getFocalPointAndViewUp(focal, up);
        const float zoom = volume->getZoomFactor();
        float width = 0, centre = 0;
        target->primary->getDefaultWindow(width, centre);
        isViewerBrowser* browser = replaceByBrowser(target);
        if (!browser) return;
        browser->setWindowLevel(width, centre);
        const CellList members = peers.empty() ? collectPlaneCells(target) : peers;
        KeyViewProperty* source = nullptr;
        for (KeyViewProperty* c : members)
            if (c != target && c->primary == target->primary) {
                source = c;
                break;
            }
        const bool samePrimary = source != nullptr;
        if (!source)
            for (KeyViewProperty* c : members)
                if (c != target) {
                    source = c;
                    break;
                }
        target->setViewType(kind);
        if (source) {
            syncFlags flags;
            flags.position = flags.zoom = flags.pan = 1;
            flags.window = samePrimary ? 1 : 0;
            syncCell(target, source, flags);
        } else {
            browser->setFocalPoint(focal);
            browser->setZoomFactor(zoom);
            browser->centerOn(focal);
        }
    }
    // Slice stacks keep their kind.
    toParentInt(NOTIFY_OBLIQUE_MODE, 0, false);
}

void isViewerMulti::changeToOblique(KeyViewProperty* target)
{
    const uint32_t type = target->getViewType();
    if (type == isViewer::kOblique) return;
    if (isPlane(type)) {
        target->setViewType(isViewer::kOblique);
    } else if (isViewerVR* volume = target->volumeViewer()) {
        if (volume->isMaximised()) {
            NSUI::showMessageBox(kMaximisedMessage, 2);
            return;
        }
        if (!replaceByBrowser(target)) return;
        // The oblique plane starts from the coronal one.
        target->setViewType(isViewer::kCoronal);
        target->setViewType(isViewer::kOblique);
    }
    toParentInt(NOTIFY_OBLIQUE_MODE, 0, true);
}

void isViewerMulti::changeToVolume(KeyViewProperty* target, unsigned id)
{
    const uint32_t type = target->getViewType();
    const bool first = id == NOTIFY_VIEW_3D;
    if (type >= isViewer::kAxial && type <= isViewer::kOblique) {
        isViewerBrowser* browser = target->browser();
        if (browser && browser->hasMaximizedTile()) {
            NSUI::showMessageBox(kMaximisedMessage, 2);
            return;
        }
        // The browser's window is not carried over.
        isViewerVR* volume = replaceByVolumeViewer(target);
        if (!volume) return;
        if (first)
            volume->setTrackballInteractor();
        else
            volume->setKind6Interactor();
        target->setViewer(volume);
        volume->setImageData(target->primary);
    } else if (isViewerVR* volume = target->volumeViewer()) {
        if (type == isViewer::kVolume && !first)
            volume->setKind6Interactor();
        else if (type == isViewer::kVolume2 && first)
            volume->setTrackballInteractor();
    }
    toParentInt(NOTIFY_OBLIQUE_MODE, 1, false);
}

void isViewerMulti::reportObliquePlane(KeyViewProperty* target)
{
    if (target->getViewType() != isViewer::kOblique) return;
    isViewerBrowser* browser = target->browser();
    isSliceInfo* slice = browser ? browser->getCurrentSliceInfo() : nullptr;
    if (!slice) return;
    std::string type;
    switch (getSliceViewType(slice)) {
    case 1: type = "axial"; break;
    case 2: type = "sag"; break;
    case 3: type = "cor"; break;
    default: type = "slice"; break;
    }
    const Mat4& m = slice->imageMatrix;
    if (std::fabs(m.m[2]) > 0.999f || std::fabs(m.m[6]) > 0.999f) type = "axial";
    float c[3];
    for (int k = 0; k < 3; ++k) {
        const float a = float(slice->width - 1) * slice->spacingX * m.m[k];
        const float b = float(slice->height - 1) * slice->spacingY * m.m[4 + k];
        c[k] = float(double(m.m[12 + k]) + 0.5 * double(a) + 0.5 * double(b));
    }
    float e[3] = {0, 0, 0};
    browser->getCameraPosition(e);
    Vec3 f, up;
    browser->getFocalPointAndViewUp(f, up);
    Vec3 d = f - Vec3(e[0], e[1], e[2]);
    d.normalize();
    const Vec3 down = -up;
    Vec3 a;
    Vec3::cross(down, d, &a);
    Vec3 n;
    Vec3::cross(a, down, &n);

    auto* centre = NSNotificationCenter::getInstance();
    NSNotificationData* first = NSNotificationData::create();
    setJsonDouble(first->text, "x", c[0]);
    setJsonDouble(first->text, "y", c[1]);
    setJsonDouble(first->text, "z", c[2]);
    setJsonValue(first->text, "type", type);
    centre->postNotificationTo(this, NOTIFY_OBLIQUE_SYNC_A, first, getParent(), true);
    NSNotificationData* second = NSNotificationData::create();
    setJsonDouble(second->text, "px", c[0]);
    setJsonDouble(second->text, "py", c[1]);
    setJsonDouble(second->text, "pz", c[2]);
    setJsonDouble(second->text, "nx", n.x);
    setJsonDouble(second->text, "ny", n.y);
    setJsonDouble(second->text, "nz", n.z);
    centre->postNotificationTo(this, NOTIFY_OBLIQUE_SYNC_B, second, getParent(), true);
}

void isViewerMulti::obliqueSyncA(KeyViewProperty* target, NSNotificationData* data)
{
    isViewerBrowser* browser = target->browser();
    if (!browser || !data) return;
    const std::string& text = data->text;
    const Vec3 p(getJsonDouble(text, "x", 0), getJsonDouble(text, "y", 0), getJsonDouble(text, "z", 0));
    const std::string type = getJsonString(text, "type", "");
    if (type == "axial")
        target->setViewType(isViewer::kCoronal);
    else if (type == "sag" || type == "cor")
        target->setViewType(isViewer::kAxial);
    else
        return;
    browser->setFocalPoint(p);
    const float zoom = browser->getZoomScale();
    browser->updateViews();
    browser->setZoomFactor(zoom);
}

void isViewerMulti::obliqueSyncB(KeyViewProperty* target, NSNotificationData* data)
{
    isViewerBrowser* browser = target->browser();
    if (!browser || !data) return;
    const std::string& text = data->text;
    const Vec3 c(getJsonDouble(text, "px", 0), getJsonDouble(text, "py", 0), getJsonDouble(text, "pz", 0));
    const Vec3 n(getJsonDouble(text, "nx", 0), getJsonDouble(text, "ny", 0), getJsonDouble(text, "nz", 0));
    for (isViewerImage* tile : browser->getTiles()) {
        isActorFusionImage* actor = tile->getImageActor();
        isSliceInfo* slice = actor ? actor->getSliceInfo() : nullptr;
        if (!slice) continue;
        Mat4 centreMatrix;
        slice->getCenterMatrix(centreMatrix);
        const Vec3 sliceCentre(centreMatrix.m[12], centreMatrix.m[13], centreMatrix.m[14]);
        const Vec3 sliceNormal(slice->imageMatrix.m[8], slice->imageMatrix.m[9], slice->imageMatrix.m[10]);
        Vec3 a, b;
        if (planeCutLine(c, n, sliceCentre, sliceNormal, 10.0f, a, b)) tile->addCutPlaneFromLine(a, b);
    }
}

void isViewerMulti::locatePointRelay(KeyViewProperty* target, NSNotificationData* data)
{
    if (target->getViewType() != isViewer::kOblique || !data) return;
    isViewerBrowser* browser = target->browser();
    if (!browser) return;
    const std::string& text = data->text;
    const Vec3 p(getJsonDouble(text, "x1", 0), getJsonDouble(text, "y1", 0), getJsonDouble(text, "z1", 0));
    const Vec3 a(getJsonDouble(text, "nx1", 0), getJsonDouble(text, "ny1", 0), getJsonDouble(text, "nz1", 0));
    const Vec3 b(getJsonDouble(text, "nx2", 0), getJsonDouble(text, "ny2", 0), getJsonDouble(text, "nz2", 0));
    Vec3 c;
    Vec3::cross(a, b, &c);
    const float columns[16] = {a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, c.x, c.y, c.z, 0, p.x, p.y, p.z, 1};
    const Mat4 plane(columns);
    browser->setObliquePlane(plane);
    const float zoom = browser->getZoomScale();
    browser->updateViews();
    browser->setZoomFactor(zoom);
}

}  // namespace isImageSDK
