#include "store/service/serviceHooks.h"

#include <mutex>

#include "cocos2d.h"
#include "nsui/UILocalConfig.h"

namespace serviceHooks {

namespace {

std::mutex hookMutex;
std::function<void(const std::string&, float)> messageHook;
std::function<std::string()> identityHook;

}  // namespace

void showMessage(const std::string& message, float seconds)
{
    std::function<void(const std::string&, float)> show;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        show = messageHook;
    }
    if (show)
        show(message, seconds);
    else
        cocos2d::log("message (%.0f s): %s", seconds, message.c_str());
}

void setMessageBox(std::function<void(const std::string&, float)> show)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    messageHook = std::move(show);
}

std::string appIdentifier()
{
    std::function<std::string()> identity;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        identity = identityHook;
    }
    return identity ? identity() : NSUI::UILocalConfig::getLocalConfig("app_identifier", "");
}

void setAppIdentifier(std::function<std::string()> identity)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    identityHook = std::move(identity);
}

}  // namespace serviceHooks
