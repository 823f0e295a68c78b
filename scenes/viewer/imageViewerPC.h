// The desktop viewer scene: opens one or several series folders of the
// study store (a series argument and a display protocol), scans or reuses
// their series caches and starts their readers on a loader thread, lays the
// series out in the viewer grid (provisionally while pixels arrive, finally
// when every reader has finished), and drives the grid from its top bar, the
// tool panel of the focused view's kind (buttons and two sliders, at most
// one slider command per frame) and the notifications of the grid and of
// the widgets it opens. Widgets built elsewhere are reached through
// viewerSites.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSLayout.h"

namespace cocos2d {
class Scene;
namespace ui {
class Button;
class Slider;
}  // namespace ui
}  // namespace cocos2d
namespace NSUI {
class NSNotificationData;
class UIScrollViewBase;
}  // namespace NSUI
namespace isImageSDK {
class appManager;
class isImageData;
class isViewerMulti;
class winManager;
}  // namespace isImageSDK

class imageViewerPC : public NSUI::NSLayout, public NSUI::NSThreadSafeDestroy {
public:
    // Tool panel kinds.
    enum : int { kPanelNone = 0, kPanel2D = 1, kPanelPlanes = 2, kPanelVR = 3, kPanelPhases = 4, kPanelOblique = 5 };

    // A scene of the recorded window size holding a viewer named
    // "imageViewPC" that will load the series of the argument: one series
    // folder relative to the store root, or a JSON text with "num" and
    // "series1" ... "seriesN". Null when the viewer cannot be made.
    static cocos2d::Scene* createScene(const std::string& argument);
    static imageViewerPC* create();
    ~imageViewerPC() override;

    bool init() override;
    void onEnterTransitionDidFinish() override;
    void onExit() override;
    void cleanup() override;
    void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t parentFlags) override;
    // The return key pops the scene.
    bool onResponseReturn() override;
    // Keys go to the menus' site (not while a text field takes the typing).
    void onKeyPressed(cocos2d::EventKeyboard::KeyCode code, cocos2d::Event* event) override;
    void onKeyReleased(cocos2d::EventKeyboard::KeyCode code, cocos2d::Event* event) override;

    // The display protocol ("mpr", "compare2d" ...; other names: mode 0).
    void setProtocol(const std::string& name);
    // Replaces the series list (the former ids are kept until clean-up).
    void setSeries(const std::string& argument);

    void buildTopBar();
    void buildToolPanel(int kind);
    void onButton(cocos2d::Ref* sender);
    void onSliderEvent(cocos2d::Ref* slider, int eventType);
    void updateSliceSlider();
    // count < 0: one more than the badge shows now.
    void updateFavoriteBadge(int count);
    void showReformatStatus(int count);
    // The message panel "imageViewerMsg" centred in the viewer area; an
    // empty text hides it. The grid is hidden.
    void showMessage(const std::string& text);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    // The grid of the current viewer area (null without one).
    isImageSDK::isViewerMulti* currentGrid() const;
    // Test seam: a grid that receives the buttons' commands and the relayed
    // locator points in place of the current area's grid (retained; null:
    // the current area's grid again).
    void setCommandGrid(isImageSDK::isViewerMulti* grid);
    isImageSDK::winManager* getWindowGrid() const { return windowGrid; }
    const std::vector<std::string>& getSeriesIds() const { return seriesIds; }
    const std::vector<std::string>& getPreviousSeriesIds() const { return previousSeriesIds; }
    int getDisplayMode() const { return displayMode; }
    int getToolPanelKind() const { return toolPanelKind; }
    bool isAwaitingFinalLayout() const { return awaitingFinalLayout; }
    cocos2d::Rect viewerRect() const;
    NSUI::UIScrollViewBase* getToolPanel() const { return toolPanel; }
    bool isPortrait() const { return portrait; }
    bool isLoading() const { return !finished.load(std::memory_order_acquire); }
    cocos2d::Node* getQuickToolbar() const { return quickToolbar; }
    // Set by the quick toolbar's site when it made the toolbar (not retained;
    // a child of the scene).
    void setQuickToolbar(cocos2d::Node* toolbar) { quickToolbar = toolbar; }
    // The menus and keys component the menus' site made for this scene
    // (retained; let go at clean-up).
    cocos2d::Ref* getMenus() const { return menus; }
    void setMenus(cocos2d::Ref* component);
    float getPanelWidth() const { return panelWidth; }
    int getPendingSliceIndex() const { return pendingSliceIndex; }
    float getPendingRotation() const { return pendingRotation; }

    // Test hook: called by the loader at the start of each stage ("scan",
    // "load"); may hold the loader until cancelled says so.
    static std::function<void(const std::string& stage, const std::atomic<bool>& cancelled)> loaderStageHook;

    // Whether the series id may be joined to the store root: not empty,
    // not absolute, no ".." component.
    static bool isSafeSeriesId(const std::string& id);

