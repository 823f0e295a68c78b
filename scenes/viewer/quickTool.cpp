#include "viewer/quickTool.h"

#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewer.h"
#include "nsui/UIJson.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/appNotificationIds.h"
#include "ui/UIButton.h"

using cocos2d::ui::Button;
using cocos2d::ui::Widget;

const char* const quickTool::kReformatMessage = "Reformating as a new DICOM series";

namespace {

constexpr int kButtonZOrder = 500;
constexpr float kButtonScale = 0.5f;
constexpr int kStep = 30;

const char* const kLinked = "res/link.png";
const char* const kUnlinked = "res/unlink.png";
const char* const kMaximise = "res/fullscreen.png";
const char* const kRestore = "res/fullscreen_exit.png";

struct buttonSpec {
    const char* name;
    const char* image;
};

// The buttons of each mode, in creation order.
const buttonSpec kFlatButtons[] = {{"max", kMaximise},
                                   {"favorite", "res/favoriteBlue.png"},
                                   {"capture", "res/cameraBlue.png"},
                                   {"info", "res/dcmInfoBlue.png"},
                                   {"link", kLinked},
                                   {"reformat", "res/reformat.png"}};
const buttonSpec kVolumeButtons[] = {
    {"max", kMaximise}, {"capture", "res/cameraBlue.png"}, {"info", "res/dcmInfoBlue.png"}, {"link", kLinked}};

void setAllImages(Button* button, const std::string& frame)
{
    button->loadTextures(frame, frame, frame, Widget::TextureResType::PLIST);
}

}  // namespace

quickTool* quickTool::create()
{
    auto* tool = new (std::nothrow) quickTool();
    if (tool && tool->init()) {
        tool->autorelease();
        return tool;
    }
    delete tool;
    return nullptr;
}

bool quickTool::init()
{
    if (!Node::init()) return false;
    mode = kModeNone;
    target = nullptr;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(sender, id, data);
        },
        NOTIFY_VIEW_MAXIMIZED_STATE);
    return true;
}

quickTool::~quickTool()
{
    if (NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::existingInstance())
        centre->removeObserver(this);
    buttons.clear();
}

void quickTool::clearButtons()
{
    for (Button* button : buttons) removeChild(button, true);
    buttons.clear();
}

void quickTool::build(int newMode)
{
    if (newMode == mode) return;
    clearButtons();
    mode = newMode;
    const buttonSpec* list = nullptr;
    size_t count = 0;
    if (mode == kModeFlat) {
        list = kFlatButtons;
        count = sizeof kFlatButtons / sizeof kFlatButtons[0];
    } else if (mode == kModeVolume) {
        list = kVolumeButtons;
        count = sizeof kVolumeButtons / sizeof kVolumeButtons[0];
    }
    for (size_t i = 0; i < count; ++i) {
        Button* button = Button::create(list[i].image, "", "", Widget::TextureResType::PLIST);
        if (!button) continue;
        button->setAnchorPoint(cocos2d::Vec2::ZERO);
        addChild(button);
        buttons.push_back(button);
        button->setName(list[i].name);
        button->setLocalZOrder(kButtonZOrder);
        button->setScale(kButtonScale);
        button->addClickEventListener([this](cocos2d::Ref* sender) { onClick(sender); });
    }
}

Button* quickTool::findButton(const std::string& name) const
{
    for (Button* button : buttons)
        if (button->getName() == name) return button;
    return nullptr;
}

void quickTool::showLinkState(Button* link, bool linked)
{
    link->setUserString(linked ? "1" : "0");
    setAllImages(link, linked ? kLinked : kUnlinked);
}

