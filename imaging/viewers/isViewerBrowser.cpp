#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/geometry/GeometryHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/viewers/isViewerImage.h"
#include "nsui/NSUtils.h"
#include "nsui/widgets/UIControlBase.h"
#include "ui/UILayout.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

namespace {

// The ids the tiles post to their owner, the browser.
const int kBrowserObserved[] = {NOTIFY_DRAG_OBLIQUE_ROTATE,
                                NOTIFY_SYNC_PAN,
                                NOTIFY_SYNC_ZOOM,
                                NOTIFY_SYNC_WINDOW,
                                NOTIFY_RECENTER_CURSOR,
                                NOTIFY_DRAG_WINDOW,
                                NOTIFY_VIEWER_EVENT_9080,
                                NOTIFY_VIEWER_EVENT_9081,
                                NOTIFY_DRAG_STEP,
                                NOTIFY_DRAG_ZOOM,
                                NOTIFY_DRAG_PAN,
                                NOTIFY_WL_DEFAULT,
                                NOTIFY_WL_SET,
                                NOTIFY_OPACITY_LINEAR,
                                NOTIFY_OPACITY_LOG10,
                                NOTIFY_OPACITY_LOG10_INV,
                                NOTIFY_TOOL_WINDOW,
                                NOTIFY_TOOL_MOVE,
                                NOTIFY_TOOL_ZOOM,
                                NOTIFY_VIEW_AXIAL,
                                NOTIFY_VIEW_SAGITTAL,
                                NOTIFY_VIEW_CORONAL,
                                NOTIFY_VIEW_OBLIQUE,
                                NOTIFY_VIEWER_CMD_9126,
                                NOTIFY_VIEWER_CMD_9022,
                                NOTIFY_SYNC_POSITION,
                                NOTIFY_SET_CLUT,
                                NOTIFY_ROI_TOOL_LENGTH,
                                NOTIFY_ROI_TOOL_POINT,
                                NOTIFY_ROI_TOOL_ANGLE,
                                NOTIFY_ROI_TOOL_CIRCLE,
                                NOTIFY_ROI_TOOL_POLYGON,
                                NOTIFY_ROI_TOOL_LABEL,
                                NOTIFY_ROI_TOOL_SELECT,
                                NOTIFY_TOOL_ROTATE_IMAGE,
                                NOTIFY_WL_INPUT,
                                NOTIFY_SLICE_PREVIOUS,
                                NOTIFY_SLICE_NEXT,
                                NOTIFY_TILE_1X1,
                                NOTIFY_TILE_1X2,
                                NOTIFY_TILE_2X1,
                                NOTIFY_TILE_2X2,
                                NOTIFY_SLAB_OFF,
                                NOTIFY_SLAB_MODE,
                                NOTIFY_VIEW_LINK,
                                NOTIFY_LOCATE_POINT};

}  // namespace

isViewerBrowser* isViewerBrowser::create()
{
    auto* browser = new (std::nothrow) isViewerBrowser();
    if (browser && browser->init()) {
        browser->autorelease();
        return browser;
    }
    delete browser;
    return nullptr;
}

isViewerBrowser::~isViewerBrowser() { isViewerBrowser::cleanup(); }

bool isViewerBrowser::init()
{
    if (!Node::init()) return false;
    relayoutPending = false;
    firstIndex = 0;
    playing = false;
    tickCount = 0;
    playInterval = 60;
    setAnchorPoint(cocos2d::Vec2(0, 0));
    owner = nullptr;
    isViewerImage* tile = makeTile();
    if (!tile) return false;
    tiles.push_back(tile);
    rows = columns = 1;
    focusedTile = tile;
    auto* centre = NSNotificationCenter::getInstance();
    for (int id : kBrowserObserved)
        centre->addObserver(
            this, this,
            [this](cocos2d::Ref* sender, unsigned got, NSNotificationData* data) { onNotification(sender, got, data); },
            id);
    return true;
}

isViewerImage* isViewerBrowser::makeTile()
{
    isViewerImage* tile = isViewerImage::create();
    if (!tile) return nullptr;
    addChild(tile);
    tile->retain();
    tile->setKey(getKey(), context);
    tile->setOwner(this);
    return tile;
}

