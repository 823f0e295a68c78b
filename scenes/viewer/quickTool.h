// The quick toolbar: a row of small icon buttons laid over the view that was
// selected last. Maximise or restore the cell, capture the screen, keep the
// cell's image as a favourite, open the DICOM menu, link or unlink the cell
// with the others, and (2-D cells cut along the slices or an orthogonal
// plane; an oblique cut has no such region) reformat the visible region into
// a new series. It holds no logic beyond its buttons' looks: every click posts a
// notification carrying the toolbar's key, which the viewer scene or the
// view handles. Engine thread only.
#pragma once

#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace cocos2d::ui {
class Button;
}

class quickTool : public cocos2d::Node, public NSUI::NSNotificationKey {
public:
    enum : int { kModeNone = 0, kModeFlat = 1, kModeVolume = 2 };

    // The message shown while a reformat request runs.
    static const char* const kReformatMessage;

    static quickTool* create();
    bool init() override;

    // Builds the buttons of a mode; nothing when it is the current mode.
    void build(int newMode);
    // Sits on the cell (bottom edge, right-aligned buttons) and shows itself;
    // the link button shows the cell's link state; the reformat button shows
    // only while the cell can be reformatted.
    void showFor(cocos2d::Node* cell, bool linked);
    // Whether the cell's region can be written as a new series: any cell
    // but an oblique one.
    static bool canReformat(cocos2d::Node* cell);
    // Hides itself and forgets its cell when that cell has this reference id.
    void hideFor(unsigned int refId);
    void onClick(cocos2d::Ref* sender);
    void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);

    int getMode() const { return mode; }
    cocos2d::Node* getTarget() const { return target; }
    const std::vector<cocos2d::ui::Button*>& getButtons() const { return buttons; }
    cocos2d::ui::Button* findButton(const std::string& name) const;

    // Set by the owner: the view rectangle of the current display-mode
    // manager, sent with "max".
    cocos2d::Rect viewArea;

protected:
    quickTool() = default;
    ~quickTool() override;

    void clearButtons();
    void showLinkState(cocos2d::ui::Button* link, bool linked);
    unsigned int targetRefId() const;

    std::vector<cocos2d::ui::Button*> buttons;  // children of the toolbar
    cocos2d::Node* target = nullptr;            // not retained
    unsigned int targetId = 0;                  // its reference id
    int mode = kModeNone;
};
