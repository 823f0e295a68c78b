#include "nsui/widgets/NSPopupLayer.h"

namespace NSUI {

void NSPopupLayer::onEnter()
{
    Layer::onEnter();
    enableAndroidReturnKey(true);
}

void NSPopupLayer::onExit()
{
    enableAndroidReturnKey(false);
    Layer::onExit();
}

void NSPopupLayer::setVisible(bool visible)
{
    Layer::setVisible(visible);
    if (visible && isRunning()) enableAndroidReturnKey(true);
}

}  // namespace NSUI