void isViewerBrowser::cleanup()
{
    Node::cleanup();
    if (auto* director = cocos2d::Director::getInstance()) director->getScheduler()->unscheduleAllForTarget(this);
    playing = false;
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    for (isViewerImage* tile : tiles) tile->release();
    tiles.clear();
    focusedTile = nullptr;
}

void isViewerBrowser::setKey(int value, void* ctx)
{
    NSNotificationKey::setKey(value, ctx);
    for (isViewerImage* tile : tiles) tile->setKey(value, ctx);
}

void isViewerBrowser::onNotification(cocos2d::Ref* sender, unsigned id, NSNotificationData* data)
{
    onCommand(id, data, sender);
}

// The viewer interface

void isViewerBrowser::setViewType(uint32_t type)
{
    if (type == viewType) return;
    for (isViewerImage* tile : tiles) tile->setViewType(type);
    viewType = type;
}

void isViewerBrowser::setImageData(isImageData* data)
{
    for (isViewerImage* tile : tiles) tile->setImageData(data);
    if (data) {
        data->update();
        if (data->getSliceCount() == 1) hidePriorNext();
    }
}

isImageData* isViewerBrowser::getImageData()
{
    isViewerImage* first = firstTile();
    return first ? first->getImageData() : nullptr;
}

void isViewerBrowser::setFusionData(isImageData* data)
{
    for (isViewerImage* tile : tiles) tile->setSecondImageData(data);
}

isImageData* isViewerBrowser::getFusionData()
{
    isViewerImage* first = firstTile();
    return first ? first->getSecondImageData() : nullptr;
}

// The grid

void isViewerBrowser::setTile(int a, int b)
{
    if (a == rows && b == columns) return;
    if (focusedTile) focusedTile->setLocatorVisible(false);
    rows = std::max(a, 1);
    columns = std::max(b, 1);
    const size_t t = size_t(rows) * size_t(columns);
    if (tiles.size() > t) {
        bool focusedGone = false;
        while (tiles.size() > t) {
            isViewerImage* tile = tiles.back();
            tiles.pop_back();
            focusedGone = focusedGone || tile == focusedTile;
            tile->removeFromParentAndCleanup(true);
            // Its relays to this browser still queued would name the freed
            // tile as their sender.
            NSNotificationCenter::getInstance()->cancelPendingFromPoster(tile);
            tile->release();
        }
        if (focusedGone) focusedTile = tiles.back();
    } else if (tiles.size() < t) {
        isViewerImage* first = firstTile();
        const int m = int(tiles.size());
        isActorFusionImage* firstActor = first->getImageActor();
        unsigned char table[768];
        bool hasTable = false;
        float width = 0, level = 0;
        if (firstActor && firstActor->getClut()) {
            isClut* clut = firstActor->getClut();
            width = clut->width;
            level = clut->level;
            if (clut->colourTable) {
                for (int i = 0; i < 256; ++i) {
                    const uint32_t e = clut->colourTable[i];
                    table[3 * i] = static_cast<unsigned char>(e >> 24);
                    table[3 * i + 1] = static_cast<unsigned char>(e >> 16);
                    table[3 * i + 2] = static_cast<unsigned char>(e >> 8);
                }
                hasTable = true;
            }
        }
        Mat4 plane;
        float step = 0;
        const bool oblique = first->getViewType() == kOblique;
        if (oblique) first->getObliquePlane(plane, step);
        for (int j = 0; tiles.size() < t; ++j) {
            isViewerImage* tile = makeTile();
            if (!tile) break;
            tiles.push_back(tile);
            tile->setImageData(first->getImageData());
            tile->setSecondImageData(first->getSecondImageData());
            tile->setViewType(first->getViewType());
            if (isActorFusionImage* actor = tile->getImageActor()) {
                if (firstActor) actor->setWindowLevel(width, level);
            }
            if (hasTable) tile->setClutTable(table);
            if (oblique) {
                Mat4 moved = plane;
                const Vec3 shift = matrixColumn(plane, 2) * (float(m + j) * step);
                moved.m[12] += shift.x;
                moved.m[13] += shift.y;
                moved.m[14] += shift.z;
                tile->setObliquePlane(moved, step);
            } else if (firstActor) {
                tile->goToSlice(first->getSliceIndex() + m + j, false);
            }
        }
    }
    requestLayout();
}

