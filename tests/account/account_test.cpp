// The account page, its login form and the account centre in a real window,
// against the web-service stub over https on 127.0.0.1 (its certificate
// trusted through the CA setting), in a private network namespace: what is
// sent and stored for each flow, the checks made before anything is sent,
// the answers that are refused, the login check poll on the stopped clock,
// the package download and the new-version page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CCClock.h"
#include "CCUserDefault.h"
#include "base64.h"
#include "browse/browseSites.h"
#include "child_process.h"
#include "cloud/httpCenter.h"
#include "cloud/ossService.h"
#include "cloud/pages/login.h"
#include "cloud/pages/myaccount.h"
#include "cocos2d.h"
#include "fake_servers.h"
#include "headless_director.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/messaging/NSDataManager.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/NSWebView.h"
#include "scratch.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/loginState.h"
#include "ui/CocosGUI.h"

namespace {

using cocos2d::Node;
using cocos2d::Vec2;

constexpr int kW = 1280;
constexpr int kH = 800;
constexpr int64_t kSecond = 1000000;

// The application object that opens web addresses.
class TestApp : public cocos2d::Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string base64Of(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        home = testsupport::makeScratchDir("account");
        cocos2d::UserDefault::destroyInstance();
        auto* files = cocos2d::FileUtils::getInstance();
        files->setWritablePath(home + "/");
        NSUI::UISecretConfig::setSecretKeyFolder(home + "/config/orvexa");
        director = cocos2d::Director::getInstance();
        if (!director->getOpenGLView()) {
            auto* view = cocos2d::GLViewImpl::createWithMode("account", cocos2d::Rect(0, 0, kW, kH),
                                                             cocos2d::RenderMode::Offscreen);
            ASSERT_NE(view, nullptr) << "run under xvfb-run";
            director->setOpenGLView(view);
            view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        }
        director->setFixedDeltaTime(1.0f / 60);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        files->setSearchPaths({resources + "res/pad/", resources, resources + "uitool/"});
        cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        AppConfig::destroyInstance();
        AppConfig::getInstance()->loadTables();
        scene = cocos2d::Scene::create();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        director->stepFrames(1);
        cocos2d::setManualClock(true);
        // The notifications of the account, one line each.
        recorder = cocos2d::Node::create();
        recorder->retain();
        auto* center = NSUI::NSNotificationCenter::getInstance();
        for (int id : {int(NOTIFY_LOGIN_STATE), int(NOTIFY_ACCOUNT_INFO_CHANGED)})
            center->addObserver(
                recorder, nullptr,
                [this](cocos2d::Ref*, unsigned int key, NSUI::NSNotificationData* data) {
                    notes.push_back(std::to_string(key) + (data ? ":" + std::to_string(data->intValue) : ""));
                },
                id);
        cocos2d::Application::setOpenURLHandler([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        ASSERT_TRUE(fakes::makeSelfSignedCert(home, {"IP:127.0.0.1"}, tls));
        stub = std::make_unique<fakes::WebServiceStub>(
            R"({"users": {"a@b.cd": {"password": "pw7Qx", "userid": "u7"}}})", tls);
        ASSERT_TRUE(stub->ok());
        notePort(stub->port);
        NSUI::UILocalConfig::setLocalConfig(NSUI::NSHttpClient::kHttpCAFileSetting, tls.cert);
        setServerUrl(stub->baseUrl());
    }
    // Under the connection trace (connect_trace_test.sh) each stub's port is
    // noted, so that the trace can be checked for any other address.
    static void notePort(int port)
    {
        if (const char* file = std::getenv("ACCOUNT_STUB_PORTS")) std::ofstream(file, std::ios::app) << port << "\n";
    }
    void TearDown() override
    {
        NSUI::NSDataManager::getInstance()->clear();
        if (scene) scene->removeAllChildren();
        step(3);
        NSUI::NSNotificationCenter::getInstance()->removeObserver(recorder);
        recorder->release();
        cocos2d::Application::setOpenURLHandler(nullptr);
        cocos2d::setManualClock(false);
        NSUI::UILocalConfig::setLocalConfig(NSUI::NSHttpClient::kHttpCAFileSetting, "");
        stub.reset();
        cocos2d::UserDefault::destroyInstance();
        NSUI::UISecretConfig::setSecretKeyFolder("");
        testsupport::removeTree(home);
    }

    void step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) director->stepFrames(1);
    }
    bool stepUntil(const std::function<bool()>& condition, int maxFrames = 2000)
    {
        return testsupport::stepUntil(condition, maxFrames, 5);
    }
    void click(Node* node)
    {
        ASSERT_NE(node, nullptr);
        const cocos2d::Size size = node->getContentSize();
        const Vec2 at = node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
        auto* view = director->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
        step();
    }
    std::string messageText()
    {
        auto* label = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("messageBox.text"));
        return label && label->isVisible() ? label->getString() : std::string();
    }
    void clearMessage()
    {
        for (const char* name : {"ns_fun_messageBox", "messageBox"})
            if (Node* node = scene->getChildByName(name)) node->removeFromParent();
        step();
    }
    static std::string text(const char* key) { return NSUI::getLanguageText(key); }
    // The page in its window over the scene.
    myaccount* openPage()
    {
        myaccount* page = myaccount::createWindow(scene);
        step(2);
        return page;
    }
    login* form() { return dynamic_cast<login*>(scene->getChildByNameDeep("login.view")); }
    void type(const char* name, const std::string& value)
    {
        auto* field = dynamic_cast<NSUI::NSTextField*>(form()->getChildByNameDeep(name));
        ASSERT_NE(field, nullptr) << name;
        field->setString(value);
    }
    std::string fieldOf(const char* name)
    {
        auto* field = dynamic_cast<NSUI::NSTextField*>(form()->getChildByNameDeep(name));
        return field ? field->getString() : "<none>";
    }
    void press(const char* button) { click(form()->getChildByNameDeep(button)); }
    // The stub's requests to a path, as logged.
    // The names of the files in a folder; none when it does not exist.
    static std::vector<std::string> fileNames(const std::string& folder)
    {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        return names;
    }
    std::vector<std::string> requests(const std::string& path)
    {
        std::vector<std::string> out;
        for (const std::string& line : stub->log())
            if (contains(line, "\"path\": \"" + path + "\"")) out.push_back(line);
        return out;
    }
    bool answered() { return !UIWaiting(); }
    bool UIWaiting()
    {
        return form() && NSUI::UIControlGenerater::getWaitNode(form()) &&
               NSUI::UIControlGenerater::getWaitNode(form())->isVisible();
    }
    std::string setting(const char* key) { return NSUI::UILocalConfig::getLocalConfig(key, "<none>"); }
    std::string settingsFile()
    {
        cocos2d::UserDefault::getInstance()->flush();
        return fakes::readFile(cocos2d::UserDefault::getFilePath());
    }
    std::string dump()
    {
        testsupport::ProcessOptions options;
        options.quietStderr = true;
        return testsupport::runProcess(
                   {testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/shell/settings.py", "dump",
                    cocos2d::UserDefault::getFilePath()},
                   options)
            .output;
    }
    // Logs in through the page as a@b.cd; true when accepted.
    bool loginThroughPage(const std::string& password = "pw7Qx")
    {
        openPage();
        type("email", "a@b.cd");
        type("password", password);
        press("login");
        return stepUntil([&] { return form()->getPanelMode() == login::PanelLoggedIn || !messageText().empty(); });
    }

    std::string home;
    cocos2d::Director* director = nullptr;
    cocos2d::Scene* scene = nullptr;
    cocos2d::Node* recorder = nullptr;
    std::vector<std::string> notes;
    std::vector<std::string> opened;
    fakes::TlsFiles tls;
    std::unique_ptr<fakes::WebServiceStub> stub;
};

