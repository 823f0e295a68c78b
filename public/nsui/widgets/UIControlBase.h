// The toolkit's small mixin for nodes: the transient message box of the
// running scene and a shortcut for relative layout parameters. A class that
// carries it points owner at itself; messageView, the holder that
// showMessageBox keeps on the running scene, points it at that scene.
#pragma once

#include <string>

#include "CCNode.h"
#include "ui/UILayout.h"
#include "ui/UIWidget.h"

namespace NSUI {

class UIControlBase {
public:
    virtual ~UIControlBase() = default;
    // The message box's layout: a grey bar holding a ui::Text named
    // "messageBox.text". Null shows no message.
    virtual cocos2d::ui::Layout* createMessageBoxLayout();

    // Shows the text in the running scene's message box (made on first use)
    // for the given seconds. Nothing happens without a running scene.
    void showMessage(const std::string& text, float seconds);

    // For align 1 (top left) to 9 (right bottom): a relative layout parameter
    // on the owner with that align, the relative name and the margin. Other
    // aligns, or an owner that is no widget, change nothing.
    void setRelativeLayout(unsigned int align, const std::string& relativeName, const cocos2d::ui::Margin& margin);

    cocos2d::Node* owner = nullptr;  // not retained
};

// The holder of showMessageBox: an invisible node with the mixin.
class messageView : public cocos2d::Node, public UIControlBase {
public:
    static messageView* create();
    ~messageView() override;
};

// Shows a message for code that holds no node with the mixin: through the
// holder "ns_fun_messageBox" of the running scene (made on first use).
// Nothing happens without a running scene.
void showMessageBox(const std::string& text, float seconds);

// Fixed z-orders of the toolkit's overlays.
constexpr int kMessageBoxZOrder = 300000;
constexpr int kMessageBoxTextZOrder = 300010;

}  // namespace NSUI
