// A popup that shows one layout file: a layer at z-order 10000 that swallows
// every touch and hides itself a tenth of a second after one, or at once on
// Escape while it is the popup shown last.
#pragma once

#include <string>

#include "nsui/widgets/NSPopupLayer.h"

namespace NSUI {

class NSMenuLoader : public NSPopupLayer {
public:
    static NSMenuLoader* create();
    bool init() override;
    // Shows the layout and takes its size; false when it does not load.
    bool loadCsb(const std::string& file, bool flag1, bool flag2);
    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
    // Escape: a shown popup hides; a hidden one lets the key pass on.
    bool onResponseReturn() override;

protected:
    NSMenuLoader() = default;
};

}  // namespace NSUI