// --- the login check poll ---------------------------------------------------------

class PollTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        center = httpCenter::create();
        ASSERT_NE(center, nullptr);
        center->setPollEnabled(true);
        NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
        NSUI::UILocalConfig::setLocalConfig("app_login_time", "2024-01-02 03:04:05");
    }
    // A login that many seconds old, the latest touch that many seconds ago.
    void ages(int64_t loginSeconds, int64_t touchSeconds)
    {
        NSUI::UILocalConfig::setLocalConfig("app_login_timestamp",
                                            std::to_string(wallMicroseconds() - loginSeconds * kSecond));
        if (touchSeconds >= 0) {
            director->getOpenGLView()->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 5, 1, 1);
            director->getOpenGLView()->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 5, 1, 1);
            cocos2d::advanceClock(touchSeconds * kSecond);
            NSUI::UILocalConfig::setLocalConfig("app_login_timestamp",
                                                std::to_string(wallMicroseconds() - loginSeconds * kSecond));
        }
    }
    void tick(int n)
    {
        for (int i = 0; i < n; ++i) center->update(1);
    }
    httpCenter* center = nullptr;
};

// First of the cases that need the engine, so that no touch has been
// dispatched yet in this process.
TEST_F(PollTest, NoTouchYetIsNoAbsence)
{
    ASSERT_EQ(cocos2d::Touch::getLatestTimeStamp(), 0) << "must run before any case that touches";
    // The program has run for eight hours, untouched.
    cocos2d::advanceClock(8 * 3600 * kSecond);
    ages(3 * 86400, -1);
    tick(60);
    ASSERT_TRUE(stepUntil([&] { return !requests("/lg/rlc.php").empty(); }));
    step(10);
    EXPECT_EQ(setting("app_logined"), "1");
    EXPECT_TRUE(notes.empty());
}

// --- the one rule on where a password may go ------------------------------------

