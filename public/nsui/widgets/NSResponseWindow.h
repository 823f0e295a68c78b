// The modal backdrop of dialogs and pop-up pages: a window-sized, dark,
// translucent layer that swallows every touch beginning strictly inside it.
// Each new layer lies above the layers made before it: a process-wide
// counter (100000 at start) rises by 20000 for each layer made and falls by
// 100, once, when a layer is cleaned up or destroyed.
#pragma once

#include "CCLayer.h"

namespace NSUI {

class NSResponseWindow : public cocos2d::LayerColor {
public:
    static NSResponseWindow* create();
    bool init() override;
    void cleanup() override;
    ~NSResponseWindow() override;

    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;

    // The counter's value now (the z-order of the last layer made, less 100
    // for each layer given back since).
    static int zOrderCounter();

    bool cleanedUp = false;
    // Set by the caller after create: a touch inside removes the layer.
    bool closeOnTouch = false;

private:
    void giveBackZOrder();
};

}  // namespace NSUI
