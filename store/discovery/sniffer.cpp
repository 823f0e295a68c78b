#include "store/discovery/sniffer.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "cocos2d.h"
#include "nsui/NSLatch.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "store/service/serviceHooks.h"
#include "store/service/serviceNotifications.h"

namespace NSUI {

namespace {

std::mutex instanceMutex;
sniffer* instance = nullptr;

std::mutex snifferHookMutex;
std::function<void(const std::string&)> pingHook;

// Host order: first number in the highest byte.
uint32_t hostOrder(const std::string& text)
{
    const uint32_t packed = ipTextToInt(text);
    return ((packed & 0xffu) << 24) | ((packed & 0xff00u) << 8) | ((packed >> 8) & 0xff00u) | (packed >> 24);
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> parts;
    splitString(text, ",", parts);
    return parts;
}

bool loggedIn(std::string& userId)
{
    userId = UILocalConfig::getLocalConfig("app_login_id", "0");
    return UILocalConfig::getLocalConfig("app_logined", "0") == "1";
}

int64_t nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A store port as a node announces it: 1 to 5 ASCII digits, 1 to 65535.
bool isPortText(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

// A node name as a host announces it: 1 to 64 bytes of well-formed UTF-8
// without control characters (C0, DEL or C1).
bool isNodeName(const std::string& text)
{
    if (text.empty() || text.size() > sniffer::kMaxNameBytes) return false;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t length = 0;
        if (byte < 0x80) {
            code = byte;
            length = 1;
        } else if ((byte & 0xe0) == 0xc0) {
            code = byte & 0x1f;
            length = 2;
        } else if ((byte & 0xf0) == 0xe0) {
            code = byte & 0x0f;
            length = 3;
        } else if ((byte & 0xf8) == 0xf0) {
            code = byte & 0x07;
            length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values beyond Unicode.
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return false;
        i += length;
    }
    return true;
}

bool isIpv4Text(const std::string& text)
{
    in_addr parsed{};
    return !text.empty() && text.size() <= 15 && inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

// What a pass uses lives here, shared with the pass thread, so that the
// singleton can go while a pass ends.
struct sniffer::Pass {
    udpComm channel;
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{true};
    // Released when the pass thread ends.
    NSLatch ended{1};
    // Released with `cancel`: wakes the pause between passes.
    NSLatch cancelRequest{1};
};

sniffer::sniffer(int value)
{
    port = value;
    bufferLength = kBufferLength;
}

sniffer::~sniffer() = default;

sniffer* sniffer::createInstance(int value, const std::string& storePort)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instance) {
        instance = new sniffer(value > 0 && value <= 65535 ? value : kDefaultPort);
        instance->storePort = storePort;
        // Only IPv4 adapters are listed, so this holds on every network here.
        if (!isIpv6Network()) instance->startReceive();
    }
    return instance;
}

sniffer* sniffer::getInstance() { return createInstance(kDefaultPort); }

bool sniffer::hasInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    return instance != nullptr;
}

void sniffer::startIfCreated(const std::string& storePort)
{
    sniffer* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        current = instance;
    }
    if (current) current->start(storePort);
}

void sniffer::destroyInstance()
{
    sniffer* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        current = instance;
        instance = nullptr;
    }
    if (!current) return;
    std::shared_ptr<Pass> running;
    {
        std::lock_guard<std::mutex> lock(current->passMutex);
        running = current->pass;
    }
    if (running) {
        running->cancel = true;
        running->cancelRequest.release();
    }
    current->requestStop();
    // Both bounded: a pass ends within one pacing step, the loop at once.
    if (running) running->ended.waitFor(std::chrono::seconds(5));
    if (!current->waitUntilStopped(std::chrono::seconds(5))) {
        // The loop did not end: leaving the object is safer than freeing it
        // under the loop.
        cocos2d::log("sniffer: the receive loop did not end; its object is left");
        return;
    }
    delete current;
}

void sniffer::setPingHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(snifferHookMutex);
    pingHook = std::move(hook);
}

bool sniffer::isPassRunning() const
{
    auto* self = const_cast<sniffer*>(this);
    std::lock_guard<std::mutex> lock(self->passMutex);
    return pass && pass->running;
}

std::string sniffer::currentStorePort()
{
    std::lock_guard<std::mutex> lock(passMutex);
    return storePort;
}

std::string sniffer::buildMessage(const std::string& command, const std::string& ownAddress,
                                  const std::string& storePort)
{
    std::string host, addresses, masks;
    getLocalNetworkInfo(host, addresses, masks);
    std::string message;
    setJsonValue(message, "ip", ownAddress);
    setJsonValue(message, "port", storePort);
    setJsonValue(message, "name", host);
    setJsonValue(message, "command", command);
    setJsonValue(message, "device", "2");
    setJsonValue(message, "appid", serviceHooks::appIdentifier());
    setJsonValue(message, "msg", "dicom_node_recognize");
    std::string userId;
    if (loggedIn(userId)) setJsonValue(message, "userid", userId);
    return message;
}

