#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io_test_support.h"
#include "nsui/io/lan/udpComm.h"

using iotest::quote;

namespace {

struct Received {
    std::string text;
    int32_t length;
    std::string source;
};

class Endpoint : public NSUI::udpComm {
public:
    explicit Endpoint(int32_t p)
    {
        port = p;
        bufferLength = 1024;
    }
    ~Endpoint() override { stop(); }

    void onDatagram(const std::string& text, int32_t length, const std::string& source) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back({text, length, source});
        arrived.notify_all();
    }

    bool waitForDatagram(int seconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(seconds), [this] { return !received.empty(); });
    }

    // Ends the loop and waits (bounded) until it has gone. The loop sleeps
    // in the kernel with a fallback wake every 5 s: ending within 2 s shows
    // that the stop request itself woke it.
    bool stop()
    {
        requestStop();
        return waitUntilStopped(std::chrono::seconds(2)) && !receiving.load();
    }

    bool waitUntilIdle()
    {
        for (int i = 0; i < 1000 && receiving.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !receiving.load();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Received> received;
};

// A UDP socket bound to 127.0.0.1 on a port the system picks.
int boundSocket(int32_t& port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

TEST(UdpComm, SendsTwoDatagramsThatPythonReads)
{
    // Python binds first, reports its port, then prints what arrives.
    std::string script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.bind(('127.0.0.1',0))\ns.settimeout(5)\n"
        "print(s.getsockname()[1],flush=True)\n"
        "for i in range(2):\n d,a=s.recvfrom(4096)\n print(len(d),d.hex(),flush=True)\n";
    testsupport::ChildProcess python;
    ASSERT_TRUE(python.start({"/usr/bin/python3", "-c", script}));
    std::string line;
    ASSERT_TRUE(python.readLine(line));
    Endpoint endpoint(std::atoi(line.c_str()));

    EXPECT_EQ(endpoint.send("127.0.0.1", "{\"command\":\"ping\"}"), 0);
    const std::string base64 = "eyJjb21tYW5kIjoicGluZyJ9";
    std::string hex;
    for (unsigned char c : base64) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", c);
        hex += pair;
    }
    ASSERT_TRUE(python.readLine(line));
    EXPECT_EQ(line, "1023 " + hex + std::string((1023 - base64.size()) * 2, '0'))
        << "the text, then zero bytes up to 1023";
    ASSERT_TRUE(python.readLine(line));
    EXPECT_EQ(line, std::to_string(base64.size()) + " " + hex);
    python.stop();

    EXPECT_EQ(endpoint.send("127.0.0.1", std::string(765, 'x')), 0) << "1020 Base64 characters fit";
    EXPECT_EQ(endpoint.send("127.0.0.1", std::string(766, 'x')), -4);
}

TEST(UdpComm, ReceivesAndDecodesADatagramAndStops)
{
    int32_t port = 0;
    int probe = boundSocket(port);
    ASSERT_GE(probe, 0);
    close(probe);
    Endpoint endpoint(port);
    endpoint.startReceive();
    endpoint.startReceive();  // a second call while it runs starts nothing
    ASSERT_TRUE(endpoint.receiving.load());

    std::string script =
        "import socket,sys,time\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "for i in range(40):\n"
        " s.sendto(b'aGVsbG8gbGFu\\0garbage',('127.0.0.1',int(sys.argv[1])))\n time.sleep(0.025)\n";
    testsupport::ChildProcess python;
    ASSERT_TRUE(python.start({"/usr/bin/python3", "-c", script, std::to_string(port)}));
    bool got = endpoint.waitForDatagram(5);
    ASSERT_TRUE(endpoint.stop()) << "the loop ends on the stop flag";
    python.stop();
    ASSERT_TRUE(got);
    std::lock_guard<std::mutex> lock(endpoint.mutex);
    EXPECT_EQ(endpoint.received[0].text, "hello lan");
    EXPECT_EQ(endpoint.received[0].length, 9);
    EXPECT_EQ(endpoint.received[0].source, "127.0.0.1");
}

TEST(UdpComm, RoundTripBetweenTwoEndpoints)
{
    int32_t port = 0;
    int probe = boundSocket(port);
    ASSERT_GE(probe, 0);
    close(probe);
    Endpoint receiver(port);
    receiver.startReceive();
    Endpoint sender(port);
    bool got = false;
    for (int i = 0; i < 100 && !got; ++i) {
        ASSERT_EQ(sender.send("127.0.0.1", "{\"ip\":\"127.0.0.1\",\"name\":\"a,b\"}"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = receiver.waitForDatagram(0);
    }
    receiver.stop();
    ASSERT_TRUE(receiver.waitForDatagram(1));
    std::lock_guard<std::mutex> lock(receiver.mutex);
    EXPECT_EQ(receiver.received[0].text, "{\"ip\":\"127.0.0.1\",\"name\":\"a,b\"}");
}

TEST(UdpComm, PortInUseEndsTheLoopAtOnce)
{
    int32_t port = 0;
    int holder = boundSocket(port);
    ASSERT_GE(holder, 0);
    // Bind the wildcard address on a port held elsewhere: the bind fails.
    int wildcard = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(any);
    ASSERT_EQ(bind(wildcard, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(getsockname(wildcard, reinterpret_cast<sockaddr*>(&any), &length), 0);
    Endpoint endpoint(ntohs(any.sin_port));
    endpoint.startReceive();
    EXPECT_TRUE(endpoint.waitUntilIdle());
    EXPECT_TRUE(endpoint.received.empty());
    close(wildcard);
    close(holder);
}

// With no traffic the loop sleeps in the kernel; the stop request alone
// wakes it, and a second loop on the same object sleeps again.
TEST(UdpComm, AnIdleLoopEndsOnTheStopRequestAlone)
{
    int32_t port = 0;
    int probe = boundSocket(port);
    ASSERT_GE(probe, 0);
    close(probe);
    Endpoint endpoint(port);
    for (int round = 0; round < 2; ++round) {
        endpoint.stopRequested.store(false);
        endpoint.startReceive();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it fall asleep
        ASSERT_TRUE(endpoint.receiving.load()) << round;
        EXPECT_TRUE(endpoint.stop()) << round;
    }
}
