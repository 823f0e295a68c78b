// ossCloud against the fake store: choice of the storage pair, unusable
// settings, the listing log, the scratch folder, TLS, and no secret in the log.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "cloud_test_support.h"
#include "base64.h"
#include "cloud/ossCloud.h"
#include "nsui/UILocalConfig.h"

namespace {

using NSUI::UILocalConfig;

const char* const kKeyId = "TESTKEYID0000001";
const char* const kSecret = "test-secret-0123456789";

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                                 "LC_ALL", "LC_MESSAGES"})
            ::unsetenv(name);
        ::setenv("LANG", "C", 1);
        ASSERT_TRUE(objstore::globalInit());
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

using cloudtest::contains;

class OssCloudTest : public ::testing::Test {
protected:
    void SetUp() override { startFake("", ""); }

    void startFake(const std::string& cert, const std::string& key) {
        fakes::FakeObjectStore::Options options;
        options.endpoints = {"oss-intl.test", "oss-cn.test", "oss-alt.test"};
        options.keyId = kKeyId;
        options.secret = kSecret;
        options.cert = cert;
        options.key = key;
        fake = std::make_unique<fakes::FakeObjectStore>(options);
        ASSERT_TRUE(fake->ok());
        objstore::testing::setResolveOverride({fake->resolveEntry("intl-bucket", "oss-intl.test"),
                                               fake->resolveEntry("cn-bucket", "oss-cn.test"),
                                               fake->resolveEntry("intl-bucket", "oss-alt.test")});
        const std::string scheme = cert.empty() ? "http://" : "https://";
        const std::string port = ":" + std::to_string(fake->port);
        config = {{"oss_endpoint", scheme + "oss-intl.test" + port},
                  {"oss_bucketname", "intl-bucket"},
                  {"oss_endpoint_cn", scheme + "oss-cn.test" + port},
                  {"oss_bucketname_cn", "cn-bucket"},
                  {"oss_accesskey", kKeyId},
                  {"oss_accesskey_secret", kSecret},
                  {"cloud_service", ""}};
    }

    ossCloud::Environment env() {
        ossCloud::Environment e;
        e.config = [this](const std::string& key) {
            const auto it = config.find(key);
            return it == config.end() ? std::string() : it->second;
        };
        e.chineseLanguage = &ossCloud::localeIsChinese;
        return e;
    }

    std::string makeFile(const std::string& name, const std::string& bytes) {
        const std::string path = sandbox.dir.file(name);
        EXPECT_TRUE(fakes::writeFile(path, bytes));
        return path;
    }

    cloudtest::Sandbox sandbox;
    std::unique_ptr<fakes::FakeObjectStore> fake;
    std::map<std::string, std::string> config;
};

TEST_F(OssCloudTest, ChoosesTheStoragePair) {
    const std::string alt = "http://oss-alt.test:" + std::to_string(fake->port);
    const struct {
        const char* lang;
        const char* service;
        bool storedEndpoint;
        const char* host;  // the host that must answer
    } cases[] = {
        {"zh_CN.UTF-8", "", false, "cn-bucket.oss-cn.test"},
        {"zh_CN.UTF-8", "INTL", false, "cn-bucket.oss-cn.test"},
        {"zh_CN.UTF-8", "", true, "cn-bucket.oss-cn.test"},
        {"C", "CN", false, "cn-bucket.oss-cn.test"},
        {"C", "cn", false, "intl-bucket.oss-intl.test"},
        {"C", "CN ", false, "intl-bucket.oss-intl.test"},
        {"C", "", false, "intl-bucket.oss-intl.test"},
        {"en_US.UTF-8", "", true, "intl-bucket.oss-alt.test"},
    };
    const std::string source = makeFile("series.coder", "archive bytes");
    for (const auto& c : cases) {
        ::setenv("LANG", c.lang, 1);
        config["cloud_service"] = c.service;
        UILocalConfig::setLocalConfig("oss_endpoint", c.storedEndpoint ? alt : config["oss_endpoint"]);
        const size_t before = fake->log().size();
        ossCloud cloud(env());
        ASSERT_TRUE(cloud.isConfigured()) << c.lang << " " << c.service;
        EXPECT_TRUE(cloud.putObject(source, "u7_1_2")) << c.lang << " " << c.service;
        const auto log = fake->log();
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_TRUE(contains(log.back(), std::string("\"host\": \"") + c.host + ":"))
            << c.lang << " '" << c.service << "' " << log.back();
    }
    ::setenv("LANG", "C", 1);
}

