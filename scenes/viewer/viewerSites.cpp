#include "viewer/viewerSites.h"

#include "SimpleAudioEngine.h"
#include "cocos2d.h"

namespace viewerSites {

namespace {

Sites defaults()
{
    Sites s;
    s.windowLevelDialog = [](imageViewerPC*, bool, float, float) {
        cocos2d::log("orvexa: viewer: no window/level dialog yet");
    };
    s.quickToolbarShow = [](imageViewerPC*, cocos2d::Ref*) { cocos2d::log("orvexa: viewer: no quick toolbar yet"); };
    s.quickToolbarReplace = [](imageViewerPC*, cocos2d::Ref*) {
        cocos2d::log("orvexa: viewer: no quick toolbar to place");
    };
    s.quickToolbarHideFor = [](imageViewerPC*, int) { cocos2d::log("orvexa: viewer: no quick toolbar to hide"); };
    s.quickToolbarHide = [](imageViewerPC*) { cocos2d::log("orvexa: viewer: no quick toolbar to hide"); };
    s.showMenu = [](imageViewerPC*, const std::string& menu, cocos2d::Node*) -> cocos2d::Node* {
        cocos2d::log("orvexa: viewer: no menu %s yet", menu.c_str());
        return nullptr;
    };
    s.refreshWindowPresets = [](imageViewerPC*) { cocos2d::log("orvexa: viewer: no window presets yet"); };
    s.makeObliqueLocator = [](imageViewerPC*, int) -> cocos2d::Node* {
        cocos2d::log("orvexa: viewer: no oblique locator yet");
        return nullptr;
    };
    s.setLocatorImage = [](cocos2d::Node*, isImageSDK::isImageData*, unsigned) {
        cocos2d::log("orvexa: viewer: oblique locator image not set");
    };
    s.locatorCellId = [](cocos2d::Node*) -> unsigned { return 0; };
    s.makePresetList = [](imageViewerPC*) -> cocos2d::Node* {
        cocos2d::log("orvexa: viewer: no preset list yet");
        return nullptr;
    };
    s.targetPresetList = [](cocos2d::Node*, isImageSDK::isViewerMulti*, isImageSDK::isImageData*) {
        cocos2d::log("orvexa: viewer: preset list not targeted");
    };
    s.tagList = [](imageViewerPC*, const std::string& path) {
        cocos2d::log("orvexa: viewer: no tag list yet (%s)", path.c_str());
    };
    s.favoritesScene = []() -> cocos2d::Scene* {
        cocos2d::log("orvexa: viewer: no favourites scene yet");
        return nullptr;
    };
    s.seriesPicker = [](imageViewerPC*) { cocos2d::log("orvexa: viewer: no series picker yet"); };
    s.recordUsage = [](int type, const std::string& value) {
        cocos2d::log("orvexa: viewer: usage event %d (%s) not recorded", type, value.c_str());
    };
    s.playCaptureSound = [] {
        CocosDenshion::SimpleAudioEngine::getInstance()->playEffect("res/dingdong.wav", false, 1.0f, 0.0f, 1.0f);
    };
    return s;
}

Sites current = defaults();

}  // namespace

Sites& sites() { return current; }

void resetSites() { current = defaults(); }

}  // namespace viewerSites
