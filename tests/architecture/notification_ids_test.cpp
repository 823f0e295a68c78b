// Every notification id of the program, from every range header in one
// translation unit: one name per number, one number per name, each inside
// its header's range.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cloud/cloudNotificationIds.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/volume/vrNotificationIds.h"
#include "nsui/NSNotificationIds.h"
#include "shell/config/appNotificationIds.h"

namespace {

struct Entry {
    std::string name;
    int id;
    std::string range;
    int first;
    int last;
};

std::vector<Entry> registry()
{
    std::vector<Entry> all;
#define ORVEXA_ENTRY(range, first, last) [&](const char* name, int id) { all.push_back({name, id, range, first, last}); }
    auto framework = ORVEXA_ENTRY("framework", NOTIFY_FRAMEWORK_FIRST, NOTIFY_FRAMEWORK_LAST);
    auto application = ORVEXA_ENTRY("application", NOTIFY_APPLICATION_FIRST, NOTIFY_APPLICATION_LAST);
    auto imaging = ORVEXA_ENTRY("imaging", NOTIFY_IMAGING_FIRST, NOTIFY_IMAGING_LAST);
    auto cloud = ORVEXA_ENTRY("cloud", NOTIFY_CLOUD_FIRST, NOTIFY_CLOUD_LAST);
    auto volumeHost = ORVEXA_ENTRY("volume host", NOTIFY_VOLUME_HOST_FIRST, NOTIFY_VOLUME_HOST_LAST);
#undef ORVEXA_ENTRY
#define FRAMEWORK(name, id) framework(#name, id);
#define APPLICATION(name, id) application(#name, id);
#define IMAGING(name, id) imaging(#name, id);
#define CLOUD(name, id) cloud(#name, id);
#define VOLUME_HOST(name, id) volumeHost(#name, id);
    ORVEXA_FRAMEWORK_NOTIFICATIONS(FRAMEWORK)
    ORVEXA_APPLICATION_NOTIFICATIONS(APPLICATION)
    ORVEXA_IMAGING_NOTIFICATIONS(IMAGING)
    ORVEXA_CLOUD_NOTIFICATIONS(CLOUD)
    ORVEXA_VOLUME_HOST_NOTIFICATIONS(VOLUME_HOST)
    (void)volumeHost;
    return all;
}

TEST(NotificationIds, OneNamePerNumberAndOneNumberPerName)
{
    const std::vector<Entry> all = registry();
    ASSERT_GT(all.size(), 20u) << "the registry lists the ids the program uses";
    std::map<int, std::string> byId;
    std::map<std::string, int> byName;
    for (const Entry& e : all) {
        auto [idAt, idNew] = byId.emplace(e.id, e.name);
        EXPECT_TRUE(idNew) << e.id << " is both " << idAt->second << " and " << e.name;
        auto [nameAt, nameNew] = byName.emplace(e.name, e.id);
        EXPECT_TRUE(nameNew) << e.name << " is both " << nameAt->second << " and " << e.id;
    }
}

TEST(NotificationIds, EachIdLiesInItsHeadersRange)
{
    for (const Entry& e : registry()) {
        EXPECT_GE(e.id, e.first) << e.name << " below the " << e.range << " range";
        EXPECT_LE(e.id, e.last) << e.name << " above the " << e.range << " range";
        EXPECT_EQ(e.name.rfind("NOTIFY_", 0), 0u) << e.name;
    }
}

TEST(NotificationIds, RangesDoNotOverlap)
{
    const std::vector<std::pair<int, int>> ranges = {
        {NOTIFY_FRAMEWORK_FIRST, NOTIFY_FRAMEWORK_LAST},
        {NOTIFY_APPLICATION_FIRST, NOTIFY_APPLICATION_LAST},
        {NOTIFY_IMAGING_FIRST, NOTIFY_IMAGING_LAST},
        {NOTIFY_CLOUD_FIRST, NOTIFY_CLOUD_LAST},
        {NOTIFY_VOLUME_HOST_FIRST, NOTIFY_VOLUME_HOST_LAST},
    };
    for (size_t i = 0; i < ranges.size(); ++i)
        for (size_t j = i + 1; j < ranges.size(); ++j)
            EXPECT_TRUE(ranges[i].second < ranges[j].first || ranges[j].second < ranges[i].first) << i << " and " << j;
}

}  // namespace
