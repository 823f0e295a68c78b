#include "viewer/imageViewerPC.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/series/isPrebin.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/winManager.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/favoriteDicom.h"
#include "viewer/viewerSites.h"

using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using namespace isImageSDK;

namespace {

constexpr const char* kViewerSheet = "res/viewer.plist";
constexpr const char* kPatientSheet = "res/patient.plist";
constexpr int kPlayStopped = 2002;
constexpr int kPlaying = 2001;

// The 42 buttons a tool panel may offer.
const char* const kPanelButtons[] = {
    "btn4DPrior",    "btn4DNext",       "btn4DMenu",    "btnTile1x1",      "btnTile1x2",      "btnTile2x1",
    "btnTile2x2",    "btnTileAuto",     "btnViewAxial", "btnViewSagittal", "btnViewCoronal",  "btnViewVR",
    "btnOblique",    "btnCmdSelection", "btnCmdMove",   "btnCmdZoom",      "btnCmdRotate",    "btnCmdRotateImage",
    "btnCmdFlipX",   "btnCmdFlipY",     "btnCmdPlay",   "btnCmdPrior",     "btnCmdNext",      "btnCmdOriS",
    "btnCmdOriI",    "btnCmdOriA",      "btnCmdOriP",   "btnCmdOriR",      "btnCmdOriL",      "btnCmdWL",
    "btnCmdClut",    "btnCmdWLOpaticy", "btnCmdSlab",   "btnCmdPoint",     "btnCmdLine",      "btnCmdAngle",
    "btnCmdPolygon", "btnCmdCircle",    "btnROILabel",  "btnROISelection", "btnCmdRemoveROI", "btnCmdCapture"};

// What a command button sends to the grid.
struct GridCommand {
    const char* name;
    unsigned id;
    enum Kind { kPosted, kPostedNextFrame, kDirect, kDirectInt } kind;
    int value;
    bool ignoredInPlay;
    bool hidesToolbar;
};

const GridCommand kGridCommands[] = {
    {"btnCmdOriS", NOTIFY_VR_ORIENTATION, GridCommand::kDirectInt, 1, true, false},
    {"btnCmdOriI", NOTIFY_VR_ORIENTATION, GridCommand::kDirectInt, 2, true, false},
    {"btnCmdOriA", NOTIFY_VR_ORIENTATION, GridCommand::kDirectInt, 3, true, false},
    {"btnCmdOriP", NOTIFY_VR_ORIENTATION, GridCommand::kDirectInt, 4, true, false},
    {"btnCmdOriR", NOTIFY_VR_ORIENTATION, GridCommand::kDirectInt, 5, true, false},
    {"btnCmdOriL", NOTIFY_VR_ORIENTATION, GridCommand::kDirectInt, 6, true, false},
    {"btnTile1x1", NOTIFY_TILE_1X1, GridCommand::kPosted, 0, true, false},
    {"btnTile1x2", NOTIFY_TILE_1X2, GridCommand::kPosted, 0, true, false},
    {"btnTile2x1", NOTIFY_TILE_2X1, GridCommand::kPosted, 0, true, false},
    {"btnTile2x2", NOTIFY_TILE_2X2, GridCommand::kPosted, 0, true, false},
    {"btnTileAuto", NOTIFY_TILE_AUTO, GridCommand::kPosted, 0, true, false},
    {"btnViewAxial", NOTIFY_VIEW_AXIAL, GridCommand::kPosted, 0, true, true},
    {"btnViewSagittal", NOTIFY_VIEW_SAGITTAL, GridCommand::kPosted, 0, true, true},
    {"btnViewCoronal", NOTIFY_VIEW_CORONAL, GridCommand::kPosted, 0, true, true},
    {"btnViewVR", NOTIFY_VIEW_3D, GridCommand::kPosted, 0, true, true},
    {"btnOblique", NOTIFY_VIEW_OBLIQUE, GridCommand::kPosted, 0, true, true},
    {"btnCmdAngle", NOTIFY_ROI_TOOL_ANGLE, GridCommand::kPostedNextFrame, 0, true, false},
    {"btnCmdPolygon", NOTIFY_ROI_TOOL_POLYGON, GridCommand::kPostedNextFrame, 0, true, false},
    {"btnCmdPoint", NOTIFY_ROI_TOOL_POINT, GridCommand::kPostedNextFrame, 0, true, false},
    {"btnCmdCircle", NOTIFY_ROI_TOOL_CIRCLE, GridCommand::kPostedNextFrame, 0, true, false},
    {"btnROILabel", NOTIFY_ROI_TOOL_LABEL, GridCommand::kPostedNextFrame, 0, true, false},
    {"btnROISelection", NOTIFY_ROI_TOOL_SELECT, GridCommand::kPostedNextFrame, 0, true, false},
    {"btnCmdLine", NOTIFY_ROI_TOOL_LENGTH, GridCommand::kPostedNextFrame, 0, true, false},
    {"btnCmdSelection", NOTIFY_TOOL_SELECT, GridCommand::kDirect, 0, true, false},
    {"btnCmdMove", NOTIFY_TOOL_MOVE, GridCommand::kDirect, 0, false, false},
    {"btnCmdZoom", NOTIFY_TOOL_ZOOM, GridCommand::kDirect, 0, false, false},
    {"btnCmdFlipX", NOTIFY_FLIP_X, GridCommand::kDirect, 0, false, false},
    {"btnCmdFlipY", NOTIFY_FLIP_Y, GridCommand::kDirect, 0, false, false},
    {"btnCmdRemoveROI", NOTIFY_ROI_REMOVE, GridCommand::kDirect, 0, true, false},
    {"btnCmdRotate", NOTIFY_TOOL_ROTATE, GridCommand::kDirect, 0, false, false},
    {"btnCmdRotateImage", NOTIFY_TOOL_ROTATE_IMAGE, GridCommand::kDirect, 0, false, false},
    {"btnCmdPlay", NOTIFY_VIEWER_CMD_9068, GridCommand::kDirect, 0, false, false},
    {"btnCmdPrior", NOTIFY_SERIES_PRIOR, GridCommand::kDirect, 0, false, false},
    {"btnCmdNext", NOTIFY_SERIES_NEXT, GridCommand::kDirect, 0, false, false},
};

// Menus that buttons open: the menu's name, whether it follows the top-bar
// placement (else the tool panel's), and whether it is ignored in play.
struct MenuButton {
    const char* name;
    const char* menu;
    bool topBar;
    bool ignoredInPlay;
};

const MenuButton kMenuButtons[] = {
    {"btnCmdWindow", "windowMenu", true, false},   {"btnCmdProtocal", "protocalMenu", true, false},
    {"btnCmdCapture", "captureMenu", false, true}, {"btnCmdWL", "windowLevelMenu", false, false},
    {"btnCmdClut", "clutMenu", false, false},      {"btnCmdWLOpaticy", "opacityMenu", false, false},
    {"btnCmdSlab", "slabMenu", false, false},
};

std::string textOf(const char* key)
{
    AppConfig* config = AppConfig::getInstance();
    const std::string text = config ? config->getText(key) : std::string();
    return text.empty() ? key : text;
}

Size windowSize()
{
    if (AppConfig::hasInstance()) {
        const Size s = AppConfig::getInstance()->getWinSize();
        if (s.width > 0 && s.height > 0) return s;
    }
    return cocos2d::Director::getInstance()->getWinSize();
}

void loadSheets()
{
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    for (const char* sheet : {kPatientSheet, kViewerSheet})
        if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
}

isBinReader* registeredReader(const std::string& id)
{
    return dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->findObject(id));
}

// The area holds data among its image data, or as a phase linked after one.
bool areaShows(appManager* area, isImageData* data)
{
    if (!area || !data) return false;
    for (isImageData* shown : area->getImages()) {
        // Phases are linked in a line; the bound only guards against a loop.
        int steps = 0;
        for (isImageData* p = shown; p && steps < 4096; p = p->nextPhase, ++steps)
            if (p == data) return true;
    }
    return false;
}

