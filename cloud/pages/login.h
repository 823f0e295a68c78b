// login: the account form. One node showing one of five panels (log in,
// logged in, change password, new account, forgotten password); it checks
// what was typed, sends the account requests, reads their answers, keeps the
// login state in the settings and announces each change with
// NOTIFY_LOGIN_STATE and NOTIFY_ACCOUNT_INFO_CHANGED.
//
// Passwords are kept through the protected settings and are sent only to an
// https server (or http on a loopback address, for tests).
#pragma once

#include <cstdint>
#include <string>

#include "CCNode.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/UIHttpPhisical.h"
#include "nsui/widgets/UIControlGenerater.h"

class login : public cocos2d::Node,
              public NSUI::UILocalConfig,
              public NSUI::UIJson,
              public NSUI::UIHttpPhisical,
              public NSUI::UIControlGenerater {
public:
    enum PanelMode : int32_t {
        PanelLogin = 0,
        PanelLoggedIn = 1,
        PanelChange = 2,
        PanelRegister = 3,
        PanelForget = 4,
    };
    // Seconds a message shows.
    static constexpr float kMessageSeconds = 2;

    static login* create();
    bool init() override;
    void cleanup() override;

    void showLoginPanel();
    void showLogoutPanel();
    void showChangePanel();
    void showRegisterPanel();
    void showForgetPanel();

    void onButton(cocos2d::Ref* sender);
    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    int32_t getPanelMode() const { return panelMode; }
    const std::string& getExpectedCode() const { return expectedCode; }

private:
    login() = default;
    void showPanel(PanelMode mode);
    std::string fieldText(const char* name, bool trim) const;
    void message(const char* key);
    // Sends the Base64 of the flat JSON body to the server path; false
    // (and "net_check_status") when the server may not receive a password.
    bool send(const std::string& path, const std::string& json, const std::string& tag, bool carriesPassword);
    void requestLogin();
    void requestRegister();
    void requestCode();
    void requestChange();
    void requestForget();
    void logoutInPanel();
    void openPrivacyPage();
    void acceptLogin(const std::string& userId, const std::string& email);

    int32_t panelMode = PanelLogin;
    std::string expectedCode;
    // The password of a change request in flight, stored once it is accepted.
    std::string pendingPassword;
    cocos2d::Vec2 pressedAt;
};