TEST(PasswordDestination, HttpsOrLoopbackHttpOnly)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/lg/lg.php", true},
        {"HTTPS://example.com", true},
        {"http://127.0.0.1:8080/lg/lg.php", true},
        {"http://127.9.8.7/x", true},
        {"http://localhost:1/x", true},
        {"http://[::1]:80/x", true},
        {"http://example.com/lg/lg.php", false},
        {"http://10.0.0.1/x", false},
        {"http://127.0.0.1.evil.com/x", false},
        {"http://user@127.0.0.1/x", false},
        {"http://127.0.0.1@evil.com/x", false},
        {"http://128.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"https://", false},
        {"http://[::2]/x", false},
        {"http://localhost.evil.com/x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mayCarryPassword(c.url), c.allowed) << c.url;
}

// --- login ---------------------------------------------------------------------------

TEST_F(AccountTest, LoginSendsTheFormAndAnAcceptedAnswerLogsIn)
{
    browseSites::resetSites();
    // The cloud sync service, as the start-up makes it: an accepted login
    // starts its sync for the new user.
    ossService* sync = ossService::getInstance();
    ASSERT_TRUE(sync->init());
    struct StopSync {
        ~StopSync() { ossService::stop(); }
    } stopSync;
    myaccount* page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(form()->getPanelMode(), login::PanelLogin);
    const std::string now = engineTimeText();
    type("email", "  a@b.cd ");
    type("password", "pw7Qx");
    press("login");
    ASSERT_TRUE(stepUntil([&] { return form()->getPanelMode() == login::PanelLoggedIn; })) << messageText();
    const auto sent = requests("/lg/lg.php");
    ASSERT_EQ(sent.size(), 1u);
    const std::string body = "{\"ismail\":\"1\",\"mail\":\"a@b.cd\",\"password\":\"pw7Qx\",\"loginTime\":\"" + now +
                             "\",\"isMobile\":\"0\"}";
    EXPECT_TRUE(contains(sent[0], "\"body_length\": " + std::to_string(base64Of(body).size()))) << sent[0];
    EXPECT_TRUE(
        contains(sent[0], "\"decoded\": \"" + std::string("{\\\"ismail\\\":\\\"1\\\",\\\"mail\\\":\\\"a@b.cd\\\"")))
        << sent[0];
    EXPECT_EQ(setting("app_logined"), "1");
    EXPECT_EQ(setting("app_login_id"), "u7");
    EXPECT_EQ(setting("app_login_email"), "a@b.cd");
    EXPECT_EQ(setting("app_login_time"), now);
    EXPECT_EQ(setting("app_login_timestamp"), std::to_string(wallMicroseconds()));
    EXPECT_EQ(currentLoginId(), "u7");
    // Deliveries are paced, one a frame.
    stepUntil([&] { return notes.size() >= 2; }, 100);
    step(5);
    EXPECT_EQ(notes, (std::vector<std::string>{"2036:1", "2037"}));
    // The sync for u7 reaches the service: its changes go first, with the id.
    ASSERT_TRUE(stepUntil([&] { return !requests("/cloudlink/sync.php").empty(); })) << messageText();
    const auto synced = requests("/cloudlink/sync.php");
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_TRUE(contains(synced[0], "\"decoded\": \"u7,")) << synced[0];
    // The page follows.
    Node* my = page->getChildByName("my.csb");
    ASSERT_NE(my, nullptr);
    for (const char* name : {"btnLogin", "btnNew", "spLine"})
        EXPECT_FALSE(my->getChildByNameDeep(name)->isVisible()) << name;
    auto* user = dynamic_cast<cocos2d::ui::Text*>(my->getChildByNameDeep("txtUser"));
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->isVisible());
    EXPECT_EQ(user->getString(), "a@b.cd");
    // Passwords at rest: protected, never in the clear or in plain Base64.
    const std::string all = dump() + settingsFile();
    EXPECT_FALSE(contains(all, "pw7Qx"));
    EXPECT_FALSE(contains(all, base64Of("pw7Qx")));
    EXPECT_TRUE(contains(dump(), "app_login_password\ts1:")) << dump();
    // Logging out in the panel.
    notes.clear();
    press("login");
    stepUntil([&] { return notes.size() >= 2; }, 100);
    step(5);
    EXPECT_EQ(form()->getPanelMode(), login::PanelLogin);
    EXPECT_EQ(notes, (std::vector<std::string>{"2036:-1", "2037"}));
    EXPECT_EQ(setting("app_logined"), "0");
    EXPECT_EQ(currentLoginId(), "");
    std::string flag, id;
    getLoginState(flag, id);
    EXPECT_EQ(flag + "/" + id, "0/u7");
    for (const char* name : {"btnLogin", "btnNew", "spLine"})
        EXPECT_TRUE(my->getChildByNameDeep(name)->isVisible()) << name;
    EXPECT_FALSE(my->getChildByNameDeep("txtUser")->isVisible());
    // The panel is filled from the stored values.
    EXPECT_EQ(fieldOf("email"), "a@b.cd");
    EXPECT_EQ(fieldOf("password"), "pw7Qx");
}

TEST_F(AccountTest, RefusedAndFailedLoginAnswersChangeNothing)
{
    const struct {
        const char* name;
        std::string knobs;
        const char* key;
    } cases[] = {
        {"status 1", R"({"faults": {"/lg/lg.php": {"kind": "status", "value": "1"}}})", "login_login_fail"},
        {"no status", R"({"faults": {"/lg/lg.php": {"kind": "no_status"}}})", "login_login_fail"},
        {"no userid", R"({"users": {"a@b.cd": {"password": "pw7Qx", "userid": ""}}})", "login_login_fail"},
        {"userid ../x", R"({"users": {"a@b.cd": {"password": "pw7Qx", "userid": "../x"}}})", "login_login_fail"},
        {"userid of 65", R"({"users": {"a@b.cd": {"password": "pw7Qx", "userid": ")" + std::string(65, 'u') + "\"}}}",
         "login_login_fail"},
        {"500", R"({"faults": {"/lg/lg.php": {"kind": "http_status", "value": 500}}})", "net_check_status"},
        {"dropped", R"({"faults": {"/lg/lg.php": {"kind": "drop"}}})", "net_check_status"},
        {"cut short", R"({"faults": {"/lg/lg.php": {"kind": "short"}}})", "net_check_status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(stub->knobs(R"({"reset": true, "users": {"a@b.cd": {"password": "pw7Qx", "userid": "u7"}}})"));
        ASSERT_TRUE(stub->knobs(c.knobs));
        NSUI::UILocalConfig::setLocalConfig("app_logined", "7");
        scene->removeAllChildren();
        notes.clear();
        ASSERT_TRUE(loginThroughPage());
        EXPECT_EQ(messageText(), text(c.key));
        EXPECT_EQ(form()->getPanelMode(), login::PanelLogin);
        EXPECT_EQ(setting("app_logined"), "7");
        step(10);
        EXPECT_TRUE(notes.empty());
    }
    // A certificate the CA setting does not trust: no answer, and no other
    // connection is tried.
    fakes::TlsFiles other;
    const std::string folder = home + "/other";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(fakes::makeSelfSignedCert(folder, {"IP:127.0.0.1"}, other));
    fakes::WebServiceStub untrusted(R"({"users": {"a@b.cd": {"password": "pw7Qx", "userid": "u7"}}})", other);
    ASSERT_TRUE(untrusted.ok());
    notePort(untrusted.port);
    setServerUrl(untrusted.baseUrl());
    scene->removeAllChildren();
    ASSERT_TRUE(loginThroughPage());
    EXPECT_EQ(messageText(), text("net_check_status"));
    EXPECT_EQ(setting("app_logined"), "7");
    EXPECT_TRUE(untrusted.log().empty());
}

