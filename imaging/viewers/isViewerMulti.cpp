#include "imaging/viewers/isViewerMulti.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/volume/isActorVR.h"
#include "ui/UIButton.h"

using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

namespace {

// Takes a cell's viewer out of the area before the cell lets it go. What the
// viewer posted and is still queued would reach its receivers (the area
// first) with the freed viewer as sender, so it is dropped.
void removeReplacedViewer(cocos2d::Node* node)
{
    node->removeFromParentAndCleanup(true);
    NSNotificationCenter::getInstance()->cancelPendingFromPoster(node);
}

// The ids the area's viewers and their windows post to it, their owner.
const int kMultiObserved[] = {NOTIFY_SYNC_PAN,
                              NOTIFY_SYNC_ZOOM,
                              NOTIFY_SYNC_WINDOW,
                              NOTIFY_VIEWER_EVENT_9081,
                              NOTIFY_WL_DEFAULT,
                              NOTIFY_WL_REFRESH,
                              NOTIFY_WL_SET,
                              NOTIFY_OPACITY_LINEAR,
                              NOTIFY_OPACITY_LOG10,
                              NOTIFY_OPACITY_LOG10_INV,
                              NOTIFY_TOOL_WINDOW,
                              NOTIFY_TOOL_MOVE,
                              NOTIFY_TOOL_ZOOM,
                              NOTIFY_TOOL_ROTATE,
                              NOTIFY_VIEW_AXIAL,
                              NOTIFY_VIEW_SAGITTAL,
                              NOTIFY_VIEW_CORONAL,
                              NOTIFY_VIEW_OBLIQUE,
                              NOTIFY_VIEWER_CMD_9011,
                              NOTIFY_VIEW_3D,
                              NOTIFY_VIEW_3D_SECOND,
                              NOTIFY_SLICE_SYNC,
                              NOTIFY_VIEWER_CMD_9126,
                              NOTIFY_VIEWER_CMD_9009,
                              NOTIFY_VIEWER_CMD_9015,
                              NOTIFY_VIEWER_CMD_9022,
                              NOTIFY_VIEWER_CMD_9051,
                              NOTIFY_SYNC_POSITION,
                              NOTIFY_SET_CLUT,
                              NOTIFY_ROI_TOOL_LENGTH,
                              NOTIFY_ROI_TOOL_POINT,
                              NOTIFY_ROI_TOOL_ANGLE,
                              NOTIFY_ROI_TOOL_CIRCLE,
                              NOTIFY_ROI_TOOL_POLYGON,
                              NOTIFY_ROI_TOOL_LABEL,
                              NOTIFY_ROI_TOOL_SELECT,
                              NOTIFY_SLICE_PREVIOUS,
                              NOTIFY_SLICE_NEXT,
                              NOTIFY_TILE_1X1,
                              NOTIFY_TILE_1X2,
                              NOTIFY_TILE_2X1,
                              NOTIFY_TILE_2X2,
                              NOTIFY_TILE_AUTO,
                              NOTIFY_FLIP_Y,
                              NOTIFY_FLIP_X,
                              NOTIFY_ROTATE_ANGLE,
                              NOTIFY_SLAB_OFF,
                              NOTIFY_SLAB_MODE,
                              NOTIFY_WL_INPUT,
                              NOTIFY_PLAY_STATE,
                              NOTIFY_TOOL_ROTATE_IMAGE,
                              NOTIFY_VR_PRESET_SELECTED,
                              NOTIFY_LOCATE_POINT};

const char* const kAddSeriesName = "addSeries";

}  // namespace

// KeyViewProperty

KeyViewProperty* KeyViewProperty::create()
{
    auto* cell = new (std::nothrow) KeyViewProperty();
    if (cell && cell->init()) {
        cell->autorelease();
        return cell;
    }
    delete cell;
    return nullptr;
}

KeyViewProperty::~KeyViewProperty() { KeyViewProperty::cleanup(); }

void KeyViewProperty::cleanup()
{
    CC_SAFE_RELEASE_NULL(primary);
    CC_SAFE_RELEASE_NULL(secondary);
    if (viewer) viewer->release();
    viewer = nullptr;
}

