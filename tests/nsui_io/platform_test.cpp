#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nsui/io/platform/NSChildProcess.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/io/platform/NSScreen.h"
#include "phone_layout.h"

namespace {

class FakeNetwork : public NSUI::NetworkInfoSource {
public:
    FakeNetwork(std::vector<NSUI::NetworkAdapterAddress> list, std::string host, bool hostOk = true)
        : list_(std::move(list)), host_(std::move(host)), hostOk_(hostOk)
    {
    }
    std::vector<NSUI::NetworkAdapterAddress> adapters() override { return list_; }
    bool hostName(std::string& name) override
    {
        name = host_;
        return hostOk_;
    }

private:
    std::vector<NSUI::NetworkAdapterAddress> list_;
    std::string host_;
    bool hostOk_;
};

class NetworkTest : public ::testing::Test {
protected:
    void TearDown() override { NSUI::setNetworkInfoSource(nullptr); }

    std::vector<std::string> listFor(std::vector<NSUI::NetworkAdapterAddress> adapters)
    {
        NSUI::setNetworkInfoSource(std::make_shared<FakeNetwork>(std::move(adapters), "host"));
        std::vector<std::string> list = {"stale"};
        NSUI::listSubnetAddresses(list);
        return list;
    }
};

}  // namespace

TEST_F(NetworkTest, ClassCSubnetNearestFirst)
{
    auto list = listFor({{"192.168.1.20", "255.255.255.0"}});
    ASSERT_EQ(list.size(), 253u);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 4),
              (std::vector<std::string>{"192.168.1.21", "192.168.1.19", "192.168.1.22", "192.168.1.18"}));
    auto at = std::find(list.begin(), list.end(), "192.168.1.1");
    ASSERT_NE(at, list.end());
    EXPECT_EQ(*(at - 1), "192.168.1.39");
    EXPECT_EQ(*(at + 1), "192.168.1.40");
    EXPECT_EQ(list.back(), "192.168.1.254");
    for (const char* absent : {"192.168.1.0", "192.168.1.255", "192.168.1.20"})
        EXPECT_EQ(std::count(list.begin(), list.end(), absent), 0) << absent;
}

TEST_F(NetworkTest, SmallSubnetsAndMasksThatEndTheListing)
{
    EXPECT_EQ(listFor({{"10.0.0.5", "255.255.255.252"}}),
              (std::vector<std::string>{"10.0.0.6", "10.0.0.4", "10.0.0.7"}));
    EXPECT_TRUE(listFor({{"10.0.0.5", "255.255.255.255"}, {"10.0.1.5", "255.255.255.252"}}).empty());
    EXPECT_TRUE(listFor({{"10.0.0.5", "255.0.0.0"}, {"10.0.1.5", "255.255.255.252"}}).empty());
    EXPECT_EQ(listFor({{"10.0.1.5", "255.255.255.252"}, {"127.0.0.1", "255.0.0.0"}, {"10.0.0.5", "255.0.0.0"}}).size(),
              3u)
        << "loopback is skipped; a later /8 ends the listing after the first adapter";
    EXPECT_TRUE(listFor({}).empty());
}

TEST_F(NetworkTest, LocalInfoJoinsAdaptersAndCleansTheHostName)
{
    NSUI::setNetworkInfoSource(std::make_shared<FakeNetwork>(
        std::vector<NSUI::NetworkAdapterAddress>{
            {"0.0.0.0", "0.0.0.0"}, {"192.168.1.20", "255.255.255.0"}, {"10.1.2.3", "255.255.0.0"}},
        "my\"host:{a,b}[c]"));
    std::string host, addresses, masks;
    NSUI::getLocalNetworkInfo(host, addresses, masks);
    EXPECT_EQ(host, "myhosta_bc");
    EXPECT_EQ(addresses, "192.168.1.20,10.1.2.3");
    EXPECT_EQ(masks, "255.255.255.0,255.255.0.0");

    NSUI::setNetworkInfoSource(std::make_shared<FakeNetwork>(std::vector<NSUI::NetworkAdapterAddress>{}, "", false));
    NSUI::getLocalNetworkInfo(host, addresses, masks);
    EXPECT_EQ(host, "Win32");
    EXPECT_EQ(addresses, "");
    EXPECT_FALSE(NSUI::isIpv6Network());
}