void setOverlayText(cocos2d::Scheduler* scheduler, const std::shared_ptr<std::atomic<bool>>& cancelled,
                    const std::string& text)
{
    if (!scheduler) return;
    scheduler->performFunctionInCocosThread([cancelled, text] {
        if (cancelled->load()) return;
        if (NSUI::NSActivity* overlay = NSUI::NSActivity::current()) overlay->setText(text);
    });
}

}  // namespace

std::function<void(const std::string&, const std::atomic<bool>&)> imageViewerPC::loaderStageHook;

// What the loader works on: its own copies, so that the scene may go while
// the thread still runs (the scene waits for it in cleanup all the same).
struct imageViewerPC::LoadJob {
    std::vector<std::string> ids;
    std::string storeRoot;
    int key = 0;
    unsigned int sceneRefId = 0;
    cocos2d::Scheduler* scheduler = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// --- creation ---------------------------------------------------------------------

cocos2d::Scene* imageViewerPC::createScene(const std::string& argument)
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    imageViewerPC* viewer = create();
    if (!viewer) return nullptr;
    scene->addChild(viewer);
    viewer->setPosition(Vec2::ZERO);
    viewer->setContentSize(windowSize());
    viewer->buildTopBar();
    viewer->setName("imageViewPC");
    viewer->setSeries(argument);
    return scene;
}

imageViewerPC* imageViewerPC::create()
{
    auto* viewer = new (std::nothrow) imageViewerPC();
    if (viewer && viewer->init()) {
        viewer->autorelease();
        return viewer;
    }
    delete viewer;
    return nullptr;
}

imageViewerPC::~imageViewerPC()
{
    imageViewerPC::cleanup();
    CC_SAFE_RELEASE(commandGridOverride);
}

bool imageViewerPC::isSafeSeriesId(const std::string& id)
{
    if (id.empty() || id[0] == '/') return false;
    size_t begin = 0;
    while (begin <= id.size()) {
        size_t end = id.find('/', begin);
        if (end == std::string::npos) end = id.size();
        if (id.compare(begin, end - begin, "..") == 0) return false;
        begin = end + 1;
    }
    return true;
}

bool imageViewerPC::init()
{
    if (!NSLayout::init()) return false;
    usageEvents::record(7, "");
    NSNotificationKey::setKey(int(getRefID()), nullptr);
    windowGrid = winManager::create();
    if (!windowGrid) return false;
    windowGrid->retain();
    windowGrid->setScene(this);
    windowGrid->setKey(getKey(), nullptr);

    firstEntry = true;
    pendingSliceIndex = -1;
    lastVisitedFrame = 0;
    quickToolbar = nullptr;
    toolPanel = nullptr;
    toolPanelKind = 0;
    panelWidth = 304;
    panelHeight = 0;
    panelMargin = 4;
    topBarHeight = 120;
    displayMode = 0;
    awaitingFinalLayout = false;
    const Size win = windowSize();
    portrait = win.height > win.width;
    std::string file = "singleViewPC.csb";
    if (portrait) {
        file = "singleViewPS.csb";
        panelWidth = 0;
        panelHeight = 300;
        topBarHeight = 80;
    }
    loadSheets();
    if (cocos2d::Node* root = cocos2d::CSLoader::createNode(file, false, true)) {
        root->setName("root");
        root->setContentSize(win);
        cocos2d::ui::Helper::doLayout(root);
        if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(root, "singleView");
        addChild(root);
    }
    setKeyboardEnabled(true);
    enableAndroidReturnKey(true);
    laidOutWindow = win;
    // A resized window: the application has set the new design size and
    // the recorded window size by the time this listener runs.
    auto* resized =
        cocos2d::EventListenerCustom::create(cocos2d::GLView::EVENT_WINDOW_RESIZED, [this](cocos2d::EventCustom*) {
            laidOutWindow = windowSize();
            layOutFor(laidOutWindow);
        });
    getEventDispatcher()->addEventListenerWithSceneGraphPriority(resized, this);
    return true;
}

void imageViewerPC::setProtocol(const std::string& name) { displayMode = appManager::getModeOfProtocol(name); }

void imageViewerPC::setSeries(const std::string& argument)
{
    for (const std::string& id : seriesIds) previousSeriesIds.push_back(id);
    seriesIds.clear();
    if (argument.empty() || argument[0] != '{') {
        seriesIds.push_back(argument);
        return;
    }
    const int num = NSUI::UIJson::getJsonInt(argument, "num", 0);
    for (int i = 1; i <= num; ++i)
        seriesIds.push_back(NSUI::UIJson::getJsonString(argument, "series" + std::to_string(i), ""));
}

cocos2d::Rect imageViewerPC::viewerRect() const
{
    const Size size = getContentSize();
    if (portrait) return Rect(0, panelHeight + 1, size.width, size.height - topBarHeight - panelHeight - 1);
    return Rect(panelWidth, 0, size.width - panelWidth, size.height);
}

isViewerMulti* imageViewerPC::currentGrid() const
{
    if (!windowGrid) return nullptr;
    appManager* manager = windowGrid->getCurrentManager();
    return manager ? manager->getViewerMulti() : nullptr;
}

void imageViewerPC::setCommandGrid(isViewerMulti* grid)
{
    CC_SAFE_RETAIN(grid);
    CC_SAFE_RELEASE(commandGridOverride);
    commandGridOverride = grid;
}

isViewerMulti* imageViewerPC::commandGrid() const { return commandGridOverride ? commandGridOverride : currentGrid(); }

// --- loading ----------------------------------------------------------------------

void imageViewerPC::showBusyOverlay()
{
    if (NSUI::NSActivity* overlay =
            NSUI::NSActivity::show(getScene() ? static_cast<cocos2d::Node*>(getScene()) : this)) {
        overlay->enableBKColor(true, cocos2d::Color3B::WHITE, 0);
        overlay->textColor = cocos2d::Color4B::WHITE;
    }
}

void imageViewerPC::onEnterTransitionDidFinish()
{
    NSLayout::onEnterTransitionDidFinish();
    // Resized while another scene was shown.
    if (!firstEntry && !windowSize().equals(laidOutWindow)) {
        laidOutWindow = windowSize();
        layOutFor(laidOutWindow);
    }
    if (firstEntry) {
        awaitingFinalLayout = true;
        showBusyOverlay();
        startLoader();
        firstEntry = false;
    }
    dicomDB* store = dataService::hasInstance() ? dataService::getInstance()->getDicomDB() : nullptr;
    updateFavoriteBadge(store ? store->getCaptureCount() : 0);
}

void imageViewerPC::startLoader()
{
    stopLoader();
    auto job = std::make_shared<LoadJob>();
    job->ids = seriesIds;
    if (dataService::hasInstance())
        if (dicomDB* store = dataService::getInstance()->getDicomDB()) job->storeRoot = store->getDicomFolder();
    job->key = getKey();
    job->sceneRefId = getRefID();
    job->scheduler = cocos2d::Director::getInstance()->getScheduler();
    loadJob = job;
    new NSUI::NSRunableThread([job](void*) { loadSeriesThread(job); }, nullptr, this);
}

void imageViewerPC::stopLoader()
{
    if (loadJob) loadJob->cancelled->store(true);
    // A cancelled loader ends within one file: the scan stops after the file
    // it is reading, and the stage hook of the tests gives up when cancelled.
    waitUntilFinished();
    loadJob.reset();
}