TEST_F(OssCloudTest, UnusableSettingsLeaveItUnconfiguredWithoutRequests) {
    const std::string tooLong(256, 'b');
    const struct {
        const char* key;
        std::string value;
        bool stored;  // as a stored setting, else as the config.ini entry
    } cases[] = {
        {"oss_bucketname", tooLong, true},
        {"oss_endpoint", "http://" + std::string(250, 'e') + ".test", true},
        {"oss_accesskey_secret", "", false},
        {"oss_accesskey", "", false},
        {"oss_endpoint", "http://oss-intl.test/../x?y#", true},
    };
    const std::string source = makeFile("f", "data");
    for (const auto& c : cases) {
        cloudtest::Sandbox fresh;
        auto saved = config;
        if (c.stored)
            UILocalConfig::setLocalConfig(c.key, c.value);
        else
            config[c.key] = c.value;
        ::testing::internal::CaptureStderr();
        {
            ossCloud cloud(env());
            EXPECT_FALSE(cloud.isConfigured()) << c.key;
            EXPECT_FALSE(cloud.putObject(source, "o"));
            EXPECT_FALSE(cloud.getObject(sandbox.dir.file("g"), "o"));
            EXPECT_FALSE(cloud.objectExists("o"));
            EXPECT_EQ(cloud.objectPresence("o"), objstore::Presence::Unknown);
            EXPECT_FALSE(cloud.deleteObject("o"));
            cloud.listObjects();
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(cloudtest::count(log, "\n"), 2u) << log;
        EXPECT_TRUE(contains(log, std::string("the setting ") + c.key + " ")) << log;
        EXPECT_TRUE(contains(log, "list object failed\n")) << log;
        if (!c.value.empty()) {
            EXPECT_FALSE(contains(log, c.value)) << log;
        }
        EXPECT_TRUE(fake->log().empty());
        config = saved;
    }
}

TEST_F(OssCloudTest, ListsToTheLogAndTellsAbsentFromUnknown) {
    ossCloud cloud(env());
    ASSERT_TRUE(cloud.isConfigured());
    ASSERT_TRUE(cloud.putObject(makeFile("a", "12345"), "u7_a"));
    ASSERT_TRUE(cloud.putObject(makeFile("b", "1234567"), "u7_b"));
    ::testing::internal::CaptureStderr();
    cloud.listObjects();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The four line forms, exactly, one object per line.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(log.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 5u) << log;
    EXPECT_EQ(lines[0], "Object\tSize\tLastModified");
    EXPECT_EQ(lines[1].rfind("u7_a\t5\t20", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("u7_b\t7\t20", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "Total 2");
    EXPECT_EQ(lines[4], "List object ok");

    ASSERT_TRUE(fake->knobs("{\"status\": 500}"));
    ::testing::internal::CaptureStderr();
    cloud.listObjects();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "list object failed\n");

    EXPECT_TRUE(cloud.objectExists("u7_a"));
    EXPECT_TRUE(cloud.deleteObject("u7_a"));
    EXPECT_FALSE(cloud.objectExists("u7_a"));
    EXPECT_EQ(cloud.objectPresence("u7_a"), objstore::Presence::Absent);
    ASSERT_TRUE(fake->knobs("{\"status\": 503, \"status_count\": 2}"));
    EXPECT_FALSE(cloud.objectExists("u7_b"));
    EXPECT_EQ(cloud.objectPresence("u7_b"), objstore::Presence::Unknown);
    EXPECT_EQ(cloud.objectPresence("u7_b"), objstore::Presence::Present);
}

TEST_F(OssCloudTest, DestructorEmptiesTheScratchFolderAndKeepsIt) {
    std::string folder;
    {
        ossCloud cloud(env());
        folder = cloud.getScratchFolder();
        EXPECT_EQ(folder, cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/resumable/");
        ASSERT_TRUE(std::filesystem::is_directory(folder));
        ASSERT_EQ(fakes::shell("cd '" + folder + "' && mkdir -p sub/deeper .hidden && touch a.zip .dot sub/b " +
                               "sub/deeper/c .hidden/d"),
                  0);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(OssCloudTest, SecretsAndBodiesNeverReachTheLog) {
    UILocalConfig::setLocalConfig("http_ca_file", "");
    NSUI::UISecretConfig::setSecretConfig("oss_accesskey_secret", kSecret);
    config.erase("oss_accesskey_secret");  // from the protected setting only
    const std::string body = "BODY-MARKER-0123456789";
    ::testing::internal::CaptureStderr();
    {
        ossCloud cloud(env());
        ASSERT_TRUE(cloud.isConfigured());
        EXPECT_TRUE(cloud.putObject(makeFile("f", body), "u7_x"));
        EXPECT_TRUE(cloud.getObject(sandbox.dir.file("g"), "u7_x"));
        EXPECT_FALSE(cloud.getObject(sandbox.dir.file("g2"), "missing"));
        cloud.listObjects();
        EXPECT_TRUE(cloud.deleteObject("u7_x"));
        fake->knobs("{\"status\": 403, \"status_count\": 3}");
        EXPECT_FALSE(cloud.putObject(makeFile("f", body), "u7_x"));
        cloud.listObjects();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fakes::readFile(sandbox.dir.file("g")), body);
    const std::string secretB64 = cocos2d::safeBase64EncodeString(
        reinterpret_cast<const unsigned char*>(kSecret), static_cast<unsigned int>(std::strlen(kSecret)));
    for (const std::string& banned : {std::string(kSecret), secretB64, body, std::string("Authorization"),
                                      std::string("OSS ") + kKeyId})
        EXPECT_FALSE(contains(log, banned)) << banned << "\n" << log;
}

TEST(OssCloudSources, NoStorageValuesAreBuiltIn) {
    // Endpoints, buckets and keys come from the installation's configuration.
    const std::string roots = std::string("'") + ORVEXA_SOURCE_DIR + "/cloud' '" + ORVEXA_SOURCE_DIR +
                              "/platform/objstore'";
    EXPECT_EQ(fakes::shell("grep -rIlE 'aliyuncs|oss-cn-|oss-accelerate|LTAI[0-9A-Za-z]{8}' " + roots +
                           " >/dev/null"),
              1);
    EXPECT_EQ(fakes::shell("grep -rIlE '\"(https?://)?[a-z0-9-]+\\.[a-z0-9.-]+\\.(com|cn|net)\"' " + roots +
                           " >/dev/null"),
              1);
}

class OssCloudTlsTest : public OssCloudTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakes::makeSelfSignedCert(certs.path(), {"*.oss-intl.test", "*.oss-cn.test"}, tls));
        startFake(tls.cert, tls.key);
    }
    fakes::TempDir certs;
    fakes::TlsFiles tls;
};

TEST_F(OssCloudTlsTest, UsesTheHttpClientsExtraCASetting) {
    const std::string source = makeFile("f", "tls body");
    {
        ossCloud cloud(env());
        EXPECT_FALSE(cloud.putObject(source, "t"));
        EXPECT_EQ(cloud.objectPresence("t"), objstore::Presence::Unknown);
    }
    UILocalConfig::setLocalConfig("http_ca_file", tls.cert);
    ossCloud cloud(env());
    EXPECT_TRUE(cloud.putObject(source, "t"));
    EXPECT_TRUE(cloud.objectExists("t"));
    EXPECT_TRUE(cloud.getObject(sandbox.dir.file("back"), "t"));
    EXPECT_TRUE(cloud.deleteObject("t"));
}

}  // namespace
