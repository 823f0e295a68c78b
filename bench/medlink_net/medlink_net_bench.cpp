// medlink_net_bench: the client classes timed from the call to the callback
// that ends the job, for the driver run_bench.sh. One line of results each:
//
//   medlink_net_bench send IP PORT PATH
//       -> send ms=<call to type 1/2> ok=<1 for type 1>
//   medlink_net_bench get IP PORT AE STUDYUID SERIESUID FOLDER
//       -> get ms=<call to type 9/10> ok=<1 for type 9> progress=<type-7 count>
//   medlink_net_bench echo IP PORT COUNT
//       -> echo count=N ok=<answers with "ok":"1"> total_ms=.. median_us=.. min_us=..
//          (COUNT single echoes one after the other, each an association of
//          its own, each timed from the call to its type-4 answer)
//
// The process exits as soon as the job ends, so that its wall time (measured
// by the driver, beside the DCMTK tools' processes) holds no polling delay.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "medlink/dcmNetwork.h"
#include "medlink/dcmSDK.h"

using namespace dcmSDK;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex gMutex;
std::condition_variable gDone;
unsigned int gEndType = 0;  // the type that ended the job, 0 while running
unsigned int gWaitA = 0, gWaitB = 0;
long gProgress = 0;
std::string gLastText;

void onMessage(unsigned int type, const char* text)
{
    if (type == 3) {
        free(const_cast<char*>(text));
        return;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    if (type == 7) ++gProgress;
    if (type == gWaitA || type == gWaitB) {
        gEndType = type;
        gLastText = text ? text : "";
        gDone.notify_all();
    }
}

void onLog(const char* text) { fprintf(stderr, "log %s\n", text); }

// Arms the wait for one of two message types.
void arm(unsigned int a, unsigned int b)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gWaitA = a;
    gWaitB = b;
    gEndType = 0;
    gLastText.clear();
}

// Waits (at most `seconds`) for the armed types; answers the type seen, 0 on timeout.
unsigned int waitEnd(int seconds)
{
    std::unique_lock<std::mutex> lock(gMutex);
    gDone.wait_for(lock, std::chrono::seconds(seconds), [] { return gEndType != 0; });
    return gEndType;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int runSend(char** argv)
{
    dcmSender sender;
    sender.setIP(argv[2], argv[3]);
    arm(1, 2);
    auto start = Clock::now();
    if (!sender.send(1, argv[4])) {
        fprintf(stderr, "send not accepted\n");
        return 1;
    }
    unsigned int end = waitEnd(600);
    printf("send ms=%.1f ok=%d\n", msSince(start), end == 1 ? 1 : 0);
    return end == 1 ? 0 : 1;
}

int runGet(char** argv)
{
    dcmGet get;
    arm(9, 10);
    auto start = Clock::now();
    get.getSeriesByUID(argv[2], argv[3], argv[4], "", argv[5], argv[6], argv[7], "BENCH", "1", "CT");
    unsigned int end = waitEnd(600);
    long progress;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        progress = gProgress;
    }
    printf("get ms=%.1f ok=%d progress=%ld\n", msSince(start), end == 9 ? 1 : 0, progress);
    return end == 9 ? 0 : 1;
}

int runEcho(char** argv)
{
    int count = atoi(argv[4]);
    if (count < 1) count = 1;
    dcmEcho echo;
    std::vector<double> us;
    int ok = 0;
    auto total = Clock::now();
    for (int i = 0; i < count; ++i) {
        arm(4, 4);
        auto start = Clock::now();
        echo.echo(argv[2], argv[3]);
        if (waitEnd(60) != 4) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::lock_guard<std::mutex> lock(gMutex);
        if (gLastText.find("\"ok\":\"1\"") != std::string::npos) ++ok;
    }
    double totalMs = msSince(total);
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    double least = sorted.empty() ? 0 : sorted.front();
    printf("echo count=%zu ok=%d total_ms=%.1f median_us=%.0f min_us=%.0f\n", us.size(), ok, totalMs, median, least);
    return ok == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    setMsgCallback(onMessage);
    setLogCallback(onLog);
    int status = 2;
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "send" && argc == 5)
        status = runSend(argv);
    else if (command == "get" && argc == 8)
        status = runGet(argv);
    else if (command == "echo" && argc == 5)
        status = runEcho(argv);
    else
        fprintf(stderr, "usage: medlink_net_bench send IP PORT PATH | get IP PORT AE STUDY SERIES FOLDER | "
                        "echo IP PORT COUNT\n");
    fflush(stdout);
    dcmsdk_destroy();
    return status;
}
