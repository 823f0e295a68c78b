#include "cloud/pages/myaccount.h"

#include "browse/browseSites.h"
#include "browse/favoriteListPhone.h"
#include "cloud/pages/login.h"
#include "cloud/pages/loginScene.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/loginState.h"
#include "store/pages/dcmConfig.h"
#include "store/pages/pageScenes.h"
#include "ui/CocosGUI.h"

myaccount* myaccount::create()
{
    auto* page = new (std::nothrow) myaccount();
    if (page && page->init()) {
        page->autorelease();
        return page;
    }
    delete page;
    return nullptr;
}

myaccount* myaccount::createWindow(cocos2d::Node* parent)
{
    if (!parent) parent = cocos2d::Director::getInstance()->getRunningScene();
    if (!parent) return nullptr;
    NSUI::NSResponseWindow* window = NSUI::NSResponseWindow::create();
    myaccount* page = create();
    if (!window || !page) return nullptr;
    page->enableAndroidReturnKey(true);
    page->buildUI();
    window->addChild(page);
    page->hangLayout();
    // A resized window: the application has made the dim window cover it
    // again; the layout keeps hanging under the top bar.
    auto* resized = cocos2d::EventListenerCustom::create(cocos2d::GLView::EVENT_WINDOW_RESIZED,
                                                         [page](cocos2d::EventCustom*) { page->hangLayout(); });
    page->getEventDispatcher()->addEventListenerWithSceneGraphPriority(resized, page);
    window->setAnchorPoint(cocos2d::Vec2::ZERO);
    window->setPosition(cocos2d::Vec2::ZERO);
    window->updateChildrenToHighZOrder();
    parent->addChild(window);
    return page;
}

void myaccount::hangLayout()
{
    if (cocos2d::Node* layout = getChildByName("my.csb")) {
        const cocos2d::Size size = cocos2d::Director::getInstance()->getWinSize();
        layout->setAnchorPoint(cocos2d::Vec2(0.5f, 1.0f));
        layout->setPosition(cocos2d::Vec2(size.width / 2, size.height - kTopBar));
    }
}

myaccount::~myaccount()
{
    if (auto* center = NSUI::NSNotificationCenter::existingInstance()) center->removeObserver(this);
}

bool myaccount::init()
{
    if (!cocos2d::Node::init()) return false;
    menuWidth = kMenuWidth;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        },
        NOTIFY_LOGIN_STATE);
    return true;
}

void myaccount::cleanup()
{
    cocos2d::Node::cleanup();
    if (auto* center = NSUI::NSNotificationCenter::existingInstance()) center->removeObserver(this);
}

void myaccount::buildUI()
{
    cocos2d::Node* layout = cocos2d::CSLoader::createNode("my.csb", false, false);
    if (!layout) {
        cocos2d::log("orvexa: account: layout my.csb missing");
        return;
    }
    addChild(layout);
    layout->setName("my.csb");
    // The phone layout's page is sized by its host and the layout follows
    // it; the desktop page takes the layout's size.
    const bool phone = NSUI::isPhoneLayout();
    if (phone) {
        if (getContentSize().equals(cocos2d::Size::ZERO))
            setContentSize(cocos2d::Director::getInstance()->getWinSize());
        layout->setContentSize(getContentSize());
        cocos2d::ui::Helper::doLayout(layout);
    } else {
        setContentSize(layout->getContentSize());
    }
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(layout, "my");
    int index = 0;
    for (const char* name : {"goBack", "btnLogin", "btnNew", "btnUser", "btnFavorite", "btnNet"}) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name));
        if (button) {
            if (index < 4) button->setPressedActionEnabled(true);
            button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
        }
        ++index;
    }
    // The phone layout shows the login form in a scene of its own.
    if (login* form = phone ? nullptr : login::create()) {
        const cocos2d::Size size = getContentSize();
        if (currentLoginId().empty())
            form->showLoginPanel();
        else
            form->showLogoutPanel();
        form->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
        form->setPosition(cocos2d::Vec2(menuWidth + (size.width - menuWidth) / 2, size.height / 2));
        layout->addChild(form, getLocalZOrder() + 2);
        form->updateChildrenToHighZOrder();
    }
    refreshLoginState();
}

void myaccount::refreshLoginState()
{
    cocos2d::Node* layout = getChildByName("my.csb");
    if (!layout) return;
    const bool loggedIn = !currentLoginId().empty();
    for (const char* name : {"btnLogin", "btnNew", "spLine"})
        if (cocos2d::Node* node = layout->getChildByNameDeep(name)) node->setVisible(!loggedIn);
    if (auto* text = dynamic_cast<cocos2d::ui::Text*>(layout->getChildByNameDeep("txtUser"))) {
        text->setVisible(loggedIn);
        if (loggedIn) text->setString(getLocalConfig("app_login_email", ""));
    }
}

void myaccount::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    if (NSUI::isPhoneLayout() && onPhoneButton(name)) return;
    auto* form = dynamic_cast<login*>(getChildByNameDeep("login.view"));
    if (name == "goBack") {
        if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(getParent()))
            window->removeFromParent();
        else
            removeFromParent();
    } else if (name == "btnLogin") {
        if (form) form->showLoginPanel();
    } else if (name == "btnNew") {
        if (form) form->showRegisterPanel();
    } else if (name == "btnUser") {
        if (form) {
            if (currentLoginId().empty())
                form->showLoginPanel();
            else
                form->showLogoutPanel();
        }
    } else if (name == "btnFavorite") {
        if (cocos2d::Scene* scene =
                browseSites::pages().favoritesScene ? browseSites::pages().favoritesScene() : nullptr)
            cocos2d::Director::getInstance()->pushScene(scene);
    } else if (name == "btnNet") {
        if (cocos2d::Node* window = dcmConfig::createWindow()) addChild(window, getLocalZOrder() + 10);
    }
}

bool myaccount::onPhoneButton(const std::string& name)
{
    auto* director = cocos2d::Director::getInstance();
    if (name == "btnLogin" || name == "btnNew" || name == "btnUser") {
        loginScene* scene = loginScene::create();
        login* form = scene ? scene->getLoginNode() : nullptr;
        if (!form) return true;
        if (name == "btnNew")
            form->showRegisterPanel();
        else if (name == "btnUser" && !currentLoginId().empty())
            form->showLogoutPanel();
        else
            form->showLoginPanel();
        director->pushScene(scene);
        return true;
    }
    if (name == "btnFavorite") {
        if (cocos2d::Scene* scene = favoriteListPhone::createScene()) director->pushScene(scene);
        return true;
    }
    if (name == "btnNet") {
        if (cocos2d::Scene* scene = dcmConfigScene::create()) director->pushScene(scene);
        return true;
    }
    return false;
}

void myaccount::openRegister()
{
    if (NSUI::isPhoneLayout()) {
        onPhoneButton("btnNew");
        return;
    }
    auto* form = dynamic_cast<login*>(getChildByNameDeep("login.view"));
    if (form) form->showRegisterPanel();
}

void myaccount::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData*)
{
    if (id == NOTIFY_LOGIN_STATE) refreshLoginState();
}
