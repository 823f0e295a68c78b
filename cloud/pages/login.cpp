#include "cloud/pages/login.h"

#include <chrono>

#include "CCUserDefault.h"
#include "base64.h"
#include "cloud/httpCenter.h"
#include "cloud/ossService.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/NSUtils.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/NSWebView.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/loginState.h"
#include "ui/CocosGUI.h"

namespace {

struct PanelInfo {
    const char* layout;
    const char* prefix;
    std::vector<const char*> buttons;
    // Text fields; masked ones are marked.
    std::vector<std::pair<const char*, bool>> fields;
};

const PanelInfo& panelInfo(int32_t mode)
{
    static const PanelInfo panels[] = {
        {"login.login.csb", "login.login", {"new", "login", "btnForget"}, {{"email", false}, {"password", true}}},
        {"login.logout.csb", "login.logout", {"change", "login"}, {}},
        {"login.change.csb", "login.change", {"login"}, {{"old", true}, {"password1", true}, {"password2", true}}},
        {"login.new.csb",
         "login.new",
         {"getCode", "login", "privacy"},
         {{"email", false}, {"password", true}, {"confirm", false}}},
        {"login.forget.csb", "login.forget", {"forget"}, {{"email", false}}},
    };
    return panels[mode >= 0 && mode <= 4 ? mode : 0];
}

std::string trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    return text.substr(first, last - first);
}

std::string base64Of(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

std::string decoded(const std::string& text)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

// Removes a setting altogether (keys are stored Base64-encoded).
void removeSetting(const char* key)
{
    auto* settings = cocos2d::UserDefault::getInstance();
    settings->deleteValueForKey(base64Of(key).c_str());
    settings->flush();
}

bool isAnswerTag(const std::string& tag)
{
    return tag == "login" || tag == "register" || tag == "change" || tag == "getCode" || tag == "send";
}

}  // namespace

login* login::create()
{
    auto* node = new (std::nothrow) login();
    if (node && node->init()) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

bool login::init()
{
    if (!cocos2d::Node::init()) return false;
    expectedCode = engineTimeText();
    targetKey = reinterpret_cast<uint64_t>(this);
    setName("login.view");
    return true;
}

void login::cleanup()
{
    cocos2d::Node::cleanup();
    if (auto* center = NSUI::NSNotificationCenter::existingInstance()) center->removeObserver(this);
    NSUI::NSHttpClient::getInstance()->cancelRequestsForTarget(targetKey);
}

// --- panels ----------------------------------------------------------------------

void login::showLoginPanel() { showPanel(PanelLogin); }
void login::showLogoutPanel() { showPanel(PanelLoggedIn); }
void login::showChangePanel() { showPanel(PanelChange); }
void login::showRegisterPanel() { showPanel(PanelRegister); }
void login::showForgetPanel() { showPanel(PanelForget); }

void login::showPanel(PanelMode mode)
{
    panelMode = mode;
    removeAllChildren();
    const PanelInfo& info = panelInfo(mode);
    cocos2d::Node* layout = cocos2d::CSLoader::createNode(info.layout, false, false);
    if (!layout) {
        cocos2d::log("orvexa: account: layout %s missing", info.layout);
        return;
    }
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(layout, info.prefix);
    layout->setName(info.layout);
    layout->setLocalZOrder(getLocalZOrder() + 1);
    addChild(layout);
    layout->updateChildrenToHighZOrder();
    layout->setAnchorPoint(cocos2d::Vec2::ZERO);
    layout->setPosition(cocos2d::Vec2::ZERO);
    setContentSize(layout->getContentSize());
    for (const char* name : info.buttons) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name));
        if (!button) continue;
        button->setPressedActionEnabled(true);
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }
    for (const auto& [name, masked] : info.fields) {
        auto* model = dynamic_cast<cocos2d::ui::TextField*>(layout->getChildByNameDeep(name));
        if (!model) continue;
        const std::string placeholder = model->getPlaceHolder();
        NSUI::NSTextField* field = replaceTextField(model);
        if (!field) continue;
        field->setPlaceHolderColor(cocos2d::Color3B(170, 170, 170));
        field->setPlaceHolder(placeholder);
        field->passwordEnabled = masked;
    }
    if (mode == PanelLogin) {
        const std::string mail = getLocalConfig("app_login_string", "");
        const std::string password = NSUI::UISecretConfig::getSecretConfig("app_login_password", "");
        if (auto* field = dynamic_cast<NSUI::NSTextField*>(layout->getChildByNameDeep("email")))
            if (!mail.empty()) field->setString(mail);
        if (auto* field = dynamic_cast<NSUI::NSTextField*>(layout->getChildByNameDeep("password")))
            if (!password.empty()) field->setString(password);
    }
    // The phone layout's login scene keeps the panel centred in its parent.
    if (NSUI::isPhoneLayout()) {
        setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
        if (cocos2d::Node* parent = getParent()) {
            const cocos2d::Size area = parent->getContentSize();
            setPosition(cocos2d::Vec2(area.width / 2, area.height / 2));
        }
        updateChildrenToHighZOrder();
    }
}

