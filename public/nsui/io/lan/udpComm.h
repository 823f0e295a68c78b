// UDP endpoint for short text messages on the local network. Each message
// travels as its Base64 text, sent twice: first in a datagram of exactly
// bufferLength - 1 bytes (the text, a zero byte, then zero bytes), then as the
// bare text. A detached thread receives datagrams on `port` and hands each
// decoded message, with the sender's address, to onDatagram on that thread.
//
// The subclass's constructor sets the five fields. The owner ends the receive
// loop by setting stopRequested and waiting until receiving is false before
// it destroys the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace NSUI {

class udpComm {
public:
    udpComm() = default;
    // Closes the send socket. Does not stop the receive loop (see above).
    virtual ~udpComm();

    udpComm(const udpComm&) = delete;
    udpComm& operator=(const udpComm&) = delete;

    // Called on the receive thread once per datagram with the decoded message,
    // its length in bytes and the sender's dotted IPv4 address.
    virtual void onDatagram(const std::string& text, int32_t length, const std::string& sourceAddress);

    // Starts the receive thread unless one runs.
    void startReceive();
    // The receive thread's body.
    void receiveLoop();

    // 0 when both datagrams were handed to the system, -1 without a socket,
    // -4 when the encoded message is longer than bufferLength - 1 (nothing is
    // sent), -3 when something else failed on the way.
    int32_t send(const std::string& address, const std::string& message);

    int32_t port = 0;
    int32_t bufferLength = 0;
    int32_t sendSocket = -1;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> receiving{false};

private:
    std::mutex sendMutex_;
};

}  // namespace NSUI