TEST_F(AccountTest, LoginWithTheServiceStoppedChangesNothing)
{
    // Nothing listens at the server's address any more: no answer at all.
    stub.reset();
    NSUI::UILocalConfig::setLocalConfig("app_logined", "7");
    ASSERT_TRUE(loginThroughPage());
    EXPECT_EQ(messageText(), text("net_check_status"));
    EXPECT_EQ(form()->getPanelMode(), login::PanelLogin);
    EXPECT_EQ(setting("app_logined"), "7");
    EXPECT_EQ(currentLoginId(), "");
    step(10);
    EXPECT_TRUE(notes.empty());
}

TEST_F(AccountTest, NoPasswordGoesToAPlainHttpServer)
{
    // A plain http server elsewhere: refused before anything is sent, so the
    // message shows at once, without a frame for an answer.
    setServerUrl("http://192.0.2.1:" + std::to_string(stub->port));
    openPage();
    type("email", "a@b.cd");
    type("password", "pw7Qx");
    press("login");
    EXPECT_EQ(messageText(), text("net_check_status"));
    EXPECT_FALSE(UIWaiting());
    EXPECT_EQ(setting("app_logined"), "<none>");
    // The stub itself over plain http on loopback is allowed (tests).
    EXPECT_TRUE(mayCarryPassword("http://127.0.0.1:" + std::to_string(stub->port)));
}

// The login tests the password against no character set: one with a quote,
// a backslash and a control character goes to the server escaped in the
// request's JSON, the server reads it as typed, and the user is logged in.
TEST_F(AccountTest, APasswordOfAnyCharactersLogsIn)
{
    ASSERT_TRUE(stub->knobs(R"({"users": {"q@b.cd": {"password": "p\"w\\x\u0001y", "userid": "u9"}}})"));
    openPage();
    ASSERT_NE(form(), nullptr);
    type("email", "q@b.cd");
    type("password", std::string("p\"w\\x\x01") + "y");
    press("login");
    ASSERT_TRUE(stepUntil([&] { return form()->getPanelMode() == login::PanelLoggedIn; })) << messageText();
    EXPECT_EQ(setting("app_logined"), "1");
    EXPECT_EQ(setting("app_login_id"), "u9");
    const auto sent = requests("/lg/lg.php");
    ASSERT_EQ(sent.size(), 1u);
    // The decoded body as the stub logs it (its backslashes doubled).
    EXPECT_TRUE(contains(sent[0], R"(\"password\":\"p\\u0022w\\u005cx\\u0001y\")")) << sent[0];
}

TEST_F(AccountTest, ChecksBeforeSendingSendNothing)
{
    struct Row {
        const char* panel;  // the button of the page that shows it
        std::vector<std::pair<const char*, std::string>> fields;
        const char* button;
        const char* key;
    };
    const Row rows[] = {
        // Login.
        {"btnLogin", {{"email", "a@b"}, {"password", "pw"}}, "login", "login_check_mail"},
        {"btnLogin", {{"email", "a@b.cd"}, {"password", "  "}}, "login", "login_input"},
        // New account.
        {"btnNew", {{"email", ""}, {"password", "pw"}, {"confirm", "x"}}, "login", "login_input_mail"},
        {"btnNew", {{"email", "a@b"}, {"password", "pw"}, {"confirm", "x"}}, "login", "login_check_mail"},
        {"btnNew", {{"email", "a@b.cd"}, {"password", "pw"}, {"confirm", "x"}}, "login", "login_vcode_wrong"},
        // Code.
        {"btnNew", {{"email", "ab.cd"}}, "getCode", "login_check_mail"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.panel) + " " + row.key);
        scene->removeAllChildren();
        myaccount* page = openPage();
        click(page->getChildByNameDeep(row.panel));
        for (const auto& [name, value] : row.fields) type(name, value);
        press(row.button);
        step(3);
        EXPECT_EQ(messageText(), text(row.key));
        clearMessage();
    }
    // The new account's own checks after the code: the right code first.
    scene->removeAllChildren();
    myaccount* page = openPage();
    click(page->getChildByNameDeep("btnNew"));
    const std::string code = form()->getExpectedCode();
    const struct {
        const char* password;
        const char* key;
    } passwords[] = {{"", "login_input"}, {"p w", "login_char_ok"}, {"pé", "login_char_ok"}};
    for (const auto& p : passwords) {
        type("email", "a@b.cd");
        type("confirm", code);
        type("password", p.password);
        press("login");
        step(2);
        EXPECT_EQ(messageText(), text(p.key)) << p.password;
        clearMessage();
    }
    // Forgotten password.
    const struct {
        const char* mail;
        const char* key;
    } forget[] = {{"", "login_input_mail"}, {"ab.cd", "login_input_mail"}, {"a@b", "login_check_mail"}};
    for (const auto& f : forget) {
        scene->removeAllChildren();
        openPage();
        form()->showForgetPanel();
        type("email", f.mail);
        press("forget");
        step(2);
        EXPECT_EQ(messageText(), text(f.key)) << f.mail;
        clearMessage();
    }
    // Change: as typed, untrimmed.
    NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
    NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
    const struct {
        const char* old;
        const char* first;
        const char* second;
        const char* key;
    } change[] = {
        {"", "new1", "new1", "login_confirm_old"},   {"old1", "new1", "new2", "login_confirm_password"},
        {"old1", "", "", "login_confirm_password"},  {"ol d", "new1", "new1", "login_char_ok"},
        {"old1", " new1", " new1", "login_char_ok"},
    };
    for (const auto& c : change) {
        scene->removeAllChildren();
        openPage();
        form()->showChangePanel();
        type("old", c.old);
        type("password1", c.first);
        type("password2", c.second);
        press("login");
        step(2);
        EXPECT_EQ(messageText(), text(c.key)) << c.old << "/" << c.first << "/" << c.second;
        clearMessage();
    }
    EXPECT_TRUE(stub->log().empty()) << stub->log().front();
}

