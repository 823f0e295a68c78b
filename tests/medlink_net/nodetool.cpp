// nodetool: the DICOM network classes from the command line, for the peer
// tests and the benchmark. Every library callback is printed as one line:
//   msg <type> <text>            types 0-2 and 4-10
//   record <field>=<value>|...   type 3 (the DCM_MESSAGE, then freed)
//   log <text>
//
//   nodetool serve --root R --port P [--ae T] [--quiet]
//       runs the storage service; commands on stdin, one per line:
//       stop, begin, accept 0|1, quit (also at end of input)
//   nodetool echo IP PORT [AETITLE]
//   nodetool echolist "ip,port[,aetitle]" ...
//   nodetool find-name IP PORT AE PATTERN [--then IP PORT AE PATTERN] [--stop-ms M]
//   nodetool find-study IP PORT AE STUDYUID
//   nodetool get IP PORT AE STUDYUID SERIESUID FOLDER [--twice] [--remove]
//                [--then IP PORT AE STUDYUID SERIESUID] [--stop-ms M]
//       --then: a second query or retrieve by the same object once the
//       first has ended (the same job thread)
//       --stop-ms: the object's stop flag is raised M ms after the request,
//       as the program does when it ends; "stopped <ms>" then tells how long
//       the object took to end (its destructor joins its job) after that
//   nodetool send IP PORT PATH [--stop-after N] [--aec AETITLE]
//   nodetool map TEXT
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "medlink/DCM_MESSAGE.h"
#include "medlink/dcmNetwork.h"
#include "medlink/dcmSDK.h"

using namespace dcmSDK;

namespace {

std::mutex gPrint;
bool gQuiet = false;
std::atomic<long> gRecords{0};
std::atomic<int> gProgress{0};
std::atomic<int> gRetrieveProgress{0};
int gStopAfter = -1;
dcmSender* gSender = nullptr;

void onMessage(unsigned int type, const char* text)
{
    if (type == 3) {
        DCM_MESSAGE* r = reinterpret_cast<DCM_MESSAGE*>(const_cast<char*>(text));
        ++gRecords;
        if (!gQuiet) {
            std::lock_guard<std::mutex> lock(gPrint);
            printf("record modality=%s|studyInstanceUID=%s|studyID=%s|studyDate=%s|studyTime=%s|"
                   "seriesInstanceUID=%s|seriesDate=%s|seriesTime=%s|studyDescription=%s|seriesDescription=%s|"
                   "sopInstanceUID=%s|patientName=%s|patientID=%s|patientBirthDate=%s|patientSex=%s|"
                   "instanceNumber=%s|fileName=%s|seriesFolder=%s\n",
                   r->modality, r->studyInstanceUID, r->studyID, r->studyDate, r->studyTime, r->seriesInstanceUID,
                   r->seriesDate, r->seriesTime, r->studyDescription, r->seriesDescription, r->sopInstanceUID,
                   r->patientName, r->patientID, r->patientBirthDate, r->patientSex, r->instanceNumber, r->fileName,
                   r->seriesFolder);
            fflush(stdout);
        }
        free(r);
        return;
    }
    if (type == 7) ++gRetrieveProgress;
    if (type == 0 && gSender && gStopAfter >= 0 && ++gProgress >= gStopAfter) gSender->stopFlag = true;
    std::lock_guard<std::mutex> lock(gPrint);
    printf("msg %u %s\n", type, text);
    fflush(stdout);
}

// With --keep-freed-fd: at the service's "cannot store" line, the descriptor
// number it has just given back is taken (opening /dev/null gets the lowest
// free number), so that a later close of that number by the service shows.
bool gKeepFreedFd = false;
int gKeptFd = -1;

void onLog(const char* text)
{
    std::lock_guard<std::mutex> lock(gPrint);
    if (gKeepFreedFd && gKeptFd < 0 && std::strstr(text, "cannot store")) gKeptFd = open("/dev/null", O_RDONLY);
    printf("log %s\n", text);
    fflush(stdout);
}

// --stop-ms: raises the flag after the delay; ended() prints the time from
// the stop to the object's end.
class Stopper {
public:
    Stopper(std::atomic<bool>& flag, int argc, char** argv) : flag(flag)
    {
        for (int i = 6; i + 1 < argc; ++i)
            if (!strcmp(argv[i], "--stop-ms")) delayMs = atoi(argv[i + 1]);
        if (delayMs < 0) return;
        thread = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            at = std::chrono::steady_clock::now();
            this->flag = true;
        });
    }
    // Ends the object (end) once the flag was raised.
    template <class End>
    void ended(End end)
    {
        if (!thread.joinable()) return end();
        thread.join();
        end();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count();
        std::lock_guard<std::mutex> lock(gPrint);
        printf("stopped %ld\n", static_cast<long>(ms));
        fflush(stdout);
    }

private:
    std::atomic<bool>& flag;
    int delayMs = -1;
    std::thread thread;
    std::chrono::steady_clock::time_point at;
};

template <class T>
void waitIdle(T& object)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 36000 && object.isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void printLists(dcmGet& get)
{
    int n = get.getListSize(), m = get.getOKListSize();
    std::vector<char> a(n * 1024 + 1), b(m * 1024 + 1);
    get.getList(a.data(), static_cast<int>(a.size()));
    get.getOKList(b.data(), static_cast<int>(b.size()));
    std::lock_guard<std::mutex> lock(gPrint);
    printf("list %d %s\noklist %d %s\n", n, a.data(), m, b.data());
    fflush(stdout);
}