void quickTool::showFor(cocos2d::Node* cell, bool linked)
{
    target = cell;
    targetId = cell ? cell->getRefID() : 0;
    if (!cell) return;
    setContentSize(cell->getContentSize());
    setAnchorPoint(cocos2d::Vec2::ZERO);
    const cocos2d::Mat4 world = cell->getNodeToWorldTransform();
    setPosition(cocos2d::Vec2(world.m[12], world.m[13] + 5));

    const float w = getContentSize().width;
    const int base = mode == kModeFlat ? int(w - 150 - 5) : int(w - 120 - 5);
    auto place = [this](const char* name, int x) {
        if (Button* button = findButton(name)) button->setPosition(cocos2d::Vec2(float(x), 0));
    };
    place("max", base);
    place("capture", base + kStep);
    if (mode == kModeFlat) {
        place("favorite", base + 2 * kStep);
        place("info", base + 3 * kStep);
        place("link", base + 4 * kStep);
        // Left of "max", so that the other buttons keep their places.
        place("reformat", base - kStep);
        if (Button* reformat = findButton("reformat")) reformat->setVisible(canReformat(cell));
    } else {
        place("info", base + 2 * kStep);
        if (mode == kModeVolume) place("link", base + 3 * kStep);
    }
    if (mode == kModeFlat || mode == kModeVolume)
        if (Button* link = findButton("link")) showLinkState(link, linked);
    setVisible(true);
}

void quickTool::hideFor(unsigned int refId)
{
    // Compared by id: the view may be gone already when its clean-up
    // notice arrives.
    if (!target || targetId != refId) return;
    setVisible(false);
    target = nullptr;
    targetId = 0;
}

unsigned int quickTool::targetRefId() const { return target ? targetId : 0; }

bool quickTool::canReformat(cocos2d::Node* cell)
{
    auto* viewer = dynamic_cast<isImageSDK::isViewer*>(cell);
    return !viewer || viewer->getViewType() != isImageSDK::isViewer::kOblique;
}

void quickTool::onClick(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string& name = node->getName();
    NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::getInstance();
    NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
    data->setKey(key, nullptr);
    if (name == "max") {
        data->setKey(key, context);
        NSUI::UIJson::setJsonDouble(data->text, "x", double(viewArea.origin.x));
        NSUI::UIJson::setJsonDouble(data->text, "y", double(viewArea.origin.y));
        NSUI::UIJson::setJsonDouble(data->text, "w", double(viewArea.size.width));
        NSUI::UIJson::setJsonDouble(data->text, "h", double(viewArea.size.height));
        data->intValue3 = int32_t(targetRefId());
        centre->postNotification(nullptr, NOTIFY_VIEW_MAXIMIZE, data, 0, true);
    } else if (name == "capture") {
        centre->postNotification(nullptr, NOTIFY_QUICK_CAPTURE, data, 0, true);
    } else if (name == "favorite") {
        data->intValue3 = int32_t(targetRefId());
        centre->postNotification(nullptr, NOTIFY_FAVORITE_CAPTURE, data, 0, true);
    } else if (name == "info") {
        centre->postNotification(nullptr, NOTIFY_QUICK_INFO, data, 0, true);
    } else if (name == "link") {
        auto* link = dynamic_cast<Button*>(node);
        const bool linkNow = node->getUserString() != "1";
        if (link) showLinkState(link, linkNow);
        data->intValue3 = int32_t(targetRefId());
        data->intValue = linkNow ? 1 : 0;
        centre->postNotification(nullptr, NOTIFY_VIEW_LINK, data, 0, true);
    } else if (name == "reformat" && target) {
        // The cell turned oblique since the button was shown: nothing would
        // be written, and no message says it is.
        if (!canReformat(target)) {
            node->setVisible(false);
            return;
        }
        // Addressed to the view, which hands its cut slices to the writer.
        centre->postNotification(nullptr, NOTIFY_REFORMAT_REQUEST, data, int(targetRefId()), false);
        NSUI::showMessageBox(kReformatMessage, 5);
    }
}

void quickTool::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (id != NOTIFY_VIEW_MAXIMIZED_STATE || !data || data->getKey() != key) return;
    if (Button* max = findButton("max")) setAllImages(max, data->intValue >= 1 ? kRestore : kMaximise);
}
