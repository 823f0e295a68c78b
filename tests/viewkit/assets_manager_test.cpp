// The assets manager against the web-service stub over TLS (a test CA) in a
// private network namespace: a complete download checked with sha256sum, the
// events in their order on the engine thread, an equal version, and each fault
// of the served set (hash, size, a body cut short, unsafe paths, garbage,
// plain http) with no event 8, no temporary file and nothing written outside
// the storage folder. Also the manifest reader's bounds and the resource-file
// rule of Application::openURL.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CCApplication.h"
#include "CCAssetsManagerEx.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "fake_servers.h"
#include "headless_director.h"

namespace {

namespace fs = std::filesystem;
using cocos2d::AssetManifest;
using cocos2d::AssetsManagerEx;
using cocos2d::EventAssetsManagerEx;
using Code = EventAssetsManagerEx::EventCode;

struct Seen {
    int code;
    std::string assetId;
    std::string message;
    bool onEngineThread;
};

std::string sha256sum(const std::string& path)
{
    std::string out = fakes::shellOutput("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

class AssetsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::headlessDirector();
        engineThread = std::this_thread::get_id();
        ASSERT_TRUE(fakes::makeSelfSignedCert(certDir.path(), {"localhost", "IP:127.0.0.1"}, tls));
        stub = std::make_unique<fakes::WebServiceStub>("", tls);
        ASSERT_TRUE(stub->ok());
        active = root.path() + "/active/";
        storage = root.path() + "/storage/";
        fs::create_directories(active);
        saved = cocos2d::FileUtils::getInstance()->getSearchPaths();
        cocos2d::FileUtils::getInstance()->addSearchPath(active, true);
    }
    void TearDown() override
    {
        cocos2d::FileUtils::getInstance()->setSearchPaths(saved);
        testsupport::endDirector();
    }

    // The stub's current manifest as the local manifest in the active folder.
    void writeLocalManifest(const std::string& text = "")
    {
        std::string body = text;
        if (body.empty()) {
            body = fakes::shellOutput("curl -s --cacert '" + tls.cert + "' -X POST " + stub->baseUrl() + "/ud/u.php");
        }
        ASSERT_TRUE(fakes::writeFile(active + "project.manifest", body));
    }

    // Runs a manager to its end (code 0, 1, 2, 4, 8 or 9) and returns what it sent.
    std::vector<Seen> runManager()
    {
        std::vector<Seen> seen;
        bool ended = false;
        AssetsManagerEx* manager = AssetsManagerEx::create("project.manifest", storage, true);
        EXPECT_NE(manager, nullptr);
        manager->retain();
        manager->setCAFile(tls.cert);
        auto* listener = cocos2d::EventListenerAssetsManagerEx::create(manager, [&](EventAssetsManagerEx* event) {
            int code = int(event->getEventCode());
            seen.push_back(
                {code, event->getAssetId(), event->getMessage(), std::this_thread::get_id() == engineThread});
            if (code == 0 || code == 1 || code == 2 || code == 4 || code == 8 || code == 9) ended = true;
        });
        auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
        dispatcher->addEventListenerWithFixedPriority(listener, 1);
        manager->update();
        EXPECT_TRUE(testsupport::stepUntil([&] { return ended; }, 20000));
        // No further event comes once the end has been reported.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !manager->isUpdating(); }, 10000));
        testsupport::stepFrames(3);
        dispatcher->removeEventListener(listener);
        manager->release();
        return seen;
    }

    static std::vector<int> codes(const std::vector<Seen>& seen)
    {
        std::vector<int> out;
        for (const Seen& s : seen) out.push_back(s.code);
        return out;
    }

    fakes::TempDir certDir, root;
    fakes::TlsFiles tls;
    std::unique_ptr<fakes::WebServiceStub> stub;
    std::string active, storage;
    std::vector<std::string> saved;
    std::thread::id engineThread;
};

const char* kSet =
    "{\"update_set\": {\"version\": \"1.2.1\", \"assets\": {\"c.i\": \"eyJhIjoiMSJ9\", "
    "\"pay/advice.htm\": \"<html>JS_URL/a.js</html>\\n\"}}}";

TEST_F(AssetsManagerTest, DownloadsVerifiesAndFinishesWithTheNewManifest)
{
    ASSERT_TRUE(stub->knobs(kSet));
    writeLocalManifest();
    const std::vector<Seen> seen = runManager();
    EXPECT_EQ(codes(seen), (std::vector<int>{5, 5, 3, 5, 6, 5, 6, 5, 8}));
    for (const Seen& s : seen) EXPECT_TRUE(s.onEngineThread);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].assetId, "@version");
    EXPECT_EQ(seen[1].assetId, "@manifest");
    EXPECT_EQ(seen[3].assetId, "@updateFileList");

    // Every file against the served manifest, which is the one written.
    const std::string manifestText = fakes::readFile(storage + "project.manifest");
    AssetManifest manifest;
    std::string error;
    ASSERT_TRUE(AssetManifest::parse(manifestText, manifest, error)) << error;
    EXPECT_EQ(manifest.version, "1.2.1");
    ASSERT_EQ(manifest.assets.size(), 2u);
    for (const auto& asset : manifest.assets) {
        EXPECT_EQ(sha256sum(storage + asset.first), asset.second.sha256) << asset.first;
        EXPECT_EQ(long(fs::file_size(storage + asset.first)), long(asset.second.size));
    }
    EXPECT_EQ(fakes::readFile(storage + "c.i"), "eyJhIjoiMSJ9");
    EXPECT_FALSE(fs::exists(storage + ".assets-download"));
    // The assets were fetched over the same https server.
    int assetGets = 0;
    for (const std::string& line : stub->log())
        if (line.find("\"path\": \"/ud/assets/") != std::string::npos) ++assetGets;
    EXPECT_EQ(assetGets, 2);
}