TEST_F(AccountTest, RegistrationChangeAndForgottenPassword)
{
    myaccount* page = openPage();
    click(page->getChildByNameDeep("btnNew"));
    ASSERT_EQ(form()->getPanelMode(), login::PanelRegister);
    type("email", " new@b.cd ");
    press("getCode");
    ASSERT_TRUE(stepUntil([&] { return messageText() == text("login_setmail_getcode"); })) << messageText();
    ASSERT_EQ(requests("/lg/sdvr.php").size(), 1u);
    const std::string code = form()->getExpectedCode();
    EXPECT_EQ(code, "246811");
    clearMessage();
    // A wrong code sends nothing.
    type("confirm", "111111");
    type("password", "Reg.pw_1");
    press("login");
    step(2);
    EXPECT_EQ(messageText(), text("login_vcode_wrong"));
    EXPECT_TRUE(requests("/lg/rg.php").empty());
    clearMessage();
    type("confirm", code);
    press("login");
    ASSERT_TRUE(stepUntil([&] { return messageText() == text("login_reg_ok"); })) << messageText();
    const auto sent = requests("/lg/rg.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(contains(sent[0],
                         "\"decoded\": \"{\\\"mail\\\":\\\"new@b.cd\\\",\\\"password\\\":\\\"Reg.pw_1\\\","
                         "\\\"code\\\":\\\"246811\\\"}\""))
        << sent[0];
    EXPECT_EQ(form()->getPanelMode(), login::PanelLogin);
    EXPECT_EQ(fieldOf("email"), "new@b.cd");
    EXPECT_EQ(fieldOf("password"), "Reg.pw_1");
    EXPECT_FALSE(contains(dump(), "app_reg_password")) << dump();
    EXPECT_FALSE(contains(dump() + settingsFile(), "Reg.pw_1"));
    EXPECT_FALSE(contains(dump() + settingsFile(), base64Of("Reg.pw_1")));
    clearMessage();
    // The same address again: "1".
    form()->showRegisterPanel();
    type("email", "new@b.cd");
    press("getCode");
    ASSERT_TRUE(stepUntil([&] { return messageText() == text("login_setmail_getcode"); }));
    clearMessage();
    type("confirm", form()->getExpectedCode());
    type("password", "Reg.pw_1");
    press("login");
    ASSERT_TRUE(stepUntil([&] { return messageText() == text("login_email_fail"); })) << messageText();
    clearMessage();

    // Change, logged in: the new password is stored, protected.
    ASSERT_TRUE(stub->knobs(R"({"users": {"new@b.cd": {"password": "Reg.pw_1", "userid": "u9"}}})"));
    form()->showLoginPanel();
    press("login");
    ASSERT_TRUE(stepUntil([&] { return form()->getPanelMode() == login::PanelLoggedIn; })) << messageText();
    press("change");
    ASSERT_EQ(form()->getPanelMode(), login::PanelChange);
    type("old", "Reg.pw_1");
    type("password1", "New.pw_2");
    type("password2", "New.pw_2");
    press("login");
    ASSERT_TRUE(stepUntil([&] { return messageText() == text("login_change_ok"); })) << messageText();
    const auto changed = requests("/lg/cg.php");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(
        contains(changed[0], "\\\"old\\\":\\\"Reg.pw_1\\\",\\\"new\\\":\\\"New.pw_2\\\",\\\"mail\\\":\\\"new@b.cd\\\""))
        << changed[0];
    EXPECT_EQ(NSUI::UISecretConfig::getSecretConfig("app_login_password", ""), "New.pw_2");
    EXPECT_FALSE(contains(dump() + settingsFile(), "New.pw_2"));
    EXPECT_FALSE(contains(dump() + settingsFile(), base64Of("New.pw_2")));
    EXPECT_EQ(form()->getPanelMode(), login::PanelLoggedIn);
    clearMessage();
    // Forgotten password.
    form()->showForgetPanel();
    type("email", " new@b.cd");
    press("forget");
    ASSERT_TRUE(stepUntil([&] { return messageText() == text("login_sendMail"); })) << messageText();
    const auto forgot = requests("/lg/sd.php");
    ASSERT_EQ(forgot.size(), 1u);
    EXPECT_TRUE(contains(forgot[0], "\"decoded\": \"{\\\"mail\\\":\\\"new@b.cd\\\"}\"")) << forgot[0];
}

// --- the account page ---------------------------------------------------------------

