// Series loading benchmark: first load of a generated CT series through the
// scanner, the cache reader and its workers, one per core (time to the first
// prioritised slice and to the end of the load), the same series as lossless
// JPEG and JPEG-LS, the restore from the ".raw", and buildPhases on a 4-D
// stack; each beside independent readers of the same files (reference.py:
// dcm2niix, vtk-dicom, GDCM, pydicom + numpy). Prints times and ratios.
//
// usage: imaging_series_bench [files (1000)] [size (512)] [phases stack: phases (20)] [positions (100)] [size (256)]
//        imaging_series_bench --load FOLDER SCRATCH
// The second form is one side of run_bench.py's comparison: one first load
// of FOLDER (scan, then the reader until "load complete"), the caches under
// SCRATCH as the writable path, on the cores the process is given; prints
// "scan_s", "first_slice_s" and "load_s" (scan included), "workers", and,
// when started by bench/common/harness.py (BENCH_SPAWN_MONOTONIC), "ready_s":
// from the process's spawn to "load complete", start-up included; the
// ".raw" write and the exit follow it.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "medlink/dcmSDK.h"
#include "nsui/messaging/NSNotificationCenter.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

std::string g_dir;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool sh(const std::string& command) { return system(command.c_str()) == 0; }

void pump()
{
    cocos2d::Director::getInstance()->mainLoop();
    for (int i = 0; i < 4; ++i) NSUI::NSNotificationCenter::getInstance()->dispatchNotifications(0.0f);
}

std::map<std::string, double> references(const std::string& folder)
{
    std::map<std::string, double> out;
    std::string command = std::string("/usr/bin/python3 ") + ORVEXA_SERIES_BENCH_DIR + "/reference.py " + folder +
                          " " + g_dir + "/nifti";
    FILE* pipe = popen(command.c_str(), "r");
    char name[64];
    double seconds;
    while (pipe && fscanf(pipe, "%63s %lf", name, &seconds) == 2) out[name] = seconds;
    if (pipe) pclose(pipe);
    return out;
}

class Owner : public cocos2d::Ref {};

struct LoadTimes {
    double scan = 0, firstSlice = 0, complete = 0;
    // CLOCK_MONOTONIC seconds at "load complete".
    double completeAt = 0;
    isBinReader* reader = nullptr;
};