void imageViewerPC::loadSeriesThread(std::shared_ptr<LoadJob> job)
{
    auto cancelled = job->cancelled;
    // The end is posted from the engine thread, and only while the scene
    // still wants it and the notification centre exists.
    // A failure carries its reason for the user.
    auto finish = [job, cancelled](bool failed, const std::string& reason = std::string()) {
        if (!job->scheduler) return;
        const unsigned int addressee = job->sceneRefId;
        job->scheduler->performFunctionInCocosThread([cancelled, failed, reason, addressee] {
            if (cancelled->load()) return;
            NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::existingInstance();
            if (!centre) return;
            NSUI::NSNotificationData* data = nullptr;
            if (failed) {
                data = NSUI::NSNotificationData::create();
                data->intValue = -1;
                data->text = reason;
            }
            centre->postNotification(nullptr, NOTIFY_SERIES_LOADED, data, int(addressee), false);
        });
    };
    auto stage = [&](const char* name) {
        if (loaderStageHook) loaderStageHook(name, *cancelled);
        return !cancelled->load();
    };

    setOverlayText(job->scheduler, cancelled, "Scan Dicoms");
    if (!stage("scan")) return;
    std::vector<std::pair<std::string, std::string>> caches;
    for (const std::string& id : job->ids) {
        if (!isSafeSeriesId(id) || job->storeRoot.empty()) {
            cocos2d::log("failed to scan dicom:%s", id.c_str());
            finish(true);
            return;
        }
        const std::string folder = storePaths::join(job->storeRoot, id);
        isDcmScan scanner;
        scanner.setCancelFlag(cancelled.get());
        std::string cache = scanner.getBufferPath(folder);
        // A cache of another folder (their names can collide) is made anew.
        if (!scanner.isValidBuffer(cache) || !isDcmScan::isBufferOf(cache, folder)) cache.clear();
        if (cache.empty()) {
            if (!scanner.createBuffer(folder)) {
                if (cancelled->load()) return;
                cocos2d::log("failed to scan dicom:%s (%s)", id.c_str(), scanner.refusalReason().c_str());
                finish(true, scanner.refusalReason());
                return;
            }
            cache = scanner.getBufferPath(folder);
            if (!scanner.isValidBuffer(cache)) {
                finish(true);
                return;
            }
        }
        if (cancelled->load()) return;
        caches.emplace_back(id, cache);
    }

    setOverlayText(job->scheduler, cancelled, "Loading dicoms");
    if (!stage("load")) return;
    for (const auto& entry : caches) {
        if (cancelled->load()) return;
        // A series still registered (a reload keeping it) is not read twice.
        if (isSharedObjects::getInstance()->findObject(entry.first)) continue;
        isBinReader* reader = isBinReader::create();
        if (!reader) {
            finish(true);
            return;
        }
        reader->setKey(job->key, nullptr);
        reader->setFile(storePaths::join(job->storeRoot, entry.first), entry.second);
        reader->name = entry.first;
        if (!reader->isValid()) {
            cocos2d::log("failed to read dicom in foloder:%s", entry.first.c_str());
            reader->release();
            finish(true, "the series cache cannot be read");
            return;
        }
        // A restore from the ".raw" during the update stops when the loader
        // is cancelled: the scene's clean-up waits for this thread.
        reader->setCancelFlag(cancelled);
        isSharedObjects::getInstance()->addObject(reader);
        reader->update();
        reader->setCancelFlag(nullptr);
        if (cancelled->load() && !reader->isLoadComplete()) {
            // Its pixels were left half-way: the registry lets it go, so that
            // a later choice of the series opens it afresh.
            isSharedObjects::getInstance()->removeObject(entry.first);
            reader->release();
            return;
        }
        reader->release();
    }
    finish(false);
}

void imageViewerPC::onSeriesLoaded(NSUI::NSNotificationData* data)
{
    NSUI::NSActivity::hide();
    awaitingFinalLayout = false;
    if (data && data->intValue < 0) {
        // The reason, when the loader found one, follows the text.
        const std::string reason = NSUI::oneLineText(data->text);
        NSUI::UIControlBase::showMessage(textOf("failed_loadSeries") + (reason.empty() ? "" : " (" + reason + ")"),
                                         reason.empty() ? 1.5f : 5.0f);
        return;
    }
    std::vector<isImageData*> outputs;
    std::vector<isBinReader*> readers;
    for (const std::string& id : seriesIds) {
        isBinReader* reader = registeredReader(id);
        isImageData* output = reader ? reader->getOutputImage() : nullptr;
        if (!output || !output->getSlice(0)) {
            showMessage("Failed to load series");
            previousSeriesIds.insert(previousSeriesIds.end(), seriesIds.begin(), seriesIds.end());
            seriesIds.clear();
            releaseUnshownReaders();
            return;
        }
        output->getSliceCount();
        output->isVolume();
        readers.push_back(reader);
        outputs.push_back(output);
    }
    // A series that loads takes the place of an earlier failure's message,
    // which hid the views.
    if (cocos2d::Node* message = getChildByName("imageViewerMsg")) message->setVisible(false);
    if (isViewerMulti* shown = currentGrid()) shown->setVisible(true);
    // Values the scan could not use are shown with an assumption: say which.
    uint8_t assumed = 0;
    for (isBinReader* reader : readers) assumed |= reader->assumedGeometry();
    if (assumed) {
        std::string note;
        if (assumed & kAssumedSpacing) note = textOf("assumed_pixel_spacing");
        if (assumed & kAssumedOrientation) note += (note.empty() ? "" : "; ") + textOf("assumed_orientation");
        NSUI::UIControlBase::showMessage(note, 5.0f);
    }
    appManager* manager = windowGrid ? windowGrid->getCurrentManager() : nullptr;
    if (!manager) return;
    // A provisional layout is finished in this area, whichever is current
    // by then.
    layoutAreaId = manager->getRefID();
    isViewerMulti* grid = manager->getViewerMulti();
    const Rect R = manager->getViewRect();
    auto allComplete = [&] {
        for (isBinReader* r : readers)
            if (!r->isLoadComplete()) return false;
        return true;
    };
    bool single = false;
    if (grid) {
        if (displayMode == appManager::kCompare4D) {
            if (allComplete()) {
                if (isImageData* chain = isImageData::linkPhases(outputs)) {
                    manager->setImage(chain, R, appManager::kCompare4D);
                } else {
                    NSUI::UIControlBase::showMessage("Not 4D Volume", 5.0f);
                    manager->setCompareImages(outputs, R);
                }
            } else {
                awaitingFinalLayout = true;
                manager->setCompareImages(outputs, R);
            }
        } else if (displayMode == appManager::kCompare2D) {
            manager->setCompareImages(outputs, R);
        } else if (displayMode == appManager::kFusionSimple || displayMode == appManager::kFusion) {
            if (allComplete() && outputs.size() >= 2) {
                manager->setFusionImages(outputs[0], outputs[1], R, displayMode);
            } else {
                awaitingFinalLayout = true;
                manager->setCompareImages(outputs, R);
            }
        } else if (outputs.size() == 1) {
            single = true;
            if (!readers[0]->isLoadComplete()) {
                awaitingFinalLayout = true;
                manager->setImage(outputs[0], R, appManager::k2DView);
            } else {
                readers[0]->buildOutputPhases();
                if (displayMode == 0) displayMode = outputs[0]->isVolume() ? appManager::kMpr : appManager::k2DView;
                manager->setImage(outputs[0], R, displayMode);
            }
        } else {
            return;  // several series in a single-series mode: nothing to lay out
        }
    }
    // The area shows the new series now: readers of series no area shows
    // any more can go.
    releaseUnshownReaders();
    if (outputs.empty()) return;
    if (grid && !grid->getParent()) addChild(grid);
    if (!grid) return;
    const unsigned type = grid->getCurrentViewType();
    int kind = kPanel2D;
    if (displayMode == appManager::kCompare2D || displayMode == appManager::kCompare4D) {
        kind = panelKindForViewType(type, true);
    } else if (displayMode == appManager::kFusionSimple || displayMode == appManager::kFusion) {
        kind = panelKindForViewType(type, false);
    } else if (single) {
        const seriesSummary* summary = manager->getSeriesSummary();
        if (summary && summary->multiPhase)
            kind = kPanelPhases;
        else if (!outputs[0]->isVolume())
            kind = kPanel2D;
        else
            kind = panelKindForViewType(type, true);
    }
    buildToolPanel(kind);
    updateSliceSlider();
    viewerSites::sites().refreshWindowPresets(this);
}

int imageViewerPC::panelKindForViewType(unsigned type, bool volumeRenderingKinds) const
{
    if (volumeRenderingKinds && (type == 5 || type == 6)) return kPanelVR;
    if (type == 0) return kPanel2D;
    return kPanelPlanes;
}

