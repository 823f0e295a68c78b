#include "nsui/widgets/NSMenuLoader.h"

#include "cocostudio/CSLoader.h"
#include "nsui/widgets/NSMenu.h"

namespace NSUI {

NSMenuLoader* NSMenuLoader::create()
{
    auto* loader = new (std::nothrow) NSMenuLoader();
    if (loader && loader->init()) {
        loader->autorelease();
        return loader;
    }
    delete loader;
    return nullptr;
}

bool NSMenuLoader::init()
{
    if (!Layer::init()) return false;
    setLocalZOrder(NSMenu::kMenuZOrder);
    setTouchMode(cocos2d::Touch::DispatchMode::ONE_BY_ONE);
    setSwallowsTouches(true);
    setTouchEnabled(true);
    return true;
}

bool NSMenuLoader::loadCsb(const std::string& file, bool flag1, bool flag2)
{
    cocos2d::Node* node = cocos2d::CSLoader::createNode(file, flag1, flag2);
    if (!node) return false;
    addChild(node, getLocalZOrder() + 1);
    node->updateChildrenToHighZOrder();
    setContentSize(node->getContentSize());
    return true;
}

bool NSMenuLoader::onTouchBegan(cocos2d::Touch*, cocos2d::Event*)
{
    // The dispatcher asks a layer whether it is shown or not: once hidden,
    // the popup no longer takes the touches meant for the screen beneath.
    if (!isVisible()) return false;
    scheduleOnce([this](float) { setVisible(false); }, 0.1f, "NSMenuLoader");
    return true;
}

bool NSMenuLoader::onResponseReturn()
{
    if (!isVisible()) return false;
    unschedule("NSMenuLoader");
    setVisible(false);
    return true;
}

}  // namespace NSUI