std::string login::fieldText(const char* name, bool trim) const
{
    auto* field = dynamic_cast<NSUI::NSTextField*>(const_cast<login*>(this)->getChildByNameDeep(name));
    if (!field) return std::string();
    return trim ? trimmed(field->getString()) : field->getString();
}

void login::message(const char* key) { NSUI::showMessageBox(NSUI::getLanguageText(key), kMessageSeconds); }

// --- clicks ----------------------------------------------------------------------

void login::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    pressedAt = convertToNodeSpace(node->getParent() ? node->getParent()->convertToWorldSpace(node->getPosition())
                                                     : node->getPosition());
    if (name == "btnForget") {
        showForgetPanel();
    } else if (name == "getCode") {
        requestCode();
    } else if (name == "new") {
        showRegisterPanel();
    } else if (name == "change") {
        if (panelMode == PanelLoggedIn) showChangePanel();
    } else if (name == "login") {
        switch (panelMode) {
        case PanelLogin: requestLogin(); break;
        case PanelChange: requestChange(); break;
        case PanelRegister: requestRegister(); break;
        case PanelLoggedIn: logoutInPanel(); break;
        default: break;
        }
    } else if (name == "privacy") {
        openPrivacyPage();
    } else if (name == "forget") {
        requestForget();
    }
}

// --- requests --------------------------------------------------------------------

bool login::send(const std::string& path, const std::string& json, const std::string& tag, bool carriesPassword)
{
    const std::string url = AppConfig::getServerUrl() + path;
    if (carriesPassword && !mayCarryPassword(url)) {
        cocos2d::log("orvexa: account: the server is not https; no password is sent");
        message("net_check_status");
        return false;
    }
    httpPost(url, base64Of(json), tag, "", "");
    showWaitNode(pressedAt);
    return true;
}

void login::requestLogin()
{
    const std::string mail = fieldText("email", true);
    const std::string password = fieldText("password", true);
    if (!NSUI::isValidEmail(mail)) return message("login_check_mail");
    // Any password the account's web site took can be sent: the request's
    // JSON writer escapes every character a JSON string cannot hold.
    if (password.empty()) return message("login_input");
    if (!mayCarryPassword(AppConfig::getServerUrl() + "/lg/lg.php")) {
        cocos2d::log("orvexa: account: the server is not https; no password is sent");
        return message("net_check_status");
    }
    const std::string now = engineTimeText();
    setLocalConfig("app_login_string", mail);
    NSUI::UISecretConfig::setSecretConfig("app_login_password", password);
    setLocalConfig("app_login_time", now);
    setLocalConfig("app_login_timestamp", std::to_string(wallMicroseconds()));
    std::string body = "{}";
    setJsonValue(body, "ismail", "1");
    setJsonValue(body, "mail", mail);
    setJsonValue(body, "password", password);
    setJsonValue(body, "loginTime", now);
    setJsonInt(body, "isMobile", 0);
    send("/lg/lg.php", body, "login", true);
}

void login::requestRegister()
{
    const std::string mail = fieldText("email", true);
    const std::string code = fieldText("confirm", true);
    const std::string password = fieldText("password", true);
    if (mail.empty()) return message("login_input_mail");
    if (!NSUI::isValidEmail(mail)) return message("login_check_mail");
    if (code != expectedCode) return message("login_vcode_wrong");
    if (password.empty()) return message("login_input");
    if (!NSUI::isValidUserName(password)) return message("login_char_ok");
    if (!mayCarryPassword(AppConfig::getServerUrl() + "/lg/rg.php")) {
        cocos2d::log("orvexa: account: the server is not https; no password is sent");
        return message("net_check_status");
    }
    setLocalConfig("app_reg_string", mail);
    NSUI::UISecretConfig::setSecretConfig("app_reg_password", password);
    std::string body = "{}";
    setJsonValue(body, "mail", mail);
    setJsonValue(body, "password", password);
    // The server checks the code it sent as well.
    setJsonValue(body, "code", code);
    send("/lg/rg.php", body, "register", true);
}

void login::requestCode()
{
    const std::string mail = fieldText("email", true);
    if (!NSUI::isValidEmail(mail)) return message("login_check_mail");
    std::string body = "{}";
    setJsonValue(body, "mail", mail);
    send("/lg/sdvr.php", body, "getCode", false);
}

