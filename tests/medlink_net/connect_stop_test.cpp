// The network objects' jobs against a node that never answers: its
// listener's accept queue is full, so the kernel drops further SYNs as a
// filtering firewall does. The owner's stop (it raises the object's stop
// flag, then destroys the object) ends a job that waits for its connection
// well before the connection timeout. Runs in a private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "medlink/dcmEcho.h"
#include "medlink/dcmFind.h"
#include "medlink/dcmGet.h"
#include "medlink/dcmNetwork.h"
#include "medlink/dcmSender.h"
#include "scratch.h"

using namespace dcmSDK;

namespace {

// A loopback listener whose accept queue (one connection) is taken at once.
struct SilentNode {
    int listener = -1;
    int filler = -1;
    unsigned short port = 0;

    SilentNode()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 0) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(filler, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
        port = ntohs(address.sin_port);
    }
    ~SilentNode()
    {
        if (filler >= 0) close(filler);
        if (listener >= 0) close(listener);
    }
};

// Connections of this network namespace to the port whose SYN has not been
// answered (state 02, SYN_SENT, in /proc/net/tcp).
int connectingTo(unsigned short port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = remote.find(':');
        if (colon != std::string::npos && std::stoul(remote.substr(colon + 1), nullptr, 16) == port &&
            state == "02")
            ++count;
    }
    return count;
}

// Starts one object's job to the port; answers the owner's stop.
using StartJob = std::function<std::function<void()>(const std::string& port, const std::string& scratch)>;

struct JobCase {
    const char* name;
    StartJob start;
};

template <class Object>
std::function<void()> stopper(Object* object)
{
    return [object] {
        object->stopFlag = true;
        delete object;
    };
}

}  // namespace

TEST(ConnectStop, AStopEndsAJobWaitingForAnUnansweredConnection)
{
    // The default: a stop that waited for the time-out would take 30 s.
    dcmSetNetworkTimeout(30);
    const JobCase cases[] = {
        {"verification",
         [](const std::string& port, const std::string&) {
             auto* echo = new dcmEcho();
             echo->echo("127.0.0.1", port.c_str(), "");
             return stopper(echo);
         }},
        {"send",
         [](const std::string& port, const std::string& scratch) {
             const std::string folder = scratch + "/send";
             std::filesystem::create_directories(folder);
             std::filesystem::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm",
                                        folder + "/1.dcm");
             auto* sender = new dcmSender();
             sender->setIP("127.0.0.1", port.c_str(), "");
             sender->send(1, folder.c_str());
             return stopper(sender);
         }},
        {"query",
         [](const std::string& port, const std::string&) {
             auto* find = new dcmFind();
             find->findPatientByName("127.0.0.1", port.c_str(), "", "", "*");
             return stopper(find);
         }},
        {"retrieve",
         [](const std::string& port, const std::string& scratch) {
             auto* get = new dcmGet();
             const std::string folder = scratch + "/down";
             get->getSeriesByUID("127.0.0.1", port.c_str(), "", "", "1.2.3", "1.2.3.4", folder.c_str(), "A^B", "1",
                                 "CT");
             return stopper(get);
         }},
    };
    for (const auto& job : cases) {
        SCOPED_TRACE(job.name);
        testsupport::ScratchDir scratch("connect-stop");
        SilentNode node;
        ASSERT_NE(node.port, 0);
        ASSERT_EQ(connectingTo(node.port), 0);
        const std::function<void()> stop = job.start(std::to_string(node.port), scratch.path());
        // The job's SYN is out and unanswered.
        bool connecting = false;
        for (int i = 0; i < 1000 && !(connecting = connectingTo(node.port) > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(connecting);
        // The owner's stop, on a thread of its own: it may not end in time.
        std::mutex mutex;
        std::condition_variable ended;
        bool stopped = false;
        std::thread owner([&] {
            stop();
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
            ended.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(5), [&] { return stopped; }))
                << "the stop waits for the connection timeout";
        }
        owner.join();
    }
}
