// myaccount: the account page. A menu column (log in, new account, user,
// favourites, the local DICOM server settings) and the login form to its
// right; it follows the login state, showing the user's e-mail in place of
// the log-in and new-account buttons while someone is logged in.
#pragma once

#include <string>

#include "CCNode.h"
#include "nsui/UILocalConfig.h"

namespace NSUI {
class NSNotificationData;
}

class myaccount : public cocos2d::Node, public NSUI::UILocalConfig {
public:
    static constexpr float kMenuWidth = 250;
    // The configuration's top-bar height, above the page.
    static constexpr float kTopBar = 80;

    static myaccount* create();
    // The page in a new dim window added to parent (the running scene when
    // null); returns the page.
    static myaccount* createWindow(cocos2d::Node* parent);
    ~myaccount() override;

    bool init() override;
    void cleanup() override;
    void buildUI();
    void refreshLoginState();
    void onButton(cocos2d::Ref* sender);
    // As a click on "btnNew".
    void openRegister();

private:
    myaccount() = default;
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // The phone layout's buttons: the login form, the favourites and the
    // server settings each as a pushed scene; false for the others.
    bool onPhoneButton(const std::string& name);
    // The window form: the layout hangs from the window's top, centred.
    void hangLayout();

    float menuWidth = kMenuWidth;
};
