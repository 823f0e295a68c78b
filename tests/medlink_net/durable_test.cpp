// Durable placement of store files: every committed file is synced before
// it is renamed and its folder is synced after; concurrent writers share
// passes; names on their way are reserved; failures remove the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "medlink/dcmDurable.h"

using namespace dcmSDK;

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/medlink-durable-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A written temporary file, its descriptor open.
int writeTemp(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return fd;
}

// What the hook saw, in order; at each data sync also whether the target
// already existed (it must not: the rename comes after the sync).
struct SyncLog {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> renamedTooEarly;

    void add(int kind, const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(kind, path);
        if (kind == 0) {
            // temp is "<folder>/.<name>.part"
            size_t slash = path.find_last_of('/');
            std::string name = path.substr(slash + 2, path.size() - slash - 2 - 5);
            if (exists(path.substr(0, slash + 1) + name)) renamedTooEarly.push_back(path);
        }
    }
    // Index of the first event of this kind and path at or after from; -1.
    int find(int kind, const std::string& path, int from = 0)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = static_cast<size_t>(from); i < events.size(); ++i)
            if (events[i].first == kind && events[i].second == path) return static_cast<int>(i);
        return -1;
    }
};

class DurableTest : public ::testing::Test {
protected:
    void TearDown() override { dcmSetSyncHook(nullptr); }
};

}  // namespace

// Eight writers at once, 20 files each, into two folders (one made for the
// occasion): every file answered true was data-synced while its final name
// did not exist yet, and its folder was synced after that; the new folder's
// parent was synced too; no temporary file is left.
TEST_F(DurableTest, EveryAnsweredFileIsSyncedThenRenamedThenItsFolderSynced)
{
    TempDir dir;
    SyncLog log;
    dcmSetSyncHook([&log](int kind, const std::string& path) { log.add(kind, path); });
    const std::string fresh = dir.path + "/patient/study/series";
    ASSERT_TRUE(dcmMakeStoreFolders(fresh));
    const std::string folders[2] = {dir.path, fresh};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20; ++i) {
                const std::string folder = folders[(w + i) % 2];
                const std::string name = "f" + std::to_string(w) + "_" + std::to_string(i);
                const std::string temp = folder + "/." + name + ".part";
                const std::string target = folder + "/" + name;
                int fd = writeTemp(temp, "image " + name);
                if (!dcmCommitFile(fd, temp, target)) {
                    failures++;
                    continue;
                }
                const int synced = log.find(0, temp);
                if (synced < 0 || log.find(1, folder, synced) < 0 || !exists(target)) failures++;
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(log.renamedTooEarly.empty()) << log.renamedTooEarly.front();
    EXPECT_GE(log.find(1, dir.path + "/patient/study"), 0) << "the parent of the new series folder";
    EXPECT_GE(log.find(1, dir.path + "/patient"), 0);
    EXPECT_GE(log.find(1, dir.path), 0);
    std::string leftovers;
    for (const auto& folder : folders)
        for (int w = 0; w < 8; ++w)
            for (int i = 0; i < 20; ++i) {
                std::string temp = folder + "/.f" + std::to_string(w) + "_" + std::to_string(i) + ".part";
                if (exists(temp)) leftovers += temp + " ";
            }
    EXPECT_EQ(leftovers, "");
}

// One pass covers every file handed over while the previous pass ran: the
// first pass is held in its sync until seven more files wait; they then
// go in one pass, with one sync of their shared folder.
TEST_F(DurableTest, FilesThatWaitShareOnePass)
{
    TempDir dir;
    std::atomic<bool> held{false};
    std::atomic<int> folderSyncs{0};
    dcmSetSyncHook([&](int kind, const std::string&) {
        if (kind == 1) folderSyncs++;
        if (kind != 0 || held.exchange(true)) return;
        for (int i = 0; i < 2000 && dcmGetDurableStats().queued < 7; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const dcmDurableStats before = dcmGetDurableStats();
    std::vector<std::thread> writers;
    std::atomic<int> ok{0};
    auto writeOne = [&](int n) {
        const std::string temp = dir.path + "/.g" + std::to_string(n) + ".part";
        if (dcmCommitFile(writeTemp(temp, "x"), temp, dir.path + "/g" + std::to_string(n))) ok++;
    };
    writers.emplace_back(writeOne, 0);
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int n = 1; n < 8; ++n) writers.emplace_back(writeOne, n);
    for (auto& t : writers) t.join();
    const dcmDurableStats after = dcmGetDurableStats();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(after.files - before.files, 8u);
    EXPECT_EQ(after.passes - before.passes, 2u);
    EXPECT_EQ(after.dataSyncs - before.dataSyncs, 8u);
    EXPECT_EQ(folderSyncs.load(), 2) << "one folder sync per pass";
}

// The asynchronous form reports through its callback, after the file is in
// place; a descriptor that cannot be synced fails and its copy is removed.
TEST_F(DurableTest, AsyncCommitAndFailures)
{
    TempDir dir;
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> outcomes;
    for (int n = 0; n < 5; ++n) {
        const std::string temp = dir.path + "/.a" + std::to_string(n) + ".part";
        const std::string target = dir.path + "/a" + std::to_string(n);
        dcmCommitFileAsync(writeTemp(temp, "y"), temp, target, [&, target](bool done) {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes.emplace_back(target, done && exists(target));
        });
    }
    // A descriptor that is not open.
    const std::string badTemp = dir.path + "/.bad.part";
    close(writeTemp(badTemp, "z"));
    EXPECT_FALSE(dcmCommitFile(-1, badTemp, dir.path + "/bad"));
    EXPECT_FALSE(exists(badTemp));
    EXPECT_FALSE(exists(dir.path + "/bad"));
    // A target whose folder does not exist: the rename fails.
    const std::string lostTemp = dir.path + "/.lost.part";
    EXPECT_FALSE(dcmCommitFile(writeTemp(lostTemp, "w"), lostTemp, dir.path + "/missing/lost"));
    EXPECT_FALSE(exists(lostTemp));
    // The synchronous commits above ran after the queued ones.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(outcomes.size(), 5u);
    for (auto& o : outcomes) EXPECT_TRUE(o.second) << o.first;
}

// A name on its way belongs to its image until the commit ends: another
// image does not get it, a second copy of the same image may share it.
TEST_F(DurableTest, ReservedNames)
{
    TempDir dir;
    const std::string path = dir.path + "/n";
    EXPECT_TRUE(dcmStoreNameFree(path, "1.2.3"));
    ASSERT_TRUE(dcmReserveStoreName(path, "1.2.3"));
    EXPECT_FALSE(dcmStoreNameFree(path, "1.2.4"));
    EXPECT_FALSE(dcmStoreNameFree(path, ""));
    EXPECT_FALSE(dcmReserveStoreName(path, "1.2.4"));
    EXPECT_TRUE(dcmReserveStoreName(path, "1.2.3"));
    dcmReleaseStoreName(path);
    EXPECT_FALSE(dcmStoreNameFree(path, "1.2.4")) << "the second copy still holds it";
    // The commit of the last holder drops it.
    const std::string temp = dir.path + "/.n.part";
    EXPECT_TRUE(dcmCommitFile(writeTemp(temp, "v"), temp, path));
    EXPECT_TRUE(dcmStoreNameFree(path, "1.2.4"));
}
