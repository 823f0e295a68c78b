// The place of a web page inside a scene: a window-sized node at z-order
// 100000 that pages fill in their own way (the program renders no page), and
// the factory that pushes a page scene with a title bar and a back button.
#pragma once

#include <string>

#include "CCNode.h"
#include "CCScene.h"

namespace NSUI {

class NSWebView : public cocos2d::Node {
public:
    static constexpr int kZOrder = 100000;

    static NSWebView* create();
    bool init() override;
    void cleanup() override;
    void onEnterTransitionDidFinish() override;
    void onExitTransitionDidStart() override {}

    virtual bool isPageVisible() const { return isVisible(); }
    virtual bool shouldStartLoading(const std::string& url) { return false; }

    // What a page host would show; kept, drawn by nothing.
    void setPageText(const std::string& text) { pageText = text; }
    const std::string& getPageText() const { return pageText; }
    void setPageAddress(const std::string& address) { pageAddress = address; }
    const std::string& getPageAddress() const { return pageAddress; }
    // True until the first entry transition has finished.
    bool isFirstEntry() const { return firstEntry; }

    // Lays the page out at the window's size in the scene, fills its "title"
    // and wires its "goBack" button (when it has them), adds a view below a
    // title bar of the given height, and pushes the scene.
    static NSWebView* pushPageScene(const std::string& title, float titleBarHeight, cocos2d::Scene* scene,
                                    cocos2d::Node* page);

protected:
    NSWebView() = default;
    std::string pageText, pageAddress;
    bool firstEntry = true;
};

}  // namespace NSUI