void imageViewerPC::onVolumeReady(NSUI::NSNotificationData* data)
{
    if (!data || data->getKey() != getKey()) return;
    std::vector<isImageData*> outputs;
    std::vector<isBinReader*> readers;
    for (const std::string& id : seriesIds) {
        isBinReader* reader = registeredReader(id);
        if (!reader || !reader->isLoadComplete()) return;
        outputs.push_back(reader->getOutputImage());
        readers.push_back(reader);
    }
    if (!awaitingFinalLayout) return;
    awaitingFinalLayout = false;
    bool allVolumes = true;
    for (size_t i = 0; i < outputs.size(); ++i) {
        readers[i]->buildOutputPhases();
        allVolumes = allVolumes && outputs[i]->isVolume();
    }
    // The area that got the provisional layout, if it still shows these
    // series; the area current now may show something else.
    appManager* manager = nullptr;
    if (windowGrid)
        for (appManager* area : windowGrid->getManagers())
            if (area->getRefID() == layoutAreaId) manager = area;
    if (!manager || !manager->getViewerMulti()) return;
    for (isImageData* output : outputs)
        if (!areaShows(manager, output)) return;
    // The tool panel follows the current area only.
    const bool current = manager == windowGrid->getCurrentManager();
    isViewerMulti* grid = manager->getViewerMulti();
    const Rect R = manager->getViewRect();
    if (displayMode == appManager::kCompare2D) return;
    if (allVolumes && outputs.size() > 1 &&
        (displayMode == appManager::kFusionSimple || displayMode == appManager::kFusion)) {
        manager->setFusionImages(outputs[0], outputs[1], R, displayMode);
        if (current) buildToolPanel(panelKindForViewType(grid->getCurrentViewType(), true));
    } else if (displayMode == appManager::kCompare4D) {
        isImageData* chain = allVolumes ? isImageData::linkPhases(outputs) : nullptr;
        if (chain) {
            manager->setImage(chain, R, appManager::kMpr);
            const seriesSummary* summary = manager->getSeriesSummary();
            if (current)
                buildToolPanel(summary && summary->multiPhase ? kPanelPhases
                                                              : panelKindForViewType(grid->getCurrentViewType(), true));
        } else {
            NSUI::UIControlBase::showMessage("Not 4D Volume", 5.0f);
        }
    } else if (outputs.size() == 1 && outputs[0]->isVolume()) {
        manager->setDisplayMode(displayMode == 0 ? appManager::kMpr : displayMode);
        const seriesSummary* summary = manager->getSeriesSummary();
        if (current && summary && summary->multiPhase)
            buildToolPanel(kPanelPhases);
        else if (current && panelKindForViewType(grid->getCurrentViewType(), true) == kPanelVR)
            // The provisional 2-D layout had the planes' panel; a volume
            // view now shows instead and takes its own.
            buildToolPanel(kPanelVR);
    }
    updateSliceSlider();
}

void imageViewerPC::onSeriesChosen(const std::string& argument)
{
    if (quickToolbar) viewerSites::sites().quickToolbarHide(this);
    stopLoader();
    setSeries(argument);
    // Readers of series that the new choice drops are let go now unless an
    // area still shows them; a series kept is reused by the loader.
    releaseUnshownReaders();
    displayMode = appManager::kMpr;
    awaitingFinalLayout = true;
    showBusyOverlay();
    startLoader();
}

void imageViewerPC::releaseUnshownReaders()
{
    // An area that still shows a series dropped from the choice (another
    // area of the grid, or this one after a reload that failed) keeps its
    // reader: the reader finishes the pixels the views show. It goes once
    // no area shows its data, or at clean-up.
    const std::vector<appManager*> noAreas;
    const std::vector<appManager*>& areas = windowGrid ? windowGrid->getManagers() : noAreas;
    std::vector<std::string> kept;
    for (const std::string& id : previousSeriesIds) {
        if (std::find(seriesIds.begin(), seriesIds.end(), id) != seriesIds.end()) continue;
        if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
        isBinReader* reader = registeredReader(id);
        if (!reader) continue;
        isImageData* output = reader->getOutputImage();
        const bool shown =
            output && std::any_of(areas.begin(), areas.end(), [output](appManager* a) { return areaShows(a, output); });
        if (shown)
            kept.push_back(id);
        else
            isSharedObjects::getInstance()->removeObject(id);
    }
    previousSeriesIds.swap(kept);
}

void imageViewerPC::onExit()
{
    NSLayout::onExit();
    usageEvents::record(8, "");
}

void imageViewerPC::cleanup()
{
    if (cleanedUp) return;
    cleanedUp = true;
    // The shared busy overlay of this scene goes with it (a scene left while
    // it loads), so that the next scene shows an overlay of its own.
    if (NSUI::NSActivity* overlay = NSUI::NSActivity::current())
        if (overlay->getParent() && (overlay->getParent() == this || overlay->getParent() == getParent()))
            NSUI::NSActivity::hide();
    NSLayout::cleanup();
    stopLoader();
    if (windowGrid) {
        windowGrid->dispose();
        windowGrid->release();
        windowGrid = nullptr;
    }
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    setMenus(nullptr);
    for (const std::string& id : seriesIds) isSharedObjects::getInstance()->removeObject(id);
    seriesIds.clear();
    for (const std::string& id : previousSeriesIds) isSharedObjects::getInstance()->removeObject(id);
    previousSeriesIds.clear();
    usageEvents::record(8, "");
}

void imageViewerPC::setMenus(cocos2d::Ref* component)
{
    if (component == menus) return;
    if (component) component->retain();
    if (menus) menus->release();
    menus = component;
}

void imageViewerPC::onKeyPressed(cocos2d::EventKeyboard::KeyCode code, cocos2d::Event* event)
{
    if (cocos2d::IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME()) return;
    if (viewerSites::sites().keyPressed(this, code) && event) event->stopPropagation();
}

void imageViewerPC::onKeyReleased(cocos2d::EventKeyboard::KeyCode code, cocos2d::Event* event)
{
    if (cocos2d::IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME()) return;
    if (viewerSites::sites().keyReleased(this, code) && event) event->stopPropagation();
}

bool imageViewerPC::onResponseReturn()
{
    // Only while the viewer is on top: a second key before the frame ends
    // would pop the patient list too.
    return getScene() && cocos2d::Director::getInstance()->popSceneIfTop(getScene());
}

void imageViewerPC::showMessage(const std::string& text)
{
    cocos2d::Node* node = getChildByName("imageViewerMsg");
    if (!node && !text.empty()) {
        node = cocos2d::CSLoader::createNode("noSupport.csb", false, true);
        if (node) {
            addChild(node, 1000);
            placeMessage(node);
            node->setName("imageViewerMsg");
        }
    }
    if (node) {
        if (auto* intro = dynamic_cast<cocos2d::ui::Text*>(node->getChildByNameDeep("intro"))) intro->setString(text);
        node->setVisible(!text.empty());
    }
    if (isViewerMulti* grid = currentGrid()) grid->setVisible(false);
}

// --- top bar and tool panel ---------------------------------------------------------

void imageViewerPC::buildTopBar()
{
    for (const char* name : {"goBack", "btnCmdFavorite", "btnCmdProtocal", "btnCmdChoosePatient", "btnCmdWindow"}) {
        if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep(name))) {
            button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
            button->setLocalZOrder(1000);
            button->setPressedActionEnabled(true);
        }
    }
    if (windowGrid) {
        windowGrid->setGridRect(viewerRect());
        windowGrid->updateLayout();
    }
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    struct Observer {
        int id;
        bool addressed;
    };
    const Observer observers[] = {
        {NOTIFY_SERIES_LOADED, true},      {NOTIFY_WL_INPUT_DONE, false},
        {NOTIFY_OBLIQUE_MODE, true},       {NOTIFY_OBLIQUE_SYNC_A, true},
        {NOTIFY_OBLIQUE_SYNC_B, true},     {NOTIFY_DCM_MENU_TAGS, true},
        {NOTIFY_VOLUME_READY, false},      {NOTIFY_CAPTURE_SAVED, false},
        {NOTIFY_WINDOW_CHANGED, false},    {NOTIFY_RENDER_WINDOW_RESIZED, false},
        {NOTIFY_VIEWER_CLEANUP, false},    {NOTIFY_QUICK_INFO, false},
        {NOTIFY_QUICK_CAPTURE, false},     {NOTIFY_FAVORITE_IMAGE_READY, false},
        {NOTIFY_FAVORITE_SAVED, false},    {NOTIFY_CAPTURE_MENU_3, true},
        {NOTIFY_CAPTURE_MENU_2, true},     {NOTIFY_CAPTURE_MENU_1, true},
        {NOTIFY_VIEWER_CMD_9126, true},    {NOTIFY_PHASE_SELECTED, true},
        {NOTIFY_DISPLAY_MODE, true},       {NOTIFY_REFORMAT_DATA, false},
        {NOTIFY_ROI_COUNT_CHANGED, false}, {NOTIFY_WL_INPUT, true},
        {NOTIFY_PLAY_STATE, true},         {NOTIFY_CHOOSE_SERIES, false},
        {NOTIFY_SERIES_CHOSEN, true},      {NOTIFY_IMAGE_BOX, false},
        {NOTIFY_IMAGE_BOX_HIDE, false},    {NOTIFY_LOCATE_POINT, false},
    };
    for (const Observer& o : observers) centre->addObserver(this, o.addressed ? this : nullptr, handler, o.id);
}