bool KeyViewProperty::init() { return isObject::init(); }

void KeyViewProperty::setViewer(isViewer* value)
{
    if (value == viewer) return;
    if (value) value->retain();
    if (viewer) viewer->release();
    viewer = value;
}

uint32_t KeyViewProperty::getViewType() const { return viewer ? viewer->getViewType() : uint32_t(isViewer::kNone); }

void KeyViewProperty::setViewType(uint32_t type)
{
    if (viewer) viewer->setViewType(type);
}

isViewerBrowser* KeyViewProperty::browser() const
{
    return isFlat(getViewType()) ? dynamic_cast<isViewerBrowser*>(viewer) : nullptr;
}

isViewerVR* KeyViewProperty::volumeViewer() const
{
    return isVolume(getViewType()) ? dynamic_cast<isViewerVR*>(viewer) : nullptr;
}

// The area

isViewerMulti* isViewerMulti::create()
{
    auto* area = new (std::nothrow) isViewerMulti();
    if (area && area->init()) {
        area->autorelease();
        return area;
    }
    delete area;
    return nullptr;
}

isViewerMulti::~isViewerMulti() { isViewerMulti::cleanup(); }

bool isViewerMulti::init()
{
    if (!Layout::init()) return false;
    focusedCell = nullptr;
    addObservers();
    owner = nullptr;
    setBackGroundColorType(BackGroundColorType::SOLID);
    setBackGroundColor(cocos2d::Color3B::BLACK);
    setBackGroundColorOpacity(255);
    if (auto* director = cocos2d::Director::getInstance())
        if (auto* view = director->getOpenGLView()) view->setClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    return true;
}

void isViewerMulti::cleanup()
{
    Layout::cleanup();
    if (NSNotificationCenter::existingInstance()) NSNotificationCenter::existingInstance()->removeObserver(this);
    for (auto& entry : cells)
        for (KeyViewProperty* cell : entry.second) cell->release();
    cells.clear();
    focusedCell = nullptr;
}

void isViewerMulti::onEnterTransitionDidFinish() { Layout::onEnterTransitionDidFinish(); }

void isViewerMulti::addObservers()
{
    auto* centre = NSNotificationCenter::getInstance();
    for (int id : kMultiObserved)
        centre->addObserver(
            this, this,
            [this](cocos2d::Ref* sender, unsigned got, NSNotificationData* data) { onNotification(sender, got, data); },
            id);
}

void isViewerMulti::onNotification(cocos2d::Ref* sender, unsigned id, NSNotificationData* data)
{
    onCommand(id, data, sender);
}

void isViewerMulti::sendCommand(unsigned id, NSNotificationData* data) { onCommand(id, data, nullptr); }

void isViewerMulti::sendCommandInt(unsigned id, int value)
{
    NSNotificationData* data = NSNotificationData::create();
    data->retain();
    data->intValue = value;
    sendCommand(id, data);
    data->release();
}

void isViewerMulti::sendCommandFloat(unsigned id, float value)
{
    NSNotificationData* data = NSNotificationData::create();
    data->retain();
    data->floatValue = value;
    sendCommand(id, data);
    data->release();
}

// Cells

uint32_t isViewerMulti::cellKey(const isImageData* primary, const isImageData* secondary)
{
    uint32_t key = primary->getRefID();
    if (secondary) key += 1000000u * secondary->getRefID();
    return key;
}

isViewerBrowser* isViewerMulti::makeBrowser(const Vec2& position, const Size& size)
{
    isViewerBrowser* browser = isViewerBrowser::create();
    if (!browser) return nullptr;
    browser->setKey(getKey(), context);
    browser->setContentSize(size);
    browser->setPosition(position);
    addChild(browser);
    browser->setOwner(this);
    browser->layoutTiles();
    return browser;
}

isViewerVR* isViewerMulti::makeVolumeViewer(const Vec2& position, const Size& size)
{
    isViewerVR* viewer = isViewerVR::create();
    if (!viewer) return nullptr;
    viewer->setKey(getKey(), context);
    viewer->setContentSize(size);
    viewer->setPosition(position);
    addChild(viewer);
    viewer->setOwner(this);
    return viewer;
}

