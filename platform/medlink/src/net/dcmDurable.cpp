#include "medlink/dcmDurable.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "dcmInternal.h"

namespace dcmSDK {

namespace {

// Files queued beyond this make an asynchronous writer wait: each holds an
// open descriptor.
constexpr size_t kMaxQueued = 256;

std::string parentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct Job {
    int fd = -1;
    std::string temp;
    std::string target;
    std::function<void(bool)> done;
    bool ok = true;
    bool* finished = nullptr;  // set under the lock once done has run
};

class Committer {
public:
    ~Committer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    // Queues a file for the next pass. An asynchronous writer may wait for
    // room; the committing thread runs its pass. A blocking writer runs a pass itself
    // when none is running (one association then pays no hand-over to
    // another thread), else waits for the running one and takes the next.
    void submit(Job job, bool blocking)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!blocking) space.wait(lock, [this] { return queue.size() < kMaxQueued || stopping; });
        bool finished = false;
        if (blocking) job.finished = &finished;
        queue.push_back(std::move(job));
        if (!worker.joinable()) worker = std::thread(&Committer::loop, this);
        if (!blocking) {
            wake.notify_one();
            return;
        }
        for (;;) {
            if (finished) return;
            if (!passRunning && !queue.empty()) {
                runPass(lock);
                continue;
            }
            ended.wait(lock);
        }
    }

    bool reserve(const std::string& path, const std::string& uid, bool take)
    {
        std::lock_guard<std::mutex> lock(nameMutex);
        auto found = names.find(path);
        if (found != names.end() && (uid.empty() || found->second.first != uid)) return false;
        if (take) {
            if (found == names.end())
                names.emplace(path, std::make_pair(uid, 1));
            else
                ++found->second.second;
        }
        return true;
    }

    bool heldFor(const std::string& path, const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(nameMutex);
        auto found = names.find(path);
        return !uid.empty() && found != names.end() && found->second.first == uid;
    }

    void release(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(nameMutex);
        auto found = names.find(path);
        if (found != names.end() && --found->second.second <= 0) names.erase(found);
    }

    bool makeFolders(const std::string& folder)
    {
        if (folder.empty()) return false;
        // One writer at a time decides whether a folder is new, so that a
        // second writer never takes a folder whose entry is not yet synced
        // for an old one.
        std::lock_guard<std::mutex> lock(folderMutex);
        struct stat info;
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
        size_t pos = 0;
        while (pos != std::string::npos) {
            size_t next = folder.find('/', pos + 1);
            std::string path = folder.substr(0, next);
            if (!path.empty() && path != "/" && mkdir(path.c_str(), 0755) == 0) newFolders.insert(parentOf(path));
            pos = next;
        }
        return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    void setHook(std::function<void(int, const std::string&)> fresh)
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = std::move(fresh);
    }