// A file the storage folder already holds is kept only when it verifies: a
// file a crash left unflushed (empty, or other bytes of the right size) is
// fetched again, even when the local manifest lists it with the new hash.
TEST_F(AssetsManagerTest, FilesAlreadyInStorageAreKeptOnlyWhenTheyVerify)
{
    ASSERT_TRUE(stub->knobs(kSet));
    const std::string served =
        fakes::shellOutput("curl -s --cacert '" + tls.cert + "' " + stub->baseUrl() + "/ud/project.manifest");
    AssetManifest remote;
    std::string error;
    ASSERT_TRUE(AssetManifest::parse(served, remote, error)) << error;
    // The served set's assets under the version before it.
    std::string assets;
    for (const auto& a : remote.assets)
        assets += std::string(assets.empty() ? "" : ",") + "\"" + a.first +
                  "\":{\"size\":" + std::to_string(a.second.size) + ",\"sha256\":\"" + a.second.sha256 + "\"}";
    writeLocalManifest("{\"version\":\"1.2.0\",\"packageUrl\":\"" + remote.packageUrl + "\",\"remoteManifestUrl\":\"" +
                       remote.remoteManifestUrl + "\",\"remoteVersionUrl\":\"" + remote.remoteVersionUrl +
                       "\",\"assets\":{" + assets + "}}");
    const std::string page = "<html>JS_URL/a.js</html>\n";
    const struct {
        const char* what;
        std::string held;  // pay/advice.htm in the storage folder before the update
        int fetched;       // its downloads
    } cases[] = {
        {"the served bytes", page, 0},
        {"an empty file", "", 1},
        {"other bytes of the same size", std::string(page.size(), 'x'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(storage);
        fs::create_directories(storage + "pay");
        ASSERT_TRUE(fakes::writeFile(storage + "pay/advice.htm", c.held));
        auto fetches = [&] {
            int n = 0;
            for (const std::string& line : stub->log())
                if (line.find("\"path\": \"/ud/assets/pay/advice.htm\"") != std::string::npos) ++n;
            return n;
        };
        const int before = fetches();
        const std::vector<Seen> seen = runManager();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().code, 8);
        EXPECT_EQ(fetches() - before, c.fetched);
        for (const auto& asset : remote.assets)
            EXPECT_EQ(sha256sum(storage + asset.first), asset.second.sha256) << asset.first;
    }
}

TEST_F(AssetsManagerTest, AnEqualVersionIsAlreadyUpToDate)
{
    writeLocalManifest();  // no newer set: the version file names the current one
    const std::vector<Seen> seen = runManager();
    EXPECT_EQ(codes(seen), (std::vector<int>{5, 4}));
    EXPECT_FALSE(fs::exists(storage + "project.manifest"));
}

TEST_F(AssetsManagerTest, AFaultySetIsNeverFinished)
{
    const struct {
        const char* fault;
        int code;           // the error code
        const char* names;  // what the error names
    } cases[] = {
        {"{\"kind\": \"wrong_hash\", \"asset\": \"pay/advice.htm\"}", 7, "pay/advice.htm"},
        {"{\"kind\": \"wrong_size\", \"asset\": \"c.i\"}", 7, "c.i"},
        {"{\"kind\": \"short\", \"asset\": \"pay/advice.htm\"}", 7, "pay/advice.htm"},
        {"{\"kind\": \"http_package\"}", 7, "not an https address"},
        {"{\"kind\": \"unsafe_path\", \"value\": \"../x\"}", 2, "../x"},
        {"{\"kind\": \"unsafe_path\", \"value\": \"/abs\"}", 2, "/abs"},
        {"{\"kind\": \"unsafe_path\", \"value\": \"a\\\\b\"}", 2, "unsafe"},
        {"{\"kind\": \"unsafe_path\", \"value\": \"C:x\"}", 2, "C:x"},
        {"{\"kind\": \"garbage_manifest\"}", 2, "local manifest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        fs::remove_all(storage);
        fs::remove_all(root.path() + "/x");
        ASSERT_TRUE(stub->knobs("{\"reset\": true}"));
        ASSERT_TRUE(stub->knobs(kSet));
        ASSERT_TRUE(stub->knobs(std::string("{\"update_fault\": ") + c.fault + "}"));
        writeLocalManifest();
        const std::vector<Seen> seen = runManager();
        ASSERT_FALSE(seen.empty());
        bool named = false;
        for (const Seen& s : seen) {
            EXPECT_NE(s.code, 8);
            if (s.code == c.code && s.message.find(c.names) != std::string::npos) named = true;
        }
        EXPECT_TRUE(named);
        if (c.code == 7) EXPECT_EQ(seen.back().code, 9);
        EXPECT_FALSE(fs::exists(storage + "project.manifest"));
        EXPECT_FALSE(fs::exists(storage + ".assets-download"));
        EXPECT_FALSE(fs::exists(root.path() + "/x"));
    }
}

TEST_F(AssetsManagerTest, ManifestErrorsBeforeAnyDownload)
{
    const std::string base = stub->baseUrl();
    const std::string plain = "http://" + base.substr(8);
    const struct {
        std::string local;  // the local manifest ("" none)
        int code;
    } cases[] = {
        {"", 0},
        {"{\"version\":\"1.0\",\"remoteManifestUrl\":\"" + plain + "/ud/project.manifest\",\"assets\":{}}", 1},
        {"{\"version\":\"1.0\",\"remoteVersionUrl\":\"" + base + "/ud/missing\",\"assets\":{}}", 1},
        {"[1,2]", 2},
    };
    ASSERT_TRUE(stub->knobs(kSet));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        fs::remove(active + "project.manifest");
        if (!c.local.empty()) writeLocalManifest(c.local);
        const std::vector<Seen> seen = runManager();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().code, c.code);
        for (const Seen& s : seen) EXPECT_NE(s.code, 8);
    }
    for (const std::string& line : stub->log()) EXPECT_EQ(line.find("/ud/assets/"), std::string::npos) << line;
}

