// Settings: stored form, defaults, flushing and the typed wrappers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CCUserDefault.h"
#include "nsui/UILocalConfig.h"
#include "scratch.h"
#include "child_process.h"

using NSUI::UILocalConfig;

namespace {

std::string shell(const std::string& command) { return testsupport::runShell(command).output; }

std::string base64Decode(const std::string& text) {
    return shell("printf '%s' '" + text + "' | base64 -d");
}

std::string fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

cocos2d::UserDefault* store() { return cocos2d::UserDefault::getInstance(); }

// Drops the in-memory store (writing what is pending) so that the next access
// reads the file again.
void reloadFromDisk() { cocos2d::UserDefault::destroyInstance(); }

class NsuiSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = testsupport::makeScratchDir("nsui-config");
        s_folder.pop_back();
        setenv("ORVEXA_WRITABLE_PATH", (s_folder + "/").c_str(), 1);
        reloadFromDisk();
    }
    static void TearDownTestSuite() {
        reloadFromDisk();
        testsupport::removeTree(s_folder);
    }
    static std::string s_folder;
};
std::string NsuiSettings::s_folder;

// A panel that carries the mixin.
struct SettingsPanel : public UILocalConfig {
    std::string title() { return getLocalConfig("panel_title", "none"); }
};

}  // namespace

TEST_F(NsuiSettings, KeyAndValueAreStoredAsBase64AndFlushed) {
    UILocalConfig::setLocalConfig("app_identifier", "1234");
    reloadFromDisk();
    const std::string stored = store()->getStringForKey("YXBwX2lkZW50aWZpZXI=", "<absent>");
    EXPECT_EQ(stored, "MTIzNA==");
    EXPECT_EQ(base64Decode("YXBwX2lkZW50aWZpZXI="), "app_identifier");
    EXPECT_EQ(base64Decode(stored), "1234");
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_identifier", ""), "1234");
    EXPECT_EQ(store()->getStringForKey("app_identifier", "<absent>"), "<absent>");

    UILocalConfig::setVRDynamicLOD(0.5f);
    reloadFromDisk();
    EXPECT_EQ(store()->getStringForKey("X3ZyX2R5bmFtaWNfbG9k", ""), "MC41MDAwMDA=");
    EXPECT_EQ(base64Decode("MC41MDAwMDA="), "0.500000");
    EXPECT_FLOAT_EQ(UILocalConfig::getVRDynamicLOD(1.0f), 0.5f);
    EXPECT_FLOAT_EQ(UILocalConfig::getVRDynamicLOD(), 0.5f);
}

TEST_F(NsuiSettings, DefaultsAndEmptyValues) {
    EXPECT_EQ(UILocalConfig::getLocalConfig("never_written", "dflt"), "dflt");
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("never_written", 7), 7);

    UILocalConfig::setLocalConfig("empty_value", "");
    EXPECT_EQ(store()->getStringForKey("ZW1wdHlfdmFsdWU=", "<absent>"), "");
    EXPECT_EQ(UILocalConfig::getLocalConfig("empty_value", "0"), "");

    UILocalConfig::setLocalConfig("sdk_show_dcmFullInfo", "");
    EXPECT_TRUE(UILocalConfig::getShowDicomFullInfo());
    UILocalConfig::setShowDicomFullInfo(false);
    EXPECT_FALSE(UILocalConfig::getShowDicomFullInfo());
    UILocalConfig::setLocalConfig("sdk_show_dcmFullInfo", "0x");
    EXPECT_TRUE(UILocalConfig::getShowDicomFullInfo());
    UILocalConfig::setShowDicomFullInfo(true);
    EXPECT_EQ(UILocalConfig::getLocalConfig("sdk_show_dcmFullInfo", ""), "1");

    UILocalConfig::setLocalConfigInt("app_frame_inited_width", -1280);
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("app_frame_inited_width", 960), -1280);

    // Case matters.
    UILocalConfig::setLocalConfig("lower_key", "v");
    EXPECT_EQ(UILocalConfig::getLocalConfig("LOWER_KEY", "d"), "d");

    SettingsPanel panel;
    EXPECT_EQ(panel.title(), "none");
}

TEST_F(NsuiSettings, EmptyKeyWritesNothing) {
    UILocalConfig::setLocalConfig("first", "1");
    const std::string file = cocos2d::UserDefault::getFilePath();
    const std::string before = fileBytes(file);
    ASSERT_FALSE(before.empty());

    // An empty key neither stores nor flushes: a value stored without a
    // flush stays off the disk.
    UILocalConfig::setLocalConfigNoFlush("pending_key", "pending");
    UILocalConfig::setLocalConfig("", "x");
    UILocalConfig::setLocalConfig(nullptr, "x");
    UILocalConfig::setLocalConfigNoFlush("", "x");
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_EQ(UILocalConfig::getLocalConfig("", "d"), "d");
    EXPECT_EQ(UILocalConfig::getLocalConfig(nullptr, "d"), "d");
    EXPECT_EQ(UILocalConfig::getLocalConfig("pending_key", "gone"), "pending");

    // A later flush by any writer persists it.
    UILocalConfig::setLocalConfig("other_key", "flushes");
    EXPECT_NE(fileBytes(file), before);
    reloadFromDisk();
    EXPECT_EQ(UILocalConfig::getLocalConfig("pending_key", "gone"), "pending");
}

TEST_F(NsuiSettings, StoredTextsThatAreOddOrBroken) {
    // A value with a zero byte reads back cut at that byte.
    UILocalConfig::setLocalConfig("zero_byte", std::string("ab\0cd", 5));
    EXPECT_EQ(UILocalConfig::getLocalConfig("zero_byte", ""), "ab");
    // A stored text equal to the default is returned as the default itself.
    store()->setStringForKey("c2FtZQ==", "dflt");  // key "same"
    EXPECT_EQ(UILocalConfig::getLocalConfig("same", "dflt"), "dflt");
    // A stored text that does not decode reads as empty, not as the default.
    store()->setStringForKey("YnJva2Vu", "!!!");  // key "broken"
    EXPECT_EQ(UILocalConfig::getLocalConfig("broken", "dflt"), "");
    // Multi-byte texts round-trip.
    UILocalConfig::setLocalConfig("dicomServerTitle", "Müller 日本");
    reloadFromDisk();
    EXPECT_EQ(UILocalConfig::getLocalConfig("dicomServerTitle", ""), "Müller 日本");
}

TEST_F(NsuiSettings, DialogFoldersStayUnencoded) {
    // The file dialogs keep their folders in the engine store as plain text;
    // writing settings around them must not disturb them.
    store()->setStringForKey("__openPath__", "/home/user/dicom");
    store()->setStringForKey("__savePath__", "/home/user/out");
    store()->flush();
    UILocalConfig::setLocalConfig("app_init_db", "1");
    UILocalConfig::setLocalConfig("__openPath__", "encoded elsewhere");
    reloadFromDisk();
    EXPECT_EQ(store()->getStringForKey("__openPath__", ""), "/home/user/dicom");
    EXPECT_EQ(store()->getStringForKey("__savePath__", ""), "/home/user/out");
    EXPECT_EQ(UILocalConfig::getLocalConfig("__openPath__", ""), "encoded elsewhere");
}

TEST_F(NsuiSettings, SurvivesKillRightAfterAWrite) {
    store()->flush();
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UILocalConfig::setLocalConfig("app_current_version", "1.2");
        kill(getpid(), SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    reloadFromDisk();
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_current_version", ""), "1.2");
}
