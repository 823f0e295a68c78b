// Shares one folder as a zip file through the share's worker path (the
// temporary file beside the target, the zip of the folder's regular files at
// level 9, the rename onto the target), for bench/share/run_bench.py.
//
//   share_bench SOURCE_FOLDER ZIP_PATH
//
// Prints "zip_s" (the worker's time, in-process), "files" (progress steps,
// one per file) and "bytes" (the archive's size) as "name value" lines.
// There is no engine here: the zip's progress goes to a counter in place of
// the notification centre.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "browse/shareTo.h"
#include "nsui/io/archive/NSZipProgress.h"

namespace {

std::atomic<int> progressSteps{0};

void countProgress(cocos2d::Ref*, int) { ++progressSteps; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: share_bench SOURCE_FOLDER ZIP_PATH\n");
        return 2;
    }
    NSUI::setZipProgressPoster(countProgress);
    shareTo::Job job;
    job.source = argv[1];
    job.zipPath = argv[2];
    const auto start = std::chrono::steady_clock::now();
    const bool ok = shareTo::zipJob(job);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "share_bench: the zip failed\n");
        return 1;
    }
    struct stat st {};
    stat(argv[2], &st);
    std::printf("zip_s %.6f\nfiles %d\nbytes %lld\n", seconds, progressSteps.load(),
                static_cast<long long>(st.st_size));
    return 0;
}