void isViewerBrowser::autoTile()
{
    isViewerImage* first = firstTile();
    cocos2d::Size aspect;
    if (!first || !first->getImageActor() || !first->getImageAspectSize(aspect)) return;
    if (aspect.width <= 0 || aspect.height <= 0) return;
    const cocos2d::Size size = getContentSize();
    const int c0 = std::max(int(size.width / aspect.width + 0.2f), 1);
    const int r0 = std::max(int(size.height / aspect.height + 0.2f), 1);
    int c = c0, r = r0;
    double g = 1;
    while (r * c > 25) {
        g *= 0.9;
        c = std::max(int(c0 * g), 1);
        r = std::max(int(r0 * g), 1);
    }
    setTile(r, c);
}

void isViewerBrowser::requestLayout()
{
    relayoutPending = true;
    Node::setVisible(false);
    if (cocos2d::Node* root = getChildByNameDeep("root")) {
        root->setContentSize(getContentSize());
        cocos2d::ui::Helper::doLayout(root);
    }
}

void isViewerBrowser::visit(cocos2d::Renderer* renderer, const Mat4& parentTransform, uint32_t flags)
{
    if (relayoutPending) {
        Node::setVisible(true);
        layoutTiles();
        relayoutPending = false;
        return;
    }
    if (isVisible() && isVisitableByVisitingCamera()) Node::visit(renderer, parentTransform, flags);
}

void isViewerBrowser::layoutTiles()
{
    const cocos2d::Size size = getContentSize();
    const float W = size.width, H = size.height;
    if (int(W) <= 0 || int(H) <= 0) return;
    const float tw = columns == 1 ? W : (W - float(columns - 1)) / float(columns);
    const float th = rows == 1 ? H : (H - float(rows - 1)) / float(rows);
    // A maximised tile fills the viewer area, the browser's parent, whose
    // origin is the browser's position turned round; without a sized parent
    // it keeps its size.
    cocos2d::Rect area(-getPosition(), cocos2d::Size::ZERO);
    const cocos2d::Node* parent = getParent();
    const bool sizedParent = parent && parent->getContentSize().width > 0 && parent->getContentSize().height > 0;
    for (size_t k = 0; k < tiles.size(); ++k) {
        isViewerImage* tile = tiles[k];
        const int col = int(k) % columns;
        const int row = int(k) / columns;
        tile->setAnchorPoint(cocos2d::Vec2(0, 0));
        const float x = col == columns - 1 ? W - tw : float(col) * (tw + 1);
        const float y = row == rows - 1 ? 0 : float(rows - row - 1) * (th + 1);
        if (tile->isMaximised()) {
            // While a tile is maximised the grid place is where the toggle
            // brings the tile back; the maximised tile keeps filling the area
            // and the others stay out of sight.
            area.size = sizedParent ? parent->getContentSize() : tile->getContentSize();
            tile->relayoutMaximised(cocos2d::Rect(x, y, tw, th), area);
        } else {
            tile->setPosition(cocos2d::Vec2(x, y));
            tile->setContentSize(cocos2d::Size(tw, th));
        }
        tile->postCleanupNotice();
        if (tile->getActorManager())
            if (auto* overlay = dynamic_cast<isActorOverlay*>(tile->getActorManager()->getOverlay()))
                overlay->updateLayout();
    }
    if (focusedTile) focusedTile->setLocatorVisible(false);
}

// Browsing

void isViewerBrowser::setFirstIndex(int index)
{
    firstIndex = index;
    for (size_t k = 0; k < tiles.size(); ++k) tiles[k]->goToSlice(index + int(k), false);
}

void isViewerBrowser::refreshSlices()
{
    for (size_t k = 0; k < tiles.size(); ++k) tiles[k]->goToSlice(firstIndex + int(k), false);
    if (owner) NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_SLICE_SYNC, nullptr, owner, true);
}

void isViewerBrowser::centerSlices()
{
    const int n = getSliceCount();
    if (n <= 0) return;
    const int count = rows * columns;
    firstIndex = n > 2 * count ? int((n - count) * 0.5) : 0;
    for (size_t k = 0; k < tiles.size(); ++k) tiles[k]->goToSlice(firstIndex + int(k), true);
}

int isViewerBrowser::getSliceCount()
{
    isViewerImage* first = firstTile();
    return first ? first->getSliceCount() : 0;
}

bool isViewerBrowser::hasNextSlice()
{
    isViewerImage* first = firstTile();
    if (!first || !first->getImageActor() || !first->getImageActor()->isPlaneMode()) return false;
    return first->getImageActor()->getSliceIndex() < first->getSliceCount() - 1;
}