int serve(int argc, char** argv)
{
    std::string root, port, ae = "zantivex";
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) root = argv[++i];
        else if (arg == "--port" && i + 1 < argc) port = argv[++i];
        else if (arg == "--ae" && i + 1 < argc) ae = argv[++i];
        else if (arg == "--quiet") gQuiet = true;
        else if (arg == "--keep-freed-fd") gKeepFreedFd = true;
    }
    dcmServer* server = new dcmServer();
    server->setPort("localhost", port.c_str(), ae.c_str());
    server->setRoot(root.c_str());
    printf("begin %d\n", server->BeginDicomServer() ? 1 : 0);
    fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stop") {
            auto start = std::chrono::steady_clock::now();
            server->StopDicomServer();
            long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
            std::lock_guard<std::mutex> lock(gPrint);
            printf("stopped %ld\n", ms);
        } else if (line == "begin") {
            bool ok = server->BeginDicomServer();
            std::lock_guard<std::mutex> lock(gPrint);
            printf("begin %d\n", ok ? 1 : 0);
        } else if (line.rfind("accept ", 0) == 0) {
            server->setAccept(line.substr(7) == "1");
            std::lock_guard<std::mutex> lock(gPrint);
            printf("accept %s\n", line.substr(7).c_str());
        } else if (line == "kept-fd") {
            std::lock_guard<std::mutex> lock(gPrint);
            printf("kept-fd %s\n", gKeptFd < 0 ? "none" : fcntl(gKeptFd, F_GETFD) != -1 ? "open" : "closed");
        } else if (line == "count") {
            std::lock_guard<std::mutex> lock(gPrint);
            printf("records %ld\n", gRecords.load());
        } else if (line == "quit") {
            break;
        }
        fflush(stdout);
    }
    // The library stops the service and joins its threads.
    dcmsdk_destroy();
    delete server;
    printf("records %ld\nquit\n", gRecords.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: nodetool serve|echo|echolist|find-name|find-study|get|send|map ...\n");
        return 2;
    }
    setMsgCallback(onMessage);
    setLogCallback(onLog);
    std::string command = argv[1];
    int status = 0;
    if (command == "serve") {
        return serve(argc, argv);
    } else if (command == "map" && argc >= 3) {
        printf("%s\n", dcmServer::mapCharacter(std::string(argv[2])).c_str());
    } else if (command == "echo" && argc >= 4) {
        dcmEcho echo;
        echo.echo(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
        waitIdle(echo);
    } else if (command == "echolist") {
        dcmEcho echo;
        echo.echo(argv + 2, argc - 2, true);
    } else if ((command == "find-name" || command == "find-study") && argc >= 6) {
        std::unique_ptr<dcmFind> find(new dcmFind());
        Stopper stopper(find->stopFlag, argc, argv);
        if (command == "find-name")
            find->findPatientByName(argv[2], argv[3], argv[4], "", argv[5]);
        else
            find->findStudyByUID(argv[2], argv[3], argv[4], "", argv[5]);
        waitIdle(*find);
        if (command == "find-name" && argc >= 11 && !strcmp(argv[6], "--then")) {
            find->findPatientByName(argv[7], argv[8], argv[9], "", argv[10]);
            waitIdle(*find);
        }
        stopper.ended([&] { find.reset(); });
    } else if (command == "get" && argc >= 8) {
        std::unique_ptr<dcmGet> owned(new dcmGet());
        dcmGet& get = *owned;
        Stopper stopper(get.stopFlag, argc, argv);
        bool twice = false, remove = false;
        char** then = nullptr;
        for (int i = 8; i < argc; ++i) {
            if (!strcmp(argv[i], "--twice")) twice = true;
            if (!strcmp(argv[i], "--remove")) remove = true;
            if (!strcmp(argv[i], "--then") && i + 5 < argc) then = argv + i + 1;
        }
        get.getSeriesByUID(argv[2], argv[3], argv[4], "", argv[5], argv[6], argv[7], "PATIENT", "1", "CT");
        if (twice) {
            // Once the task runs (first progress), a second request and a
            // removal must leave it alone.
            for (int i = 0; i < 1000 && gRetrieveProgress == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            get.getSeriesByUID(argv[2], argv[3], argv[4], "", argv[5], argv[6], argv[7], "OTHER", "2", "MR");
            printLists(get);
            get.removeTask(argv[6]);  // the running task stays
            printLists(get);
        }
        waitIdle(get);
        printLists(get);
        if (remove) {
            get.removeTask(argv[6]);
            printLists(get);
        }
        if (then) {
            get.getSeriesByUID(then[0], then[1], then[2], "", then[3], then[4], argv[7], "PATIENT", "1", "CT");
            waitIdle(get);
            printLists(get);
        }
        stopper.ended([&] { owned.reset(); });
    } else if (command == "send" && argc >= 5) {
        dcmSender sender;
        gSender = &sender;
        const char* title = nullptr;
        for (int i = 5; i + 1 < argc; ++i) {
            if (!strcmp(argv[i], "--stop-after")) gStopAfter = atoi(argv[i + 1]);
            if (!strcmp(argv[i], "--aec")) title = argv[i + 1];
        }
        sender.setIP(argv[2], argv[3], title);
        bool accepted = sender.send(7, argv[4]);
        printf("accepted %d busy %d second %d\n", accepted ? 1 : 0, sender.isSending() ? 1 : 0,
               sender.send(8, argv[4]) ? 1 : 0);
        fflush(stdout);
        for (int i = 0; i < 36000 && sender.isSending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gSender = nullptr;
    } else {
        fprintf(stderr, "nodetool: bad arguments\n");
        status = 2;
    }
    dcmsdk_destroy();
    return status;
}
