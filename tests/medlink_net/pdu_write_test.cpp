// The PDU follower of the clients' connections: a write may only be held
// for the rest of its message (MSG_MORE) while more of that message is sure
// to follow; the write that ends a message, and every PDU other than
// P-DATA-TF, has to go out at once, or the peer's answer would wait for it.
// And the clients' job thread, which outlives a job that throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "medlink/dcmSDK.h"
#include "command_set_cases.h"
#include "net/netCommon.h"

using dcmSDK::net::CommandSetChecker;
using dcmSDK::net::PduWriteTracker;

namespace {

using namespace commandSetCases;

// A P-DATA-TF with one PDV as DUL writes it: the 12 header bytes, then the fragment.
std::vector<Bytes> dataPdu(uint32_t fragment, unsigned char control)
{
    return {join({pduHeader(0x04, fragment + 6), pdvHeader(fragment, control)}), filler(fragment)};
}

}  // namespace

// Each case is a series of writes and, after each one, whether the stream
// stands inside a message (true: held for more, false: sent at once).
TEST(PduWriteTracker, HoldsOnlyInsideAMessage)
{
    struct Case {
        const char* name;
        std::vector<Bytes> writes;
        std::vector<bool> inside;
    };
    const std::vector<Case> cases = {
        {"association request in one write", {join({pduHeader(0x01, 20), filler(20)})}, {false}},
        {"association request, header and body apart", {pduHeader(0x01, 20), filler(20)}, {true, false}},
        {"release request, then abort",
         {join({pduHeader(0x05, 4), filler(4)}), join({pduHeader(0x07, 4), filler(4)})},
         {false, false}},
        {"command in one fragment (command, last)", dataPdu(150, 0x03), {true, false}},
        {"command in two fragments",
         {dataPdu(100, 0x01)[0], dataPdu(100, 0x01)[1], dataPdu(50, 0x03)[0], dataPdu(50, 0x03)[1]},
         {true, true, true, false}},
        {"data set in three fragments",
         {dataPdu(16372, 0x00)[0], dataPdu(16372, 0x00)[1], dataPdu(16372, 0x00)[0], dataPdu(16372, 0x00)[1],
          dataPdu(956, 0x02)[0], dataPdu(956, 0x02)[1]},
         {true, true, true, true, true, false}},
        {"fragment written in pieces",
         {dataPdu(300, 0x02)[0], filler(100), filler(100), filler(100)},
         {true, true, true, false}},
        {"PDU header split across writes",
         {Bytes{0x04, 0x00, 0x00}, Bytes{0x00, 0x00, 10}, pdvHeader(4, 0x02), filler(4)},
         {true, true, true, false}},
        {"two PDVs in one PDU, the second the last fragment",
         {join({pduHeader(0x04, 6 + 10 + 6 + 4), pdvHeader(10, 0x00), filler(10), pdvHeader(4, 0x02), filler(4)})},
         {false}},
        {"two PDVs in one PDU, the second not the last",
         {join({pduHeader(0x04, 6 + 10 + 6 + 4), pdvHeader(10, 0x02), filler(10), pdvHeader(4, 0x00), filler(4)})},
         {true}},
        {"a P-DATA-TF without PDV", {pduHeader(0x04, 0)}, {false}},
        {"whole message and the next PDU's first bytes in one write",
         {join({dataPdu(8, 0x03)[0], dataPdu(8, 0x03)[1], Bytes{0x04, 0x00}}), Bytes{0, 0, 0, 14}, pdvHeader(8, 0x02),
          filler(8)},
         {true, true, true, false}},
        {"message end, then a reply's release request",
         {dataPdu(20, 0x02)[0], dataPdu(20, 0x02)[1], join({pduHeader(0x05, 4), filler(4)})},
         {true, false, false}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.writes.size(), c.inside.size()) << c.name;
        PduWriteTracker tracker;
        EXPECT_FALSE(tracker.insideMessage()) << c.name << ": before any write";
        for (size_t i = 0; i < c.writes.size(); ++i) {
            tracker.advance(c.writes[i].data(), c.writes[i].size());
            EXPECT_EQ(tracker.insideMessage(), c.inside[i]) << c.name << ": after write " << i + 1;
        }
    }
}

// A store as a client sends it, byte by byte: held at every byte but the
// last of each message.
TEST(PduWriteTracker, ByteByByteEndsExactlyAtMessageEnds)
{
    std::vector<Bytes> messages = {
        join({pduHeader(0x01, 8), filler(8)}),
        join({dataPdu(40, 0x03)[0], dataPdu(40, 0x03)[1]}),
        join({dataPdu(64, 0x00)[0], dataPdu(64, 0x00)[1], dataPdu(33, 0x02)[0], dataPdu(33, 0x02)[1]}),
        join({pduHeader(0x05, 4), filler(4)}),
    };
    PduWriteTracker tracker;
    for (size_t m = 0; m < messages.size(); ++m) {
        const Bytes& bytes = messages[m];
        for (size_t i = 0; i < bytes.size(); ++i) {
            tracker.advance(&bytes[i], 1);
            const bool last = i + 1 == bytes.size();
            ASSERT_EQ(tracker.insideMessage(), !last) << "message " << m << ", byte " << i;
        }
    }
}

TEST(CommandSetChecker, RefusesOnlyCommandSetsDcmtkMustNotParse) { expectRefusalsAsDcmtkNeeds<CommandSetChecker>(); }

namespace {

std::mutex gLogMutex;
std::vector<std::string> gLog;

void keepLog(const char* text)
{
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(text);
}

}  // namespace

// A job that throws ends with a log line; the thread runs the next job.
TEST(JobQueue, AJobThatThrowsIsLoggedAndTheNextRuns)
{
    dcmSDK::setLogCallback(keepLog);
    std::atomic<bool> stop{false};
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    {
        dcmSDK::net::JobQueue queue(stop);
        ASSERT_TRUE(queue.post([] { throw std::out_of_range("basic_string::substr"); }));
        ASSERT_TRUE(queue.post([] { throw 7; }));
        ASSERT_TRUE(queue.post([&] { ran.set_value(); }));
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    dcmSDK::setLogCallback(nullptr);
    std::lock_guard<std::mutex> lock(gLogMutex);
    EXPECT_EQ(gLog, (std::vector<std::string>{"network job ended by an exception: basic_string::substr",
                                              "network job ended by an exception"}));
}