void isViewerMulti::addView(unsigned viewType, bool linked, const Rect& rect, isImageData* primary,
                            isImageData* secondary)
{
    if (!primary) return;
    if (cocos2d::Node* button = getChildByName(kAddSeriesName)) button->setVisible(false);
    if (viewType != isViewer::kSlice) {
        if (!primary->isVolume()) return;
        if (secondary && !secondary->isVolume()) return;
    }
    isViewer* viewer = nullptr;
    if (isFlat(viewType)) {
        viewer = makeBrowser(rect.origin, rect.size);
    } else if (isVolume(viewType)) {
        isViewerVR* volume = makeVolumeViewer(rect.origin, rect.size);
        // Only the first kind gets its interactor here: a cell added as
        // the second kind stays without a view type until it is asked for.
        if (volume && viewType == isViewer::kVolume) volume->setTrackballInteractor();
        viewer = volume;
    } else {
        return;
    }
    if (!viewer) return;
    KeyViewProperty* cell = KeyViewProperty::create();
    if (!cell) return;
    cell->setViewer(viewer);
    viewer->setLinked(linked);
    primary->retain();
    cell->primary = primary;
    viewer->setImageData(primary);
    if (secondary) {
        secondary->retain();
        cell->secondary = secondary;
        viewer->setFusionData(secondary);
    }
    viewer->setViewType(viewType);
    alignNewCell(cell);
    if (cells.empty()) focusedCell = cell;
    cell->retain();
    cells[cellKey(primary, secondary)].push_back(cell);
    setBackGroundColorOpacity(0);
}

void isViewerMulti::alignNewCell(KeyViewProperty* cell)
{
    KeyViewProperty* peer = findFirstLinkedFlatCell(cell);
    if (cell->isLinked() && peer) {
        const int mode = ownerDisplayMode();
        syncFlags flags;
        flags.position = 1;
        flags.zoom = flags.pan = (mode == 10 || mode == 11) ? 1 : 0;
        syncCell(cell, peer, flags);
    } else if (cell->getViewType() <= isViewer::kCoronal) {
        if (isViewerBrowser* browser = cell->browser()) browser->centerSlices();
    }
}

void isViewerMulti::removeAllViews()
{
    NSNotificationCenter::getInstance()->cancelPendingForTarget(this);
    // A cine ends with its viewer, which says nothing as it goes.
    bool playing = false;
    for (auto& entry : cells)
        for (KeyViewProperty* cell : entry.second) {
            if (auto* browser = dynamic_cast<isViewerBrowser*>(cell->getViewer())) playing |= browser->isPlaying();
            if (auto* volume = dynamic_cast<isViewerVR*>(cell->getViewer())) playing |= volume->isPlaying();
        }
    for (auto& entry : cells)
        for (KeyViewProperty* cell : entry.second)
            if (auto* node = dynamic_cast<cocos2d::Node*>(cell->getViewer())) node->removeFromParent();
    for (auto& entry : cells)
        for (KeyViewProperty* cell : entry.second) cell->release();
    cells.clear();
    focusedCell = nullptr;
    // The scene holds back some commands while it believes a cine plays: it
    // hears that the cine stopped.
    if (playing && getParent()) toParentInt(NOTIFY_PLAY_STATE, 0, true);
}