private:
    imageViewerPC() = default;

    struct LoadJob;
    void startLoader();
    void stopLoader();
    static void loadSeriesThread(std::shared_ptr<LoadJob> job);
    void onSeriesLoaded(NSUI::NSNotificationData* data);
    void onVolumeReady(NSUI::NSNotificationData* data);
    void onSeriesChosen(const std::string& argument);
    // Lets go of the readers of previousSeriesIds that are not chosen again
    // and whose data no area shows; the others stay in the list.
    void releaseUnshownReaders();
    void showBusyOverlay();
    void onViewKindChanged(int value);
    void relayToLocator(unsigned int id, NSUI::NSNotificationData* data);
    void drawImageBox(const std::string& json);
    void capture(int which);
    void setPlayState(int value);
    void setPhaseFromMenu(const std::string& text);
    void onPhaseButton(const std::string& name);
    void postToGrid(unsigned int id, bool nextFrame);
    int panelKindForViewType(unsigned type, bool volumeRenderingKinds) const;
    // Where the buttons' commands go: the test seam's grid, else the
    // current area's.
    isImageSDK::isViewerMulti* commandGrid() const;
    cocos2d::Node* panelLayout() const;
    // The window was resized (or was while another scene showed): the top
    // bar, the areas, the tool panel and the panels over the areas take
    // the new size. The window class stays the one the viewer was made for.
    void layOutFor(const cocos2d::Size& size);
    // The side of the square kept for the oblique locator (0 without it).
    float locatorSide() const;
    void sizeToolHolder();
    // The tool layout's size in this scene for its size in the file.
    cocos2d::Size toolLayoutSizeFor(const cocos2d::Size& design) const;
    void placeMessage(cocos2d::Node* message);

    std::vector<std::string> seriesIds;
    std::vector<std::string> previousSeriesIds;
    std::shared_ptr<LoadJob> loadJob;
    bool firstEntry = true;
    int pendingSliceIndex = -1;
    unsigned int lastVisitedFrame = 0;
    cocos2d::Node* quickToolbar = nullptr;
    cocos2d::Ref* menus = nullptr;  // retained
    NSUI::UIScrollViewBase* toolPanel = nullptr;
    cocos2d::ui::Layout* toolHolder = nullptr;
    int toolPanelKind = 0;
    cocos2d::Size toolLayoutSize;  // the current tool layout's size in its file
    cocos2d::Size laidOutWindow;   // the window size of the last layout
    float panelWidth = 304;
    float panelHeight = 0;
    float panelMargin = 4;
    float topBarHeight = 120;
    float sliderPressPosition = 0;
    float sliderLastPosition = 0;
    // The slice slider follows the focused plane's slice (wheel, keys, cine)
    // except while the user holds it.
    bool sliceSliderHeld = false;
    int sliderSlice[2] = {-1, -1};  // the slice and count the slider shows
    float pendingRotation = 0;
    isImageSDK::winManager* windowGrid = nullptr;
    isImageSDK::isViewerMulti* commandGridOverride = nullptr;
    int displayMode = 0;
    bool awaitingFinalLayout = false;
    // Reference id of the area that got the last layout of seriesIds.
    unsigned int layoutAreaId = 0;
    bool portrait = false;
    bool cleanedUp = false;
};
