// Screen publishing end to end: a real window (under xvfb-run), the node in a
// running scene, Debian's lighttpd as the server, curl as the browser, all
// inside a private network namespace (the test runs through in_netns.sh).
#include <atomic>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cocos2d.h"
#include "nsui/capture/httpServerNode.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "../viewkit/test_util.h"

USING_NS_CC;
using vktest::run;

namespace {

const std::string kResources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
const std::string kHttpResources = kResources + "http/";

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> pictures(const std::string& folder)
{
    std::vector<std::string> out;
    for (const std::string& n : listFolder(folder))
        if (std::regex_match(n, std::regex("[0-9]+\\.png"))) out.push_back(n);
    return out;
}

// Processes whose parent is this process, with their command name and state
// (zombies included).
std::vector<std::pair<int, std::string>> children()
{
    std::vector<std::pair<int, std::string>> out;
    const int self = getpid();
    for (const std::string& n : listFolder("/proc")) {
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = slurp("/proc/" + n + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == self) out.push_back({std::stoi(n), stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) + " " + state});
    }
    return out;
}

int serverChildren()
{
    int count = 0;
    for (auto& c : children())
        if (c.second.rfind("lighttpd", 0) == 0) ++count;
    return count;
}

bool portAnswers(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = vktest::makeTempDir("publish");
        ASSERT_FALSE(home.empty());
        director = Director::getInstance();
        view = GLViewImpl::createWithMode("publish", Rect(0, 0, 480, 320), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(480, 320, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->setWritablePath(home);
        FileUtils::getInstance()->setSearchPaths({kResources, kHttpResources});
        scene = Scene::create();
        // Four coloured quarters, so a picture upside down would not match.
        scene->addChild(LayerColor::create(Color4B(20, 60, 200, 255)));
        auto* corner = LayerColor::create(Color4B(230, 120, 10, 255), 240, 160);
        corner->setPosition(Vec2(240, 160));
        scene->addChild(corner);
        director->runWithScene(scene);
        Director::screenBufferEnabled = true;
        frames(0.05);
    }
    void TearDown() override
    {
        Director::screenBufferEnabled = false;
        if (director) director->purgeDirector();
        NSUI::NSNotificationCenter::destroyInstance();
        unsetenv("ORVEXA_HTTPD");
        testsupport::removeTree(home);
    }
    // Runs frames for about the given time.
    void frames(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            director->stepFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    NSUI::httpServerNode* publish(const std::string& port)
    {
        auto* node = NSUI::httpServerNode::create();
        scene->addChild(node);
        node->start(port);
        return node;
    }
    // Frames until the condition holds, at most the given time.
    template <class F>
    bool framesUntil(F condition, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            frames(0.05);
        }
        return condition();
    }
    std::string http() const { return home + "vo/http/"; }
    std::string www() const { return home + "vo/http/www/"; }

    std::string home;
    Director* director = nullptr;
    GLView* view = nullptr;
    Scene* scene = nullptr;
};

TEST_F(PublishTest, PreparesTheSiteWritesPicturesAndServesThem)
{
    // A listening socket of the program: the server must not inherit it.
    const int own = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(own, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(own, 1), 0);

    publish("18082");
    frames(2.0);

    EXPECT_EQ(slurp(http() + "1.tmp"), slurp(kHttpResources + "www.zip"));
    EXPECT_TRUE(exists(www() + "screen.js"));
    EXPECT_EQ(run("identify -format '%w %h %z %[channels] %[fx:maxima]' '" + www() + "bk.png'"), "480 320 8 srgb 0");

    std::vector<std::string> shots = pictures(www());
    ASSERT_GE(shots.size(), 1u);
    EXPECT_LE(shots.size(), 15u);
    // Named by the wall clock's microseconds: unsigned and close to now.
    const auto nowMicros = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    for (const std::string& shot : shots) {
        const unsigned long long stamp = std::stoull(shot.substr(0, shot.size() - 4));
        EXPECT_LT(stamp > nowMicros ? stamp - nowMicros : nowMicros - stamp, 120000000ull) << shot;
    }
    {
        // With the folder full, no listing taken while the loop replaces
        // pictures may see more than 15 of them.
        std::atomic<bool> watching{true};
        std::atomic<size_t> most{0}, listings{0};
        std::thread watcher([&] {
            while (watching.load()) {
                const size_t n = pictures(www()).size();
                if (n > most.load()) most.store(n);
                ++listings;
            }
        });
        // A second of the loop at least, and enough listings to mean
        // something however slowly the watcher gets its turns.
        frames(1.0);
        framesUntil([&] { return listings.load() > 10; }, 60.0);
        watching.store(false);
        watcher.join();
        EXPECT_GT(listings.load(), 10u);
        EXPECT_LE(most.load(), 15u) << "in " << listings.load() << " listings";
    }
    // The loop keeps deleting the oldest: check those still there, listing
    // again (bounded) when every listed picture went before it was read.
    int checked = 0;
    for (int listing = 0; listing < 50 && checked == 0; ++listing) {
        shots = pictures(www());
        for (auto it = shots.rbegin(); it != shots.rend(); ++it) {
            const std::string& s = *it;
            const std::string seen = run("identify -format '%m %w %h %[channels]' '" + www() + s + "' 2>/dev/null");
            if (seen.empty() && !exists(www() + s)) continue;
            EXPECT_EQ(seen, "PNG 480 320 srgb") << s;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    // The newest equals the frame read back from the same static scene.
    std::unique_ptr<Image> frame(director->readFramePixels());
    ASSERT_TRUE(frame);
    // The loop goes on writing and deleting while the checks above run: list
    // again and read the newest picture; one deleted between the listing and
    // the read is replaced by a newer one, so try the next listing.
    std::string rgb;
    for (int attempt = 0; attempt < 20 && rgb.size() != size_t(480 * 320 * 3); ++attempt) {
        const std::vector<std::string> now = pictures(www());
        if (now.empty()) continue;
        rgb = run("convert '" + www() + now.back() + "' -depth 8 rgb:- 2>/dev/null");
    }
    ASSERT_EQ(rgb.size(), size_t(480 * 320 * 3));
    int worst = 0;
    const unsigned char* px = frame->getData();
    for (size_t i = 0; i < size_t(480 * 320); ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(px[i * 4 + c]) - int(static_cast<unsigned char>(rgb[i * 3 + c]))));
    EXPECT_LE(worst, 1);

    // The configuration: four lines in front of the template.
    const std::string config = slurp(http() + "httpd.conf");
    const std::string head = "accesslog.filename = \"" + http() + "alog.log\"\nserver.errorlog = \"" + http() +
                             "elog.log\"\nserver.port = 18082\nserver.document-root = \"" + www() + "\"\n";
    EXPECT_EQ(config, head + slurp(kHttpResources + "httpd.conf"));
    int status = 0;
    run("/usr/sbin/lighttpd -tt -f '" + http() + "httpd.conf' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);

    // The server: one child, serving the web root.
    ASSERT_TRUE(framesUntil([] { return portAnswers(18082); }, 5.0));
    EXPECT_EQ(serverChildren(), 1);
    EXPECT_EQ(run("curl -s -o '" + home + "got.png' -w '%{http_code}' http://127.0.0.1:18082/bk.png"), "200");
    EXPECT_EQ(slurp(home + "got.png"), slurp(www() + "bk.png"));
    const std::string listing = run("curl -s http://127.0.0.1:18082/");
    EXPECT_NE(listing.find("screen.js"), std::string::npos);
    EXPECT_NE(listing.find(".png"), std::string::npos);
    EXPECT_EQ(listing.find(".part"), std::string::npos);
    EXPECT_FALSE(run("grep -c GET '" + http() + "alog.log'").empty());
    EXPECT_NE(run("grep -c 'GET /bk.png' '" + http() + "alog.log'"), "0\n");
    for (auto& c : children()) {
        if (c.second.rfind("lighttpd", 0) != 0) continue;
        // None of the server's descriptors is the program's listening socket.
        char target[256];
        const std::string ownFd = "/proc/self/fd/" + std::to_string(own);
        const ssize_t n = readlink(ownFd.c_str(), target, sizeof target - 1);
        ASSERT_GT(n, 0);
        const std::string inode(target, static_cast<size_t>(n));
        for (const std::string& fd : listFolder("/proc/" + std::to_string(c.first) + "/fd")) {
            const std::string link = "/proc/" + std::to_string(c.first) + "/fd/" + fd;
            const ssize_t m = readlink(link.c_str(), target, sizeof target - 1);
            if (m > 0) {
                EXPECT_NE(std::string(target, static_cast<size_t>(m)), inode) << "fd " << fd;
            }
        }
    }
    close(own);

    // After 4 s still at most 15, and the dropped ones are gone from disk.
    frames(2.0);
    std::vector<std::string> later = pictures(www());
    EXPECT_LE(later.size(), 15u);
    EXPECT_GE(later.size(), 10u);
    const std::set<std::string> kept(later.begin(), later.end());
    EXPECT_EQ(kept.count(shots.front()), 0u) << "the oldest picture of 2 s ago is gone";

    // Stop: the log line, no server left (not even a zombie), the port
    // closed, and no new picture.
    testing::internal::CaptureStderr();
    scene->getChildByName("http_service")->removeFromParent();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("HTTP Service closed"), std::string::npos) << log;
    EXPECT_TRUE(children().empty() || serverChildren() == 0);
    EXPECT_FALSE(portAnswers(18082));
    const std::vector<std::string> after = pictures(www());
    frames(0.4);
    EXPECT_EQ(pictures(www()), after);
}

TEST_F(PublishTest, PortTextsThatCouldChangeTheConfigurationAreRefused)
{
    struct Case {
        std::string port;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"8080", true}, {"0", false},   {"65536", false}, {"", false},  {"80a", false},
        {" 8080", false}, {"+80", false}, {"-1", false},   {"1082\nserver.modules += (\"mod_cgi\")", false},
    };
    for (const Case& c : cases) {
        testsupport::removeTree(http());
        auto* node = publish(c.port);
        // The pictures are written either way.
        EXPECT_TRUE(framesUntil([&] { return !pictures(www()).empty(); }, 5.0)) << c.port;
        if (c.accepted) {
            EXPECT_TRUE(framesUntil([] { return portAnswers(8080); }, 5.0)) << c.port;
            std::ifstream in(http() + "httpd.conf");
            std::string line;
            for (int i = 0; i < 3; ++i) std::getline(in, line);
            EXPECT_EQ(line, "server.port = " + c.port);
        } else {
            frames(0.3);
            EXPECT_FALSE(exists(http() + "httpd.conf")) << c.port;
            EXPECT_EQ(serverChildren(), 0) << c.port;
        }
        node->removeFromParent();
        EXPECT_EQ(serverChildren(), 0) << c.port;
    }
}

TEST_F(PublishTest, AWritablePathWithAQuoteWritesPicturesButNoConfiguration)
{
    const std::string quoted = home + "a\"b/";
    ASSERT_EQ(mkdir(quoted.c_str(), 0700), 0);
    FileUtils::getInstance()->setWritablePath(quoted);
    auto* node = publish("18083");
    EXPECT_TRUE(framesUntil([&] { return !pictures(quoted + "vo/http/www/").empty(); }, 5.0));
    frames(0.3);
    EXPECT_FALSE(exists(quoted + "vo/http/httpd.conf"));
    EXPECT_EQ(serverChildren(), 0);
    node->removeFromParent();
}

TEST_F(PublishTest, NothingIsWrittenWithoutTheScreenBufferOrWithoutTheSite)
{
    Director::screenBufferEnabled = false;
    auto* node = publish("18084");
    frames(0.6);
    EXPECT_TRUE(exists(www() + "bk.png"));
    EXPECT_TRUE(pictures(www()).empty());
    node->removeFromParent();

    // Without "www.zip": nothing anywhere, the current folder included.
    Director::screenBufferEnabled = true;
    testsupport::removeTree(http());
    const std::string empty = home + "empty/";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    FileUtils::getInstance()->setSearchPaths({empty});
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(empty.c_str()), 0);
    node = publish("18084");
    frames(0.6);
    node->removeFromParent();
    EXPECT_TRUE(listFolder(empty).empty());
    EXPECT_TRUE(listFolder(http()).empty());
    EXPECT_EQ(chdir(previous), 0);
}

