#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messaging_test_support.h"
#include "cocos2d.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/UIHttpPhisical.h"

using NSUI::NSHttpClient;
using NSUI::NSHttpRequest;
using NSUI::UIHttpPhisical;
using NSUI::UIHttpResponse;
using testsupport::RecordingServer;
using testsupport::stepUntil;

namespace {

struct Answer {
    std::string tag;
    bool succeeded;
    int code;
    std::string body;
    std::string requestBody;
    std::string downloadPath;
};

// An owner of the mixin that records its answers.
class Asker : public cocos2d::Ref, public UIHttpPhisical {
public:
    explicit Asker(bool withKey = true)
    {
        if (withKey) targetKey = reinterpret_cast<uint64_t>(this);
    }
    void onHttpResponse(UIHttpResponse* r) override
    {
        answers.push_back({r->tag, r->succeeded, r->responseCode, r->body, r->requestBody, r->downloadPath});
    }
    std::vector<Answer> answers;
};

std::vector<std::string> addedHeaders(const RecordingServer::Entry& e)
{
    // Everything beyond what libcurl itself sends on a plain request.
    std::vector<std::string> out;
    for (const auto& [name, value] : e.headers) {
        if (name == "Host" || name == "Accept" || name == "Content-Length") continue;
        out.push_back(name + ": " + value);
    }
    return out;
}

const RecordingServer::Entry* find(const std::vector<RecordingServer::Entry>& log, const std::string& path)
{
    for (const auto& e : log)
        if (e.path == path) return &e;
    return nullptr;
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::setUpEngine();
        folder = new testsupport::ScratchDir();
        server = new RecordingServer(folder->path());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete folder;
        server = nullptr;
        folder = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->ok());
        asker = new Asker();
    }
    void TearDown() override
    {
        asker->release();
        testsupport::stepFrame();
    }
    bool waitAnswers(Asker* a, size_t n) { return stepUntil([&] { return a->answers.size() >= n; }); }

    static testsupport::ScratchDir* folder;
    static RecordingServer* server;
    Asker* asker = nullptr;
};

testsupport::ScratchDir* HttpClientTest::folder = nullptr;
RecordingServer* HttpClientTest::server = nullptr;

}  // namespace

TEST(HttpBase64Test, EncodesAndCutsPaths)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"user:pass", "dXNlcjpwYXNz"},
                 {std::string("\xff\x00\x10", 3), "/wAQ"}};
    for (const auto& c : cases)
        EXPECT_EQ(UIHttpPhisical::base64Encode(reinterpret_cast<const unsigned char*>(c.in.data()),
                                               static_cast<uint32_t>(c.in.size())),
                  c.out);

    const std::pair<const char*, const char*> paths[] = {
        {"a/b/", "a"}, {"a/b", "a"}, {"a\\b", "a"}, {"plain", "plain"}, {"", ""}, {"///", ""},
        {"/x", ""},   {"/tmp/d/f.bin", "/tmp/d"}};
    for (const auto& [in, out] : paths) EXPECT_EQ(NSUI::parentPath(in), out) << in;
}

TEST_F(HttpClientTest, PostSendsOneDefaultHeaderAndTheBodyUnchanged)
{
    const std::string body = std::string("{\"a\":\"1\"}\x01\xff\x00z", 13);
    asker->httpPost(server->url("/echo?plain"), body, "t1", "", "");
    ASSERT_TRUE(waitAnswers(asker, 1));
    const Answer& a = asker->answers[0];
    EXPECT_EQ(a.tag, "t1");
    EXPECT_TRUE(a.succeeded);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, "ok");
    EXPECT_EQ(a.requestBody, body);
    auto log = server->log();
    const auto* e = find(log, "/echo?plain");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, "POST");
    EXPECT_EQ(e->body, body);
    EXPECT_EQ(addedHeaders(*e), (std::vector<std::string>{"Content-Type: application/json; charset=utf-8"}));
}

