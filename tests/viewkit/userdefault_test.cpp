#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cocos2d.h"
#include "test_util.h"

USING_NS_CC;

namespace {

class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vktest::makeTempDir("settings");
        ASSERT_FALSE(dir.empty());
        UserDefault::destroyInstance();
        FileUtils::getInstance()->setWritablePath(dir);
    }
    void TearDown() override
    {
        UserDefault::destroyInstance();
        FileUtils::getInstance()->setWritablePath("");
        testsupport::removeTree(dir);
    }
    std::string dir;
};

TEST_F(Settings, RoundTripSurvivesReload)
{
    UserDefault* ud = UserDefault::getInstance();
    EXPECT_EQ(dir + "UserDefault.dat", UserDefault::getFilePath());
    EXPECT_EQ("dflt", ud->getStringForKey("missing", "dflt"));
    EXPECT_EQ("", ud->getStringForKey("missing"));
    EXPECT_EQ(7, ud->getIntegerForKey("missing", 7));

    std::string odd("line\nbreak\ttab\0zero\xff", 20);
    ud->setStringForKey("plain", "value");
    ud->setStringForKey("odd", odd);
    ud->setStringForKey(std::string("k\ney\t=").c_str(), "v");
    ud->setStringForKey("empty", "");
    ud->setIntegerForKey("int", -42);
    ud->setBoolForKey("flag", true);
    ud->setStringForKey("gone", "x");
    ud->deleteValueForKey("gone");
    ASSERT_TRUE(ud->flush());

    UserDefault::destroyInstance();
    ud = UserDefault::getInstance();
    EXPECT_EQ("value", ud->getStringForKey("plain", "d"));
    EXPECT_EQ(odd, ud->getStringForKey("odd", "d"));
    EXPECT_EQ("v", ud->getStringForKey("k\ney\t=", "d"));
    EXPECT_EQ("", ud->getStringForKey("empty", "d"));
    EXPECT_EQ(-42, ud->getIntegerForKey("int", 0));
    EXPECT_TRUE(ud->getBoolForKey("flag", false));
    EXPECT_EQ("d", ud->getStringForKey("gone", "d"));
    EXPECT_EQ("d", ud->getStringForKey("PLAIN", "d")); // keys are case-sensitive
    ud->setStringForKey("int", "not a number");
    EXPECT_EQ(5, ud->getIntegerForKey("int", 5));

    struct stat st;
    ASSERT_EQ(0, stat(UserDefault::getFilePath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Settings, DestroyInstanceKeepsUnflushedValues)
{
    UserDefault::getInstance()->setStringForKey("pending", "yes");
    UserDefault::destroyInstance();
    EXPECT_EQ("yes", UserDefault::getInstance()->getStringForKey("pending", "no"));
}

TEST_F(Settings, DamagedFileLoadsWhatIsReadable)
{
    std::string good = "orvexa-userdefault 1\n" + safeBase64EncodeString(reinterpret_cast<const unsigned char*>("a"), 1) +
        "\t" + safeBase64EncodeString(reinterpret_cast<const unsigned char*>("1"), 1) + "\n" + "garbage line\n";
    vktest::writeFile(UserDefault::getFilePath(), good);
    EXPECT_EQ("1", UserDefault::getInstance()->getStringForKey("a", "d"));
    UserDefault::destroyInstance();
    vktest::writeFile(UserDefault::getFilePath(), "<?xml version=\"1.0\"?><userDefaultRoot/>");
    EXPECT_EQ("d", UserDefault::getInstance()->getStringForKey("a", "d"));
}

TEST_F(Settings, KilledRightAfterAWriteLeavesThatValue)
{
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        UserDefault* ud = UserDefault::getInstance();
        ud->setStringForKey("app_identifier", "1234");
        bool ok = ud->flush();
        char c = ok ? 'y' : 'n';
        if (write(pipefd[1], &c, 1) != 1)
            _exit(2);
        for (int i = 0;; ++i) { // keep writing until killed
            ud->setStringForKey("counter", std::to_string(i));
            ud->flush();
        }
    }
    close(pipefd[1]);
    char c = 0;
    ASSERT_EQ(1, read(pipefd[0], &c, 1));
    EXPECT_EQ('y', c);
    usleep(20000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipefd[0]);
    EXPECT_TRUE(WIFSIGNALED(status));

    UserDefault::destroyInstance();
    UserDefault* ud = UserDefault::getInstance();
    EXPECT_EQ("1234", ud->getStringForKey("app_identifier", "none"));
    std::string counter = ud->getStringForKey("counter", "");
    EXPECT_FALSE(counter.empty());
    EXPECT_EQ(counter.find_first_not_of("0123456789"), std::string::npos) << counter;
    struct stat st;
    ASSERT_EQ(0, stat(UserDefault::getFilePath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Settings, SixteenThreadsWriteAndReadAtOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([t] {
            UserDefault* ud = UserDefault::getInstance();
            std::string key = "key" + std::to_string(t);
            for (int i = 0; i < 50; ++i) {
                ud->setStringForKey(key.c_str(), std::to_string(i));
                EXPECT_EQ(std::to_string(i), ud->getStringForKey(key.c_str(), "x"));
                ud->getStringForKey("key0", "");
                if (i % 10 == 0)
                    ud->flush();
            }
            ud->flush();
        });
    }
    for (auto& th : threads)
        th.join();
    UserDefault::destroyInstance();
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ("49", UserDefault::getInstance()->getStringForKey(("key" + std::to_string(t)).c_str(), "x"));
}

}
