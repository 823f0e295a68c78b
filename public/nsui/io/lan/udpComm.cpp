#include "nsui/io/lan/udpComm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base64.h"

namespace NSUI {

namespace {

// Tests run several instances in one network namespace, each on an address
// of its own: ORVEXA_LAN_BIND names the address that both sockets bind, so
// that datagrams carry the instance's own source address. Read once.
in_addr_t bindAddress()
{
    static const in_addr_t address = [] {
        const char* text = std::getenv("ORVEXA_LAN_BIND");
        in_addr parsed;
        if (text && *text && inet_pton(AF_INET, text, &parsed) == 1) return parsed.s_addr;
        return htonl(INADDR_ANY);
    }();
    return address;
}

}  // namespace

udpComm::~udpComm()
{
    if (sendSocket >= 0)
        ::close(sendSocket);
    if (stopSignal_ >= 0)
        ::close(stopSignal_);
}

void udpComm::requestStop()
{
    stopRequested.store(true);
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopSignal_ >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(stopSignal_, &one, sizeof(one));
        (void)ignored;
    }
}

bool udpComm::waitUntilStopped(std::chrono::milliseconds limit)
{
    return loopRunning_.waitFor(limit);
}

void udpComm::onDatagram(const std::string& /*text*/, int32_t /*length*/, const std::string& /*sourceAddress*/) {}

void udpComm::startReceive()
{
    // Claimed here, not in the thread, so that two quick calls start one loop.
    bool idle = false;
    if (!receiving.compare_exchange_strong(idle, true))
        return;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (stopSignal_ < 0)
            stopSignal_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    loopRunning_.countUp();
    try {
        std::thread([this] { receiveLoop(); }).detach();
    } catch (...) {
        receiving.store(false);
        loopRunning_.countDown();
    }
}

void udpComm::receiveLoop()
{
    receiving.store(true);
    // The loop's end: the flag first, then the waiters, the object's last touch.
    struct Ended {
        udpComm* self;
        ~Ended()
        {
            self->receiving.store(false);
            self->loopRunning_.countDown();
        }
    };
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = bindAddress();
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || bufferLength <= 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        if (fd >= 0)
            ::close(fd);
        Ended ended{this};
        return;
    }
    int wake = -1;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        wake = stopSignal_;
    }

    std::vector<char> buffer(static_cast<size_t>(bufferLength));
    while (!stopRequested.load()) {
        // Asleep until a datagram or the stop request; the bounded wait also
        // ends a loop whose owner only raised stopRequested.
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(waits, wake >= 0 ? 2 : 1, 5000);
        if (ready > 0 && wake >= 0 && (waits[1].revents & POLLIN)) {
            uint64_t count = 0;  // consumed, so that a later loop sleeps again
            ssize_t ignored = ::read(wake, &count, sizeof(count));
            (void)ignored;
        }
        if (ready <= 0 || !(waits[0].revents & POLLIN))
            continue;
        std::fill(buffer.begin(), buffer.end(), 0);
        sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received <= 0)
            continue;
        size_t length = strnlen(buffer.data(), static_cast<size_t>(received));
        std::string text = cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(buffer.data()),
                                                           static_cast<unsigned int>(length));
        char sender[INET_ADDRSTRLEN] = {0};
        if (fromLength >= sizeof(sockaddr_in) && from.sin_family == AF_INET)
            inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
        try {
            onDatagram(text, static_cast<int32_t>(text.size()), sender);
        } catch (...) {
            // A handler's failure must not end the channel.
        }
    }
    ::close(fd);
    Ended ended{this};
}

int32_t udpComm::send(const std::string& address, const std::string& message)
{
    try {
        sockaddr_in destination;
        std::memset(&destination, 0, sizeof(destination));
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = inet_addr(address.c_str());
        destination.sin_port = htons(static_cast<uint16_t>(port));

        int fd;
        {
            std::lock_guard<std::mutex> lock(sendMutex_);
            if (sendSocket < 0) {
                sendSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (sendSocket >= 0 && bindAddress() != htonl(INADDR_ANY)) {
                    sockaddr_in local;
                    std::memset(&local, 0, sizeof(local));
                    local.sin_family = AF_INET;
                    local.sin_addr.s_addr = bindAddress();
                    ::bind(sendSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local));
                }
            }
            fd = sendSocket;
        }
        if (fd < 0)
            return -1;

        std::string encoded = cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(message.data()),
                                                              static_cast<unsigned int>(message.size()));
        if (bufferLength <= 0 || encoded.size() > static_cast<size_t>(bufferLength) - 1)
            return -4;

        // First copy: exactly bufferLength - 1 bytes, zero-filled after the text.
        std::vector<char> padded(static_cast<size_t>(bufferLength) - 1, 0);
        std::memcpy(padded.data(), encoded.data(), encoded.size());
        const auto* to = reinterpret_cast<const sockaddr*>(&destination);
        ::sendto(fd, padded.data(), padded.size(), 0, to, sizeof(destination));
        ::sendto(fd, encoded.data(), encoded.size(), 0, to, sizeof(destination));
        return 0;
    } catch (...) {
        return -3;
    }
}

}  // namespace NSUI
