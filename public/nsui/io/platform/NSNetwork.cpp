#include "nsui/io/platform/NSNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "nsui/NSUtils.h"

namespace NSUI {

namespace {

class SystemNetworkInfo : public NetworkInfoSource {
public:
    std::vector<NetworkAdapterAddress> adapters() override
    {
        std::vector<NetworkAdapterAddress> list;
        struct ifaddrs* all = nullptr;
        if (getifaddrs(&all) != 0)
            return list;
        std::set<std::string> seen;
        for (struct ifaddrs* entry = all; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
                continue;
            if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
                continue;
            if (!seen.insert(entry->ifa_name ? entry->ifa_name : "").second)
                continue;  // the first IPv4 address of each adapter
            char address[INET_ADDRSTRLEN] = {0};
            char mask[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, address,
                      sizeof(address));
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr, mask,
                      sizeof(mask));
            list.push_back({address, mask});
        }
        freeifaddrs(all);
        return list;
    }

    bool hostName(std::string& name) override
    {
        char buffer[256] = {0};
        if (gethostname(buffer, sizeof(buffer) - 1) != 0)
            return false;
        name = buffer;
        return true;
    }
};

std::mutex sourceMutex;
std::shared_ptr<NetworkInfoSource> currentSource;

std::shared_ptr<NetworkInfoSource> source()
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    if (!currentSource)
        currentSource = std::make_shared<SystemNetworkInfo>();
    return currentSource;
}

// Host order: the first number in the highest byte.
uint32_t hostOrder(const std::string& text)
{
    uint32_t packed = ipTextToInt(text);
    return ((packed & 0xffu) << 24) | ((packed & 0xff00u) << 8) | ((packed >> 8) & 0xff00u) | (packed >> 24);
}

std::atomic<bool> ipv6Flag{false};
std::atomic<bool> ipv6Refreshing{false};
std::atomic<int64_t> ipv6LastRefresh{0};

int64_t microsNow()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

}  // namespace

void setNetworkInfoSource(std::shared_ptr<NetworkInfoSource> replacement)
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    currentSource = std::move(replacement);
}

void getLocalNetworkInfo(std::string& hostName, std::string& addresses, std::string& masks)
{
    hostName.clear();
    addresses.clear();
    masks.clear();
    auto info = source();
    for (const auto& adapter : info->adapters()) {
        if (adapter.address == "127.0.0.1" || adapter.address == "0.0.0.0")
            continue;
        if (!addresses.empty()) {
            addresses += ",";
            masks += ",";
        }
        addresses += adapter.address;
        masks += adapter.mask;
    }
    std::string name;
    if (!info->hostName(name))
        name = "Win32";
    for (char c : name) {
        if (c == '"' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']')
            continue;
        hostName += (c == ',') ? '_' : c;
    }
}

uint32_t ipTextToInt(const std::string& text)
{
    uint32_t value = 0;
    uint32_t number = 0;
    int shift = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<uint32_t>(c - '0');
        } else if (c == '.') {
            if (shift >= 24)
                return 0;
            value += number << shift;
            number = 0;
            shift += 8;
        } else {
            break;
        }
    }
    for (; i < text.size(); ++i) {
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            return 0;
    }
    return value + (number << shift);
}

std::string intToIpText(uint32_t value)
{
    char text[20];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xff),
                  static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff));
    return text;
}

void listSubnetAddresses(std::vector<std::string>& list)
{
    list.clear();
    std::string host, addressText, maskText;
    getLocalNetworkInfo(host, addressText, maskText);
    if (addressText.empty() || maskText.empty())
        return;
    std::vector<std::string> addresses, masks;
    splitString(addressText, ",", addresses);
    splitString(maskText, ",", masks);
    for (size_t i = 0; i < addresses.size() && i < masks.size(); ++i) {
        uint32_t own = hostOrder(addresses[i]);
        uint32_t mask = hostOrder(masks[i]);
        int hostBits = 0;
        while (hostBits < 32 && !(mask & (1u << hostBits)))
            ++hostBits;
        if (hostBits == 0 || hostBits > 22)
            return;
        uint32_t first = own & mask;
        if ((first & 0xff) == 0)
            first += 1;
        uint32_t last = (own & mask) | ((1u << hostBits) - 1);
        if ((last & 0xff) == 0xff)
            last -= 1;
        int64_t span = std::max<int64_t>(int64_t(own) - int64_t(first) + 1, int64_t(last) - int64_t(own) + 1);
        auto consider = [&](int64_t candidate) {
            if (candidate >= first && candidate <= last && (candidate & 0xff) != 0 && (candidate & 0xff) != 0xff)
                list.push_back(intToIpText(static_cast<uint32_t>(candidate)));
        };
        for (int64_t n = 1; n < span; ++n) {
            consider(int64_t(own) + n);
            consider(int64_t(own) - n);
        }
    }
}

bool isIpAddress(const std::string& text)
{
    int dots = 0;
    int number = 0;
    for (char c : text) {
        if (c == '.') {
            ++dots;
            number = 0;
        } else if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            if (number > 255)
                return false;
        } else {
            return false;
        }
    }
    return dots == 3 && !text.empty() && text.back() != '.';
}

bool isIpv6Network()
{
    int64_t now = microsNow();
    bool expected = false;
    if (now - ipv6LastRefresh.load() > 59999999 && ipv6Refreshing.compare_exchange_strong(expected, true)) {
        ipv6LastRefresh.store(now);
        try {
            std::thread([] {
                std::string host, addresses, masks;
                getLocalNetworkInfo(host, addresses, masks);
                ipv6Flag.store(addresses.find(':') != std::string::npos);
                ipv6LastRefresh.store(microsNow());
                ipv6Refreshing.store(false);
            }).detach();
        } catch (...) {
            ipv6Refreshing.store(false);
        }
    }
    return ipv6Flag.load();
}

}  // namespace NSUI