cocos2d::Node* imageViewerPC::panelLayout() const
{
    if (!toolPanel) return nullptr;
    const auto& children = toolPanel->getInnerContainer()->getChildren();
    return children.empty() ? nullptr : children.front();
}

void imageViewerPC::buildToolPanel(int kind)
{
    if (kind == toolPanelKind) return;
    toolPanelKind = kind;
    const Size size = getContentSize();
    const float W = size.width, H = size.height;
    // The viewer keeps the window class it was made for, also when the
    // window is resized across it.
    const bool portraitNow = portrait;
    if (!toolPanel) {
        toolHolder = cocos2d::ui::Layout::create();
        toolPanel = NSUI::UIScrollViewBase::create();
        toolPanel->setBlueScrollBar(true);
        toolPanel->setName("imageTool");
        toolHolder->setAnchorPoint(Vec2::ZERO);
        toolPanel->setAnchorPoint(Vec2::ZERO);
        toolHolder->setPosition(Vec2::ZERO);
        toolHolder->addChild(toolPanel);
        if (portraitNow) {
            toolHolder->setContentSize(Size(W, panelHeight));
            toolPanel->setContentSize(Size(W, panelHeight));
            toolPanel->setDirection(2);
            addChild(toolHolder, 10);
        } else {
            toolHolder->setContentSize(Size(panelWidth - panelMargin, H - topBarHeight));
            toolPanel->setContentSize(Size(panelWidth - panelMargin, H - topBarHeight));
            toolPanel->setDirection(1);
            addChild(toolHolder);
        }
    }
    toolPanel->getInnerContainer()->removeAllChildren();
    sliderSlice[0] = sliderSlice[1] = -1;  // a new slider shows no slice yet
    sliceSliderHeld = false;

    std::string file;
    switch (kind) {
    case kPanelPlanes: file = portraitNow ? "3DToolPS.csb" : "3DTool.csb"; break;
    case kPanelVR: file = portraitNow ? "3DVRToolPS.csb" : "3DVRTool.csb"; break;
    case kPanelPhases: file = portraitNow ? "4DToolPS.csb" : "4DTool.csb"; break;
    case kPanelOblique: file = portraitNow ? "3DToolObliquePS.csb" : "3DObliqueTool.csb"; break;
    default: file = portraitNow ? "2DToolPS.csb" : "2DTool.csb"; break;
    }
    const bool oblique = kind == kPanelOblique;
    const float L = oblique ? (portraitNow ? panelHeight : panelWidth) : 0;
    sizeToolHolder();

    cocos2d::Node* layout = cocos2d::CSLoader::createNode(file, false, true);
    if (layout) {
        toolLayoutSize = layout->getContentSize();
        const Size own = toolLayoutSizeFor(toolLayoutSize);
        if (!own.equals(toolLayoutSize)) {
            layout->setContentSize(own);
            cocos2d::ui::Helper::doLayout(layout);
        }
        if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(layout, "");
        layout->setAnchorPoint(Vec2::ZERO);
        layout->setPosition(Vec2::ZERO);
        toolPanel->addChild(layout);
        toolPanel->setInnerContainerSize(own);
        // A row wider than the window starts at its beginning (the slice
        // slider and the first buttons), not scrolled to its end.
        if (portraitNow) toolPanel->setInnerContainerPosition(Vec2(0, toolPanel->getInnerContainer()->getPositionY()));

        for (const char* name : kPanelButtons) {
            if (auto* button = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name))) {
                button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
                button->setLocalZOrder(100);
                button->setPressedActionEnabled(true);
            }
        }
        if (auto* play = layout->getChildByNameDeep("btnCmdPlay")) play->setTag(kPlayStopped);
        if (auto* slider = dynamic_cast<cocos2d::ui::Slider*>(layout->getChildByNameDeep("sliderSlice"))) {
            slider->setLocalZOrder(100);
            slider->addEventListener(
                [this](cocos2d::Ref* s, cocos2d::ui::Slider::EventType type) { onSliderEvent(s, int(type)); });
        }
        if (auto* lod = dynamic_cast<cocos2d::ui::Slider*>(layout->getChildByNameDeep("slideLod"))) {
            lod->setLocalZOrder(100);
            lod->addEventListener(
                [this](cocos2d::Ref* s, cocos2d::ui::Slider::EventType type) { onSliderEvent(s, int(type)); });
            lod->setPercent(int(NSUI::UILocalConfig::getVRDynamicLOD(0)));
            onSliderEvent(lod, int(cocos2d::ui::Slider::EventType::ON_SLIDEBALL_UP));
        }
        if (cocos2d::Node* remove = getChildByNameDeep("btnCmdRemoveROI")) remove->setVisible(false);
        // A panel made again (after a volume view, a protocol) names the
        // phase the views still show, not the layout's first.
        if (auto* title = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep("btn4DMenu"))) {
            appManager* shown = windowGrid ? windowGrid->getCurrentManager() : nullptr;
            const int phase = shown ? shown->getCurrentPhase() : -1;
            if (phase >= 0) {
                char text[32];
                std::snprintf(text, sizeof(text), "Phase %i", phase + 1);
                title->setTitleText(text);
            }
        }
        if (kind == kPanelVR) {
            if (cocos2d::Node* placeholder = layout->getChildByName("presetList")) {
                if (cocos2d::Node* list = viewerSites::sites().makePresetList(this)) {
                    list->setContentSize(placeholder->getContentSize());
                    list->setPosition(placeholder->getPosition());
                    list->setAnchorPoint(placeholder->getAnchorPoint());
                    list->setLocalZOrder(placeholder->getLocalZOrder());
                    // It keeps its place as the placeholder would when the
                    // panel is laid out again for another window size.
                    auto* widget = dynamic_cast<cocos2d::ui::Widget*>(list);
                    auto* stand = dynamic_cast<cocos2d::ui::Widget*>(placeholder);
                    if (widget && stand) widget->setLayoutAdapt(stand->getLayoutAdapt());
                    placeholder->getParent()->addChild(list);
                    list->setName("presetList");
                    if (isViewerMulti* grid = currentGrid())
                        viewerSites::sites().targetPresetList(list, grid, grid->getCurrentImage());
                }
                placeholder->removeFromParent();
            }
        }
    }

    cocos2d::Node* locator = getChildByName("obliqueLocator");
    if (oblique) {
        if (!locator) {
            locator = viewerSites::sites().makeObliqueLocator(this, getKey());
            if (locator) {
                locator->setContentSize(Size(L - 20, L - 20));
                locator->setPosition(portraitNow ? Vec2(W - L, 0) : Vec2(10, 10));
                locator->setAnchorPoint(Vec2::ZERO);
                locator->setName("obliqueLocator");
                addChild(locator, 200);
            }
        }
        if (locator) {
            locator->setVisible(true);
            isViewerMulti* grid = currentGrid();
            isViewerMulti::currentViewInfo info;
            const bool focused = grid && grid->getCurrentViewInfo(info);
            viewerSites::sites().setLocatorImage(locator, grid ? grid->getCurrentImage() : nullptr,
                                                 focused ? info.cellId : 0);
        }
    } else if (locator) {
        locator->removeFromParent();
    }
}

