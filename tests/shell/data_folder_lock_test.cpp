// The data folder's lock: one holder at a time, the holder named to the one
// refused, nothing left held once the holder lets go (helpers it started
// included), and no refusal where no lock can be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "scratch.h"
#include "shell/DataFolderLock.h"

extern char** environ;

TEST(DataFolderLock, OneHolderAtATimeNamedToTheOthers)
{
    testsupport::ScratchDir scratch("folder-lock");
    const std::string folder = scratch.path() + "/";
    DataFolderLock first;
    ASSERT_EQ(first.claim(folder), DataFolderLock::Claim::Taken) << first.why();
    EXPECT_TRUE(first.held());

    // A second claim (its own open file, as another process has) is refused
    // and learns the holder's process id from the file.
    DataFolderLock second;
    EXPECT_EQ(second.claim(folder), DataFolderLock::Claim::HeldElsewhere);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder(), long(getpid()));
    EXPECT_EQ(second.why(), "in use by another Orvexa");

    // Another folder is another lock.
    testsupport::ScratchDir other("folder-lock-other");
    DataFolderLock third;
    EXPECT_EQ(third.claim(other.path() + "/"), DataFolderLock::Claim::Taken);

    first.release();
    EXPECT_EQ(second.claim(folder), DataFolderLock::Claim::Taken) << second.why();
}

// A helper started while the lock is held (the web server, a dialog) does not
// keep it once the holder lets go.
TEST(DataFolderLock, AHelperStartedMeanwhileDoesNotKeepIt)
{
    testsupport::ScratchDir scratch("folder-lock-helper");
    const std::string folder = scratch.path() + "/";
    pid_t helper = -1;
    {
        DataFolderLock lock;
        ASSERT_EQ(lock.claim(folder), DataFolderLock::Claim::Taken);
        char sleepPath[] = "/bin/sleep";
        char seconds[] = "30";
        char* argv[] = {sleepPath, seconds, nullptr};
        ASSERT_EQ(posix_spawn(&helper, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    }
    // The helper drops its copy as its program starts, which the system may
    // finish a moment after the spawn has returned: wait for that (5 s at
    // most; a helper that kept the copy would hold the lock for 30).
    DataFolderLock next;
    DataFolderLock::Claim claim = next.claim(folder);
    for (int i = 0; i < 500 && claim != DataFolderLock::Claim::Taken; ++i) {
        usleep(10000);
        claim = next.claim(folder);
    }
    EXPECT_EQ(claim, DataFolderLock::Claim::Taken) << "held by the helper";
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
}

// Where no lock file can be made the claim says so and names nobody: the
// program then runs unguarded rather than refusing to start.
TEST(DataFolderLock, NoLockFileMeansUnavailableNotRefused)
{
    testsupport::ScratchDir scratch("folder-lock-none");
    struct Case {
        const char* what;
        std::string folder;
    } cases[] = {
        {"missing folder", scratch.path() + "/absent/"},
        {"lock file is a link", scratch.path() + "/linked/"},
    };
    ASSERT_EQ(mkdir((scratch.path() + "/linked").c_str(), 0700), 0);
    std::ofstream(scratch.path() + "/target") << "12345\n";
    ASSERT_EQ(symlink((scratch.path() + "/target").c_str(), (scratch.path() + "/linked/orvexa.lock").c_str()), 0);
    for (const Case& c : cases) {
        DataFolderLock lock;
        EXPECT_EQ(lock.claim(c.folder), DataFolderLock::Claim::Unavailable) << c.what;
        EXPECT_FALSE(lock.held()) << c.what;
        EXPECT_EQ(lock.holder(), 0) << c.what;
        EXPECT_NE(lock.why().find("orvexa.lock"), std::string::npos) << c.what << ": " << lock.why();
    }
    std::ifstream target(scratch.path() + "/target");
    std::string kept;
    std::getline(target, kept);
    EXPECT_EQ(kept, "12345") << "the link's target was written";
}