bool isViewerBrowser::hasPriorSlice()
{
    isViewerImage* first = firstTile();
    if (!first || !first->getImageActor() || !first->getImageActor()->isPlaneMode()) return false;
    return first->getImageActor()->getSliceIndex() > 0;
}

void isViewerBrowser::setObliquePlane(const Mat4& plane)
{
    isImageData* data = getImageData();
    if (!data) return;
    float step = 0.625f;
    if (data->isVolume()) {
        float s[3];
        data->getSpacing(s);
        step = std::min(s[0], std::min(s[1], s[2]));
    }
    placeObliqueTiles(plane, step);
}

void isViewerBrowser::placeObliqueTiles(const Mat4& plane, float step)
{
    if (!focusedTile) return;
    const auto it = std::find(tiles.begin(), tiles.end(), focusedTile);
    if (it == tiles.end()) return;
    const int k = int(it - tiles.begin());
    const Vec3 n = matrixColumn(plane, 2) * step;
    const Vec3 origin = Vec3(plane.m[12], plane.m[13], plane.m[14]) - n * float(k);
    for (size_t j = 0; j < tiles.size(); ++j) {
        Mat4 m = plane;
        const Vec3 o = origin + n * float(j);
        m.m[12] = o.x;
        m.m[13] = o.y;
        m.m[14] = o.z;
        tiles[j]->setObliquePlane(m, step);
    }
}

void isViewerBrowser::setFocalPoint(const Vec3& point)
{
    isViewerImage* first = firstTile();
    if (!first) return;
    Vec3 step;
    first->getSliceStep(step);
    locateTiles(point, step);
}

void isViewerBrowser::locateTiles(const Vec3& point, const Vec3& step)
{
    if (!focusedTile) return;
    const auto it = std::find(tiles.begin(), tiles.end(), focusedTile);
    if (it == tiles.end()) return;
    const int k = int(it - tiles.begin());
    for (size_t j = 0; j < tiles.size(); ++j) tiles[j]->locate(point + step * float(int(j) - k));
    focusedTile->setLocatorVisible(true);
    firstIndex = firstTile()->getSliceIndex();
}

void isViewerBrowser::updateViews()
{
    for (isViewerImage* tile : tiles) tile->updateView(1);
}

void isViewerBrowser::clearOverlays()
{
    for (isViewerImage* tile : tiles) {
        if (!tile->getActorManager()) continue;
        if (auto* overlay = dynamic_cast<isActorOverlay*>(tile->getActorManager()->getOverlay())) overlay->clear();
        tile->setOverlayOff(true);
    }
}

void isViewerBrowser::clearROIs()
{
    for (isViewerImage* tile : tiles) {
        isActorManager* manager = tile->getActorManager();
        if (!manager || !manager->getWindow()) continue;
        if (auto* roi = dynamic_cast<isActorROI*>(manager->getROIActor())) {
            roi->detachAll();
            roi->frozen = true;
        }
    }
}

bool isViewerBrowser::hasSelectedROI() { return getSelectedROIId() != 0; }

unsigned isViewerBrowser::getSelectedROIId()
{
    if (!focusedTile) return 0;
    auto* interactor = dynamic_cast<isInteractorImage*>(focusedTile->getInteractor());
    if (!interactor || !interactor->getCurrentMeasurement()) return 0;
    const ROIData* record = interactor->getCurrentMeasurement()->getROIData();
    return record ? record->getRefID() : 0;
}

bool isViewerBrowser::getFocusedTileRect(cocos2d::Rect* out)
{
    if (!focusedTile || !out) return false;
    out->origin = focusedTile->getPosition() + getPosition();
    out->size = focusedTile->getContentSize();
    return true;
}

// Cine

std::string isViewerBrowser::playKey() const { return NSUI::formatString("browser:%i", int(getRefID())); }

void isViewerBrowser::postPlayState()
{
    if (!owner) return;
    auto* data = new NSNotificationData();
    data->intValue = playing ? 1 : 0;
    NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_PLAY_STATE, data, owner, true);
    data->release();
}

