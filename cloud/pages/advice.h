// advice: the feedback page, a full-window scene titled "Advice" whose web
// page view holds the page "pay/advice.htm" with its script folder filled in
// (the scripts the patient list unpacks into "vo/tmp/res/js" under the
// writable path). Like every page view of the program, it renders nothing.
#pragma once

#include <string>

#include "CCScene.h"
#include "nsui/widgets/NSWebView.h"

class advice : public NSUI::NSWebView {
public:
    static constexpr float kTitleBarHeight = 100;

    // The scene with the page background "bkScene.csb" and one advice view
    // (autoreleased, not pushed), or null when the layout cannot be loaded.
    static cocos2d::Scene* createScene();
    static advice* create();

    // Reads the page again on every entry and hands its text to the view.
    void onEnterTransitionDidFinish() override;

    // The page text with every "JS_URL" replaced by scriptFolder; the search
    // goes on behind each inserted path.
    static std::string fillScriptFolder(const std::string& page, const std::string& scriptFolder);

protected:
    advice() = default;
};
