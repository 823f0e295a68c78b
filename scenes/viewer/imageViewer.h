// The phone layout's viewer scene: one series at a time, full width, in one
// view grid between a top bar (100 high) and a bottom tool bar (80). Every
// series opened in it stays as a page; a horizontal swipe moves between the
// pages, and only the page on show keeps its voxels once its reader has a
// complete ".raw" cache (the others are refilled from it when shown again).
// Its tool bar, more menu, preset panel, tool menu, captures and favourite
// captures are driven from here; other scenes are reached through
// viewerSites. Opened only while the phone-layout flag is set.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/volume/isVRPresets.h"
#include "nsui/widgets/NSLayout.h"

namespace cocos2d {
class Scene;
}  // namespace cocos2d
namespace NSUI {
class NSNotificationData;
}  // namespace NSUI
namespace isImageSDK {
class appManager;
class isBinReader;
class isImageData;
class isViewerMulti;
}  // namespace isImageSDK
class toolDisk;

class imageViewer : public NSUI::NSLayout {
public:
    // Tool bar modes.
    enum : int { kToolBarNone = -1, kToolBar2D = 0, kToolBarVR = 2 };
    static constexpr float kTopMargin = 100;
    static constexpr float kBottomMargin = 80;
    // Depth of a series folder below the store root (patient/study/series).
    static constexpr int kSeriesDepth = 3;

    // One page: its display-mode manager (retained) and its series id.
    struct seriesEntry {
        isImageSDK::appManager* manager = nullptr;
        std::string seriesId;
        struct LoadJob;
        std::shared_ptr<LoadJob> job;  // the page's loader, while it may run
    };

    // A scene of the recorded window size holding the viewer "imageViewer",
    // which opens the series (a folder relative to the store root) when it
    // first enters. Null when the viewer cannot be made.
    static cocos2d::Scene* createScene(const std::string& seriesId);
    static imageViewer* create();
    ~imageViewer() override;

    bool init() override;
    void onEnterTransitionDidFinish() override;
    void onExit() override;
    void cleanup() override;
    bool onResponseReturn() override;

    void buildTopBar();
    // Opens the series as a new page, or shows its page.
    void openSeries(const std::string& id);
    void buildToolBar(int mode);
    void onButton(cocos2d::Ref* sender);
    void showMoreMenu();
    void showPresetPanel();
    toolDisk* getToolDisk();
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // Adds the grid to the scene; the window/level dialog answers requests
    // addressed to this grid only.
    void attachViewGrid(isImageSDK::isViewerMulti* grid);
    // The scene message "imageViewerMsg"; an empty text hides it. The grid
    // on show is hidden.
    void showMessage(const std::string& text);
    void loadWindowPresets();

    const std::vector<seriesEntry>& getEntries() const { return entries; }
    int getCurrent() const { return current; }
    const std::string& getSeriesId() const { return seriesId; }
    unsigned getWindowCell() const { return windowCell; }
    int getToolBarMode() const { return toolBarMode; }
    const isImageSDK::isWindowPresetList& getWindowPresets() const { return windowPresets; }
    // The grid of the page on show, or null.
    isImageSDK::isViewerMulti* currentGrid() const;
    // Whether the id may open: a safe relative path that resolves to a
    // series folder inside the store root.
    static bool isOpenableSeries(const std::string& id);

    // Test hooks. The loader calls stageHook at "scan", "load" and
    // "update" (after the reader is registered, before its pixels load);
    // it may hold the loader until cancelled says so. allocateVoxels gives
    // a page's voxels back (default: isImageData::allocateVoxels).
    static std::function<void(const std::string& stage, const std::atomic<bool>& cancelled)> stageHook;
    static std::function<bool(isImageSDK::isImageData* data)> allocateVoxels;

    // The pushed scenes of the tag list (a DICOM file) and of the
    // window/level dialog (given the scene key and, with a focused cell, its
    // window); null without one. Until those scenes exist they log one line.
    static std::function<cocos2d::Scene*(const std::string& path)> tagListScene;
    static std::function<cocos2d::Scene*(int key, bool hasWindow, float width, float level)> windowLevelScene;

private:
    imageViewer() = default;

    static void loadSeriesThread(std::shared_ptr<seriesEntry::LoadJob> job);
    void startLoader(seriesEntry& page);
    void stopLoaders();
    void onSeriesLoaded(NSUI::NSNotificationData* data);
    void onSwipe(float offset);
    // Gives the page its voxels back when they were released; false (grid
    // hidden, message shown) when that fails.
    bool makeVoxelsPresent(seriesEntry& page);
    void showPage(seriesEntry& page);
    // Registered but not loaded, or loaded while its ".raw" is still being
    // written (a load with a slice that failed gets none, and has ended).
    static bool isStillLoading(const std::string& id);
    // Loaded with a complete ".raw": its voxels may go (the thumbnail
    // renderer, which may be reading them, is stopped first).
    static void releaseIfCached(const std::string& id);
    // The page on show is left: its cine stops, its voxels may go.
    void leavePage(seriesEntry& page);
    void setPlayState(int value);
    cocos2d::Scene* engineScene() const;

    std::string seriesId;
    isImageSDK::isWindowPresetList windowPresets;
    bool firstEntry = true;
    std::vector<seriesEntry> entries;
    int current = -1;
    unsigned windowCell = 0;
    cocos2d::Node* toolBarHolder = nullptr;
    int toolBarMode = kToolBarNone;
    bool released = false;
};
