// sniffer: LAN discovery of other instances of the program. A pass pings the
// host addresses of the local IPv4 subnets on the discovery port; an instance
// that receives a ping answers the sender with a response; every ping or
// response received is posted as NOTIFY_LAN_NODE_SEEN (2017), which the data
// service records in the store's node table.
//
// A datagram's source address is the sender's address: the response goes
// there and it is the address recorded. The "ip" a message names serves only
// to recognise this instance's own pings.
//
// Nothing authenticates a datagram: any host on the network can announce a
// node. A datagram whose address, port or name does not parse is dropped and
// counted in the log.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nsui/UIJson.h"
#include "nsui/io/lan/udpComm.h"

namespace NSUI {

class sniffer : public udpComm, public UIJson {
public:
    static constexpr int kDefaultPort = 12389;
    static constexpr int kBufferLength = 1024;
    // A pass pings at most this many host addresses per adapter, nearest
    // first, and sends at most kPassRate datagrams per second.
    static constexpr int kMaxHostsPerAdapter = 1024;
    static constexpr int kPassRate = 2000;
    // Datagrams handled per second; the rest are dropped.
    static constexpr int kReceiveRate = 200;
    // The store port announced until a pass says otherwise.
    static constexpr const char* kDefaultStorePort = "4587";
    // The longest node name a datagram may announce, in bytes.
    static constexpr size_t kMaxNameBytes = 64;

    // The singleton; made on first use with port 12389 and its receive loop
    // started.
    static sniffer* getInstance();
    // The singleton made with the given port, so that the very first receive
    // binds it (the start-up's form), answering with the given store port. An
    // existing singleton is returned as it is.
    static sniffer* createInstance(int port, const std::string& storePort = kDefaultStorePort);
    static bool hasInstance();
    // Starts a pass that announces the store port when the singleton exists
    // (the data service's tick).
    static void startIfCreated(const std::string& storePort);
    // Ends the receive loop and any running pass (waiting up to about 5 s),
    // then deletes the singleton. Nothing happens without one.
    static void destroyInstance();

    // One discovery pass on a new thread, unless one runs. The store port is
    // the one this node announces, in its pings and in its answers from now on.
    void start(const std::string& storePort);
    bool isPassRunning() const;
    // Datagrams dropped because their address, port or name did not parse
    // (no network peer is authenticated: this only keeps malformed nodes out).
    uint64_t droppedCount() const;

    void onDatagram(const std::string& text, int32_t length, const std::string& sourceAddress) override;

    // The message this instance sends ("ping" or "response").
    static std::string buildMessage(const std::string& command, const std::string& ownAddress,
                                    const std::string& storePort);
    // The host addresses a pass pings, in order.
    static std::vector<std::string> passAddresses();

    // Tests: called with each address a pass pings (on the pass thread).
    static void setPingHook(std::function<void(const std::string&)> hook);

    ~sniffer() override;

private:
    explicit sniffer(int port);
    bool admitDatagram();
    std::string currentStorePort();

    struct Pass;
    std::shared_ptr<Pass> pass;
    std::mutex passMutex;
    std::mutex rateMutex;
    int64_t rateWindow = 0;
    int rateCount = 0;
    std::string storePort;
    std::atomic<uint64_t> droppedDatagrams{0};
    std::atomic<int64_t> lastDropLog{-1};
};

}  // namespace NSUI
