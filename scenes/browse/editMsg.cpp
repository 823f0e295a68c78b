#include "browse/editMsg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "CCClock.h"
#include "browse/browseKit.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/NSUtils.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSProgress.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

const char* const kLevelKey = "editMsg.level";
const char* const kVoiceFolder = "vo/favorite/voice/";

int64_t clockSeconds()
{
    struct timeval now {};
    cocos2d::gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec);
}

cocos2d::ui::Button* buttonNamed(cocos2d::Node* root, const char* name)
{
    return root ? dynamic_cast<cocos2d::ui::Button*>(root->getChildByNameDeep(name)) : nullptr;
}

void setShown(cocos2d::Node* node, bool shown)
{
    if (node) node->setVisible(shown);
}

}  // namespace

editMsg* editMsg::create()
{
    auto* composer = new (std::nothrow) editMsg();
    if (composer && composer->init()) {
        composer->autorelease();
        return composer;
    }
    delete composer;
    return nullptr;
}

editMsg::~editMsg()
{
    endRecording(true);
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    voicePath.clear();
}

bool editMsg::init()
{
    if (!NSLayout::init()) return false;
    editBox = nullptr;
    return true;
}

void editMsg::buildUI()
{
    cocos2d::Node* node = cocos2d::CSLoader::createNode("editbox.csb", false, true);
    if (!node) {
        cocos2d::log("orvexa: favourites: layout editbox.csb not found");
        return;
    }
    layoutSize = getContentSize();
    node->setContentSize(layoutSize);
    cocos2d::ui::Helper::doLayout(node);
    if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(node, "");
    addChild(node);
    layoutNode = node;

    auto click = [this](cocos2d::Ref* sender) { onButton(sender); };
    if (auto* voice = buttonNamed(this, "btnVoice")) {
        voice->setPressedActionEnabled(true);
        voice->setVisible(true);
        voice->addClickEventListener(click);
    }
    if (auto* text = buttonNamed(this, "btnTxt")) {
        text->setPressedActionEnabled(true);
        text->setVisible(false);
        text->addClickEventListener(click);
    }
    if (auto* speak = buttonNamed(this, "btnTouchSpeak")) {
        speak->setPressedActionEnabled(true);
        speak->setVisible(false);
        speak->addTouchEventListener(
            [this](cocos2d::Ref* sender, cocos2d::ui::Widget::TouchEventType type) { recordVoice(sender, type); });
        speak->setTitleText(browseKit::textOf("chat_recordvoice_prompt"));
    }
    cocos2d::ui::Button* go = buttonNamed(this, "btnGo");
    if (go) {
        go->setPressedActionEnabled(true);
        go->addClickEventListener(click);
    }
    const float W = layoutSize.width, H = layoutSize.height;
    // Where the typed text goes: beside the mode button.
    cocos2d::Rect textArea(55, 10, 190, H - 20);
    if (NSUI::isPhoneLayout()) {
        // The buttons take the composer's height. "btnGo" is made square
        // first, like the mode buttons, so that the hold-to-talk button of
        // W - 200 fits between them; the text takes that place in text mode.
        if (go && go->getContentSize().height > 0) {
            const float side = go->getContentSize().height;
            go->ignoreContentAdaptWithSize(false);
            go->setContentSize(Size(side, side));
            // Its title keeps a margin inside the narrower button.
            const float title = go->getTitleRenderer() ? go->getTitleRenderer()->getContentSize().width : 0;
            if (title > 0.8f * side) go->setTitleFontSize(go->getTitleFontSize() * 0.8f * side / title);
        }
        for (const char* name : {"btnVoice", "btnTxt", "btnGo"}) {
            cocos2d::ui::Button* button = buttonNamed(this, name);
            if (button && button->getContentSize().height > 0) button->setScale(H / button->getContentSize().height);
        }
        cocos2d::ui::Button* voice = buttonNamed(this, "btnVoice");
        const float left = voice ? voice->getBoundingBox().getMaxX() : 0;
        const float right = go ? go->getBoundingBox().getMinX() : W;
        const float width = std::max(0.0f, std::min(W - 200, right - left - 16));
        const float x = left + (right - left - width) / 2;
        if (auto* speak = buttonNamed(this, "btnTouchSpeak")) {
            speak->ignoreContentAdaptWithSize(false);
            speak->setContentSize(Size(width, H - 30));
            speak->setTitleFontSize(0.4f * H);
            speak->setPosition(
                Vec2(x + speak->getAnchorPoint().x * width, H / 2 + (speak->getAnchorPoint().y - 0.5f) * (H - 30)));
        }
        textArea = cocos2d::Rect(x, 10, width, H - 20);
        if (auto* background = dynamic_cast<cocos2d::ui::Widget*>(getChildByNameDeep("imgTxtBK"))) {
            background->ignoreContentAdaptWithSize(false);
            background->setAnchorPoint(Vec2::ZERO);
            background->setPosition(textArea.origin);
            background->setContentSize(textArea.size);
        }
    }
    // The edit box sits beside "btnGo", which the layout must have.
    if (!go || !go->getParent()) return;
    editBox = NSUI::NSEditBox::create(textArea.size, "imgs/transparent.png");
    if (!editBox) return;
    if (AppConfig* config = AppConfig::getInstance()) editBox->setFontColor(config->getThemeColor());
    editBox->setFontSize(15);
    editBox->setAnchorPoint(Vec2::ZERO);
    editBox->setPosition(textArea.origin);
    editBox->setName("editBox");
    editBox->setDelegate(this);
    go->getParent()->addChild(editBox, go->getLocalZOrder() + 1000);
}