void login::requestChange()
{
    const std::string old = fieldText("old", false);
    const std::string password = fieldText("password1", false);
    const std::string repeated = fieldText("password2", false);
    if (old.empty()) return message("login_confirm_old");
    if (password != repeated || password.empty()) return message("login_confirm_password");
    if (!NSUI::isValidUserName(old)) return message("login_char_ok");
    if (!NSUI::isValidUserName(password)) return message("login_char_ok");
    std::string body = "{}";
    setJsonValue(body, "old", old);
    setJsonValue(body, "new", password);
    setJsonValue(body, "mail", getLocalConfig("app_login_email", ""));
    if (send("/lg/cg.php", body, "change", true)) pendingPassword = password;
}

void login::requestForget()
{
    const std::string mail = fieldText("email", true);
    if (mail.empty() || mail.find('@') == std::string::npos) return message("login_input_mail");
    if (!NSUI::isValidEmail(mail)) return message("login_check_mail");
    std::string body = "{}";
    setJsonValue(body, "mail", mail);
    send("/lg/sd.php", body, "send", false);
}

// --- answers ---------------------------------------------------------------------

void login::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response || !isAnswerTag(response->tag)) return;
    hideWaitNode();
    const std::string& tag = response->tag;
    if (tag == "register") {
        // The registration password is kept only until its answer.
        const std::string password = NSUI::UISecretConfig::getSecretConfig("app_reg_password", "");
        removeSetting("app_reg_password");
        const bool good = response->succeeded && response->responseCode == 200;
        const std::string status = good ? getJsonString(decoded(response->body), "Status", "") : std::string();
        if (good && status == "0") {
            setLocalConfig("app_login_string", getLocalConfig("app_reg_string", ""));
            NSUI::UISecretConfig::setSecretConfig("app_login_password", password);
            showLoginPanel();
            return message("login_reg_ok");
        }
        return message(good && status == "1" ? "login_email_fail" : "net_check_status");
    }
    if (!response->succeeded || response->responseCode != 200) {
        // No good answer: nothing changes (a login is never accepted
        // without the server).
        if (tag == "change") pendingPassword.clear();
        return message("net_check_status");
    }
    const std::string answer = decoded(response->body);
    const std::string status = getJsonString(answer, "Status", "");
    if (tag == "login") {
        const std::string userId = getJsonString(answer, "userid", "");
        // The id names the user's folders and objects.
        if (status == "0" && !userId.empty() && isValidUserId(userId))
            return acceptLogin(userId, getJsonString(answer, "email", ""));
        return message("login_login_fail");
    }
    if (tag == "change") {
        const std::string password = pendingPassword;
        pendingPassword.clear();
        if (status != "0") return message("login_change_fail");
        // The stored password follows the change, so that the next login
        // does not send the old one.
        NSUI::UISecretConfig::setSecretConfig("app_login_password", password);
        showLogoutPanel();
        return message("login_change_ok");
    }
    if (tag == "getCode") {
        const std::string code = getJsonString(answer, "code", "");
        if (status == "0" && !code.empty()) {
            expectedCode = code;
            return message("login_setmail_getcode");
        }
        return message("login_check_mail");
    }
    if (tag == "send") return message(status == "0" ? "login_sendMail" : "login_check_mail");
}

void login::acceptLogin(const std::string& userId, const std::string& email)
{
    auto* center = NSUI::NSNotificationCenter::getInstance();
    center->postInt(this, NOTIFY_LOGIN_STATE, 1, nullptr, false);
    setLocalConfigInt("app_logined", 1);
    setLocalConfig("app_login_id", userId);
    setLocalConfig("app_login_email", email);
    center->postNotification(this, NOTIFY_ACCOUNT_INFO_CHANGED, nullptr, 0, false);
    // The sync service exists once the start-up has made it.
    if (ossService* service = ossService::peekInstance()) service->startSync(userId);
    showLogoutPanel();
}

void login::logoutInPanel()
{
    auto* center = NSUI::NSNotificationCenter::getInstance();
    center->postInt(this, NOTIFY_LOGIN_STATE, -1, nullptr, false);
    setLocalConfigInt("app_logined", 0);
    showLoginPanel();
    center->postNotification(this, NOTIFY_ACCOUNT_INFO_CHANGED, nullptr, 0, false);
}

void login::openPrivacyPage()
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    if (!scene) return;
    cocos2d::Node* page = cocos2d::CSLoader::createNode("bkScene.csb", false, false);
    if (page && AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(page, "");
    NSUI::NSWebView* view = NSUI::NSWebView::pushPageScene("Privacy Policy", 100, scene, page);
    if (!view) return;
    view->setPageAddress(AppConfig::getServerUrl() + "/en/privacypolicy.html");
    view->setVisible(true);
}
