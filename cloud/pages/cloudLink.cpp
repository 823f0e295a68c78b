#include "cloud/pages/cloudLink.h"

#include "cloud/pages/dimWindow.h"

#include "CCDevice.h"
#include "cloud/pages/cloudLinkText.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "ui/CocosGUI.h"

namespace {
constexpr float kInvalidLinkSeconds = 3;
}  // namespace

cloudLink* cloudLink::create()
{
    auto* popup = new (std::nothrow) cloudLink();
    if (popup && popup->init()) {
        popup->autorelease();
        return popup;
    }
    delete popup;
    return nullptr;
}

cloudLink* cloudLink::createWindow(cocos2d::Ref* addressee)
{
    const unsigned int addresseeId = addressee ? addressee->getRefID() : 0;
    return cloudPages::openInDimWindow<cloudLink>(
        &cloudLink::create, cocos2d::Vec2(0.5f, 0.5f),
        [](const cocos2d::Size& size) { return cocos2d::Vec2(size.width / 2, size.height / 2); },
        [addresseeId](cloudLink* popup) { popup->addresseeId = addresseeId; });
}

bool cloudLink::init()
{
    if (!cocos2d::Node::init()) return false;
    addresseeId = 0;
    mode = Share;
    tailLength = 25;
    cocos2d::Node* layout = cocos2d::CSLoader::createNode("cloudLink.csb", false, false);
    if (!layout) {
        cocos2d::log("orvexa: share link: layout cloudLink.csb missing");
        return true;
    }
    AppConfig::getInstance()->applyTexts(layout, "cloudLink");
    setContentSize(layout->getContentSize());
    layout->setAnchorPoint(cocos2d::Vec2::ZERO);
    layout->setPosition(cocos2d::Vec2::ZERO);
    addChild(layout);
    for (const char* name : {"btnCmd", "btnClipboard"}) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name));
        if (!button) continue;
        button->setPressedActionEnabled(true);
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }
    auto* model = dynamic_cast<cocos2d::ui::TextField*>(layout->getChildByNameDeep("url"));
    if (!model) return true;
    NSUI::NSTextField* field = NSUI::NSTextField::createWithPlaceHolder("", model->getContentSize());
    if (!field) return true;
    field->setBackgroundFrames("uitoolres/editfocus.png", "uitoolres/editfocus.png");
    field->setPosition(model->getPosition() + cocos2d::Vec2(0, 5));
    field->setAnchorPoint(model->getAnchorPoint());
    field->setContentSize(model->getContentSize());
    field->setLocalZOrder(model->getLocalZOrder() + 100);
    const AppConfig* config = AppConfig::getInstance();
    field->setTextColor(config->inputTextColor);
    field->setPlaceHolderColor(config->inputPlaceholderColor);
    field->setFontSize(static_cast<int>(model->getFontSize()));
    field->setPlaceHolderFontSize(static_cast<int>(model->getFontSize()));
    field->createBackground();
    field->setName("url");
    if (cocos2d::Node* parent = model->getParent()) {
        parent->addChild(field);
        model->removeFromParent();
    }
    urlField = field;
    return true;
}

std::string cloudLink::displayText(const std::string& text) const
{
    return cloudLinkText::shortened(text, kHeadLength, tailLength);
}

void cloudLink::showText(const std::string& text)
{
    if (!urlField) return;
    urlField->setString("");
    urlField->insertString(displayText(text));
}

void cloudLink::setLink(int32_t newMode, const std::string& text)
{
    mode = newMode;
    linkText = text;
    showText(linkText);
    if (mode != Download) cocos2d::Device::setClipBoardText(linkText);
    AppConfig* config = AppConfig::getInstance();
    const bool share = mode != Download;
    if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btnClipboard")))
        button->setTitleText(share ? config->getText("cloud_link_clip1") : config->getText("cloud_link_clip2"));
    if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btnCmd")))
        button->setTitleText(share ? config->getText("cloud_link_close") : config->getText("cloud_link_download"));
}

void cloudLink::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    if (name == "btnClipboard") {
        if (mode == Download) {
            if (urlField) {
                linkText = cocos2d::Device::getClipBoardText();
                showText(linkText);
            }
        } else {
            cocos2d::Device::setClipBoardText(linkText);
        }
    } else if (name == "btnCmd") {
        if (mode == Download) {
            const std::string prefix = AppConfig::getServerUrl() + cloudLinkText::kLinkPath;
            if (linkText.compare(0, prefix.size(), prefix) != 0) {
                NSUI::showMessageBox(AppConfig::getInstance()->getText("cloud_invalidurl"), kInvalidLinkSeconds);
            } else if (urlField) {
                auto* data = new NSUI::NSNotificationData();
                data->text = linkText;
                NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_CLOUD_LINK_ACTION, data,
                                                                            static_cast<int>(addresseeId), true);
                data->release();
            }
        }
        close();
    }
}

void cloudLink::close()
{
    // Kept alive to the end of the frame: the click that closes the popup is
    // still being handled by one of its buttons.
    retain();
    autorelease();
    cocos2d::Node* parent = getParent();
    if (dynamic_cast<NSUI::NSResponseWindow*>(parent))
        parent->removeFromParent();
    else
        removeFromParent();
}
