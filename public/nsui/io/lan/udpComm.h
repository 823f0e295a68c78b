// UDP endpoint for short text messages on the local network. Each message
// travels as its Base64 text, sent twice: first in a datagram of exactly
// bufferLength - 1 bytes (the text, a zero byte, then zero bytes), then as the
// bare text. A detached thread receives datagrams on `port` and hands each
// decoded message, with the sender's address, to onDatagram on that thread.
//
// The subclass's constructor sets the five fields. The owner ends the receive
// loop with requestStop and waits for it with waitUntilStopped before it
// destroys the object. The loop sleeps in the kernel until a datagram or the
// stop request comes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "nsui/NSLatch.h"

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
    // Asks the receive loop to end; it wakes at once (any thread).
    void requestStop();
    // True once no receive loop runs; false when `limit` ran out first.
    bool waitUntilStopped(std::chrono::milliseconds limit);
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
    // Wakes the receive loop's wait (an eventfd, made with the first loop).
    std::mutex stopMutex_;
    int stopSignal_ = -1;
    // Counts the running receive loop; the waiters of waitUntilStopped.
    NSLatch loopRunning_;
};

}  // namespace NSUI
