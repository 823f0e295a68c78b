#include "shell/config/loginState.h"

#include "nsui/UILocalConfig.h"

void getLoginState(std::string& loggedIn, std::string& userId)
{
    loggedIn = NSUI::UILocalConfig::getLocalConfig("app_logined", "0");
    userId = NSUI::UILocalConfig::getLocalConfig("app_login_id", "0");
}

std::string currentLoginId()
{
    const std::string loggedIn = NSUI::UILocalConfig::getLocalConfig("app_logined", "0");
    const std::string id = NSUI::UILocalConfig::getLocalConfig("app_login_id", "");
    return loggedIn == "1" && isValidUserId(id) ? id : std::string();
}

bool isValidUserId(const std::string& id)
{
    if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
    for (char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '.' || c == '@' || c == '-';
        if (!allowed) return false;
    }
    return true;
}
