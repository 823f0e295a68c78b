// The browser's command switch: per id, handled here, fanned out to the
// tiles, reflected to the tile that sent it, or relayed up to the owner.
#include <algorithm>
#include <cstdlib>

#include "imaging/actors/isActorFusionImage.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "nsui/widgets/UIControlBase.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

void isViewerBrowser::relay(unsigned id, NSNotificationData* data, bool nextDispatch)
{
    if (!owner) return;
    NSNotificationCenter::getInstance()->postNotificationTo(this, int(id), data, owner, nextDispatch);
}

void isViewerBrowser::fanOut(unsigned id, NSNotificationData* data)
{
    // A command may change the tile list (never here today): iterate a copy.
    const std::vector<isViewerImage*> list = tiles;
    for (isViewerImage* tile : list) tile->onCommand(id, data, this);
}

void isViewerBrowser::tileCheckThen(int r, int c)
{
    if (hasMaximizedTile()) {
        NSUI::showMessageBox("Go back to the normal size firstly", 2);
        return;
    }
    if (r > 0)
        setTile(r, c);
    else
        autoTile();
}

void isViewerBrowser::onCommand(unsigned id, NSNotificationData* data, cocos2d::Ref* sender)
{
    switch (id) {
    case NOTIFY_SLICE_PREVIOUS:
    case NOTIFY_SLICE_NEXT:
        if (fromTile(sender))
            relay(id, data, true);
        else
            stepSlices(id, data);
        break;
    case NOTIFY_VIEWER_CMD_9005:
        firstIndex = data ? data->intValue : 0;
        refreshSlices();
        break;
    case NOTIFY_SLAB_MODE:
    case NOTIFY_SLAB_OFF:
    case NOTIFY_VIEW_OBLIQUE:
    case NOTIFY_OPACITY_LINEAR:
    case NOTIFY_OPACITY_LOG10:
    case NOTIFY_OPACITY_LOG10_INV:
    case NOTIFY_WL_REFRESH:
    case NOTIFY_SET_CLUT:
    case NOTIFY_RECENTER_CURSOR:
    case NOTIFY_VIEWER_CMD_9051:
    case NOTIFY_ROI_REMOVE:
    case NOTIFY_DRAG_OBLIQUE_ROTATE:
    case NOTIFY_VIEWER_CMD_9139:
    case NOTIFY_VIEWER_CMD_9145: fanOut(id, data); break;
    case NOTIFY_VIEW_AXIAL:
    case NOTIFY_VIEW_SAGITTAL:
    case NOTIFY_VIEW_CORONAL:
    case NOTIFY_VIEWER_CMD_9022:
    case NOTIFY_WL_DEFAULT:
    case NOTIFY_WL_SET:
    case NOTIFY_TOOL_SELECT:
    case NOTIFY_TOOL_WINDOW:
    case NOTIFY_TOOL_ZOOM:
    case NOTIFY_TOOL_MOVE:
    case NOTIFY_ROI_TOOL_CUTPLANE:
    case NOTIFY_ROI_TOOL_LENGTH:
    case NOTIFY_ROI_TOOL_POINT:
    case NOTIFY_ROI_TOOL_ANGLE:
    case NOTIFY_ROI_TOOL_CIRCLE:
    case NOTIFY_ROI_TOOL_POLYGON:
    case NOTIFY_ROI_TOOL_LABEL:
    case NOTIFY_ROI_TOOL_SELECT:
        if (fromTile(sender))
            relay(id, data, false);
        else
            fanOut(id, data);
        break;
    case NOTIFY_TILE_1X1: tileCheckThen(1, 1); break;
    case NOTIFY_TILE_1X2: tileCheckThen(1, 2); break;
    case NOTIFY_TILE_2X1: tileCheckThen(2, 1); break;
    case NOTIFY_TILE_2X2: tileCheckThen(2, 2); break;
    case NOTIFY_TILE_AUTO: tileCheckThen(0, 0); break;
    case NOTIFY_WL_INPUT: relay(id, data, false); break;
    case NOTIFY_TOOL_ROTATE_IMAGE:
    case NOTIFY_SYNC_SECONDARY_WINDOW:
        if (down(sender)) fanOut(id, data);
        break;
    case NOTIFY_FLIP_X:
    case NOTIFY_FLIP_Y:
    case NOTIFY_ROTATE_ANGLE:
        if (viewType == kSlice) {
            if (focusedTile) focusedTile->onCommand(id, data, this);
        } else {
            fanOut(id, data);
        }
        break;
    case NOTIFY_VIEWER_CMD_9068: startOrStopPlaying(); break;
    case NOTIFY_SERIES_PRIOR:
    case NOTIFY_SERIES_NEXT: {
        if (playing) {
            changePlaySpeed(id == NOTIFY_SERIES_NEXT);
            break;
        }
        const int n = getSliceCount();
        if (id == NOTIFY_SERIES_NEXT) {
            ++firstIndex;
            if (firstIndex >= n) firstIndex = 0;
        } else {
            --firstIndex;
            if (firstIndex < 0) firstIndex = std::max(n - 1, 0);
        }
        refreshSlices();
        break;
    }
    case NOTIFY_DRAG_PAN:
    case NOTIFY_DRAG_ZOOM:
    case NOTIFY_DRAG_WINDOW:
        if (auto* tile = dynamic_cast<isViewerImage*>(sender)) tile->onCommand(id, data, this);
        break;
    case NOTIFY_VIEWER_EVENT_9080:
        if (!playing) scroll(data ? data->intValue : 0);
        break;
    case NOTIFY_VIEWER_EVENT_9081: relay(id, data, true); break;
    case NOTIFY_DRAG_STEP:
        if (data) changePlaySpeed(data->intValue > 0);
        break;
    case NOTIFY_SYNC_PAN:
    case NOTIFY_SYNC_ZOOM:
    case NOTIFY_SYNC_WINDOW:
        if (fromTile(sender)) {
            const std::vector<isViewerImage*> list = tiles;
            for (isViewerImage* tile : list) {
                if (tile == sender) continue;
                if (id != NOTIFY_SYNC_WINDOW && tile->getViewType() == kSlice) continue;
                tile->onCommand(id, data, this);
            }
            if (id == NOTIFY_SYNC_ZOOM && data) setJsonInt(data->text, "validFocal", 0);
            relay(id, data, false);
        } else {
            fanOut(id, data);
        }
        break;
    case NOTIFY_SYNC_POSITION:
        if (fromTile(sender)) {
            const std::vector<isViewerImage*> list = tiles;
            for (isViewerImage* tile : list)
                if (tile != focusedTile) tile->onCommand(NOTIFY_PROJECT_CURSOR, data, this);
            relay(id, data, true);
        } else if (data) {
            const Vec3 p(float(std::atof(getJsonValue(data->text, "x").c_str())),
                         float(std::atof(getJsonValue(data->text, "y").c_str())),
                         float(std::atof(getJsonValue(data->text, "z").c_str())));
            setFocalPoint(p);
        }
        break;
    case NOTIFY_LOCATE_POINT:
        if (fromTile(sender)) {
            NSNotificationCenter::getInstance()->cancelPending(this, NOTIFY_LOCATE_POINT, owner);
            relay(id, data, false);
        }
        break;
    case NOTIFY_VIEWER_CMD_9126: activate(data, sender); break;
    case NOTIFY_VIEW_LINK: {
        if (!data || data->key != getKey()) break;
        linked = data->intValue > 0;
        if (!linked) {
            isViewerImage* first = firstTile();
            isActorFusionImage* actor = first ? first->getImageActor() : nullptr;
            if (!actor || (actor->isPlaneMode() &&
                           (actor->getSliceIndex() < 0 || actor->getSliceIndex() > first->getSliceCount() - 1)))
                setFirstIndex(0);
        }
        break;
    }
    default: break;
    }
}