float imageViewerPC::locatorSide() const
{
    if (toolPanelKind != kPanelOblique) return 0;
    return portrait ? panelHeight : panelWidth;
}

void imageViewerPC::sizeToolHolder()
{
    if (!toolPanel || !toolHolder) return;
    const Size size = getContentSize();
    const float L = locatorSide();
    if (portrait) {
        toolPanel->setContentSize(Size(size.width - L, panelHeight));
        toolHolder->setContentSize(Size(size.width - L, panelHeight));
    } else {
        toolPanel->setContentSize(Size(panelWidth - panelMargin, size.height - L - topBarHeight));
        toolHolder->setPosition(Vec2(0, L));
        toolHolder->setContentSize(toolPanel->getContentSize());
    }
}

Size imageViewerPC::toolLayoutSizeFor(const Size& design) const
{
    // A layout shorter than the panel (narrower, in portrait) fills it; a
    // longer one scrolls.
    const Size size = getContentSize();
    const float L = locatorSide();
    Size own = design;
    if (portrait && own.width < size.width - L)
        own.width = size.width - L;
    else if (!portrait && own.height < size.height - L - topBarHeight)
        own.height = size.height - L - topBarHeight;
    return own;
}

void imageViewerPC::layOutFor(const Size& size)
{
    if (size.width <= 0 || size.height <= 0 || size.equals(getContentSize())) return;
    setContentSize(size);
    const float W = size.width, H = size.height;
    // An open menu belongs to the button that opened it, which moves now:
    // it closes, and opens again at its button's new place.
    std::vector<cocos2d::Node*> holders = {this};
    if (toolPanel) holders.push_back(toolPanel->getInnerContainer());
    for (cocos2d::Node* holder : holders)
        for (cocos2d::Node* child : holder->getChildren())
            if (dynamic_cast<NSUI::NSMenu*>(child)) child->setVisible(false);
    if (cocos2d::Node* root = getChildByName("root")) {
        root->setContentSize(size);
        cocos2d::ui::Helper::doLayout(root);
    }
    // The areas and their cells take their new sizes; the cells lay their
    // overlays out again and the quick toolbar follows them.
    if (windowGrid) {
        windowGrid->setGridRect(viewerRect());
        windowGrid->updateLayout();
    }
    sizeToolHolder();
    if (cocos2d::Node* layout = panelLayout()) {
        const Size own = toolLayoutSizeFor(toolLayoutSize);
        layout->setContentSize(own);
        cocos2d::ui::Helper::doLayout(layout);
        toolPanel->setInnerContainerSize(own);
    }
    if (cocos2d::Node* locator = getChildByName("obliqueLocator"))
        if (portrait) locator->setPosition(Vec2(W - locatorSide(), 0));
    if (cocos2d::Node* message = getChildByName("imageViewerMsg")) placeMessage(message);
    const Vec2 statusAt(W - 300, H - 30);
    for (const char* name : {"reformatStatus", "reformatStatusBK"})
        if (cocos2d::Node* status = getChildByName(name)) status->setPosition(statusAt);
}

void imageViewerPC::placeMessage(cocos2d::Node* message)
{
    const Size size = getContentSize();
    const Size own = message->getContentSize();
    message->setAnchorPoint(Vec2::ZERO);
    message->setPosition(
        Vec2(panelWidth + (size.width - panelWidth - own.width) / 2, 100 + (size.height - 100 - own.height) / 2));
}

void imageViewerPC::postToGrid(unsigned int id, bool nextFrame)
{
    isViewerMulti* grid = commandGrid();
    if (!grid) return;
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance())
        centre->postNotification(this, int(id), nullptr, int(grid->getRefID()), nextFrame);
}

void imageViewerPC::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    if (!button) return;
    const std::string name = button->getName();
    cocos2d::Node* play = toolPanel ? toolPanel->getChildByNameDeep("btnCmdPlay") : nullptr;
    const bool playing = play && play->getTag() == kPlaying;
    viewerSites::Sites& sites = viewerSites::sites();

    if (name == "btnCmdChoosePatient") {
        sites.seriesPicker(this);
        return;
    }
    if (name == "btnCmdFavorite") {
        // Once: a second click of this frame finds the favourites on top.
        if (cocos2d::Director::getInstance()->getTopScene() != getScene()) return;
        if (cocos2d::Scene* scene = sites.favoritesScene()) cocos2d::Director::getInstance()->pushScene(scene);
        return;
    }
    if (name == "goBack") {
        // Once: a second click before the frame ends would pop the patient
        // list as well, and with it end the program.
        cocos2d::Director::getInstance()->popSceneIfTop(getScene());
        return;
    }
    for (const MenuButton& m : kMenuButtons) {
        if (name != m.name) continue;
        if (m.ignoredInPlay && playing) return;
        sites.showMenu(this, m.menu, button);
        return;
    }
    for (const GridCommand& c : kGridCommands) {
        if (name != c.name) continue;
        if (c.ignoredInPlay && playing) return;
        isViewerMulti* grid = commandGrid();
        switch (c.kind) {
        case GridCommand::kPosted: postToGrid(c.id, false); break;
        case GridCommand::kPostedNextFrame: postToGrid(c.id, true); break;
        case GridCommand::kDirect:
            if (grid) grid->sendCommand(c.id, nullptr);
            break;
        case GridCommand::kDirectInt:
            if (grid) grid->sendCommandInt(c.id, c.value);
            break;
        }
        if (c.hidesToolbar && quickToolbar) sites.quickToolbarHide(this);
        if (name == "btnTileAuto" && NSUI::UILocalConfig::getLocalConfig("config_layout_msg", "0") == "0") {
            NSUI::UILocalConfig::setLocalConfigNoFlush("config_layout_msg", "1");
            NSUI::showMessageBox("Config the layout automatically", 5.0f);
        }
        return;
    }
    if (name == "btn4DPrior" || name == "btn4DNext" || name == "btn4DMenu") onPhaseButton(name);
}

void imageViewerPC::onPhaseButton(const std::string& name)
{
    appManager* manager = windowGrid ? windowGrid->getCurrentManager() : nullptr;
    isViewerMulti* grid = currentGrid();
    if (!manager || !grid) return;
    auto* title = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btn4DMenu"));
    char text[32];
    const int p = manager->getCurrentPhase();
    if (name == "btn4DPrior") {
        if (p <= 0) return;
        grid->setPhase(p - 1);
        std::snprintf(text, sizeof(text), "Phase %i", p);
        if (title) title->setTitleText(text);
    } else if (name == "btn4DNext") {
        if (!manager->hasNextPhase()) return;
        grid->setPhase(p + 1);
        std::snprintf(text, sizeof(text), "Phase %i", p + 2);
        if (title) title->setTitleText(text);
    } else {
        const seriesSummary* summary = manager->getSeriesSummary();
        if (!summary || !summary->multiPhase || !title) return;
        viewerSites::sites().showMenu(this, "phaseMenu", title);
    }
}

void imageViewerPC::onSliderEvent(cocos2d::Ref* sender, int eventType)
{
    auto* slider = dynamic_cast<cocos2d::ui::Slider*>(sender);
    if (!slider || !toolPanel) return;
    const float p = float(slider->getPercent());
    if (slider->getName() == "slideLod") {
        if (eventType != int(cocos2d::ui::Slider::EventType::ON_SLIDEBALL_UP)) return;
        NSUI::UILocalConfig::setVRDynamicLOD(p);
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance())
            centre->postFloat(this, NOTIFY_VR_LOD, p * 0.01f * 4 + 1, nullptr, true);
        return;
    }
    if (slider->getName() != "sliderSlice") return;
    switch (eventType) {
    case int(cocos2d::ui::Slider::EventType::ON_SLIDEBALL_DOWN):
        sliderPressPosition = sliderLastPosition = p / 100;
        sliceSliderHeld = true;
        return;
    case int(cocos2d::ui::Slider::EventType::ON_SLIDEBALL_UP):
        sliceSliderHeld = false;
        if (toolPanelKind == kPanelVR) slider->setPercent(50);
        return;
    case int(cocos2d::ui::Slider::EventType::ON_PERCENTAGE_CHANGED): break;
    default: return;
    }
    if (toolPanelKind == kPanel2D || toolPanelKind == kPanelPlanes || toolPanelKind == kPanelPhases) {
        isViewerMulti* grid = currentGrid();
        int slice[2] = {0, 0};
        if (!grid || !grid->getCurrentSlice(slice) || slice[1] < 1) return;
        const int n = slice[1];
        const int c = std::min(std::max(int((p / 100) * float(n)), 0), n - 1);
        if (c != slice[0]) pendingSliceIndex = c;
    } else if (toolPanelKind == kPanelVR) {
        const float a = p / 100;
        const float angle = (a - sliderLastPosition) * 6 * 3.1415926f;
        if (std::fabs(angle) > 0.001f) {
            pendingRotation = angle;
            sliderLastPosition = a;
        }
    }
}