TEST_F(PublishTest, ASecondNodeReplacesTheFirstRunsPicturesAndServesAgain)
{
    auto* first = publish("18085");
    ASSERT_TRUE(framesUntil([&] { return pictures(www()).size() >= 3 && portAnswers(18085); }, 5.0));
    const std::vector<std::string> old = pictures(www());
    first->removeFromParent();
    EXPECT_FALSE(portAnswers(18085));
    auto* second = publish("18085");
    ASSERT_TRUE(framesUntil([] { return portAnswers(18085); }, 5.0));
    frames(0.3);
    for (const std::string& name : old) EXPECT_FALSE(exists(www() + name)) << name;
    EXPECT_FALSE(pictures(www()).empty());
    second->removeFromParent();
    EXPECT_EQ(serverChildren(), 0);
}

TEST_F(PublishTest, AMissingServerProgramIsLoggedAndPicturesAreStillWritten)
{
    setenv("ORVEXA_HTTPD", "/nonexistent/lighttpd", 1);
    testing::internal::CaptureStderr();
    auto* node = publish("18086");
    const bool wrote = framesUntil([&] { return pictures(www()).size() >= 2; }, 5.0);
    node->removeFromParent();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(wrote);
    EXPECT_NE(log.find("the web server cannot start"), std::string::npos) << log;
}

