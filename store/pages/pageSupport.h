// What the network pages share: the pop-up window that holds a page, layout
// loading with texts, a byte cut that keeps whole UTF-8 characters, and the
// call sites of screens built elsewhere (the send page, usage statistics),
// which the program fills at start-up and tests replace.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "CCNode.h"

namespace NSUI {
class NSNotificationData;
class NSResponseWindow;
class NSTableView;
class NSTableViewCell;
}  // namespace NSUI

namespace storePages {

// At most `bytes` bytes of the text, never ending inside a character.
std::string cutUtf8(const std::string& text, size_t bytes);

// Loads "<name>.csb", fills its texts from the text table with the prefix
// (none when empty), and names the node; null when the layout is missing.
cocos2d::Node* loadLayout(const std::string& name, const std::string& prefix, const std::string& nodeName);

// The cell of a table row (its visible cell, a recycled one or a new one)
// holding the row layout "<layout>.csb" (texts with the prefix) under tag
// 100, sized to the row. `content` is that layout, null when it is missing;
// `made` tells whether it was loaded just now.
NSUI::NSTableViewCell* rowCell(NSUI::NSTableView* view, int64_t row, const cocos2d::Size& size,
                               const std::string& layout, const std::string& prefix, cocos2d::Node*& content,
                               bool& made);

// Sets the text of a ui::Text below the root; the text, null when missing.
cocos2d::Node* setText(cocos2d::Node* root, const char* name, const std::string& value);

// Loads the page's layout "<name>.csb" (texts with the prefix "<name>") as
// the page's child named "<name>.csb" at the origin and sizes the page to
// it; null (and the page left empty) when the layout is missing.
cocos2d::Node* addPageLayout(cocos2d::Node* page, const std::string& name);

// A dim window of window size anchored at its lower left at the origin,
// holding the page anchored at its top centre at (window width / 2, window
// height - topMargin); the window's children are lifted.
NSUI::NSResponseWindow* wrapInWindow(cocos2d::Node* page, float topMargin);

// A page made and initialised, autoreleased; null when its init fails.
template <class Page>
Page* createPage(Page* page)
{
    if (!page->init()) {
        delete page;
        return nullptr;
    }
    page->autorelease();
    return page;
}

// Closes a page: the dim window that holds it, else the page itself.
void closePage(cocos2d::Node* page);

// What a page does with a notification it observes: the poster, the id and
// the payload (which may be null).
using PageAnswer = std::function<void(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data)>;

// A page's observations start (once: nothing when observing is set): each
// id, from any poster, goes to onAnswer; observing is set.
void startObserving(cocos2d::Ref* page, std::initializer_list<int> ids, const PageAnswer& onAnswer, bool& observing);

// A page's observations end (once: observing is cleared). Nothing after the
// program's final clean-up, when the centre is gone and none may be made.
void stopObserving(cocos2d::Ref* page, bool& observing);

// A page's clean-up: the engine's clean-up of the node, then its
// observations end (stopObserving).
void cleanupPage(cocos2d::Node* page, bool& observing);

// The parts of a text between separators, empty ones kept.
std::vector<std::string> splitText(const std::string& text, const char* separator);

// The pop-up top margin of the configuration.
float popupTopMargin();

// The text of a key of the text table.
std::string text(const std::string& key);

}  // namespace storePages