void isViewerMulti::setContentSize(const Size& size)
{
    const Size old = getContentSize();
    const double rw = old.width != 0 ? 1.0 / old.width : 0.0;
    const double rh = old.height != 0 ? 1.0 / old.height : 0.0;
    for (auto& entry : cells)
        for (KeyViewProperty* cell : entry.second)
            if (auto* node = dynamic_cast<cocos2d::Node*>(cell->getViewer())) {
                // A maximised volume view (or one parked aside while another
                // view is maximised) is scaled from where it goes back to.
                Vec2 p = node->getPosition();
                Size s = node->getContentSize();
                if (auto* volume = dynamic_cast<isViewerVR*>(cell->getViewer()))
                    if (volume->isMaximised()) {
                        p = volume->getSavedPosition();
                        s = volume->getSavedSize();
                    }
                cell->rect = Rect(float(p.x * rw), float(p.y * rh), float(s.width * rw), float(s.height * rh));
            }
    Layout::setContentSize(size);
    for (auto& entry : cells)
        for (KeyViewProperty* cell : entry.second) {
            auto* node = dynamic_cast<cocos2d::Node*>(cell->getViewer());
            if (!node) continue;
            const Rect r(cell->rect.origin.x * size.width, cell->rect.origin.y * size.height,
                         cell->rect.size.width * size.width, cell->rect.size.height * size.height);
            cell->rect = r;
            auto* volume = dynamic_cast<isViewerVR*>(cell->getViewer());
            if (volume && volume->isMaximised()) {
                // The maximised view keeps filling the area, a parked one
                // stays out of sight; both go back to r.
                volume->relayoutMaximised(r, Rect(Vec2::ZERO, size));
            } else {
                node->setPosition(r.origin);
                node->setContentSize(r.size);
            }
            if (isViewerBrowser* browser = cell->browser()) browser->requestLayout();
            if (volume)
                if (isActorManager* manager = volume->getActorManager()) manager->setFocused(false);
        }
    if (cocos2d::Node* button = getChildByName(kAddSeriesName))
        button->setPosition(Vec2(size.width * 0.5f, size.height * 0.5f));
}

void isViewerMulti::createAddSeriesButton(isViewerMulti* container)
{
    if (!container) return;
    auto* button = cocos2d::ui::Button::create("imageSDK/addImage.png");
    if (!button) return;
    container->addChild(button, 100);
    button->setAnchorPoint(Vec2(0.5f, 0.5f));
    button->setName(kAddSeriesName);
    const Size s = container->getContentSize();
    button->setPosition(Vec2(s.width * 0.5f, s.height * 0.5f));
    button->setPressedActionEnabled(true);
    button->addClickEventListener([container](cocos2d::Ref* sender) { container->onAddSeriesClicked(sender); });
}

void isViewerMulti::onAddSeriesClicked(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node || node->getName() != kAddSeriesName) return;
    auto* centre = NSNotificationCenter::getInstance();
    NSNotificationData* data = NSNotificationData::create();
    data->setObject(owner);
    centre->postNotification(this, NOTIFY_VIEW_AREA_ACTIVATED, data, 0, true);
    centre->postNotification(this, NOTIFY_CHOOSE_SERIES, nullptr, 0, false);
}

int isViewerMulti::ownerDisplayMode() const
{
    auto* manager = dynamic_cast<isViewerAreaOwner*>(owner);
    return manager ? manager->getDisplayMode() : -1;
}

isViewerBrowser* isViewerMulti::replaceByBrowser(KeyViewProperty* cell)
{
    auto* node = dynamic_cast<cocos2d::Node*>(cell->getViewer());
    if (!node) return nullptr;
    const Vec2 position = node->getPosition();
    const Size size = node->getContentSize();
    removeReplacedViewer(node);
    isViewerBrowser* browser = makeBrowser(position, size);
    if (!browser) return nullptr;
    cell->setViewer(browser);
    browser->setImageData(cell->primary);
    return browser;
}

isViewerVR* isViewerMulti::replaceByVolumeViewer(KeyViewProperty* cell)
{
    auto* node = dynamic_cast<cocos2d::Node*>(cell->getViewer());
    if (!node) return nullptr;
    const Vec2 position = node->getPosition();
    const Size size = node->getContentSize();
    removeReplacedViewer(node);
    return makeVolumeViewer(position, size);
}

// Selections