TEST_F(HttpClientTest, CredentialsAndAnExtraHeaderInThatOrder)
{
    asker->httpPost(server->url("/echo?auth"), "{}", "t2", "user:pass", "X-Extra: 1");
    ASSERT_TRUE(waitAnswers(asker, 1));
    auto log = server->log();
    const auto* e = find(log, "/echo?auth");
    ASSERT_NE(e, nullptr);
    auto headers = addedHeaders(*e);
    // libcurl adds its form content type when the caller gives none.
    headers.erase(std::remove(headers.begin(), headers.end(), "Content-Type: application/x-www-form-urlencoded"),
                  headers.end());
    EXPECT_EQ(headers, (std::vector<std::string>{"Authorization: Basic dXNlcjpwYXNz", "X-Extra: 1"}));
}

TEST_F(HttpClientTest, FailuresCarryStatusAndText)
{
    // A page with a 404, a refused port, then a non-2xx answer without a body:
    // the last must not carry the refused port's message.
    asker->httpGet(server->url("/status/404"), "", "404", "", "");
    asker->httpGet("http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/", "", "refused", "", "");
    asker->httpGet(server->url("/empty/500"), "", "500", "", "");
    ASSERT_TRUE(waitAnswers(asker, 3));
    const auto& notFound = asker->answers[0];
    EXPECT_FALSE(notFound.succeeded);
    EXPECT_EQ(notFound.code, 404);
    EXPECT_EQ(notFound.body, "page 404");
    const auto& refused = asker->answers[1];
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.code, -1);
    EXPECT_NE(refused.body.find("onnect"), std::string::npos) << refused.body;
    const auto& empty = asker->answers[2];
    EXPECT_FALSE(empty.succeeded);
    EXPECT_EQ(empty.code, 500);
    EXPECT_EQ(empty.body, "");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyForSomeTypesAndCookiesNeverReturn)
{
    struct Case {
        const char* name;
        std::function<void(Asker*, const std::string&)> ask;
        bool follows;
    };
    testsupport::ScratchDir dir;
    const std::string upload = dir.path() + "/up.txt";
    std::ofstream(upload) << "content";
    const std::vector<Case> cases = {
        {"get", [](Asker* a, const std::string& u) { a->httpGet(u, "", "r", "", ""); }, true},
        {"post", [](Asker* a, const std::string& u) { a->httpPost(u, "{}", "r", "", ""); }, true},
        {"delete", [](Asker* a, const std::string& u) { a->httpDelete(u, "", "r", "", ""); }, true},
        {"download",
         [&](Asker* a, const std::string& u) { a->downloadFile(u, "{}", dir.path() + "/dl.bin", "r", false, "", ""); },
         true},
        {"put", [](Asker* a, const std::string& u) { a->httpPut(u, "{}", "r", "", ""); }, false},
        {"form",
         [&](Asker* a, const std::string& u) { a->uploadFile("file", "info", upload, "text/plain", "r", u, "", ""); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Asker* a = new Asker();
        const std::string target = std::string("/echo?after-") + c.name;
        c.ask(a, server->url("/redirect?to=" + target));
        ASSERT_TRUE(waitAnswers(a, 1));
        const auto log = server->log();
        const auto* followed = find(log, target);
        if (c.follows) {
            EXPECT_TRUE(a->answers[0].succeeded);
            EXPECT_EQ(a->answers[0].code, 200);
            ASSERT_NE(followed, nullptr);
            for (const auto& h : followed->headers) EXPECT_NE(h.first, "Cookie");
        } else {
            EXPECT_FALSE(a->answers[0].succeeded);
            EXPECT_EQ(a->answers[0].code, 302);
            EXPECT_EQ(followed, nullptr);
        }
        a->release();
    }
    // A later request to the same server sends no cookie either.
    asker->httpGet(server->url("/echo?later"), "", "later", "", "");
    ASSERT_TRUE(waitAnswers(asker, 1));
    const auto log = server->log();
    const auto* later = find(log, "/echo?later");
    ASSERT_NE(later, nullptr);
    for (const auto& h : later->headers) EXPECT_NE(h.first, "Cookie");
}

TEST_F(HttpClientTest, DownloadIntoAMissingFolder)
{
    std::string data(100000, '\0');
    std::mt19937 random(7);
    for (auto& ch : data) ch = static_cast<char>(random());
    std::ofstream(folder->path() + "/data.bin", std::ios::binary) << data;

    testsupport::ScratchDir dir;
    const std::string local = dir.path() + "/x/y/got.bin";
    asker->downloadFile(server->url("/files/data.bin"), "{\"q\":\"1\"}", local, "dl", false, "", "");
    ASSERT_TRUE(waitAnswers(asker, 1));
    const Answer& a = asker->answers[0];
    EXPECT_TRUE(a.succeeded);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, "{\"localFile\":\"" + local + "\",\"fileSize\":\"100000\"}");
    EXPECT_EQ(a.downloadPath, local);
    EXPECT_EQ(testsupport::runProcess({"cmp", "-s", folder->path() + "/data.bin", local}).status, 0);
    const auto log = server->log();
    const auto* e = find(log, "/files/data.bin");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, "POST");
    EXPECT_EQ(e->body, "{\"q\":\"1\"}");
}

