// Pieces the PACS page and the send page share beyond pageSupport.h: the
// pages' sprite sheet, the text fields that replace a layout's fields, and
// opening the transfer task list over a page.
#pragma once

#include <string>

#include "CCNode.h"

namespace NSUI {
class NSTextField;
}  // namespace NSUI

namespace dcmPages {

// Loads the pages' sprite sheet (node kinds, presence, buttons) once.
void loadSheet();

// Replaces the layout text field `name` below root by an NSTextField of its
// size, anchor, name and font size, 2 points higher and one z-order above it,
// in the input colours, with a background and the input type; the old field
// is removed. Null when the layout has no such field.
NSUI::NSTextField* replaceTextField(cocos2d::Node* root, const char* name, int inputType);

// The text of the NSTextField `name` below root ("" without one).
std::string fieldText(cocos2d::Node* root, const char* name);
void setFieldText(cocos2d::Node* root, const char* name, const std::string& value);

// Opens the transfer task list in its pop-up window over the page's scene
// (nothing when the page is not on a scene).
void openTaskList(cocos2d::Node* page);

}  // namespace dcmPages