TEST_F(AccountTest, PageOpensOnTheStoredLoginAndItsButtonsAct)
{
    NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
    NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
    NSUI::UILocalConfig::setLocalConfig("app_login_email", "a@b.cd");
    myaccount* page = openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(dynamic_cast<NSUI::NSResponseWindow*>(page->getParent()), nullptr);
    EXPECT_EQ(form()->getPanelMode(), login::PanelLoggedIn);
    auto* user = dynamic_cast<cocos2d::ui::Text*>(page->getChildByNameDeep("txtUser"));
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->isVisible());
    EXPECT_EQ(user->getString(), "a@b.cd");
    // The local server settings window goes onto the page.
    click(page->getChildByNameDeep("btnNet"));
    Node* settings = page->getChildByNameDeep("dcmConfig");
    ASSERT_NE(settings, nullptr);
    // Its window is over the page; closed again.
    for (Node* n = settings; n; n = n->getParent())
        if (n->getParent() == page) {
            n->removeFromParent();
            break;
        }
    step();
    // Favourites: through the patient list's site.
    int favourites = 0;
    browseSites::pages().favoritesScene = [&favourites]() -> cocos2d::Scene* {
        ++favourites;
        return cocos2d::Scene::create();
    };
    click(page->getChildByNameDeep("btnFavorite"));
    step(2);
    ASSERT_EQ(favourites, 1);
    ASSERT_NE(director->getRunningScene(), scene);
    director->popScene(0);
    step(2);
    browseSites::resetSites();
    // goBack closes the window.
    click(page->getChildByNameDeep("goBack"));
    step();
    EXPECT_EQ(scene->getChildByNameDeep("login.view"), nullptr);
    // Outside a window, goBack removes only the page.
    myaccount* bare = myaccount::create();
    bare->buildUI();
    Node* holder = Node::create();
    scene->addChild(holder);
    holder->addChild(bare);
    bare->onButton(bare->getChildByNameDeep("goBack"));
    EXPECT_EQ(holder->getChildrenCount(), 0u);
    EXPECT_EQ(holder->getParent(), scene);
    // The register site opens the page on the new-account panel.
    setRegisterPageSite([this]() -> Node* {
        myaccount* p = myaccount::createWindow(scene);
        if (p) p->openRegister();
        return p;
    });
    ASSERT_NE(showRegisterPage(), nullptr);
    EXPECT_EQ(form()->getPanelMode(), login::PanelRegister);
    setRegisterPageSite(nullptr);
    EXPECT_EQ(showRegisterPage(), nullptr);
    // Privacy: a pushed scene whose web page view holds the policy's address.
    press("privacy");
    step(2);
    cocos2d::Scene* privacy = director->getRunningScene();
    ASSERT_NE(privacy, scene);
    NSUI::NSWebView* view = nullptr;
    std::function<void(Node*)> find = [&](Node* n) {
        if (auto* v = dynamic_cast<NSUI::NSWebView*>(n)) view = v;
        for (Node* child : n->getChildren()) find(child);
    };
    find(privacy);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getPageAddress(), stub->baseUrl() + "/en/privacypolicy.html");
    director->popScene(0);
    step(2);
}

TEST_F(PollTest, AnOldLoginAfterALongAbsenceEndsWithoutARequest)
{
    ages(3 * 86400, 8 * 3600);
    tick(59);
    EXPECT_EQ(setting("app_logined"), "1");
    tick(1);
    EXPECT_EQ(setting("app_logined"), "0");
    stepUntil([&] { return !notes.empty(); }, 100);
    step(5);
    EXPECT_EQ(notes, std::vector<std::string>{"2036:-1"});
    step(20);
    EXPECT_TRUE(requests("/lg/rlc.php").empty());
}

TEST_F(PollTest, ARecentTouchSendsTheCheck)
{
    // The first poll comes 60 ticks after it is enabled.
    ages(3 * 86400, 6 * 3600);
    tick(60);
    ASSERT_TRUE(stepUntil([&] { return !requests("/lg/rlc.php").empty(); }));
    const auto sent = requests("/lg/rlc.php");
    EXPECT_TRUE(contains(
        sent[0], "\"body_length\": " + std::to_string(std::string("eyJ1c2VyaWQiOiJ1NyIsImxvZ2luVGltZSI6IjIwMjQtMDEtMDIg"
                                                                  "MDM6MDQ6MDUiLCJpc01vYmlsZSI6IjAifQ==")
                                                          .size())))
        << sent[0];
    EXPECT_TRUE(contains(sent[0],
                         "{\\\"userid\\\":\\\"u7\\\",\\\"loginTime\\\":\\\"2024-01-02 03:04:05\\\","
                         "\\\"isMobile\\\":\\\"0\\\"}"))
        << sent[0];
    step(5);
    EXPECT_EQ(setting("app_logined"), "1");
    // The touch age is taken on the monotonic clock the stamp was taken on.
    const int64_t touched = cocos2d::Touch::getLatestTimeStamp();
    EXPECT_GT(touched, 0);
    EXPECT_EQ(cocos2d::monotonicMicroseconds() - touched, 6 * 3600 * kSecond);
}