TEST_F(HttpClientTest, DownloadThatCannotBeWrittenFails)
{
    testsupport::ScratchDir dir;
    // The local path is a folder: the file cannot be opened.
    asker->downloadFile(server->url("/echo?unwritable"), "", dir.path(), "dl", false, "", "");
    // /dev/full takes nothing: every write comes back short.
    asker->downloadFile(server->url("/echo?full"), "", "/dev/full", "full", false, "", "");
    ASSERT_TRUE(waitAnswers(asker, 2));
    for (const auto& a : asker->answers) {
        SCOPED_TRACE(a.tag);
        EXPECT_FALSE(a.succeeded);
        EXPECT_EQ(a.body, "");  // a failed download reaches the owner with an empty body
        // and names its file, so that the owner can tell its downloads apart
        EXPECT_EQ(a.downloadPath, a.tag == "dl" ? dir.path() : std::string("/dev/full"));
    }
    // The client's own answer names the problem.
    NSHttpRequest* request = new NSHttpRequest();
    request->requestType = NSHttpRequest::DOWNLOAD;
    request->url = server->url("/echo?full2");
    request->downloadPath = "/dev/full";
    std::string error;
    bool done = false;
    request->setResponseCallback(1, [&](NSHttpClient*, NSUI::NSHttpResponse* r) {
        error = r->errorText;
        done = true;
    });
    NSHttpClient::getInstance()->send(request);
    request->release();
    ASSERT_TRUE(stepUntil([&] { return done; }));
    EXPECT_NE(error.find("download file"), std::string::npos) << error;
}

TEST_F(HttpClientTest, UploadSendsTheFileAndTheUploadInfo)
{
    testsupport::ScratchDir dir;
    const std::string file = dir.path() + "/report.txt";
    std::ofstream(file) << "file-content-123";
    asker->uploadFile("picture", "{\"k\":\"v\"}", file, "text/plain", "up", server->url("/echo?upload"), "", "");
    ASSERT_TRUE(waitAnswers(asker, 1));
    EXPECT_TRUE(asker->answers[0].succeeded);
    const auto log = server->log();
    const auto* e = find(log, "/echo?upload");
    ASSERT_NE(e, nullptr);
    const auto headers = addedHeaders(*e);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].rfind("Content-Type: multipart/form-data; boundary=", 0), 0u);
    EXPECT_NE(e->body.find("name=\"picture\"; filename=\"report.txt\"\r\nContent-Type: text/plain\r\n\r\n"
                           "file-content-123\r\n"),
              std::string::npos)
        << e->body;
    EXPECT_NE(e->body.find("name=\"uploadInfo\"\r\n\r\n{\"k\":\"v\"}\r\n"), std::string::npos) << e->body;
}

TEST_F(HttpClientTest, CancelledWhileQueuedNeverReachesTheServer)
{
    testsupport::ScratchDir dir;
    const std::string flag = dir.path() + "/go";
    Asker* other = new Asker();
    asker->httpGet(server->url("/wait?flag=" + flag), "", "wait", "", "");
    other->httpGet(server->url("/echo?cancelled-queued"), "", "x", "", "");
    // Wait until the first transfer holds the network thread.
    ASSERT_TRUE(testsupport::waitUntil([&] { return find(server->log(), "/wait?flag=" + flag) != nullptr; }));
    NSHttpClient::getInstance()->cancelRequestsForTarget(reinterpret_cast<uint64_t>(other));
    std::ofstream{flag};
    ASSERT_TRUE(waitAnswers(asker, 1));
    asker->httpGet(server->url("/echo?after-cancel"), "", "after", "", "");
    ASSERT_TRUE(waitAnswers(asker, 2));
    EXPECT_EQ(find(server->log(), "/echo?cancelled-queued"), nullptr);
    EXPECT_TRUE(other->answers.empty());
    other->release();
}