// Scans the folder and loads it, prioritising its middle slice at once.
LoadTimes firstLoad(const std::string& folder)
{
    LoadTimes t;
    isDcmScan scanner;
    scanner.deleteBufferFiles(folder);
    auto start = Clock::now();
    scanner.createBuffer(folder);
    t.scan = since(start);

    Owner owner;
    bool arrived = false;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->addObserver(
        &owner, &owner, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { arrived = true; },
        NOTIFY_SLICE_LOADED);
    start = Clock::now();
    t.reader = isBinReader::create();
    t.reader->setFile(folder, isDcmScan::bufferPathFor(folder));
    t.reader->update();
    isImageData* image = t.reader->getOutputImage();
    t.reader->prioritize(&owner, image->slices[image->slices.size() / 2]->filePath);
    // A slice already loaded when it is prioritised is never announced to
    // its owner: the load's end then stands for its arrival.
    while (!arrived && !t.reader->isLoadComplete()) {
        pump();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    t.firstSlice = since(start);
    while (!t.reader->isLoadComplete()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    t.complete = since(start);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    t.completeAt = double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    centre->removeObserver(&owner);
    return t;
}

void report(const char* what, double ours, const std::map<std::string, double>& peers)
{
    printf("%-34s %8.3f s\n", what, ours);
    for (const auto& [name, seconds] : peers)
        printf("  %-32s %8.3f s   ratio peer/ours %6.2f\n", name.c_str(), seconds, seconds / ours);
}

}  // namespace

// One first load of a folder, as a whole process.
int loadOnce(const std::string& folder, const std::string& scratch)
{
    cocos2d::FileUtils::getInstance()->setWritablePath(scratch + "/");
    std::filesystem::create_directories(scratch + "/vo/tmp/dcmbuf");
    cocos2d::Director::getInstance()->setFixedDeltaTime(0.25f);
    NSUI::NSNotificationCenter::getInstance();
    LoadTimes t = firstLoad(folder);
    const bool failed = t.reader->hasLoadFailures();
    printf("scan_s %.6f\nfirst_slice_s %.6f\nload_s %.6f\nworkers %d\n", t.scan, t.firstSlice,
           t.scan + t.complete, t.reader->workerCount);
    if (const char* spawned = getenv("BENCH_SPAWN_MONOTONIC")) printf("ready_s %.6f\n", t.completeAt - atof(spawned));
    fflush(stdout);
    t.reader->release();
    for (int i = 0; i < 10; ++i) pump();
    dcmSDK::dcmsdk_destroy();
    return failed ? 1 : 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--load") return loadOnce(argv[2], argv[3]);
    const int files = argc > 1 ? atoi(argv[1]) : 1000;
    const int size = argc > 2 ? atoi(argv[2]) : 512;
    const int phases = argc > 3 ? atoi(argv[3]) : 20;
    const int positions = argc > 4 ? atoi(argv[4]) : 100;
    const int phaseSize = argc > 5 ? atoi(argv[5]) : 256;

    char pattern[] = "/tmp/orvexa-series-bench-XXXXXX";
    g_dir = mkdtemp(pattern);
    cocos2d::FileUtils::getInstance()->setWritablePath(g_dir + "/");
    sh("mkdir -p " + g_dir + "/vo/tmp/dcmbuf " + g_dir + "/ct " + g_dir + "/jpeg " + g_dir + "/jpegls " + g_dir +
       "/phases");
    cocos2d::Director::getInstance()->setFixedDeltaTime(0.25f);
    NSUI::NSNotificationCenter::getInstance();

    const std::string make = std::string("/usr/bin/python3 ") + ORVEXA_SERIES_BENCH_DIR + "/make_ct.py ";
    printf("generating %d files of %d x %d ...\n", files, size, size);
    sh(make + g_dir + "/ct " + std::to_string(files) + " " + std::to_string(size));
    // Compressed copies.
    sh("cd " + g_dir + "/ct && for f in *.dcm; do gdcmconv --jpeg $f ../jpeg/$f && gdcmconv --jpegls $f ../jpegls/$f; done");

    const double volumeBytes = double(files) * size * size * 2;
    for (const char* kind : {"ct", "jpeg", "jpegls"}) {
        const std::string folder = g_dir + "/" + kind;
        LoadTimes t = firstLoad(folder);
        printf("\n[%s] %d x %d x %d\n", kind, size, size, files);
        printf("%-34s %8.3f s\n", "scan (.prebin)", t.scan);
        printf("%-34s %8.3f s   (target 0.5 s)\n", "first prioritised slice", t.firstSlice);
        printf("%-34s %8.3f s\n", "load after the scan", t.complete);
        report("scan + load (ours)", t.scan + t.complete, references(folder));
        if (std::string(kind) == "ct") {
            auto start = Clock::now();
            isBinReader* again = isBinReader::create();
            again->setFile(folder, isDcmScan::bufferPathFor(folder));
            again->update();
            const double restore = since(start);
            sh("cat " + isBinReader::rawPathFor(isDcmScan::bufferPathFor(folder)) + " > /dev/null");
            start = Clock::now();
            sh("cat " + isBinReader::rawPathFor(isDcmScan::bufferPathFor(folder)) + " > /dev/null");
            const double cat = since(start);
            printf("%-34s %8.3f s   %.0f MB/s; cat of the .raw %.3f s, ratio %.2f\n", "reopen from .raw", restore,
                   volumeBytes / restore / 1e6, cat, cat / restore);
            again->release();
        }
        t.reader->release();
    }

    printf("\ngenerating %d phases x %d positions of %d x %d ...\n", phases, positions, phaseSize, phaseSize);
    const std::string folder = g_dir + "/phases";
    sh(make + folder + " " + std::to_string(phases * positions) + " " + std::to_string(phaseSize) + " " +
       std::to_string(phases));
    LoadTimes t = firstLoad(folder);
    isImageData* image = t.reader->getOutputImage();
    auto start = Clock::now();
    image->buildPhases();
    const double build = since(start);
    printf("[phases] load %.3f s; buildPhases %.3f s -> %d phases\n", t.complete, build, image->phaseCount);
    report("scan + load + buildPhases (ours)", t.scan + t.complete + build, references(folder));
    t.reader->release();

    for (int i = 0; i < 10; ++i) pump();
    dcmSDK::dcmsdk_destroy();
    sh("rm -rf " + g_dir);
    return 0;
}
