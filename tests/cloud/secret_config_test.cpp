// The protected settings pair: values never in the clear in the settings
// file, bound to their key name and to the installation's key file.
#include <sys/stat.h>

#include "cloud_test_support.h"
#include "base64.h"
#include "nsui/UILocalConfig.h"

namespace {

using NSUI::UILocalConfig;
using NSUI::UISecretConfig;

std::string base64Of(const std::string& text) {
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}

// Occurrences of the value in the settings file in any of the forms it could
// take there: clear, Base64 (the settings layer), Base64 of that (the file).
size_t occurrences(const std::string& file, const std::string& value) {
    return cloudtest::count(file, value) + cloudtest::count(file, base64Of(value)) +
           cloudtest::count(file, base64Of(base64Of(value)));
}

TEST(SecretConfig, ValueIsNotInTheSettingsFileAndReadsBack) {
    cloudtest::Sandbox sandbox;
    UISecretConfig::setSecretConfig("oss_accesskey_secret", "s3cr3t-value");
    const std::string file = sandbox.settingsText();
    EXPECT_EQ(occurrences(file, "s3cr3t-value"), 0u);
    EXPECT_EQ(fakes::shell("grep -c s3cr3t '" + cocos2d::UserDefault::getFilePath() + "' >/dev/null"), 1);
    EXPECT_EQ(UISecretConfig::getSecretConfig("oss_accesskey_secret", "def"), "s3cr3t-value");
    // The stored form: "s1:" and Base64 of nonce, ciphertext and tag.
    const std::string stored = UILocalConfig::getLocalConfig("oss_accesskey_secret", "");
    ASSERT_EQ(stored.compare(0, 3, "s1:"), 0);
    const std::string blob = cocos2d::safeBase64DecodeString(
        reinterpret_cast<const unsigned char*>(stored.data() + 3), static_cast<unsigned int>(stored.size() - 3));
    EXPECT_EQ(blob.size(), 12u + 12u + 16u);
    // A fresh nonce each time.
    UISecretConfig::setSecretConfig("oss_accesskey_secret", "s3cr3t-value");
    EXPECT_NE(UILocalConfig::getLocalConfig("oss_accesskey_secret", ""), stored);

    struct stat info {};
    ASSERT_EQ(::stat(UISecretConfig::secretKeyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(::stat((sandbox.dir.path() + "/config/orvexa").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Empty values and absent keys.
    UISecretConfig::setSecretConfig("empty_secret", "");
    EXPECT_EQ(UISecretConfig::getSecretConfig("empty_secret", "def"), "");
    EXPECT_EQ(UISecretConfig::getSecretConfig("never_set", "def"), "def");
    EXPECT_EQ(UISecretConfig::getSecretConfig("", "def"), "def");
}

TEST(SecretConfig, AnotherKeyFileGivesTheDefaultAndLogsOnlyTheKey) {
    cloudtest::Sandbox sandbox;
    UISecretConfig::setSecretConfig("oss_accesskey_secret", "s3cr3t-value");
    UISecretConfig::setSecretKeyFolder(sandbox.dir.path() + "/other-installation");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(UISecretConfig::getSecretConfig("oss_accesskey_secret", "the-default"), "the-default");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cloudtest::count(log, "\n"), 1u) << log;
    EXPECT_NE(log.find("oss_accesskey_secret"), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
    // The other installation's key was not made by reading.
    EXPECT_FALSE(fakes::fileExists(sandbox.dir.path() + "/other-installation/settings.key"));
}

TEST(SecretConfig, DamagedOrMovedValuesReadAsTheDefault) {
    cloudtest::Sandbox sandbox;
    UISecretConfig::setSecretConfig("account_password", "pw-1");
    const std::string stored = UILocalConfig::getLocalConfig("account_password", "");
    // Copied under another key name: bound to its own key, it does not decipher.
    UILocalConfig::setLocalConfig("oss_accesskey_secret", stored);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(UISecretConfig::getSecretConfig("oss_accesskey_secret", "d"), "d");
    // A flipped character, a cut value, garbage after the prefix.
    std::string flipped = stored;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    for (const std::string& bad : {flipped, stored.substr(0, 20), std::string("s1:!!!"), std::string("s1:")}) {
        UILocalConfig::setLocalConfig("account_password", bad);
        EXPECT_EQ(UISecretConfig::getSecretConfig("account_password", "d"), "d") << bad;
    }
    ::testing::internal::GetCapturedStderr();
}

TEST(SecretConfig, ClearValueIsReturnedOnceAndStoredProtected) {
    cloudtest::Sandbox sandbox;
    UILocalConfig::setLocalConfig("oss_accesskey_secret", "clear-value-42");
    ASSERT_EQ(occurrences(sandbox.settingsText(), "clear-value-42"), 1u);
    EXPECT_EQ(UISecretConfig::getSecretConfig("oss_accesskey_secret", "d"), "clear-value-42");
    EXPECT_EQ(occurrences(sandbox.settingsText(), "clear-value-42"), 0u);
    EXPECT_EQ(UILocalConfig::getLocalConfig("oss_accesskey_secret", "").compare(0, 3, "s1:"), 0);
    EXPECT_EQ(UISecretConfig::getSecretConfig("oss_accesskey_secret", "d"), "clear-value-42");
}

TEST(SecretConfig, UnusableKeyFileStoresNothing) {
    cloudtest::Sandbox sandbox;
    const std::string folder = sandbox.dir.path() + "/config/orvexa";
    ASSERT_EQ(fakes::shell("mkdir -p '" + folder + "' && printf short > '" + folder + "/settings.key'"), 0);
    ::testing::internal::CaptureStderr();
    UISecretConfig::setSecretConfig("oss_accesskey_secret", "s3cr3t-value");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("oss_accesskey_secret"), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(UILocalConfig::getLocalConfig("oss_accesskey_secret", "absent"), "absent");
    EXPECT_EQ(fakes::readFile(folder + "/settings.key"), "short");  // left as found
}

}  // namespace
