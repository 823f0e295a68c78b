// A popup's layer that answers Escape while it is the popup shown last: it
// asks for the key whenever it enters the scene or is shown again, and gives
// it up when it leaves. What Escape does is the popup's onResponseReturn.
#pragma once

#include "CCLayer.h"

namespace NSUI {

class NSPopupLayer : public cocos2d::Layer {
public:
    void onEnter() override;
    void onExit() override;
    void setVisible(bool visible) override;
};

}  // namespace NSUI