TEST_F(AssetsManagerTest, ReleasingTheManagerStopsItsWork)
{
    ASSERT_TRUE(stub->knobs(kSet));
    ASSERT_TRUE(stub->knobs("{\"faults\": {\"/ud/project.manifest\": {\"kind\": \"delay\", \"value\": 3}}}"));
    writeLocalManifest();
    bool heard = false;
    AssetsManagerEx* manager = AssetsManagerEx::create("project.manifest", storage, true);
    manager->retain();
    manager->setCAFile(tls.cert);
    auto* listener =
        cocos2d::EventListenerAssetsManagerEx::create(manager, [&](EventAssetsManagerEx*) { heard = true; });
    cocos2d::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
    manager->update();
    ASSERT_TRUE(testsupport::stepUntil([&] { return heard; }));
    const auto start = std::chrono::steady_clock::now();
    manager->release();  // waits for its thread, which stops its transfer
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    heard = false;
    testsupport::stepFrames(5);
    EXPECT_FALSE(heard);
    cocos2d::Director::getInstance()->getEventDispatcher()->removeEventListener(listener);
    EXPECT_FALSE(fs::exists(storage + "project.manifest"));
}

TEST(AssetManifestTest, PathsAndBounds)
{
    for (const char* ok : {"a", "res/pad/x.png", "c.i", "a..b/c", ".hidden"})
        EXPECT_TRUE(AssetManifest::isSafeAssetPath(ok)) << ok;
    for (const std::string& bad : {std::string(""), std::string("../x"), std::string("a/../../x"), std::string("/abs"),
                                  std::string("a\\b"), std::string("C:x"), std::string("a//b"), std::string("a/./b"),
                                  std::string("a/"), std::string("a\0b", 3), std::string("a\nb")})
        EXPECT_FALSE(AssetManifest::isSafeAssetPath(bad)) << bad;

    const std::string hash(64, 'a');
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"{\"version\":\"1\",\"assets\":{\"a\":{\"size\":3,\"sha256\":\"" + hash + "\"}}}", true},
        {"{\"version\":\"1\",\"assets\":{\"a\":{\"size\":3.5,\"sha256\":\"" + hash + "\"}}}", false},
        {"{\"version\":\"1\",\"assets\":{\"a\":{\"size\":-3,\"sha256\":\"" + hash + "\"}}}", false},
        {"{\"version\":\"1\",\"assets\":{\"a\":{\"size\":3,\"sha256\":\"abc\"}}}", false},
        {"{\"version\":\"1\",\"assets\":{\"a\":{\"size\":3,\"sha256\":\"" + hash +
             "\"},\"a\":{\"size\":3,\"sha256\":\"" + hash + "\"}}}",
         false},
        {"{\"version\":\"1\",\"assets\":{\"..\\/x\":{\"size\":3,\"sha256\":\"" + hash + "\"}}}", false},
        {"{\"version\":\"1\",\"assets\":{\"a\\u0000b\":{\"size\":3,\"sha256\":\"" + hash + "\"}}}", false},
        {"{\"version\":\"1\",\"assets\":{\"a\":{\"size\":4294967297,\"sha256\":\"" + hash + "\"}}}", false},
        {"{\"version\":\"1\"}", false},
        {"{\"version\":1,\"assets\":{}}", false},
        {"{\"version\":\"1\",\"assets\":{}} x", false},
        {std::string(20, '[') + std::string(20, ']'), false},
        {"{\"version\":\"1\",\"assets\":{},\"pad\":\"" + std::string(AssetManifest::kMaxTextBytes, 'p') + "\"}", false},
    };
    for (const auto& c : cases) {
        AssetManifest m;
        std::string error;
        EXPECT_EQ(AssetManifest::parse(c.text, m, error), c.ok) << c.text.substr(0, 120) << " " << error;
    }
}

