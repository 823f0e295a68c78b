#include "viewer/obliqueLocator.h"

#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerMulti.h"

using isImageSDK::isImageData;
using isImageSDK::isViewerMulti;
using isImageSDK::KeyViewProperty;

const char* const obliqueLocator::kName = "obliqueLocator";

namespace {

constexpr int kLocatorZOrder = 200;
constexpr float kMargin = 10;

}  // namespace

obliqueLocator* obliqueLocator::create()
{
    auto* locator = new (std::nothrow) obliqueLocator();
    if (locator && locator->init()) {
        locator->autorelease();
        return locator;
    }
    delete locator;
    return nullptr;
}

bool obliqueLocator::init()
{
    if (!Node::init()) return false;
    NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::getInstance();
    for (int id : {NOTIFY_OBLIQUE_SYNC_A, NOTIFY_OBLIQUE_SYNC_B, NOTIFY_LOCATE_POINT})
        centre->addObserver(
            this, this,
            [this](cocos2d::Ref* sender, unsigned int key, NSUI::NSNotificationData* data) {
                onNotification(sender, key, data);
            },
            id);
    return true;
}

obliqueLocator::~obliqueLocator() { dropGrid(); }

void obliqueLocator::dropGrid()
{
    if (NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::existingInstance())
        centre->removeObserver(this);
    if (viewGrid) {
        viewGrid->release();
        viewGrid = nullptr;
    }
}

void obliqueLocator::cleanup()
{
    Node::cleanup();
    dropGrid();
}

void obliqueLocator::visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t parentFlags)
{
    Node::visit(renderer, parentTransform, parentFlags);
}

void obliqueLocator::setImage(isImageData* data)
{
    if (!viewGrid) {
        viewGrid = isViewerMulti::create();
        if (!viewGrid) return;
        viewGrid->retain();
        viewGrid->setAnchorPoint(cocos2d::Vec2::ZERO);
        addChild(viewGrid, getLocalZOrder());
    } else {
        KeyViewProperty* focused = viewGrid->getFocusedCell();
        isImageData* shown = focused && focused->getViewType() <= 6 ? focused->primary : nullptr;
        if (data == shown) return;
        viewGrid->removeAllViews();
    }
    startView(data);
}

void obliqueLocator::startView(isImageData* data)
{
    const cocos2d::Size size = getContentSize();
    viewGrid->setContentSize(size);
    viewGrid->addView(isImageSDK::isViewer::kAxial, false, cocos2d::Rect(0, 0, size.width, size.height), data, nullptr);
    if (KeyViewProperty* focused = viewGrid->getFocusedCell())
        if (isImageSDK::isViewerBrowser* browser = focused->browser()) {
            browser->clearOverlays();
            browser->clearROIs();
        }
    viewGrid->sendCommand(NOTIFY_VIEWER_CMD_9139, nullptr);
}

void obliqueLocator::onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_OBLIQUE_SYNC_A:
        if (!viewGrid) return;
        viewGrid->sendCommand(NOTIFY_OBLIQUE_SYNC_A, data);
        viewGrid->sendCommand(NOTIFY_VIEWER_CMD_9139, nullptr);
        return;
    case NOTIFY_OBLIQUE_SYNC_B:
        if (!viewGrid) return;
        viewGrid->sendCommand(NOTIFY_OBLIQUE_SYNC_B, data);
        // Keeps the cut-plane tool selected in the locator's view.
        viewGrid->sendCommand(NOTIFY_ROI_TOOL_CUTPLANE, nullptr);
        return;
    case NOTIFY_LOCATE_POINT:
        // Only the points picked in the locator's own view go on.
        if (!data || !viewGrid || sender != viewGrid) return;
        data->setKey(key, nullptr);
        NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_LOCATE_POINT, data, 0, true);
        return;
    default: return;
    }
}

obliqueLocator* obliqueLocator::showIn(cocos2d::Node* scene, int sceneKey, float square, bool portrait,
                                       isViewerMulti* area)
{
    if (!scene) return nullptr;
    auto* locator = dynamic_cast<obliqueLocator*>(scene->getChildByName(kName));
    if (!locator) {
        locator = create();
        if (!locator) return nullptr;
        locator->setKey(sceneKey, nullptr);
        const float side = square - 2 * kMargin;
        locator->setContentSize(cocos2d::Size(side, side));
        locator->setPosition(portrait ? cocos2d::Vec2(scene->getContentSize().width - square, 0)
                                      : cocos2d::Vec2(kMargin, kMargin));
        locator->setAnchorPoint(cocos2d::Vec2::ZERO);
        scene->addChild(locator, kLocatorZOrder, kName);
    }
    locator->setVisible(true);
    if (area) {
        locator->setImage(area->getCurrentImage());
        isViewerMulti::currentViewInfo info;
        if (area->getFocusedCell() && area->getCurrentViewInfo(info)) locator->keyViewId = int(info.cellId);
    }
    return locator;
}

void obliqueLocator::removeFrom(cocos2d::Node* scene)
{
    if (!scene) return;
    if (cocos2d::Node* locator = scene->getChildByName(kName)) locator->removeFromParent();
}