TEST_F(PollTest, TheCheckAnswerDecides)
{
    const struct {
        const char* name;
        const char* knobs;
        bool loggedOut;
    } cases[] = {
        {"status 1", R"({"faults": {"/lg/rlc.php": {"kind": "status", "value": "1"}}})", true},
        {"no status", R"({"faults": {"/lg/rlc.php": {"kind": "no_status"}}})", true},
        {"status 0", R"({})", false},
        {"500", R"({"faults": {"/lg/rlc.php": {"kind": "http_status", "value": 500}}})", false},
        {"dropped", R"({"faults": {"/lg/rlc.php": {"kind": "drop"}}})", false},
        {"cut short", R"({"faults": {"/lg/rlc.php": {"kind": "short"}}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(stub->knobs(R"({"reset": true})"));
        ASSERT_TRUE(stub->knobs(c.knobs));
        NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
        clearMessage();
        const size_t before = requests("/lg/rlc.php").size();
        tick(60);
        ASSERT_TRUE(stepUntil([&] { return requests("/lg/rlc.php").size() > before; }));
        step(30);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        step(30);
        EXPECT_EQ(setting("app_logined"), c.loggedOut ? "0" : "1");
        EXPECT_EQ(messageText(), c.loggedOut ? text("login_second_device_info") : "");
    }
}

TEST(LoginStamp, MissingOrTooSmallStampsReadAsNow)
{
    testsupport::ScratchDir dir;
    cocos2d::UserDefault::destroyInstance();
    cocos2d::FileUtils::getInstance()->setWritablePath(dir.path() + "/");
    cocos2d::setManualClock(true);
    const struct {
        const char* stored;
        bool kept;
    } cases[] = {{"", false},
                 {"999999999999999", false},
                 {"abc", false},
                 {"1704164645000000", true},
                 {"-1704164645000000", false}};
    for (const auto& c : cases) {
        NSUI::UILocalConfig::setLocalConfig("app_login_timestamp", c.stored);
        const int64_t read = loginTimestamp();
        EXPECT_EQ(read, c.kept ? std::strtoll(c.stored, nullptr, 10) : wallMicroseconds()) << c.stored;
        EXPECT_EQ(loginTimestamp(), read) << c.stored;
        EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("app_login_timestamp", ""), std::to_string(read));
    }
    cocos2d::setManualClock(false);
    cocos2d::UserDefault::destroyInstance();
}

// --- package, web address and new-version page ------------------------------------

// The window's page hangs under the top bar, centred, also after the window
// was resized (the dim window itself is made to cover the window again by
// the application).
TEST_F(AccountTest, ThePageHangsUnderTheTopBarWhenTheWindowIsResized)
{
    myaccount* page = openPage();
    ASSERT_NE(page, nullptr);
    Node* layout = page->getChildByName("my.csb");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->getAnchorPoint(), cocos2d::Vec2(0.5f, 1.0f));
    EXPECT_EQ(layout->getPosition(), cocos2d::Vec2(kW / 2.0f, kH - myaccount::kTopBar));
    struct Restore {
        cocos2d::Director* director;
        ~Restore()
        {
            director->getOpenGLView()->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        }
    } restore{director};
    for (const cocos2d::Size& size : {cocos2d::Size(1000, 600), cocos2d::Size(1600, 960)}) {
        director->getOpenGLView()->setDesignResolutionSize(size.width, size.height,
                                                           cocos2d::ResolutionPolicy::EXACT_FIT);
        director->getEventDispatcher()->dispatchCustomEvent(cocos2d::GLView::EVENT_WINDOW_RESIZED);
        step();
        EXPECT_EQ(layout->getPosition(), cocos2d::Vec2(size.width / 2, size.height - myaccount::kTopBar))
            << size.width << " x " << size.height;
    }
    click(page->getChildByNameDeep("goBack"));
    step();
}