    dcmDurableStats stats()
    {
        dcmDurableStats now;
        {
            std::lock_guard<std::mutex> lock(statsMutex);
            now = counters;
        }
        std::lock_guard<std::mutex> lock(mutex);
        now.queued = queue.size();
        return now;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !passRunning && (stopping || !queue.empty()); });
            if (!queue.empty() && !passRunning) {
                runPass(lock);
                continue;
            }
            return;
        }
    }

    // One pass over everything queued; called and returns with the lock
    // held, runs the pass and the callbacks without it.
    void runPass(std::unique_lock<std::mutex>& lock)
    {
        passRunning = true;
        std::vector<Job> batch(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
        queue.clear();
        space.notify_all();
        lock.unlock();
        pass(batch);
        for (auto& job : batch)
            if (job.done) job.done(job.ok);
        lock.lock();
        for (auto& job : batch)
            if (job.finished) *job.finished = true;
        passRunning = false;
        ended.notify_all();
        wake.notify_one();
    }

    void synced(int kind, const std::string& path)
    {
        std::function<void(int, const std::string&)> call;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            call = hook;
        }
        {
            std::lock_guard<std::mutex> lock(statsMutex);
            (kind == 0 ? counters.dataSyncs : counters.folderSyncs) += 1;
        }
        if (call) call(kind, path);
    }

    // The data of a file on ext4, written and waited for without a flush
    // of its own. ext4 has one journal whose commits are ordered: the
    // folder sync after the renames commits a transaction that follows the
    // allocation and size updates of this data (made before its write-back
    // ended), and a commit flushes the device's cache before its commit
    // record. So that folder sync makes the data, the sizes, the names and
    // the folder durable with one commit, where an fdatasync per file would
    // flush the device once per file. Other file systems get fdatasync.
    static bool writeBack(int fd)
    {
        struct statfs info;
        if (fstatfs(fd, &info) != 0 || info.f_type != EXT4_SUPER_MAGIC) return fdatasync(fd) == 0;
        return sync_file_range(fd, 0, 0,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    }

    void pass(std::vector<Job>& batch)
    {
        const auto began = std::chrono::steady_clock::now();
        // Write-back of every file first, so that the waits below overlap.
        for (auto& job : batch)
            if (job.fd >= 0) sync_file_range(job.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        for (auto& job : batch) {
            if (job.fd < 0 || !writeBack(job.fd)) {
                logLine("dcmDurable: cannot sync %s: %s", job.temp.c_str(), strerror(errno));
                job.ok = false;
            } else {
                synced(0, job.temp);
            }
            if (job.fd >= 0) close(job.fd);
            job.fd = -1;
        }
        std::set<std::string> folders;
        for (auto& job : batch) {
            if (!job.ok) {
                unlink(job.temp.c_str());
                continue;
            }
            if (rename(job.temp.c_str(), job.target.c_str()) != 0) {
                logLine("dcmDurable: cannot rename %s to %s: %s", job.temp.c_str(), job.target.c_str(),
                        strerror(errno));
                unlink(job.temp.c_str());
                job.ok = false;
                continue;
            }
            folders.insert(parentOf(job.target));
        }
        std::set<std::string> made;
        {
            std::lock_guard<std::mutex> lock(folderMutex);
            made.swap(newFolders);
        }
        folders.insert(made.begin(), made.end());
        std::set<std::string> failed;
        for (const auto& folder : folders) {
            int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || fsync(fd) != 0) {
                logLine("dcmDurable: cannot sync the folder %s: %s", folder.c_str(), strerror(errno));
                failed.insert(folder);
            } else {
                synced(1, folder);
            }
            if (fd >= 0) close(fd);
        }
        if (!failed.empty()) {
            // A folder made earlier whose entry could not be synced: every
            // file of this pass might hang below it.
            bool madeFailed = false;
            for (const auto& folder : failed) madeFailed |= made.count(folder) > 0;
            if (madeFailed) {
                std::lock_guard<std::mutex> lock(folderMutex);
                for (const auto& folder : failed)
                    if (made.count(folder)) newFolders.insert(folder);
            }
            for (auto& job : batch)
                if (job.ok && (madeFailed || failed.count(parentOf(job.target)))) job.ok = false;
        }
        for (auto& job : batch) release(job.target);
        std::lock_guard<std::mutex> lock(statsMutex);
        counters.files += batch.size();
        counters.passes += 1;
        counters.passMicros += static_cast<unsigned long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable space;
    std::condition_variable ended;
    std::deque<Job> queue;
    std::thread worker;
    bool stopping = false;
    bool passRunning = false;

    std::mutex nameMutex;
    std::map<std::string, std::pair<std::string, int>> names;

    std::mutex folderMutex;
    std::set<std::string> newFolders;

    std::mutex hookMutex;
    std::function<void(int, const std::string&)> hook;

    std::mutex statsMutex;
    dcmDurableStats counters;
};

Committer& committer()
{
    static Committer instance;
    return instance;
}

}  // namespace

bool dcmMakeStoreFolders(const std::string& folder) { return committer().makeFolders(folder); }

bool dcmStoreNameFree(const std::string& path, const std::string& sopInstanceUID)
{
    return committer().reserve(path, sopInstanceUID, false);
}

bool dcmReserveStoreName(const std::string& path, const std::string& sopInstanceUID)
{
    return committer().reserve(path, sopInstanceUID, true);
}

bool dcmStoreNameHeldFor(const std::string& path, const std::string& sopInstanceUID)
{
    return committer().heldFor(path, sopInstanceUID);
}

void dcmReleaseStoreName(const std::string& path) { committer().release(path); }

bool dcmCommitFile(int fd, const std::string& temp, const std::string& target)
{
    std::promise<bool> result;
    std::future<bool> answer = result.get_future();
    Job job;
    job.fd = fd;
    job.temp = temp;
    job.target = target;
    job.done = [&result](bool ok) { result.set_value(ok); };
    // A blocking writer never waits for queue space: it holds no more than
    // one file, and passes always make progress.
    committer().submit(std::move(job), true);
    return answer.get();
}

void dcmCommitFileAsync(int fd, const std::string& temp, const std::string& target, std::function<void(bool)> done)
{
    Job job;
    job.fd = fd;
    job.temp = temp;
    job.target = target;
    job.done = std::move(done);
    committer().submit(std::move(job), false);
}

dcmDurableStats dcmGetDurableStats() { return committer().stats(); }

void dcmSetSyncHook(std::function<void(int kind, const std::string& path)> hook)
{
    committer().setHook(std::move(hook));
}

}  // namespace dcmSDK
