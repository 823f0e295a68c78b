// The window/level dialog: the display window of the focused image typed
// either as width and level or as the lowest and highest value shown. Each
// pair follows the other while the user types; confirming checks the values
// and posts NOTIFY_WL_INPUT_DONE (9030) with {"ww","wl"} ("%.6f" each) and
// the opener's key, one delivery per dispatch, no addressee.
//
// The pop-up form is a modal dim window holding the dialog (createWindow);
// the dialog node is named "editWW_view" so that openers find it. It
// observes nothing.
#pragma once

#include <string>

#include "CCNode.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/UIControlBase.h"
#include "nsui/widgets/UIControlGenerater.h"

namespace NSUI {
class NSResponseWindow;
}

class editWW : public cocos2d::Node,
               public NSUI::UIControlGenerater,
               public NSUI::UIControlBase,
               public NSUI::NSNotificationKey {
public:
    static constexpr const char* kViewName = "editWW_view";
    static constexpr const char* kLayoutFile = "editWW.csb";
    static constexpr float kMessageSeconds = 1.5f;

    // A dim window holding a new dialog, its layout hanging from the top
    // centre of the window; the caller adds the window to its scene.
    static NSUI::NSResponseWindow* createWindow();
    // The whole opener's part: unless the scene already shows a dialog
    // ("editWW_view" below it), a new window named "editWW" with the dialog
    // filled with width and level and answering under key is added to the
    // scene and returned; else null.
    static NSUI::NSResponseWindow* openInScene(cocos2d::Node* scene, int key, float width, float level);
    // The same without a window to show: the dialog keeps its own values.
    static NSUI::NSResponseWindow* openInScene(cocos2d::Node* scene, int key);
    // The opener's child name of the dialog's window.
    static constexpr const char* kWindowName = "editWW";
    // The opener's reading of an answer: true, with the window, when the
    // payload carries the opener's key ("ww" and "wl", 0 when absent).
    static bool readAnswer(const NSUI::NSNotificationData* data, int openerKey, float& width, float& level);
    // The dialog alone (no fields yet), autoreleased; null on failure.
    static editWW* create();

    bool init() override;
    // Closes the dialog: removes its window from the window's parent, or
    // the dialog itself when it sits elsewhere. Always true.
    bool onResponseReturn() override;

    // Adds the four input fields beside the layout's placeholder nodes
    // (none when the layout or a placeholder is missing).
    void buildFields();
    // Width, level, lowest and highest of the window, as whole numbers.
    void setWindow(float width, float level);
    // Checks the texts; posts the answer and returns true, or shows the
    // error message and returns false.
    bool commit();
    void onButton(cocos2d::Ref* sender);
    void onFieldEvent(cocos2d::Ref* field, NSUI::NSTextField::EventType event);

    // A field by name ("editWW", "editWL", "editMin", "editMax"); null
    // when it was not built.
    NSUI::NSTextField* getField(const std::string& name) const;
    cocos2d::Node* getLayout() const { return layout; }

    bool sceneForm = false;

protected:
    editWW() = default;
    ~editWW() override = default;

    float fieldValue(const std::string& name) const;
    void setFieldText(const std::string& name, const std::string& text);

    cocos2d::Node* layout = nullptr;  // child
    float fontSize = 15;
};