TEST_F(AccountTest, PackageDownloadAddressesAndTheNewVersionPage)
{
    httpCenter* center = httpCenter::create();
    ASSERT_NE(center, nullptr);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    const std::string folder = httpCenter::packageFolder();
    auto files = [&folder] { return fileNames(folder); };
    for (int id : {int(NOTIFY_APP_PACKAGE_DOWNLOAD), int(NOTIFY_DOWNLOAD_APP_PACKAGE)}) {
        SCOPED_TRACE(id);
        centre->postString(nullptr, id, stub->baseUrl() + "/pkg/orvexa-setup.bin", nullptr, false);
        ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::current() != nullptr; }, 100));
        EXPECT_EQ(NSUI::NSActivity::current()->text, text("downloading"));
        ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::current() == nullptr; }));
        const auto names = files();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].size() > 4 ? names[0].substr(names[0].size() - 4) : "", ".apk");
        std::string served(4096, '\0');
        for (size_t i = 0; i < served.size(); ++i) served[i] = char(i % 256);
        EXPECT_EQ(fakes::readFile(folder + names[0]), served);
        struct stat info {};
        ASSERT_EQ(::stat((folder + names[0]).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0111, 0u);
    }
    for (const char* fault : {R"({"faults": {"/pkg/orvexa-setup.bin": {"kind": "http_status", "value": 404}}})",
                              R"({"faults": {"/pkg/orvexa-setup.bin": {"kind": "short"}}})"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(stub->knobs(R"({"reset": true})"));
        ASSERT_TRUE(stub->knobs(fault));
        clearMessage();
        centre->postString(nullptr, NOTIFY_APP_PACKAGE_DOWNLOAD, stub->baseUrl() + "/pkg/orvexa-setup.bin", nullptr,
                           false);
        ASSERT_TRUE(stepUntil([this] { return !messageText().empty(); }));
        EXPECT_EQ(messageText(), "Failed to download the APK file.\nCheck your network.");
        EXPECT_TRUE(files().empty()) << files().front();
    }
    // Web addresses: http and https only.
    TestApp app;
    for (const char* url :
         {"https://example.com/a", "http://example.com/b", "file:///etc/passwd", "javascript:alert(1)"})
        centre->postString(nullptr, NOTIFY_OPEN_WEB_ADDRESS, url, nullptr, false);
    step(2);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a", "http://example.com/b"}));
    // The new-version page, filled from the stub's page.
    const std::string page =
        "<h2>one</h2><h2>Version 2 is here</h2><div class=x><a>first</a>"
        "<a href='https://example.com/get'>Get it</a></div>";
    ASSERT_TRUE(stub->knobs("{\"pages\": {\"/ads/nv.html\": \"" + page + "\", \"/ads/plain.html\": \"<p>none</p>\"}}"));
    centre->postString(nullptr, NOTIFY_SHOW_NEW_VERSION, stub->baseUrl() + "/ads/plain.html", nullptr, false);
    ASSERT_TRUE(stepUntil([&] { return !requests("/ads/plain.html").empty(); }));
    step(20);
    EXPECT_EQ(scene->getChildByTag(httpCenter::kNewVersionTag), nullptr);
    centre->postString(nullptr, NOTIFY_SHOW_NEW_VERSION, stub->baseUrl() + "/ads/nv.html", nullptr, false);
    ASSERT_TRUE(stepUntil([&] { return scene->getChildByTag(httpCenter::kNewVersionTag) != nullptr; }));
    auto* view = dynamic_cast<NSUI::NSWebView*>(scene->getChildByTag(httpCenter::kNewVersionTag));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getName(), "new_version");
    EXPECT_TRUE(view->isVisible());
    const std::string html = view->getPageText();
    EXPECT_TRUE(contains(html, "<h2>Version 2 is here</h2>")) << html;
    EXPECT_TRUE(contains(html, "<a href='https://example.com/get'>Get it</a>")) << html;
    EXPECT_TRUE(contains(html, cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/res/js")) << html;
    for (const char* mark : {"JS_URL", "UPDATE_URL", "NEWVERSION_DESC"}) EXPECT_FALSE(contains(html, mark)) << mark;
    centre->postString(nullptr, NOTIFY_SHOW_NEW_VERSION, stub->baseUrl() + "/ads/nv.html", nullptr, false);
    ASSERT_TRUE(stepUntil([&] { return requests("/ads/nv.html").size() == 2; }));
    step(20);
    int views = 0;
    for (Node* child : scene->getChildren()) views += child->getTag() == httpCenter::kNewVersionTag;
    EXPECT_EQ(views, 1);
}

// A second package download while one runs clears the folder and replaces
// the first: only the second gives a result, whichever answer comes first,
// and nothing of the first stays.
TEST_F(AccountTest, ASecondPackageDownloadReplacesTheFirst)
{
    httpCenter* center = httpCenter::create();
    ASSERT_NE(center, nullptr);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    const std::string folder = httpCenter::packageFolder();
    auto files = [&folder] { return fileNames(folder); };
    std::string served(4096, '\0');
    for (size_t i = 0; i < served.size(); ++i) served[i] = char(i % 256);
    struct Case {
        const char* second;  // the package's fault, "" for none
        bool good;
    };
    for (const Case& c : {Case{"", true}, Case{R"("/pkg/orvexa-setup.bin": {"kind": "short"}, )", false}}) {
        SCOPED_TRACE(c.second);
        ASSERT_TRUE(stub->knobs(R"({"reset": true})"));
        // The first download answers a second after the second one.
        ASSERT_TRUE(stub->knobs(std::string(R"({"pages": {"/pkg/first.bin": "first"}, "faults": {)") + c.second +
                                R"("/pkg/first.bin": {"kind": "delay", "value": 1}}})"));
        clearMessage();
        const size_t firstAsked = requests("/pkg/first.bin").size();
        centre->postString(nullptr, NOTIFY_APP_PACKAGE_DOWNLOAD, stub->baseUrl() + "/pkg/first.bin", nullptr, false);
        centre->postString(nullptr, NOTIFY_APP_PACKAGE_DOWNLOAD, stub->baseUrl() + "/pkg/orvexa-setup.bin", nullptr,
                           false);
        ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::current() != nullptr; }, 100));
        ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::current() == nullptr; }));
        EXPECT_EQ(messageText(), c.good ? "" : "Failed to download the APK file.\nCheck your network.");
        // The first one's answer, a second later, changes nothing.
        ASSERT_TRUE(stepUntil([&] { return requests("/pkg/first.bin").size() > firstAsked; }));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1600);
        stepUntil([&] { return std::chrono::steady_clock::now() > until; });
        const auto names = files();
        if (c.good) {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].size() > 4 ? names[0].substr(names[0].size() - 4) : "", ".apk");
            EXPECT_EQ(fakes::readFile(folder + names[0]), served);
            EXPECT_EQ(messageText(), "");
        } else {
            EXPECT_TRUE(names.empty()) << names.front();
        }
        EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    }
}

// --- screenshots ------------------------------------------------------------------

TEST_F(AccountTest, Screenshots)
{
    const std::string folder = std::string(ORVEXA_BINARY_DIR) + "/tests/account/shots";
    std::filesystem::create_directories(folder);
    auto shoot = [&](const std::string& name) {
        step(3);
        std::unique_ptr<cocos2d::Image> frame(director->readFramePixels());
        ASSERT_TRUE(frame);
        frame->saveToFile(folder + "/" + name, true);
    };
    openPage();
    type("email", "a@b.cd");
    type("password", "pw7Qx");
    shoot("account-login.png");
    press("login");
    ASSERT_TRUE(stepUntil([&] { return form()->getPanelMode() == login::PanelLoggedIn; }));
    step(200);
    shoot("account-user.png");
    form()->showRegisterPanel();
    shoot("account-new.png");
}

}  // namespace