struct UrlApp : cocos2d::Application {
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

// Application::openURL opens a file:// address only for a regular file that
// lies inside a search path, links resolved; the hook sees the canonical path.
TEST(OpenUrlTest, FileAddressesOnlyForResourceFiles)
{
    fakes::TempDir dir;
    const std::string inside = dir.path() + "/res/", outside = dir.path() + "/other/";
    fs::create_directories(inside + "sub");
    fs::create_directories(outside);
    fakes::writeFile(inside + "sub/page.htm", "<html/>");
    fakes::writeFile(outside + "secret.htm", "<html/>");
    fs::create_symlink(outside + "secret.htm", inside + "link.htm");
    auto* files = cocos2d::FileUtils::getInstance();
    const std::vector<std::string> saved = files->getSearchPaths();
    files->addSearchPath(inside, true);
    std::vector<std::string> opened;
    cocos2d::Application::setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    char real[PATH_MAX];
    ASSERT_NE(::realpath((inside + "sub/page.htm").c_str(), real), nullptr);
    const struct {
        std::string url;
        bool opens;
    } cases[] = {
        {"file://" + inside + "sub/page.htm", true},
        {"file://" + inside + "sub/../sub/page.htm", true},
        {"file://" + inside + "../other/secret.htm", false},
        {"file://" + inside + "link.htm", false},
        {"file://" + outside + "secret.htm", false},
        {"file://" + inside + "sub", false},
        {"file://" + inside + "missing.htm", false},
        {"file:relative.htm", false},
        {"ftp://host/x", false},
        {"https://host/x", true},
    };
    for (const auto& c : cases) {
        opened.clear();
        UrlApp app;
        EXPECT_EQ(app.openURL(c.url), c.opens) << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
        if (c.opens && c.url.rfind("file://", 0) == 0 && !opened.empty())
            EXPECT_EQ(opened[0], "file://" + std::string(real));
    }
    cocos2d::Application::setOpenURLHandler(nullptr);
    files->setSearchPaths(saved);
}

}  // namespace
