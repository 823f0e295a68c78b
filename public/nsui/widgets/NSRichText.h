// Flowing text: an ordered list of one-character elements, each drawn by
// its own label, laid out left to right in lines that wrap at the widget's
// width, top line first, inside a vertical scroll view. The text field
// keeps one element per character so it can place a cursor between any two
// characters and hit-test touches per character.
#pragma once

#include <string>

#include "CCRef.h"
#include "ccTypes.h"
#include "nsui/widgets/UIControlBase.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "ui/UIWidget.h"

namespace NSUI {

class NSRichElement : public cocos2d::Ref {
public:
    cocos2d::Node* node = nullptr;  // owned by the rich text's scroll view
    int tag = 0;
    cocos2d::Color3B color;
    uint8_t opacity = 255;
};

class NSRichElementText : public NSRichElement {
public:
    static NSRichElementText* create(int tag, const std::string& text, const std::string& fontName, float fontSize,
                                     const cocos2d::Color3B& color, uint8_t opacity);
    std::string text;
    std::string fontName;  // a font file when one of that name exists, else a system font
    float fontSize = 0;
};

class NSRichText : public cocos2d::ui::Widget, public UIControlBase {
public:
    static NSRichText* create();
    bool init() override;

    // A text of several characters is split into one element per character
    // (the new ones tagged by their count); relayout lays the text out again.
    void insertElement(NSRichElementText* element, int index, bool relayout);
    void pushBackElement(NSRichElementText* element, bool relayout);
    void removeElement(int index);
    // Also removes nodes a subclass put into the scroll view.
    void removeAllElements();
    void layoutElements();

    // The lower-left corner of the element's node; past the end, the right
    // edge of the last character.
    cocos2d::Vec2 getElementPosition(int index) const;
    // The place between characters a touch points at: the index of the
    // character under it (left half) or the next (right half); the element
    // count when it is beside all characters; -1 without elements.
    int getElementIndexAt(cocos2d::Touch* touch) const;

    virtual void setViewHeight(int height);
    int getViewHeight() const { return viewHeight; }
    void setLocalZOrder(int z) override;
    void ignoreContentAdaptWithSize(bool ignore) override {}
    void cleanup() override;

    size_t getElementCount() const { return elements.size(); }
    NSRichElementText* getElement(size_t index) const { return elements.at(index); }
    UIScrollViewBase* getScrollView() const { return scrollView; }

protected:
    NSRichText() = default;
    ~NSRichText() override;
    void insertOne(NSRichElementText* element, int index);
    void makeNode(NSRichElementText* element);

    std::vector<NSRichElementText*> elements;  // retained
    UIScrollViewBase* scrollView = nullptr;
    int viewHeight = 100;
};

}  // namespace NSUI
