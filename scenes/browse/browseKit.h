// Small helpers that the browsing scenes share.
#pragma once

#include <string>

#include "cocos2d.h"

namespace browseKit {

// The text of a key in the text table; the key itself when the table has
// none (or is not loaded).
std::string textOf(const char* key);

// A layout file loaded at the given size, laid out, and given the text
// table's texts under the prefix; null when it does not load.
cocos2d::Node* loadLayout(const std::string& file, const cocos2d::Size& size, const std::string& prefix);

// Sets the text of the label of that name below parent, when there is one.
void setText(cocos2d::Node* parent, const char* name, const std::string& text);

// True when every character is an ASCII digit (also for "").
bool allDigits(const std::string& text);

}  // namespace browseKit