isViewerMulti::CellList isViewerMulti::allCells() const
{
    CellList out;
    for (const auto& entry : cells) out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

template <class Pred>
isViewerMulti::CellList isViewerMulti::select(KeyViewProperty* cell, Pred pred) const
{
    if (!cell) return {};
    if (!cell->isLinked()) return CellList{cell};
    CellList out;
    for (const auto& entry : cells)
        for (KeyViewProperty* c : entry.second)
            if ((c->isLinked() || c == cell) && pred(c)) out.push_back(c);
    return out;
}

isViewerMulti::CellList isViewerMulti::collectLinkedCells(KeyViewProperty* cell) const
{
    return select(cell, [](KeyViewProperty*) { return true; });
}

isViewerMulti::CellList isViewerMulti::collectPlaneCells(KeyViewProperty* cell) const
{
    return select(cell, [](KeyViewProperty* c) {
        const uint32_t t = c->getViewType();
        return t >= isViewer::kAxial && t <= isViewer::kOblique;
    });
}

isViewerMulti::CellList isViewerMulti::collectOrthogonalCells(KeyViewProperty* cell) const
{
    return select(cell, [](KeyViewProperty* c) { return isPlane(c->getViewType()); });
}

isViewerMulti::CellList isViewerMulti::collectSameTypeCells(KeyViewProperty* cell) const
{
    const uint32_t type = cell ? cell->getViewType() : uint32_t(isViewer::kNone);
    return select(cell, [type](KeyViewProperty* c) { return c->getViewType() == type; });
}

isViewerMulti::CellList isViewerMulti::collectSamePrimaryCells(KeyViewProperty* cell, isImageData* data) const
{
    return select(cell, [data](KeyViewProperty* c) { return c->primary == data; });
}

isViewerMulti::CellList isViewerMulti::collectSecondaryCells(KeyViewProperty* cell, isImageData* data) const
{
    return select(cell, [data](KeyViewProperty* c) { return c->secondary == data; });
}

isViewerMulti::CellList isViewerMulti::collectLinkedCellsOfType(uint32_t type) const
{
    CellList out;
    for (const auto& entry : cells)
        for (KeyViewProperty* c : entry.second)
            if (c->isLinked() && c->getViewType() == type) out.push_back(c);
    return out;
}

KeyViewProperty* isViewerMulti::findCellOfViewer(isViewer* viewer) const
{
    if (!viewer) return nullptr;
    isImageData* primary = viewer->getImageData();
    if (!primary) return nullptr;
    auto it = cells.find(cellKey(primary, viewer->getFusionData()));
    if (it == cells.end()) return nullptr;
    for (KeyViewProperty* c : it->second)
        if (c->getViewer() == viewer) return c;
    return nullptr;
}

KeyViewProperty* isViewerMulti::findFirstLinkedFlatCell(KeyViewProperty* cell) const
{
    if (!cell || !cell->isLinked()) return nullptr;
    for (const auto& entry : cells)
        for (KeyViewProperty* c : entry.second)
            if (c->isLinked() && isFlat(c->getViewType())) return c;
    return nullptr;
}

// Synchronisation

void isViewerMulti::syncCell(KeyViewProperty* target, KeyViewProperty* source, syncFlags flags)
{
    if (!target || !source || !target->isLinked()) return;
    isViewerBrowser* to = target->browser();
    isViewerBrowser* from = source->browser();
    const uint32_t type = target->getViewType();
    if (flags.window) {
        bool has = false;
        float width = 0, level = 0;
        if (from) {
            isViewerImage* first = from->getTiles().empty() ? nullptr : from->getTiles().front();
            if (first && first->getImageActor() && first->getImageActor()->getClut()) {
                from->getWindowLevel(width, level);
                has = true;
            }
        } else if (isViewerVR* volume = source->volumeViewer()) {
            volume->getWindowLevel(width, level);
            has = true;
        }
        if (has) {
            if (to)
                to->setWindowLevel(width, level);
            else if (isViewerVR* volume = target->volumeViewer())
                volume->setWindowLevel(width, level);
        }
    }
    if (!to || !from) return;
    if (flags.position) {
        if (type == isViewer::kSlice) {
            isViewerImage* first = from->getTiles().empty() ? nullptr : from->getTiles().front();
            if (first && first->getImageActor()) to->setFirstIndex(first->getImageActor()->getSliceIndex());
        } else if (isPlane(type)) {
            float p[3] = {0, 0, 0};
            from->getCursorPosition(p);
            const Vec3 point(p[0], p[1], p[2]);
            if (type == source->getViewType()) {
                Vec3 step;
                if (!from->getTiles().empty()) from->getTiles().front()->getSliceStep(step);
                to->locateTiles(point, step);
            } else {
                to->setFocalPoint(point);
            }
        }
    }
    if (type <= isViewer::kCoronal) {
        if (flags.pan) to->centerOn(from->getFocalPoint());
        if (flags.zoom) to->setZoomFactor(from->getZoomScale());
    }
}

// Queries

unsigned isViewerMulti::getCurrentViewType() { return focusedCell ? focusedCell->getViewType() : 0; }

bool isViewerMulti::getCurrentViewRect(Rect& out)
{
    if (!focusedCell) return false;
    isViewerBrowser* browser = focusedCell->browser();
    if (browser) {
        if (!browser->getFocusedTileRect(&out)) return false;
        out.origin += getPosition();
        return true;
    }
    if (isViewerVR* volume = focusedCell->volumeViewer()) {
        out.origin = volume->getPosition() + getPosition();
        out.size = volume->getContentSize();
    }
    return true;
}

void isViewerMulti::setWindowLevel(float width, float level)
{
    if (!focusedCell) return;
    if (isViewerVR* volume = focusedCell->volumeViewer()) {
        volume->setWindowLevel(width, level);
        return;
    }
    if (!focusedCell->browser()) return;
    for (KeyViewProperty* c : collectSamePrimaryCells(focusedCell, focusedCell->primary))
        if (isViewerBrowser* browser = c->browser()) browser->setWindowLevel(width, level);
}

bool isViewerMulti::getWindowLevel(float& width, float& level)
{
    if (!focusedCell) return false;
    if (isViewerVR* volume = focusedCell->volumeViewer()) {
        volume->getWindowLevel(width, level);
        return true;
    }
    if (!focusedCell->browser()) return false;
    focusedCell->browser()->getWindowLevel(width, level);
    return true;
}

bool isViewerMulti::getCurrentViewInfo(currentViewInfo& out)
{
    if (!focusedCell) return false;
    out.viewType = int(focusedCell->getViewType());
    if (focusedCell->primary) {
        focusedCell->primary->update();
        if (focusedCell->primary->getSliceCount() > 0) out.modality = focusedCell->primary->getModality();
    }
    out.cellId = focusedCell->getRefID();
    return true;
}

bool isViewerMulti::getCurrentSlice(int out[2])
{
    if (!focusedCell || focusedCell->getViewType() > isViewer::kCoronal) return false;
    isViewerBrowser* browser = focusedCell->browser();
    if (!browser || browser->getTiles().empty()) return false;
    isActorFusionImage* actor = browser->getTiles().front()->getImageActor();
    if (!actor) return false;
    out[0] = actor->getSliceIndex();
    out[1] = actor->isPlaneMode() && actor->getPlaneFilter() ? actor->getPlaneFilter()->getSliceCount() : -1;
    return true;
}

bool isViewerMulti::getCurrentObliquePosition(float& fraction)
{
    if (!focusedCell || focusedCell->getViewType() != isViewer::kOblique) return false;
    isViewerBrowser* browser = focusedCell->browser();
    if (!browser || browser->getTiles().empty()) return false;
    isActorFusionImage* actor = browser->getTiles().front()->getImageActor();
    isImageData* data = actor ? actor->getImageData() : nullptr;
    if (!data || !data->isVolume()) return false;
    const cocos2d::Mat4 plane = actor->getSliceMatrix();
    Vec3 normal;
    Vec3::cross(Vec3(plane.m[0], plane.m[1], plane.m[2]), Vec3(plane.m[4], plane.m[5], plane.m[6]), &normal);
    if (normal.lengthSquared() < 1e-12f) return false;
    normal.normalize();
    const Vec3 origin(plane.m[12], plane.m[13], plane.m[14]);
    // The volume's eight corners in world millimetres, projected on the
    // plane's normal.
    int32_t size[3];
    float spacing[3];
    data->getDimensions(size);
    data->getSpacing(spacing);
    float low = 0, high = 0;
    for (int c = 0; c < 8; ++c) {
        Vec3 corner((c & 1) ? float(size[0] - 1) * spacing[0] : 0.0f, (c & 2) ? float(size[1] - 1) * spacing[1] : 0.0f,
                    (c & 4) ? float(size[2] - 1) * spacing[2] : 0.0f);
        data->effectiveMatrix.transformPoint(&corner);
        const float d = normal.dot(corner);
        low = c == 0 ? d : std::min(low, d);
        high = c == 0 ? d : std::max(high, d);
    }
    if (!(high - low > 1e-6f)) return false;
    fraction = std::min(std::max((normal.dot(origin) - low) / (high - low), 0.0f), 1.0f);
    return true;
}

isImageData* isViewerMulti::getCurrentImage()
{
    if (!focusedCell || !focusedCell->getViewer() || focusedCell->getViewType() == isViewer::kNone) return nullptr;
    return focusedCell->getViewer()->getImageData();
}

std::string isViewerMulti::getCurrentFilePath()
{
    if (focusedCell)
        if (isViewerVR* volume = focusedCell->volumeViewer()) return volume->getFilePath();
    if (!focusedCell || !focusedCell->browser()) return std::string();
    return focusedCell->browser()->getFilePath();
}

bool isViewerMulti::hasSelectedROI()
{
    return focusedCell && focusedCell->browser() && focusedCell->browser()->hasSelectedROI();
}

void isViewerMulti::setPhase(int n)
{
    for (KeyViewProperty* c : allCells()) {
        if (isViewerBrowser* browser = c->browser())
            for (isViewerImage* tile : browser->getTiles())
                if (tile->getImageActor()) tile->getImageActor()->setPhaseIndex(n);
        if (isViewerVR* volume = c->volumeViewer())
            if (isActorVR* actor = volume->getActor()) actor->setPhaseIndex(n, volume->getMainCamera());
    }
}

// The cut line of the oblique plane in a slice plane.

bool planeCutLine(const Vec3& centre, const Vec3& normal, const Vec3& slicePoint, const Vec3& sliceNormal,
                  float halfLength, Vec3& a, Vec3& b)
{
    const double n1[3] = {normal.x, normal.y, normal.z};
    const double n2[3] = {sliceNormal.x, sliceNormal.y, sliceNormal.z};
    const double u[3] = {n1[1] * n2[2] - n1[2] * n2[1], n1[2] * n2[0] - n1[0] * n2[2], n1[0] * n2[1] - n1[1] * n2[0]};
    const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double l1 = std::sqrt(n1[0] * n1[0] + n1[1] * n1[1] + n1[2] * n1[2]);
    const double l2 = std::sqrt(n2[0] * n2[0] + n2[1] * n2[1] + n2[2] * n2[2]);
    if (l1 == 0 || l2 == 0 || uu <= 1e-12 * l1 * l1 * l2 * l2) return false;
    const double d1 = n1[0] * centre.x + n1[1] * centre.y + n1[2] * centre.z;
    const double d2 = n2[0] * slicePoint.x + n2[1] * slicePoint.y + n2[2] * slicePoint.z;
    const double n11 = l1 * l1, n22 = l2 * l2, n12 = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
    const double c1 = (d1 * n22 - d2 * n12) / uu, c2 = (d2 * n11 - d1 * n12) / uu;
    double p[3], dir[3];
    const double lu = std::sqrt(uu);
    for (int k = 0; k < 3; ++k) {
        p[k] = c1 * n1[k] + c2 * n2[k];
        dir[k] = u[k] / lu;
    }
    const double s[3] = {slicePoint.x, slicePoint.y, slicePoint.z};
    const double t = (s[0] - p[0]) * dir[0] + (s[1] - p[1]) * dir[1] + (s[2] - p[2]) * dir[2];
    for (int k = 0; k < 3; ++k) p[k] += t * dir[k];
    a.set(float(p[0] - halfLength * dir[0]), float(p[1] - halfLength * dir[1]), float(p[2] - halfLength * dir[2]));
    b.set(float(p[0] + halfLength * dir[0]), float(p[1] + halfLength * dir[1]), float(p[2] + halfLength * dir[2]));
    return true;
}

}  // namespace isImageSDK
