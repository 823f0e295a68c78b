// Folder scan benchmark: isDcmScan::createBuffer (listing, the headers of
// every file on the scanner's threads, sorting, the volume check and the
// ".prebin") on 1,000 generated 512 x 512 CT files and 5,000 small ones, in
// files per second, beside independent readers of the same headers
// (scan_reference.py: DCMTK's dcmdump without long values, pydicom with
// stop_before_pixels). The process and the readers are kept on two cores.
// Files are warm in the page cache (just written), each scan runs three
// times and the best is kept.
//
// usage: imaging_dicom_scan_bench [large files (1000)] [large size (512)] [small files (5000)] [small size (64)]
//        imaging_dicom_scan_bench --scan FOLDER
// The second form is one side of run_bench.py's whole-process comparison:
// one scan of the folder into a ".prebin" under a scratch writable path,
// on the cores the process is given; prints "scan_s" and "files".
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "cocos2d.h"
#include "imaging/series/isDcmScan.h"
#include "medlink/dcmSDK.h"
#include "nsui/messaging/NSNotificationCenter.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCores = 2;
constexpr int kRuns = 3;
// Files per second the scan must reach on 512 x 512 CT headers.
constexpr double kTargetFilesPerSecond = 500.0;

std::string g_dir;
std::string g_cores;

bool sh(const std::string& command) { return system(command.c_str()) == 0; }

// Keeps this process (and the scanner's threads it starts) on the first two
// cores it may use; the cores as a taskset list.
bool pinToTwoCores()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < kCores; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &two);
        g_cores += (taken ? "," : "") + std::to_string(cpu);
        ++taken;
    }
    return taken == kCores && sched_setaffinity(0, sizeof(two), &two) == 0;
}

std::map<std::string, double> references(const std::string& folder)
{
    std::map<std::string, double> out;
    const std::string command = "taskset -c " + g_cores + " /usr/bin/python3 " + ORVEXA_SCAN_BENCH_DIR +
                                "/scan_reference.py " + folder;
    FILE* pipe = popen(command.c_str(), "r");
    char line[256];
    while (pipe && fgets(line, sizeof(line), pipe)) {
        std::string text(line);
        const size_t space = text.rfind(' ');
        if (space == std::string::npos) continue;
        out[text.substr(0, space)] = atof(text.c_str() + space + 1);
    }
    if (pipe) pclose(pipe);
    return out;
}

// The best of kRuns scans of the folder, in seconds.
double scanSeconds(const std::string& folder)
{
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        isDcmScan scanner;
        scanner.deleteBufferFiles(folder);
        const auto start = Clock::now();
        const bool made = scanner.createBuffer(folder);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!made) {
            printf("scan of %s failed\n", folder.c_str());
            return 0.0;
        }
        best = std::min(best, seconds);
        // The progress posts of the scan.
        NSUI::NSNotificationCenter::getInstance()->dispatchNotifications(0.0f);
    }
    return best;
}

void measure(const char* what, const std::string& folder, int files, bool target)
{
    const double ours = scanSeconds(folder);
    if (ours <= 0.0) return;
    printf("\n[%s] %d files\n", what, files);
    printf("%-30s %8.3f s %9.0f files/s", "scan (ours)", ours, files / ours);
    if (target) printf("   (target %.0f files/s)", kTargetFilesPerSecond);
    printf("\n");
    for (const auto& [name, seconds] : references(folder))
        printf("  %-28s %8.3f s %9.0f files/s   ratio peer/ours %6.2f\n", name.c_str(), seconds, files / seconds,
               seconds / ours);
}

}  // namespace

// One scan of a folder, as a whole process.
int scanOnce(const std::string& folder)
{
    char pattern[] = "/tmp/orvexa-scan-once-XXXXXX";
    const std::string scratch = mkdtemp(pattern);
    cocos2d::FileUtils::getInstance()->setWritablePath(scratch + "/");
    std::filesystem::create_directories(scratch + "/vo/tmp/dcmbuf");
    isDcmScan scanner;
    const auto start = Clock::now();
    const bool made = scanner.createBuffer(folder);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove_all(scratch);
    if (!made) return 1;
    printf("scan_s %.6f\n", seconds);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--scan") return scanOnce(argv[2]);
    const int largeFiles = argc > 1 ? atoi(argv[1]) : 1000;
    const int largeSize = argc > 2 ? atoi(argv[2]) : 512;
    const int smallFiles = argc > 3 ? atoi(argv[3]) : 5000;
    const int smallSize = argc > 4 ? atoi(argv[4]) : 64;

    if (!pinToTwoCores()) {
        printf("cannot keep the benchmark on %d cores\n", kCores);
        return 1;
    }
    char pattern[] = "/tmp/orvexa-scan-bench-XXXXXX";
    g_dir = mkdtemp(pattern);
    cocos2d::FileUtils::getInstance()->setWritablePath(g_dir + "/");
    sh("mkdir -p " + g_dir + "/vo/tmp/dcmbuf " + g_dir + "/large " + g_dir + "/small");
    NSUI::NSNotificationCenter::getInstance();

    const std::string make = std::string("/usr/bin/python3 ") + ORVEXA_SERIES_BENCH_DIR + "/make_ct.py ";
    printf("generating %d files of %d x %d and %d of %d x %d; scanning on cores %s\n", largeFiles, largeSize,
           largeSize, smallFiles, smallSize, smallSize, g_cores.c_str());
    sh(make + g_dir + "/large " + std::to_string(largeFiles) + " " + std::to_string(largeSize));
    sh(make + g_dir + "/small " + std::to_string(smallFiles) + " " + std::to_string(smallSize));

    const std::string large = std::to_string(largeSize) + " x " + std::to_string(largeSize) + " CT";
    const std::string small = std::to_string(smallSize) + " x " + std::to_string(smallSize) + " CT";
    measure(large.c_str(), g_dir + "/large", largeFiles, true);
    measure(small.c_str(), g_dir + "/small", smallFiles, false);

    dcmSDK::dcmsdk_destroy();
    sh("rm -rf " + g_dir);
    return 0;
}
