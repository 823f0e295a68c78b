// Shared pieces of the DICOM network pages: the pop-up window a page hangs
// in, the text fields that replace a layout's fields, text cuts that keep
// whole UTF-8 characters, and the call sites through which a page reaches
// screens and services of higher areas (the transfer task list, usage
// statistics), which the program fills at start-up and tests replace.
#pragma once

#include <functional>
#include <string>

#include "CCNode.h"

namespace NSUI {
class NSResponseWindow;
class NSTextField;
}  // namespace NSUI

namespace dcmPages {

// The first bytes of text, at most maxBytes, never ending inside a UTF-8
// character (identical to a plain cut for ASCII).
std::string cutUtf8(const std::string& text, size_t maxBytes);

// The text of the key in the current language; the key itself when the table
// has none.
std::string text(const char* key);

// Loads the pages' sprite sheet (node kinds, presence, buttons) once.
void loadSheet();

// Loads a layout ("name.csb"), anchored bottom-left, with its texts applied
// under the prefix when asked; null when the file is missing.
cocos2d::Node* loadLayout(const std::string& file, const std::string& prefix, bool applyTexts = true);

// Replaces the layout text field `name` below root by an NSTextField of its
// size, anchor, name and font size, 2 points higher and one z-order above it,
// in the input colours, with a background and the input type; the old field
// is removed. Null when the layout has no such field.
NSUI::NSTextField* replaceTextField(cocos2d::Node* root, const char* name, int inputType);

// The text of the NSTextField `name` below root ("" without one).
std::string fieldText(cocos2d::Node* root, const char* name);
void setFieldText(cocos2d::Node* root, const char* name, const std::string& value);
// Sets the text of the ui::Text `name` below root, when there is one.
void setLabel(cocos2d::Node* root, const char* name, const std::string& value);

// Hangs page in a new modal window of the running window's size: anchored
// middle-top at (width / 2, height - the pop-up margin), the window anchored
// bottom-left at (0, 0) with its children raised. The caller adds the window
// to its scene.
NSUI::NSResponseWindow* makePopupWindow(cocos2d::Node* page);

// Closes a page: its window when it hangs in one, else the page itself.
void closePage(cocos2d::Node* page);

// Call sites filled by the program. openTaskList returns the transfer task
// list's pop-up window (null when none is wired); recordUsage stores one
// usage-statistics event.
struct Sites {
    std::function<cocos2d::Node*()> openTaskList;
    std::function<void(int, const std::string&)> recordUsage;
};
Sites& sites();

// Opens the transfer task list above the page's scene (nothing when the call
// site is empty or the page is not on a scene).
void openTaskList(cocos2d::Node* page);

}  // namespace dcmPages