void imageViewerPC::updateSliceSlider()
{
    auto* slider =
        toolPanel ? dynamic_cast<cocos2d::ui::Slider*>(toolPanel->getChildByNameDeep("sliderSlice")) : nullptr;
    if (!slider) return;
    isViewerMulti* grid = currentGrid();
    // The oblique view's plane: its place between the volume's ends along
    // its normal.
    float fraction = 0;
    if (toolPanelKind == kPanelOblique) {
        if (grid && grid->getCurrentObliquePosition(fraction)) slider->setPercent(int(std::lround(fraction * 100)));
        return;
    }
    if (!(toolPanelKind == kPanel2D || toolPanelKind == kPanelPlanes || toolPanelKind == kPanelPhases)) return;
    int slice[2] = {0, 0};
    if (!grid || !grid->getCurrentSlice(slice)) return;
    const int n = slice[1];
    slider->setPercent(n < 2 ? 0 : int(std::lround(double(slice[0]) / double(n - 1) * 100.0)));
    sliderSlice[0] = slice[0];
    sliderSlice[1] = slice[1];
}

void imageViewerPC::visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t parentFlags)
{
    NSLayout::visit(renderer, parentTransform, parentFlags);
    const unsigned int frame = cocos2d::Director::getInstance()->getTotalFrames();
    if (frame == lastVisitedFrame) return;
    lastVisitedFrame = frame;
    isViewerMulti* grid = currentGrid();
    if (!grid) return;
    const unsigned type = grid->getCurrentViewType();
    if (type == 5 || type == 6) {
        if (std::fabs(pendingRotation) > 0.001f) {
            grid->sendCommandFloat(NOTIFY_VIEWER_CMD_9009, pendingRotation);
            pendingRotation = 0;
        }
        return;
    }
    if (pendingSliceIndex >= 0) {
        auto* data = NSUI::NSNotificationData::create();
        data->intValue = pendingSliceIndex;
        pendingSliceIndex = -1;
        grid->sendCommand(NOTIFY_VIEWER_CMD_9005, data);
        return;
    }
    // The slice changed by other means than the slider (wheel, keys, cine,
    // another cell synchronised): the slider moves to it.
    const bool planePanel = toolPanelKind == kPanel2D || toolPanelKind == kPanelPlanes || toolPanelKind == kPanelPhases;
    int slice[2] = {0, 0};
    if (planePanel && !sliceSliderHeld && grid->getCurrentSlice(slice) &&
        (slice[0] != sliderSlice[0] || slice[1] != sliderSlice[1]))
        updateSliceSlider();
}

void imageViewerPC::updateFavoriteBadge(int count)
{
    cocos2d::Node* root = getChildByName("root");
    cocos2d::Node* button = root ? root->getChildByNameDeep("btnCmdFavorite") : nullptr;
    if (!button) return;
    if (count < 0) count = std::atoi(button->getUserString().c_str()) + 1;
    button->setUserString(std::to_string(count));
    auto* label = dynamic_cast<cocos2d::Label*>(root->getChildByNameDeep("favoriteNodes"));
    cocos2d::Node* sprite = root->getChildByNameDeep("favoriteNodesBK");
    if (!label) {
        const Vec2 at(button->getPositionX() - 10, button->getPositionY() + 15);
        if (auto* bk = cocos2d::Sprite::createWithSpriteFrameName("imgs/newFiles.png")) {
            bk->setAnchorPoint(Vec2(0.5f, 0.5f));
            bk->setPosition(at);
            bk->setName("favoriteNodesBK");
            button->getParent()->addChild(bk, button->getLocalZOrder() + 10000);
            sprite = bk;
        }
        label = cocos2d::Label::createWithSystemFont("", "", 15);
        label->setTextColor(cocos2d::Color4B::WHITE);
        label->setAnchorPoint(Vec2(0.5f, 0.5f));
        label->setPosition(at);
        label->setName("favoriteNodes");
        button->getParent()->addChild(label, button->getLocalZOrder() + 10002);
    }
    const bool shown = count >= 1;
    label->setVisible(shown);
    if (sprite) sprite->setVisible(shown);
    if (shown) label->setString(std::to_string(count));
}

// --- notifications ------------------------------------------------------------------

void imageViewerPC::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    const bool keyMatches = data && data->getKey() == getKey();
    viewerSites::Sites& sites = viewerSites::sites();
    isViewerMulti* grid = currentGrid();
    switch (id) {
    case NOTIFY_SERIES_LOADED: onSeriesLoaded(data); break;
    case NOTIFY_VOLUME_READY: onVolumeReady(data); break;
    case NOTIFY_SERIES_CHOSEN: onSeriesChosen(data ? data->text : std::string()); break;
    case NOTIFY_WL_INPUT_DONE:
        if (keyMatches && grid) {
            grid->setWindowLevel(NSUI::UIJson::getJsonDouble(data->text, "ww", 0),
                                 NSUI::UIJson::getJsonDouble(data->text, "wl", 0));
            grid->sendCommand(NOTIFY_WL_REFRESH, nullptr);
        }
        break;
    case NOTIFY_OBLIQUE_MODE: onViewKindChanged(data ? data->intValue : 0); break;
    case NOTIFY_OBLIQUE_SYNC_A:
    case NOTIFY_OBLIQUE_SYNC_B: relayToLocator(id, data); break;
    case NOTIFY_DCM_MENU_TAGS:
        if (grid) {
            const std::string path = grid->getCurrentFilePath();
            if (path.size() > 2) sites.tagList(this, path);
        }
        break;
    case NOTIFY_CAPTURE_SAVED:
    case NOTIFY_FAVORITE_SAVED: updateFavoriteBadge(-1); break;
    case NOTIFY_WINDOW_CHANGED:
        if (!keyMatches) break;
        sites.quickToolbarShow(this, data->object);
        // The preset list follows the view now selected.
        if (cocos2d::Node* list = toolPanel ? toolPanel->getChildByNameDeep("presetList") : nullptr)
            if (grid) sites.targetPresetList(list, grid, grid->getCurrentImage());
        break;
    case NOTIFY_RENDER_WINDOW_RESIZED:
        if (keyMatches && quickToolbar) sites.quickToolbarReplace(this, data->object);
        break;
    case NOTIFY_VIEWER_CLEANUP:
        if (keyMatches && quickToolbar) sites.quickToolbarHideFor(this, data->intValue3);
        break;
    case NOTIFY_QUICK_INFO:
        if (keyMatches && quickToolbar) sites.showMenu(this, "dcmMenu", quickToolbar);
        break;
    case NOTIFY_QUICK_CAPTURE:
        if (keyMatches) capture(3);
        break;
    case NOTIFY_FAVORITE_IMAGE_READY:
        if (keyMatches && data->getBuffer()) {
            sites.playCaptureSound();
            viewerFavorite::startFavoriteDicom(static_cast<isSliceInfo*>(data->getBuffer()));
        }
        break;
    case NOTIFY_CAPTURE_MENU_1: capture(1); break;
    case NOTIFY_CAPTURE_MENU_2: capture(2); break;
    case NOTIFY_CAPTURE_MENU_3: capture(3); break;
    case NOTIFY_VIEWER_CMD_9126: sites.refreshWindowPresets(this); break;
    case NOTIFY_PHASE_SELECTED:
        if (data) setPhaseFromMenu(data->text);
        break;
    case NOTIFY_DISPLAY_MODE:
        if (quickToolbar) sites.quickToolbarHide(this);
        break;
    case NOTIFY_REFORMAT_DATA:
        if (keyMatches) showReformatStatus(data->intValue);
        break;
    case NOTIFY_ROI_COUNT_CHANGED:
        if (cocos2d::Node* remove = getChildByNameDeep("btnCmdRemoveROI"))
            remove->setVisible(grid && grid->hasSelectedROI());
        break;
    case NOTIFY_WL_INPUT:
        if (!getChildByName("editWW")) {
            float width = 0, level = 0;
            const bool hasWindow = grid && grid->getFocusedCell() && grid->getWindowLevel(width, level);
            sites.windowLevelDialog(this, hasWindow, width, level);
        }
        break;
    case NOTIFY_PLAY_STATE: setPlayState(data ? data->intValue : 0); break;
    case NOTIFY_CHOOSE_SERIES: sites.seriesPicker(this); break;
    case NOTIFY_IMAGE_BOX:
        if (data) drawImageBox(data->text);
        break;
    case NOTIFY_IMAGE_BOX_HIDE:
        if (cocos2d::Node* box = getChildByName("image_box")) box->setVisible(false);
        break;
    case NOTIFY_LOCATE_POINT:
        if (keyMatches && grid && grid->getCurrentViewType() == 4) {
            auto* relay = NSUI::NSNotificationData::create();
            relay->text = data->text;
            relay->intValue = data->intValue;
            relay->floatValue = data->floatValue;
            relay->intValue2 = data->intValue2;
            relay->intValue3 = data->intValue3;
            relay->setKey(data->getKey(), data->context);
            commandGrid()->sendCommand(NOTIFY_LOCATE_POINT_RELAY, relay);
        }
        break;
    default: break;
    }
}