TEST_F(HttpClientTest, CancelledWhileRunningGivesNoCompletion)
{
    testsupport::ScratchDir dir;
    const std::string flag = dir.path() + "/go";
    Asker* other = new Asker();
    other->httpGet(server->url("/wait?flag=" + flag), "", "wait", "", "");
    asker->httpGet(server->url("/echo?behind"), "", "behind", "", "");
    ASSERT_TRUE(testsupport::waitUntil([&] { return find(server->log(), "/wait?flag=" + flag) != nullptr; }));
    // The owner goes away while its transfer runs: the mixin's destructor
    // detaches the answer.
    other->release();
    std::ofstream{flag};
    ASSERT_TRUE(waitAnswers(asker, 1));  // answers come in order: the first is done
    testsupport::stepFrames(3);
    EXPECT_EQ(asker->answers[0].tag, "behind");
}

TEST_F(HttpClientTest, AnAnswerAlreadyQueuedIsRemovedByCancellation)
{
    testsupport::ScratchDir dir;
    Asker* other = new Asker();
    const std::string local = dir.path() + "/queued.bin";
    other->downloadFile(server->url("/echo?queued-answer"), "", local, "dl", false, "", "");
    asker->httpGet(server->url("/echo?second"), "", "second", "", "");
    // Without a frame nothing is delivered; once the second request reached
    // the server, the first answer waits in the queue.
    ASSERT_TRUE(testsupport::waitUntil([&] { return find(server->log(), "/echo?second") != nullptr; }));
    NSHttpClient::getInstance()->cancelRequestsForTarget(reinterpret_cast<uint64_t>(other));
    ASSERT_TRUE(waitAnswers(asker, 1));
    testsupport::stepFrames(3);
    EXPECT_TRUE(other->answers.empty());
    std::ifstream written(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "ok");  // complete and closed
    other->release();
}

TEST_F(HttpClientTest, AnOwnerWithoutKeyIsNeverAnswered)
{
    Asker* keyless = new Asker(false);
    keyless->httpGet(server->url("/echo?keyless"), "", "k", "", "");
    asker->httpGet(server->url("/echo?keyed"), "", "k2", "", "");
    ASSERT_TRUE(waitAnswers(asker, 1));
    EXPECT_NE(find(server->log(), "/echo?keyless"), nullptr);
    EXPECT_TRUE(keyless->answers.empty());
    keyless->release();
    NSHttpClient::getInstance()->send(nullptr);  // ignored
}

TEST_F(HttpClientTest, DestroyingAClientPerformsWaitingRequestsWithoutAnswers)
{
    NSHttpClient::getInstance();  // with a singleton about, finished transfers queue deliveries
    auto* client = new NSHttpClient();
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        auto* request = new NSHttpRequest();
        request->requestType = NSHttpRequest::GET;
        request->url = server->url("/echo?own-client-" + std::to_string(i));
        request->setResponseCallback(1, [&](NSHttpClient*, NSUI::NSHttpResponse*) { ++answered; });
        client->send(request);
        request->release();
    }
    delete client;
    const auto log = server->log();
    for (int i = 0; i < 3; ++i) EXPECT_NE(find(log, "/echo?own-client-" + std::to_string(i)), nullptr);
    testsupport::stepFrames(3);
    EXPECT_EQ(answered, 0);
}

