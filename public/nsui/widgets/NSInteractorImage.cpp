#include "nsui/widgets/NSInteractorImage.h"

#include <new>

#include "nsui/widgets/NSSpriteView.h"

namespace NSUI {

NSInteractorImage* NSInteractorImage::create()
{
    auto* interactor = new (std::nothrow) NSInteractorImage();
    if (interactor && interactor->init()) {
        interactor->autorelease();
        return interactor;
    }
    delete interactor;
    return nullptr;
}

void NSInteractorImage::onTwoFingerMove(const cocos2d::Vec2& offset)
{
    if (auto* view = dynamic_cast<NSSpriteView*>(target)) view->moveBy(offset.x, offset.y);
}

void NSInteractorImage::onPinch(float ratio)
{
    if (auto* view = dynamic_cast<NSSpriteView*>(target)) view->zoomBy(ratio);
}

void NSInteractorImage::onPan(const cocos2d::Vec2& offset)
{
    if (auto* view = dynamic_cast<NSSpriteView*>(target)) view->moveBy(offset.x, offset.y);
}

}  // namespace NSUI