void imageViewerPC::onViewKindChanged(int value)
{
    appManager* manager = windowGrid ? windowGrid->getCurrentManager() : nullptr;
    isViewerMulti* grid = currentGrid();
    if (value >= 1) {
        buildToolPanel(kPanelVR);
        updateSliceSlider();
        return;
    }
    const seriesSummary* summary = manager ? manager->getSeriesSummary() : nullptr;
    if (summary && summary->multiPhase && manager->getDisplayMode() != appManager::kCompare4D) {
        buildToolPanel(kPanelPhases);
        updateSliceSlider();
        return;
    }
    const unsigned type = grid ? grid->getCurrentViewType() : 0;
    if (type == 0) {
        buildToolPanel(kPanel2D);
    } else if (type == 4) {
        cocos2d::Node* locator = getChildByNameDeep("obliqueLocator");
        isViewerMulti::currentViewInfo info;
        const bool focused = grid && grid->getCurrentViewInfo(info);
        const bool needsImage = !locator || !focused || info.cellId != viewerSites::sites().locatorCellId(locator);
        buildToolPanel(kPanelOblique);
        if (needsImage) {
            locator = getChildByNameDeep("obliqueLocator");
            if (locator) {
                viewerSites::sites().setLocatorImage(locator, grid ? grid->getCurrentImage() : nullptr,
                                                     focused ? info.cellId : 0);
                if (grid) postToGrid(NOTIFY_VIEWER_CMD_9011, false);
            }
        }
    } else {
        buildToolPanel(kPanelPlanes);
    }
    updateSliceSlider();
}

void imageViewerPC::relayToLocator(unsigned int id, NSUI::NSNotificationData* data)
{
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    cocos2d::Node* locator = scene ? scene->getChildByNameDeep("obliqueLocator") : nullptr;
    auto* centre = NSUI::NSNotificationCenter::existingInstance();
    if (!locator || !centre) return;
    NSUI::NSNotificationData* copy = nullptr;
    if (data) {
        copy = NSUI::NSNotificationData::create();
        copy->text = data->text;
        copy->intValue = data->intValue;
        copy->floatValue = data->floatValue;
        copy->setKey(data->getKey(), data->context);
    }
    centre->postNotificationTo(this, int(id), copy, locator, true);
}

void imageViewerPC::drawImageBox(const std::string& text)
{
    using NSUI::UIJson;
    const float width = UIJson::getJsonDouble(text, "width", 0), height = UIJson::getJsonDouble(text, "height", 0);
    const float x = UIJson::getJsonDouble(text, "x", 0), y = UIJson::getJsonDouble(text, "y", 0);
    const float r = UIJson::getJsonDouble(text, "r", 0), g = UIJson::getJsonDouble(text, "g", 0),
                b = UIJson::getJsonDouble(text, "b", 0);
    const int f = UIJson::getJsonInt(text, "f", 0);
    auto* box = dynamic_cast<cocos2d::DrawNode*>(getChildByName("image_box"));
    if (!box) {
        box = cocos2d::DrawNode::create();
        box->setName("image_box");
        box->setLineWidth(2);
        addChild(box);
    }
    box->clear();
    box->drawRect(Vec2(x - 1, y - 1), Vec2(x + width + 1, y + height + 1), cocos2d::Color4F(r, g, b, 1));
    if (f > 0) box->setVisible(true);
}

void imageViewerPC::capture(int which)
{
    viewerSites::sites().playCaptureSound();
    const Size win = windowSize();
    Rect area(0, 0, win.width, win.height);
    if (which == 1) {
        area = Rect::ZERO;
    } else if (which == 2) {
        if (portrait) {
            area.origin.y += panelHeight;
            area.size.height -= panelHeight + topBarHeight;
        } else {
            area.origin.x += panelWidth;
            area.size.width -= panelWidth;
        }
    } else {
        Rect cell;
        isViewerMulti* grid = currentGrid();
        if (grid && grid->getCurrentViewRect(cell) && cell.size.width > 0 && cell.size.height > 0) {
            const Vec2 origin = grid->getParent() ? grid->getParent()->convertToWorldSpace(cell.origin) : cell.origin;
            area = Rect(origin.x, origin.y, cell.size.width, cell.size.height);
        }
    }
    NSUI::captureScreenToFile(int(area.origin.x), int(area.origin.y), int(area.size.width), int(area.size.height), "");
}

void imageViewerPC::setPlayState(int value)
{
    auto* play = toolPanel ? dynamic_cast<cocos2d::ui::Button*>(toolPanel->getChildByNameDeep("btnCmdPlay")) : nullptr;
    if (!play) return;
    const char* frame = value < 1 ? "imgs/play.png" : "imgs/pause.png";
    play->loadTextures(frame, frame, frame, cocos2d::ui::Widget::TextureResType::PLIST);
    play->setTag(value < 1 ? kPlayStopped : kPlaying);
}

void imageViewerPC::setPhaseFromMenu(const std::string& text)
{
    const int phase = std::atoi(text.c_str());
    if (auto* title = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btn4DMenu"))) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "Phase %i", phase + 1);
        title->setTitleText(buffer);
    }
    if (isViewerMulti* grid = currentGrid()) grid->setPhase(phase);
}

void imageViewerPC::showReformatStatus(int count)
{
    auto* label = dynamic_cast<cocos2d::Label*>(getChildByName("reformatStatus"));
    if (count < 1) {
        if (label) label->removeFromParent();
        if (cocos2d::Node* bk = getChildByName("reformatStatusBK")) bk->removeFromParent();
        return;
    }
    if (!label) {
        const Size size = getContentSize();
        const Vec2 at(size.width - 300, size.height - 30);
        label = cocos2d::Label::createWithSystemFont("", "", 20);
        label->setPosition(at);
        label->setAnchorPoint(Vec2(0.5f, 0.5f));
        label->setName("reformatStatus");
        addChild(label, 10000);
        if (auto* bk = cocos2d::Sprite::createWithSpriteFrameName("res/redCircle.png")) {
            bk->setPosition(at);
            bk->setAnchorPoint(Vec2(0.5f, 0.5f));
            bk->setScale(0.6f);
            bk->setName("reformatStatusBK");
            addChild(bk, 9999);
        }
    }
    label->setString(std::to_string(count));
    label->setVisible(true);
}