TEST_F(HttpClientTest, DestroyingAClientEndsARunningAndAWaitingDownload)
{
    // A download has no total time limit; the exit must not wait for it.
    testsupport::ScratchDir dir;
    auto* client = new NSHttpClient();
    for (const char* name : {"running", "waiting"}) {
        auto* request = new NSHttpRequest();
        request->requestType = NSHttpRequest::DOWNLOAD;
        request->url = server->url(std::string("/trickle?") + name);
        request->downloadPath = dir.path() + "/" + name;
        client->send(request);
        request->release();
    }
    bool running = false;
    for (int i = 0; i < 1000 && !running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running = find(server->log(), "/trickle?running") != nullptr;
    }
    ASSERT_TRUE(running) << "the first download never started";
    std::promise<void> deleted;
    std::future<void> done = deleted.get_future();
    std::thread destroyer([&] {
        delete client;
        deleted.set_value();
    });
    const bool ended = done.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    destroyer.join();  // after at most the server's 60 s per download
    EXPECT_TRUE(ended) << "destroying the client waited for the downloads";
    EXPECT_EQ(find(server->log(), "/trickle?waiting"), nullptr) << "the waiting download was still made";
}

TEST_F(HttpClientTest, AnOwnerGoneAfterTheExitCleanUpDoesNotRecreateTheClient)
{
    // At exit the client is destroyed before the scenes' nodes; their
    // destructors must not bring it back (a new client would outlive the
    // engine and leak).
    auto* late = new Asker();
    late->httpGet(server->url("/echo?late"), "", "late", "", "");
    ASSERT_NE(NSHttpClient::existingInstance(), nullptr);
    NSHttpClient::destroyInstance();
    EXPECT_EQ(NSHttpClient::existingInstance(), nullptr);
    late->release();
    EXPECT_EQ(NSHttpClient::existingInstance(), nullptr);
    testsupport::stepFrames(2);
    EXPECT_EQ(NSHttpClient::existingInstance(), nullptr);
}

TEST(HttpTlsTest, VerificationFailsByDefaultAndPassesWithTheConfiguredCA)
{
    testsupport::setUpEngine();
    testsupport::ScratchDir dir;
    const std::string cert = dir.path() + "/cert.pem";
    const std::string key = dir.path() + "/key.pem";
    testsupport::ProcessOptions quiet;
    quiet.quietStderr = true;
    ASSERT_EQ(testsupport::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                       "-out", cert},
                                      quiet)
                  .status,
              0);
    RecordingServer server(dir.path(), cert, key);
    ASSERT_TRUE(server.ok());
    Asker* asker = new Asker();
    NSUI::UILocalConfig::setLocalConfig(NSHttpClient::kHttpCAFileSetting, "");
    asker->httpGet(server.url("/echo?tls"), "", "untrusted", "", "");
    ASSERT_TRUE(stepUntil([&] { return asker->answers.size() == 1; }));
    EXPECT_FALSE(asker->answers[0].succeeded);
    EXPECT_EQ(asker->answers[0].code, -1);
    EXPECT_FALSE(asker->answers[0].body.empty());

    NSUI::UILocalConfig::setLocalConfig(NSHttpClient::kHttpCAFileSetting, cert);
    asker->httpGet(server.url("/echo?tls"), "", "trusted", "", "");
    ASSERT_TRUE(stepUntil([&] { return asker->answers.size() == 2; }));
    EXPECT_TRUE(asker->answers[1].succeeded) << asker->answers[1].body;
    EXPECT_EQ(asker->answers[1].code, 200);

    // A verified request is not followed to plain http; to https it is.
    RecordingServer plain(dir.path());
    ASSERT_TRUE(plain.ok());
    asker->httpPost(server.url("/redirect?to=" + plain.url("/echo?downgraded")), "{\"secret\":1}", "down", "", "");
    ASSERT_TRUE(stepUntil([&] { return asker->answers.size() == 3; }));
    EXPECT_FALSE(asker->answers[2].succeeded);
    EXPECT_EQ(find(plain.log(), "/echo?downgraded"), nullptr);
    asker->httpPost(server.url("/redirect?to=" + server.url("/echo?upheld")), "{}", "up", "", "");
    ASSERT_TRUE(stepUntil([&] { return asker->answers.size() == 4; }));
    EXPECT_TRUE(asker->answers[3].succeeded) << asker->answers[3].body;
    EXPECT_NE(find(server.log(), "/echo?upheld"), nullptr);
    NSUI::UILocalConfig::setLocalConfig(NSHttpClient::kHttpCAFileSetting, "");
    asker->release();
    testsupport::stepFrame();
}