TEST_F(PublishTest, RemovingInTheSameFrameAsStartNeverHangsOrLeavesAServer)
{
    for (int i = 0; i < 100; ++i) {
        auto* node = publish("18087");
        node->removeFromParent();
    }
    // A preparation that finishes after its node is gone starts nothing.
    frames(0.5);
    EXPECT_EQ(serverChildren(), 0);
    EXPECT_FALSE(portAnswers(18087));
}

TEST_F(PublishTest, SwitchingOffStopsTheServerAndEmptiesTheRootAndOnServesAgain)
{
    auto* node = publish("18089");
    ASSERT_TRUE(framesUntil([&] { return portAnswers(18089) && !pictures(www()).empty(); }, 5.0));
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:18089/bk.png"), "200");
    EXPECT_EQ(serverChildren(), 1);

    // Off: within a second the port refuses, the server is reaped and the
    // web root holds nothing (no site, no background, no picture).
    Director::screenBufferEnabled = false;
    EXPECT_TRUE(framesUntil([&] { return !portAnswers(18089) && listFolder(www()).empty(); }, 1.0))
        << listFolder(www()).size() << " entries left";
    EXPECT_EQ(serverChildren(), 0);
    frames(0.5);
    EXPECT_TRUE(listFolder(www()).empty());
    EXPECT_FALSE(portAnswers(18089));

    // On again: the site comes back, pictures are written and served.
    Director::screenBufferEnabled = true;
    ASSERT_TRUE(framesUntil([&] { return portAnswers(18089) && !pictures(www()).empty(); }, 5.0));
    EXPECT_TRUE(exists(www() + "screen.js"));
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:18089/bk.png"), "200");
    node->removeFromParent();
    EXPECT_EQ(serverChildren(), 0);
}

TEST_F(PublishTest, ThePurgedDirectorEndsTheServerAndAKilledProgramLosesIt)
{
    publish("18088");
    ASSERT_TRUE(framesUntil([] { return portAnswers(18088); }, 5.0));
    director->purgeDirector();
    director = nullptr;
    EXPECT_EQ(serverChildren(), 0);
    EXPECT_FALSE(portAnswers(18088));

    // A program killed with SIGKILL: its server gets SIGTERM from the kernel.
    const std::string config = http() + "httpd.conf";
    std::vector<std::string> args = {CHILD_HOST, "/usr/sbin/lighttpd", "-D", "-f", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t program = -1;
    ASSERT_EQ(posix_spawn(&program, CHILD_HOST, nullptr, nullptr, argv.data(), environ), 0);
    // Waits for the orphan-to-be to serve, then kills the program.
    bool serving = false;
    for (int i = 0; i < 100 && !serving; ++i) {
        serving = portAnswers(18088);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(serving);
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !portAnswers(18088);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