std::vector<std::string> sniffer::passAddresses()
{
    std::vector<std::string> list;
    std::string host, addressText, maskText;
    getLocalNetworkInfo(host, addressText, maskText);
    const auto addresses = splitList(addressText);
    const auto masks = splitList(maskText);
    for (size_t i = 0; i < addresses.size() && i < masks.size(); ++i) {
        const uint32_t own = hostOrder(addresses[i]);
        const uint32_t mask = hostOrder(masks[i]);
        int hostBits = 0;
        while (hostBits < 32 && !(mask & (1u << hostBits))) ++hostBits;
        if (hostBits == 0 || hostBits > 22) break;
        const int64_t first = own & mask;
        const int64_t last = first | ((int64_t(1) << hostBits) - 1);
        int added = 0;
        for (int64_t n = 1; added < kMaxHostsPerAdapter; ++n) {
            const int64_t up = int64_t(own) + n;
            const int64_t down = int64_t(own) - n;
            if (up > last && down < first) break;
            for (int64_t candidate : {up, down}) {
                if (added >= kMaxHostsPerAdapter || candidate < first || candidate > last) continue;
                if ((candidate & 0xff) == 0 || (candidate & 0xff) == 0xff) continue;
                list.push_back(intToIpText(static_cast<uint32_t>(candidate)));
                ++added;
            }
        }
    }
    return list;
}

void sniffer::start(const std::string& announced)
{
    if (isIpv6Network()) return;
    {
        std::lock_guard<std::mutex> lock(passMutex);
        storePort = announced;
    }
    std::shared_ptr<Pass> next;
    {
        std::lock_guard<std::mutex> lock(passMutex);
        if (pass && pass->running) return;
        next = std::make_shared<Pass>();
        next->channel.port = port;
        next->channel.bufferLength = bufferLength;
        pass = next;
    }
    try {
        std::thread([next, announced] {
            std::string host, addresses, masks;
            getLocalNetworkInfo(host, addresses, masks);
            const auto own = splitList(addresses);
            if (!own.empty()) {
                const std::string message = buildMessage("ping", own[0], announced);
                std::function<void(const std::string&)> hook;
                {
                    std::lock_guard<std::mutex> lock(snifferHookMutex);
                    hook = pingHook;
                }
                // Two datagrams per message, at most kPassRate a second.
                const int perTick = kPassRate / 2 / 100;
                int sentThisTick = 0;
                for (const auto& address : passAddresses()) {
                    if (next->cancel) break;
                    if (address == own[0]) continue;
                    next->channel.send(address, message);
                    if (hook) hook(address);
                    // Paced by the tick; a cancelled pass stops at once.
                    if (++sentThisTick >= perTick) {
                        sentThisTick = 0;
                        if (next->cancelRequest.waitFor(std::chrono::milliseconds(10))) break;
                    }
                }
                next->cancelRequest.waitFor(std::chrono::seconds(1));
            }
            next->running = false;
            next->ended.countDown();
        }).detach();
    } catch (...) {
        next->running = false;
        next->ended.countDown();
    }
}

uint64_t sniffer::droppedCount() const { return droppedDatagrams.load(); }

bool sniffer::admitDatagram()
{
    std::lock_guard<std::mutex> lock(rateMutex);
    const int64_t window = nowMillis() / 1000;
    if (window != rateWindow) {
        rateWindow = window;
        rateCount = 0;
    }
    return ++rateCount <= kReceiveRate;
}

void sniffer::onDatagram(const std::string& text, int32_t length, const std::string& source)
{
    if (length < 1 || source.empty() || !admitDatagram()) return;
    const std::string ip = getJsonString(text, "ip", "");
    const std::string peerPort = getJsonString(text, "port", "");
    const std::string name = getJsonString(text, "name", "");
    const std::string command = getJsonString(text, "command", "");
    const std::string device = getJsonString(text, "device", "");
    std::string appid = getJsonString(text, "appid", "");
    const std::string userid = getJsonString(text, "userid", "");
    const std::string msg = getJsonString(text, "msg", "");
    if (appid.empty()) appid = name + source;
    if (msg != "dicom_node_recognize") return;
    // Nothing authenticates a datagram: one whose fields do not parse is
    // dropped before it can answer, mark a user's device or list a node.
    const char* malformed = !isIpv4Text(ip)           ? "address"
                            : !isPortText(peerPort)   ? "port"
                            : !isNodeName(name)       ? "name"
                                                      : nullptr;
    if (malformed) {
        const uint64_t count = ++droppedDatagrams;
        // One line per second at most, so a flood does not fill the log.
        const int64_t second = nowMillis() / 1000;
        int64_t last = lastDropLog.load();
        if (second != last && lastDropLog.compare_exchange_strong(last, second))
            cocos2d::log("sniffer: a discovery datagram from %s was dropped (its %s does not parse); %llu dropped so "
                         "far",
                         source.c_str(), malformed, static_cast<unsigned long long>(count));
        return;
    }

    std::string host, addressText, masks;
    getLocalNetworkInfo(host, addressText, masks);
    const auto local = splitList(addressText);
    if (local.empty()) return;
    for (const auto& own : local)
        if (own == ip || own == source) return;

    if (command == "ping") send(source, buildMessage("response", local[0], currentStorePort()));
    std::string ownUser;
    if (!userid.empty() && loggedIn(ownUser) && ownUser == userid)
        UILocalConfig::setLocalConfig("remoteSameUserDevice", source);

    std::string seen;
    setJsonValue(seen, "ip", source);
    setJsonValue(seen, "port", peerPort);
    setJsonValue(seen, "name", name);
    setJsonValue(seen, "device", device);
    setJsonValue(seen, "appid", appid);
    auto* data = new NSNotificationData();
    data->text = seen;
    NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_LAN_NODE_SEEN, data, 0, false);
    data->release();
}

}  // namespace NSUI
