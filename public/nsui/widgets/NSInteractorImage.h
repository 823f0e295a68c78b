// The gestures of a picture view turned into moves and zooms of its image:
// one-finger drags and two-finger moves move it, pinches zoom it within the
// picture view's limits. Its target is the picture view.
#pragma once

#include "nsui/widgets/NSInteractorBase.h"

namespace NSUI {

class NSInteractorImage : public NSInteractorBase {
public:
    static NSInteractorImage* create();

    void onTwoFingerMove(const cocos2d::Vec2& offset) override;
    void onPinch(float ratio) override;
    void onPan(const cocos2d::Vec2& offset) override;

protected:
    NSInteractorImage() = default;
};

}  // namespace NSUI
