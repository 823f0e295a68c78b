// httpCenter: the account centre, a data object ticked once a second by the
// data manager. Every 60 ticks, while a user is logged in and the poll is
// enabled, it asks the account service whether the login still holds, or
// logs the user out locally after a long absence. It also downloads an app
// package, opens a web address with the system and shows the new-version
// page, each on its notification.
//
// Beside it, the free functions on the stored login time and the quiet
// logout that code outside the account page uses.
#pragma once

#include <cstdint>
#include <string>

#include "nsui/messaging/NSDataManager.h"

namespace NSUI {
class NSNotificationData;
}

// The stored login time stamp (microseconds since 1970, wall clock). A
// missing value, or one below 10^15 (before 2001, so not a microsecond
// stamp), is replaced by the current time, stored without flushing, and
// returned.
int64_t loginTimestamp();
// The current wall-clock time in microseconds (the engine's clock).
int64_t wallMicroseconds();
// The engine clock's local time as "YYYY-MM-DD hh:mm:ss".
std::string engineTimeText();
// Logs out without a page: NOTIFY_LOGIN_STATE with -1, then "0" stored
// under "app_logined" without flushing. Nothing else is cleared.
void logout();

// Finds the parts of a fetched new-version page (an HTML text from the
// server): the description, from the second "<h2" up to the first "<div"
// after it, and the link, from the second "<a" after that "<div" up to the
// first "</div>" after it. False, with both empty, when a mark is missing.
bool findNewVersionParts(const std::string& page, std::string& description, std::string& link);

class httpCenter : public NSUI::NSDatas {
public:
    static constexpr int kPollTicks = 60;
    // A login at least this old, with the latest touch at least
    // kAbsentSeconds ago, is ended without asking the server.
    static constexpr int64_t kOldLoginSeconds = 172801;
    static constexpr int64_t kAbsentSeconds = 25201;
    // The new-version page's node over the running scene.
    static constexpr int kNewVersionTag = 4881;

    static httpCenter* create();
    ~httpCenter() override;

    bool init() override;
    void cancelRequests() override;
    void update(float elapsed) override;
    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    void setPollEnabled(bool on) { enabled = on; }
    bool isPollEnabled() const { return enabled; }
    int32_t getTickCount() const { return tickCount; }

    // The folder app packages go to, under the writable path.
    static std::string packageFolder();

private:
    httpCenter() = default;
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    void poll();
    void downloadPackage(const std::string& url);
    void showNewVersionPage(const std::string& page);

    int32_t pollInterval = kPollTicks;
    int32_t tickCount = 0;
    bool enabled = false;
    // The package being written ("<name>.part<n>") and its final name: the
    // latest download's; an earlier one still running was replaced.
    std::string packagePart;
    std::string packagePath;
    uint32_t packageDownloads = 0;
};