void isViewerBrowser::stepSlices(unsigned id, NSNotificationData* data)
{
    isViewerImage* reference = focusedTile ? focusedTile : firstTile();
    if (!reference) return;
    const int n = data && data->intValue != 0 ? data->intValue : 1;
    if (reference->getViewType() == kOblique) {
        Mat4 plane;
        float t = 0;
        reference->getObliquePlane(plane, t);
        const Vec3 move = Vec3(plane.m[8], plane.m[9], plane.m[10]) * (float(n) * t);
        const float sign = id == NOTIFY_SLICE_PREVIOUS ? 1.0f : -1.0f;
        plane.m[12] += sign * move.x;
        plane.m[13] += sign * move.y;
        plane.m[14] += sign * move.z;
        placeObliqueTiles(plane, t);
        return;
    }
    if (data) {
        const int room = id == NOTIFY_SLICE_PREVIOUS ? reference->getSlicesAfter() : reference->getSliceIndex();
        data->intValue = std::min(data->intValue, room);
    }
    fanOut(id, data);
    if (isViewerImage* first = firstTile()) firstIndex = first->getSliceIndex();
}

void isViewerBrowser::scroll(int k)
{
    const int m = getSliceCount();
    bool changed = false;
    while (k < 0) {
        if (!hasNextSlice()) break;
        ++firstIndex;
        changed = true;
        if (firstIndex >= m) {
            firstIndex = m - 1;
            break;
        }
        ++k;
    }
    while (k > 0) {
        if (!hasPriorSlice()) break;
        --firstIndex;
        changed = true;
        if (firstIndex < 0) {
            firstIndex = 0;
            break;
        }
        --k;
    }
    if (changed) refreshSlices();
}

void isViewerBrowser::activate(NSNotificationData* data, cocos2d::Ref* sender)
{
    if (owner && sender != owner) {
        if (auto* tile = dynamic_cast<isViewerImage*>(sender)) {
            if (tile != focusedTile) {
                if (focusedTile) {
                    focusedTile->setLocatorVisible(false);
                    focusedTile->setFocused(false);
                }
                focusedTile = tile;
            }
            focusedTile->setFocused(true);
            if (focusedTile->getActorManager()) focusedTile->applyFocusFrame();
        }
        relay(NOTIFY_VIEWER_CMD_9126, data, true);
        return;
    }
    // From the owner, or neither owner nor sender; a sender without an
    // owner is ignored.
    if (sender == owner) {
        if (focusedTile) focusedTile->setLocatorVisible(false);
        stopPlaying();
    }
}

}  // namespace isImageSDK