void isViewerBrowser::startOrStopPlaying()
{
    if (!playing) {
        isImageData* data = getImageData();
        if (data && data->getSliceCount() > 1) {
            playing = true;
            isViewerImage* first = firstTile();
            firstIndex = first ? first->getSliceIndex() : 0;
            tickCount = 0;
            schedule([this](float dt) { onPlayTick(dt); }, 0.005f, CC_REPEAT_FOREVER, 0.1f, playKey());
            fanOut(NOTIFY_TOOL_STEP_DRAG, nullptr);
        }
    } else {
        playing = false;
        unschedule(playKey());
        fanOut(NOTIFY_TOOL_SELECT, nullptr);
    }
    postPlayState();
}

void isViewerBrowser::onPlayTick(float)
{
    if (!playing) return;
    const int n = getSliceCount();
    if (getImageData() && n > 1 && tickCount != 0 && tickCount % playInterval == 0) {
        ++firstIndex;
        if (firstIndex >= n) firstIndex = 0;
        refreshSlices();
    }
    ++tickCount;
}

void isViewerBrowser::stopPlaying()
{
    firstIndex = focusedTile ? focusedTile->getSliceIndex() : 0;
    if (playing) {
        playing = false;
        unschedule(playKey());
        postPlayState();
    }
}

void isViewerBrowser::changePlaySpeed(bool faster)
{
    tickCount = 0;
    playInterval = faster ? std::max(playInterval - 20, 20) : std::min(playInterval + 20, 1500);
}

bool isViewerBrowser::hasMaximizedTile()
{
    for (isViewerImage* tile : tiles)
        if (tile->isMaximised()) return true;
    return false;
}

void isViewerBrowser::hidePriorNext()
{
    for (const char* name : {"btnNext", "btnPrior"})
        if (cocos2d::Node* node = getChildByNameDeep(name)) node->setVisible(false);
}

// Delegations

isSliceInfo* isViewerBrowser::getCurrentSliceInfo()
{
    isViewerImage* first = firstTile();
    return first && first->getImageActor() ? first->getImageActor()->getSliceInfo() : nullptr;
}

void isViewerBrowser::getCameraPosition(float out[3])
{
    isViewerImage* first = firstTile();
    if (!first) return;
    const Vec3 p = first->getCameraPosition();
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
}

void isViewerBrowser::getFocalPointAndViewUp(Vec3& focalPoint, Vec3& viewUp)
{
    if (isViewerImage* first = firstTile()) first->getFocalPointAndViewUp(focalPoint, viewUp);
}

Vec3 isViewerBrowser::getFocalPoint()
{
    isViewerImage* first = firstTile();
    return first ? first->getFocalPoint() : Vec3::ZERO;
}

bool isViewerBrowser::getCursorPoint(Vec3& out)
{
    isViewerImage* first = firstTile();
    isActorManager* manager = first ? first->getActorManager() : nullptr;
    if (!manager || !manager->getWindow()) return false;
    auto* crossLine = dynamic_cast<isActorCrossLine*>(manager->getCrossLine());
    if (!crossLine || !crossLine->isLineVisible()) return false;
    out = first->getCursorPoint();
    return true;
}

void isViewerBrowser::getCursorPosition(float out[3])
{
    if (!focusedTile || !focusedTile->getImageActor()) return;
    const Vec3 p = focusedTile->getCursorPoint();
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
}

float isViewerBrowser::getZoomScale()
{
    isViewerImage* first = firstTile();
    return first ? first->getZoomFactor() : 1.0f;
}

void isViewerBrowser::getWindowLevel(float& width, float& level)
{
    isViewerImage* first = firstTile();
    if (!first || !first->getImageActor() || !first->getImageActor()->getClut()) return;
    width = first->getImageActor()->getClut()->width;
    level = first->getImageActor()->getClut()->level;
}

std::string isViewerBrowser::getFilePath()
{
    isViewerImage* tile = focusedTile ? focusedTile : firstTile();
    return tile ? tile->getFilePath() : std::string();
}

void isViewerBrowser::centerOn(const Vec3& point)
{
    for (isViewerImage* tile : tiles) tile->centerOn(point);
}

void isViewerBrowser::setZoomFactor(float factor)
{
    for (isViewerImage* tile : tiles) tile->setZoomFactor(factor);
}

void isViewerBrowser::setWindowLevel(float width, float level)
{
    for (isViewerImage* tile : tiles)
        if (isActorFusionImage* actor = tile->getImageActor()) actor->setWindowLevel(width, level);
}

}  // namespace isImageSDK
