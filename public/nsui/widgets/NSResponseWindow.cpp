#include "nsui/widgets/NSResponseWindow.h"

#include "CCDirector.h"

namespace NSUI {

namespace {
// Engine thread only.
int counter = 100000;
}  // namespace

int NSResponseWindow::zOrderCounter() { return counter; }

NSResponseWindow* NSResponseWindow::create()
{
    auto* layer = new (std::nothrow) NSResponseWindow();
    if (layer && layer->init()) {
        layer->autorelease();
        return layer;
    }
    delete layer;
    return nullptr;
}

bool NSResponseWindow::init()
{
    if (!LayerColor::initWithColor(cocos2d::Color4B(22, 22, 22, 100))) return false;
    counter += 20000;
    cleanedUp = false;
    closeOnTouch = false;
    setLocalZOrder(counter);
    setTouchEnabled(true);
    setTouchMode(cocos2d::Touch::DispatchMode::ONE_BY_ONE);
    setSwallowsTouches(true);
    setContentSize(cocos2d::Director::getInstance()->getWinSize());
    return true;
}

void NSResponseWindow::giveBackZOrder()
{
    if (cleanedUp) return;
    counter -= 100;
    cleanedUp = true;
}

void NSResponseWindow::cleanup()
{
    LayerColor::cleanup();
    giveBackZOrder();
}

NSResponseWindow::~NSResponseWindow() { giveBackZOrder(); }

bool NSResponseWindow::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event*)
{
    const cocos2d::Vec2 at = convertToNodeSpace(touch->getLocation());
    const cocos2d::Size size = getContentSize();
    if (!(at.x > 0 && at.x < size.width && at.y > 0 && at.y < size.height)) return false;
    if (closeOnTouch) {
        // Kept alive to the end of the frame: the touch is still being
        // dispatched to this layer.
        retain();
        removeFromParent();
        autorelease();
    }
    return true;
}

}  // namespace NSUI