void editMsg::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    if (name == "btnGo") {
        sendText();
    } else if (name == "btnVoice") {
        setShown(getChildByNameDeep("btnTouchSpeak"), true);
        setShown(editBox, false);
        setShown(getChildByNameDeep("btnVoice"), false);
        setShown(getChildByNameDeep("btnTxt"), true);
        setShown(getChildByNameDeep("imgTxtBK"), false);
    } else if (name == "btnTxt") {
        setShown(getChildByNameDeep("btnTouchSpeak"), false);
        setShown(editBox, true);
        setShown(getChildByNameDeep("btnTxt"), false);
        setShown(getChildByNameDeep("btnVoice"), true);
        setShown(getChildByNameDeep("imgTxtBK"), true);
    }
}

void editMsg::sendText()
{
    if (!editBox) return;
    const std::string text = editBox->getText();
    editBox->setText("");
    if (text.empty()) return;
    if (auto* centre = NSUI::NSNotificationCenter::getInstance())
        centre->postString(this, NOTIFY_FAVORITE_ADD_TEXT, text, nullptr, true);
}

void editMsg::editBoxReturn(cocos2d::ui::EditBox*) { sendText(); }

std::string editMsg::levelFrame(float level)
{
    float scaled = level * 1.4f;
    scaled = scaled * 10.0f;
    int n = scaled >= 14.0f ? 14 : (scaled <= 0.0f ? 0 : int(scaled));
    char name[64];
    std::snprintf(name, sizeof name, "chat/record_animate_%02d.png", n);
    return name;
}

void editMsg::recordVoice(cocos2d::Ref*, cocos2d::ui::Widget::TouchEventType type)
{
    using Type = cocos2d::ui::Widget::TouchEventType;
    if (type == Type::MOVED) return;
    if (type == Type::BEGAN) {
        if (!voicePath.empty()) return;  // a recording runs already
        const std::string folder = cocos2d::FileUtils::getInstance()->getWritablePath() + kVoiceFolder;
        if (!cocos2d::FileUtils::getInstance()->isDirectoryExist(folder))
            cocos2d::FileUtils::getInstance()->createDirectory(folder);
        voicePath = folder + NSUI::timestampText() + ".aac";
        cocos2d::Application* app = cocos2d::Application::getInstance();
        if (!app || !app->startAudioRecord(voicePath)) {
            voicePath.clear();
            showMessage("Failed to startup recoder", 5);
            return;
        }
        schedule([this](float dt) { updateVoiceLevel(dt); }, 0.03f, kLevelKey);
        recordStart = clockSeconds();
        cocos2d::Scene* scene = getScene();
        if (!scene) return;
        auto* level = dynamic_cast<cocos2d::Sprite*>(scene->getChildByTag(kLevelTag));
        if (!level) {
            level = cocos2d::Sprite::create();
            const Size win = cocos2d::Director::getInstance()->getWinSize();
            level->setAnchorPoint(Vec2(0.5f, 0.5f));
            level->setPosition(Vec2(win.width / 2, win.height / 2));
            scene->addChild(level, 10000, kLevelTag);
        }
        level->setSpriteFrame("chat/record_animate_00.png");
        return;
    }
    endRecording(false);
}

void editMsg::endRecording(bool discard)
{
    if (voicePath.empty()) {
        if (isScheduled(kLevelKey)) unschedule(kLevelKey);
        return;
    }
    if (cocos2d::Application* app = cocos2d::Application::getInstance()) app->stopAudioRecord();
    if (isScheduled(kLevelKey)) unschedule(kLevelKey);
    if (cocos2d::Scene* scene = getScene()) scene->removeChildByTag(kLevelTag);
    const std::string path = voicePath;
    voicePath.clear();
    if (discard) {
        std::remove(path.c_str());
        return;
    }
    struct stat info {};
    const long long size = ::stat(path.c_str(), &info) == 0 ? (long long)info.st_size : 0;
    const int64_t seconds = clockSeconds() - recordStart;
    if (size < 1 || seconds < 1) {
        std::remove(path.c_str());
        showMessage("Failed to access the microphone", 1.5f);
        return;
    }
    const std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    const std::string relative = path.compare(0, writable.size(), writable) == 0 ? path.substr(writable.size()) : path;
    if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
        auto* data = NSUI::NSNotificationData::create();
        data->text = relative;
        data->intValue = int(seconds);
        centre->postNotification(this, NOTIFY_FAVORITE_ADD_VOICE, data, 0, true);
    }
}

void editMsg::updateVoiceLevel(float)
{
    cocos2d::Scene* scene = getScene();
    auto* level = scene ? dynamic_cast<cocos2d::Sprite*>(scene->getChildByTag(kLevelTag)) : nullptr;
    if (!level) return;
    cocos2d::Application* app = cocos2d::Application::getInstance();
    level->setSpriteFrame(levelFrame(app ? app->getAudioVolume() : 0.0f));
}

void editMsg::cleanup()
{
    // A composer that goes during a recording keeps nothing of it.
    endRecording(true);
    NSLayout::cleanup();
}