TEST(IpText, PackingAndChecks)
{
    EXPECT_EQ(NSUI::ipTextToInt("1.2.3.4"), 67305985u);
    EXPECT_EQ(NSUI::ipTextToInt("1.2.3.4 \n"), 67305985u);
    EXPECT_EQ(NSUI::ipTextToInt("1.2.3.4x"), 0u);
    EXPECT_EQ(NSUI::intToIpText(0x01020304u), "1.2.3.4");

    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"10.0.0.1", true},  {"256.1.1.1", false}, {"1.2.3", false},     {"1.2.3.4.", false},
                 {"1.2.3.a", false},  {".1.2.3", true},     {"1.2.3.4.5", false}, {"", false},
                 {"255.255.255.255", true}, {"1.2.3.0004", true}, {"99999999999.1.1.1", false}};
    for (const auto& c : cases)
        EXPECT_EQ(NSUI::isIpAddress(c.text), c.valid) << c.text;
}

TEST(Screen, SmallScreenRuleAndFallback)
{
    EXPECT_FALSE(NSUI::isSmallScreenSize(1920, 1080, 96));
    EXPECT_TRUE(NSUI::isSmallScreenSize(1920, 1080, 192));
    EXPECT_TRUE(NSUI::isSmallScreenSize(1280, 800, 96));
    EXPECT_FALSE(NSUI::isSmallScreenSize(1700, 1000, 96)) << "1972 / 96 is about 20.5 inches";
    // Without a window the fallback is 960 x 640 at 96 DPI.
    EXPECT_TRUE(NSUI::isSmallScreen());
    EXPECT_FALSE(NSUI::isPortraitWindow());
    EXPECT_FALSE(NSUI::isLargeLandscapeWindow());
    EXPECT_FALSE(NSUI::isPhoneLayout());
}

TEST(Screen, PhoneLayoutFlagFollowsTheTestSwitch)
{
    EXPECT_FALSE(NSUI::isPhoneLayout()) << "clear at the start of the process";
    {
        PhoneLayoutOn phone;
        EXPECT_TRUE(NSUI::isPhoneLayout());
        // Read from another thread too: scenes and workers ask it anywhere.
        bool seen = false;
        std::thread([&seen] { seen = NSUI::isPhoneLayout(); }).join();
        EXPECT_TRUE(seen);
    }
    EXPECT_FALSE(NSUI::isPhoneLayout()) << "clear again when the switch goes";
}

// Stopping a child: it is asked to end, and killed only when it does not end
// within the grace time. The call returns as soon as the child has ended,
// not at the end of the grace time, and says how it ended.
TEST(ChildProcess, StopAsksThenKillsAndReturnsWhenTheChildHasEnded)
{
    const struct {
        const char* what;
        std::vector<std::string> argv;
        int graceMs;
        const char* ended;
    } cases[] = {
        {"ends when asked", {"/bin/sleep", "30"}, 60000, "signal 15"},
        {"ignores the request", {"/usr/bin/env", "--ignore-signal=TERM", "/bin/sleep", "30"}, 300, "signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSUI::NSChildProcess child;
        std::string error;
        ASSERT_TRUE(child.start(c.argv, error)) << error;
        ASSERT_TRUE(child.running());
        // The request is sent once the child runs sleep (the second one
        // ignores it from then on).
        const std::string comm = "/proc/" + std::to_string(child.pid()) + "/comm";
        std::string name;
        for (int i = 0; i < 2000 && name != "sleep"; ++i) {
            std::ifstream in(comm);
            std::getline(in, name);
            if (name != "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(name, "sleep");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(child.stop(c.graceMs), c.ended);
        // Far below both the child's 30 s and the first case's grace.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_FALSE(child.running());
    }
}
