// The object-storage client against the fake store on 127.0.0.1: signatures
// checked with openssl, the failure paths, TLS, streaming and progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "fake_servers.h"
#include "objstore/objstore.h"

namespace {

const char* const kKeyId = "TESTKEYID0000001";
const char* const kSecret = "test-secret-0123456789";
const char* const kBucket = "orvexa-test";
const char* const kEndpoint = "oss-intl.test";
const char* const kFixedDate = "Tue, 01 Jan 2030 00:00:00 GMT";

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
        ASSERT_TRUE(objstore::globalInit());
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The numbers of the connections the logged requests came on ("?" for a
// line without one).
std::set<std::string> connectionsOf(const std::vector<std::string>& log) {
    std::set<std::string> numbers;
    const std::string field = "\"connection\": ";
    for (const auto& line : log) {
        const size_t at = line.find(field);
        if (at == std::string::npos) {
            numbers.insert("?");
            continue;
        }
        const size_t begin = at + field.size();
        numbers.insert(line.substr(begin, line.find_first_not_of("0123456789", begin) - begin));
    }
    return numbers;
}

class FakeStore : public ::testing::Test {
protected:
    void SetUp() override { start(""); }
    void TearDown() override {
        objstore::testing::setFixedDate("");
        objstore::testing::setInactivitySeconds(0);
    }

    void start(const std::string& cert, const std::string& key = "") {
        fakes::FakeObjectStore::Options options;
        options.endpoints = {kEndpoint};
        options.keyId = kKeyId;
        options.secret = kSecret;
        options.cert = cert;
        options.key = key;
        fake = std::make_unique<fakes::FakeObjectStore>(options);
        ASSERT_TRUE(fake->ok());
        objstore::testing::setResolveOverride({fake->resolveEntry(kBucket, kEndpoint)});
    }

    objstore::ClientConfig config(const std::string& scheme = "http") const {
        objstore::ClientConfig c;
        c.endpoint = scheme + "://" + kEndpoint + ":" + std::to_string(fake->port);
        c.bucket = kBucket;
        c.keyId = kKeyId;
        c.secret = kSecret;
        return c;
    }

    std::string makeFile(const std::string& name, const std::string& bytes) {
        const std::string path = files.file(name);
        EXPECT_TRUE(fakes::writeFile(path, bytes));
        return path;
    }

    std::string cli(const std::string& arguments) const {
        return std::string(ORVEXA_BINARY_DIR) + "/tests/objstore/objstore_cli --endpoint http://" + kEndpoint +
               ":" + std::to_string(fake->port) + " --bucket " + kBucket + " --key-id " + kKeyId +
               " --secret-file " + secretFile + " --resolve " + fake->resolveEntry(kBucket, kEndpoint) + " " +
               arguments;
    }

    std::unique_ptr<fakes::FakeObjectStore> fake;
    fakes::TempDir files;
    std::string secretFile = [this] {
        const std::string path = files.file("secret");
        fakes::writeFile(path, kSecret);
        return path;
    }();
};

// ---------------------------------------------------------------------------

TEST(ObjstoreSigning, KnownSignaturesAgreeWithOpenssl) {
    const std::string resource = std::string("/") + kBucket + "/u7_12345678901234";
    EXPECT_EQ(objstore::md5Base64("hello cloud\n"), "u4yms4POvMXkeZuGC5wm1Q==");
    struct Case {
        std::string verb, md5, type, resource, signature;
    } cases[] = {
        {"PUT", "u4yms4POvMXkeZuGC5wm1Q==", "application/octet-stream", resource, "qxU9z8iqaekz4vbjOzGP+vmcckA="},
        {"HEAD", "", "", resource, "OAILF3QQQ3NxVHfS8INooKKpiGs="},
        {"GET", "", "", std::string("/") + kBucket + "/", "Cr76V+qLigHNNKGbRTUbT2ROxR0="},
    };
    fakes::TempDir dir;
    for (const auto& c : cases) {
        const std::string text = objstore::stringToSign(c.verb, c.md5, c.type, kFixedDate, c.resource);
        EXPECT_EQ(objstore::hmacSha1Base64(kSecret, text), c.signature) << c.verb;
        fakes::writeFile(dir.file("sts"), text);
        const std::string independent = fakes::shellOutput("openssl dgst -sha1 -hmac " + std::string(kSecret) +
                                                           " -binary '" + dir.file("sts") + "' | base64");
        EXPECT_EQ(independent, c.signature + "\n") << c.verb;
    }
    EXPECT_EQ(objstore::httpDate(1893456000), kFixedDate);
}

TEST(ObjstoreSigning, ObjectNamesAndListingScanner) {
    const std::pair<std::string, std::string> names[] = {
        {"u7_12345678901234", "u7_12345678901234"},
        {"a b+c", "a%20b%2Bc"},
        {"dir/x~y.z-1", "dir/x~y.z-1"},
        {"?#&=%", "%3F%23%26%3D%25"},
        {"\xc3\xa9", "%C3%A9"},
    };
    for (const auto& n : names) EXPECT_EQ(objstore::encodeObjectName(n.first), n.second);

    const auto entries = objstore::scanListing(
        "<ListBucketResult><Name>b</Name><Contents><Key>a&amp;b</Key><LastModified>2030-01-01T00:00:00.000Z"
        "</LastModified><Size>12</Size></Contents><Contents><Key>k2</Key></Contents>"
        "<Contents><Size>3</Size></Contents></ListBucketResult>");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "a&b");
    EXPECT_EQ(entries[0].size, "12");
    EXPECT_EQ(entries[0].lastModified, "2030-01-01T00:00:00.000Z");
    EXPECT_EQ(entries[1].key, "k2");
    EXPECT_EQ(entries[1].size, "");
}

TEST(ObjstoreConfig, UnsafeOrEmptySettingsLeaveTheClientUnconfigured) {
    const struct {
        std::string endpoint, bucket, keyId, secret, problem;
    } cases[] = {
        {"https://oss.example", "bucket-1", "ID", "s", ""},
        {"oss.example:8443", "bucket-1", "ID", "s", ""},
        {"", "bucket-1", "ID", "s", "endpoint"},
        {"ftp://oss.example", "bucket-1", "ID", "s", "endpoint"},
        {"https://evil.example/x?y", "bucket-1", "ID", "s", "endpoint"},
        {"https://user@oss.example", "bucket-1", "ID", "s", "endpoint"},
        {"https://oss.example:99999", "bucket-1", "ID", "s", "endpoint"},
        {"https://oss.example", "Bucket", "ID", "s", "bucket"},
        {"https://oss.example", "b.evil.example", "ID", "s", "bucket"},
        {"https://oss.example", "bucket-1", "", "s", "key id"},
        {"https://oss.example", "bucket-1", "ID\r\nX-Injected: 1", "s", "key id"},
        {"https://oss.example", "bucket-1", "ID", "", "secret"},
    };
    for (const auto& c : cases) {
        objstore::ClientConfig config;
        config.endpoint = c.endpoint;
        config.bucket = c.bucket;
        config.keyId = c.keyId;
        config.secret = c.secret;
        objstore::Client client(config);
        EXPECT_EQ(client.configured(), c.problem.empty()) << c.endpoint << " " << c.bucket;
        EXPECT_EQ(client.configurationProblem(), c.problem) << c.endpoint << " " << c.bucket;
        if (!c.problem.empty()) {
            EXPECT_FALSE(client.remove("x").ok());
            EXPECT_EQ(client.head("x"), objstore::Presence::Unknown);
        }
    }
}

// ---------------------------------------------------------------------------

TEST_F(FakeStore, ToolPutsIdenticalBytesWithTheDigestOpensslComputes) {
    const std::string path = files.file("one-kib");
    ASSERT_EQ(fakes::shell("head -c 1024 /dev/urandom > '" + path + "'"), 0);
    ASSERT_EQ(fakes::shell(cli("put '" + path + "' u7_1kib")), 0);
    EXPECT_EQ(fakes::shell("cmp -s '" + path + "' '" + fake->objectPath(kBucket, "u7_1kib") + "'"), 0);
    const std::string md5 = fakes::shellOutput("openssl dgst -md5 -binary '" + path + "' | base64");
    ASSERT_EQ(md5.size(), 25u);  // 24 characters and the line end
    EXPECT_TRUE(contains(joined(fake->log()), "\"Content-MD5\": \"" + md5.substr(0, 24) + "\""));

    const std::string back = files.file("back");
    ASSERT_EQ(fakes::shell(cli("get '" + back + "' u7_1kib")), 0);
    EXPECT_EQ(fakes::shell("cmp -s '" + path + "' '" + back + "'"), 0);
    EXPECT_EQ(fakes::shell(cli("head u7_1kib") + " >/dev/null"), 0);
    EXPECT_EQ(fakes::shell(cli("ls") + " | grep -c '^u7_1kib\t1024\t' >/dev/null"), 0);
    EXPECT_EQ(fakes::shell(cli("rm u7_1kib")), 0);
    EXPECT_EQ(fakes::shell(cli("head u7_1kib") + " >/dev/null"), 3);
}

TEST_F(FakeStore, ToolSignsWithTheKnownSignaturesAtAFixedDate) {
    ASSERT_TRUE(fake->knobs(std::string("{\"clock\": \"") + kFixedDate + "\"}"));
    const std::string body = makeFile("hello", "hello cloud\n");
    const std::string date = std::string(" --date '") + kFixedDate + "' ";
    ASSERT_EQ(fakes::shell(cli(date + "put '" + body + "' u7_12345678901234")), 0);
    ASSERT_EQ(fakes::shell(cli(date + "head u7_12345678901234") + " >/dev/null"), 0);
    ASSERT_EQ(fakes::shell(cli(date + "ls") + " >/dev/null"), 0);
    const auto log = fake->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(contains(log[0], "\"Authorization\": \"OSS TESTKEYID0000001:qxU9z8iqaekz4vbjOzGP+vmcckA=\""));
    EXPECT_TRUE(contains(log[0], "\"Content-MD5\": \"u4yms4POvMXkeZuGC5wm1Q==\""));
    EXPECT_TRUE(contains(log[0], "\"Content-Type\": \"application/octet-stream\""));
    EXPECT_TRUE(contains(log[0], "\"Content-Length\": \"12\""));
    EXPECT_TRUE(contains(log[1], "\"Authorization\": \"OSS TESTKEYID0000001:OAILF3QQQ3NxVHfS8INooKKpiGs=\""));
    EXPECT_TRUE(contains(log[2], "\"Authorization\": \"OSS TESTKEYID0000001:Cr76V+qLigHNNKGbRTUbT2ROxR0=\""));
    EXPECT_TRUE(contains(log[2], "\"path\": \"/?max-keys=1000\""));
    EXPECT_TRUE(contains(log[2], "\"host\": \"orvexa-test.oss-intl.test:"));
    for (const auto& line : log) EXPECT_FALSE(contains(line, "x-oss-security-token")) << line;
}

TEST_F(FakeStore, FailuresAreFalseAndLeaveNothingBehind) {
    objstore::Client client(config());
    ASSERT_TRUE(client.configured());
    const std::string payload(200000, 'p');
    const std::string source = makeFile("source", payload);
    ASSERT_TRUE(client.putFile(source, "stored").ok());
    const std::string target = files.file("target");

    auto noTarget = [&] { return !fakes::fileExists(target) && !fakes::fileExists(target + ".tmp"); };
    struct Case {
        const char* name;
        std::function<bool()> run;  // true when the case behaved
    } cases[] = {
        {"wrong secret",
         [&] {
             auto c = config();
             c.secret = "wrong";
             return !objstore::Client(c).putFile(source, "x").ok() &&
                    contains(joined(fake->log()), "\"path\": \"/x\"");
         }},
        {"date skewed by 20 minutes",
         [&] {
             objstore::testing::setFixedDate(objstore::httpDate(std::time(nullptr) - 20 * 60));
             const bool failed = !client.putFile(source, "x").ok();
             objstore::testing::setFixedDate("");
             return failed;
         }},
        {"zero-byte file, no request",
         [&] {
             const size_t before = fake->log().size();
             return !client.putFile(makeFile("empty", ""), "x").ok() && fake->log().size() == before;
         }},
        {"missing file, no request",
         [&] {
             const size_t before = fake->log().size();
             return !client.putFile(files.file("absent"), "x").ok() && fake->log().size() == before;
         }},
        {"get of a missing key",
         [&] { return !client.getToFile(target, "missing").ok() && noTarget(); }},
        {"connection dropped in the middle of a GET",
         [&] {
             return fake->knobs("{\"drop_after\": 1000}") && !client.getToFile(target, "stored").ok() && noTarget();
         }},
        {"stale .tmp of an earlier run is removed",
         [&] {
             fakes::writeFile(target + ".tmp", "old");
             return !client.getToFile(target, "missing").ok() && noTarget();
         }},
        {"digest check failing", [&] { return fake->knobs("{\"digest_fail\": 1}") && !client.putFile(source, "x").ok(); }},
        {"connection dropped in the middle of a PUT",
         [&] { return fake->knobs("{\"drop_after\": 5000}") && !client.putFile(source, "x").ok(); }},
        {"HEAD of a deleted object is absent",
         [&] {
             objstore::Result r;
             return client.putFile(source, "gone").ok() && client.remove("gone").ok() &&
                    client.head("gone", &r) == objstore::Presence::Absent && !r.ok();
         }},
        {"DELETE of a missing key succeeds", [&] { return client.remove("never-there").ok(); }},
        {"HEAD answered 500 is unknown",
         [&] { return fake->knobs("{\"status\": 500}") && client.head("stored") == objstore::Presence::Unknown; }},
        {"HEAD answered 403 is unknown",
         [&] { return fake->knobs("{\"status\": 403}") && client.head("stored") == objstore::Presence::Unknown; }},
        {"list answered 503 fails",
         [&] {
             std::vector<objstore::ObjectEntry> e;
             return fake->knobs("{\"status\": 503}") && !client.list(e).ok();
         }},
        {"HEAD of a stored object is present", [&] { return client.head("stored") == objstore::Presence::Present; }},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(c.run()) << c.name;
        fake->knobs("{\"reset\": true}");
    }
    // The object stored first is unharmed by the failed puts.
    ASSERT_TRUE(client.getToFile(target, "stored").ok());
    EXPECT_EQ(fakes::readFile(target), payload);
    EXPECT_FALSE(fakes::fileExists(target + ".tmp"));
}

TEST_F(FakeStore, RefusedConnectionIsUnknown) {
    auto c = config();
    const int port = fake->port;
    fake.reset();  // nothing listens there any more
    objstore::Result r;
    EXPECT_EQ(objstore::Client(c).head("stored", &r), objstore::Presence::Unknown);
    EXPECT_NE(r.transportCode, 0);
    EXPECT_EQ(r.status, 0);
    (void)port;
}

TEST_F(FakeStore, HeadWhileASlowPutRunsOnAnotherThread) {
    objstore::Client client(config());
    const std::string source = makeFile("source", std::string(100000, 's'));
    ASSERT_TRUE(client.putFile(source, "present").ok());
    ASSERT_TRUE(fake->knobs("{\"put_delay\": 1.5}"));
    std::atomic<bool> putOk{false};
    std::thread put([&] { putOk = client.putFile(source, "slow").ok(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(client.head("present"), objstore::Presence::Present);
    EXPECT_EQ(client.head("slow-missing"), objstore::Presence::Absent);
    put.join();
    EXPECT_TRUE(putOk);
    EXPECT_EQ(client.head("slow"), objstore::Presence::Present);
}

TEST_F(FakeStore, CallsFromSeveralThreadsAtOnceEachGetTheirOwnAnswer) {
    objstore::Client client(config());
    ASSERT_TRUE(client.putFile(makeFile("source", "here\n"), "here").ok());
    constexpr int kThreads = 4;
    constexpr int kHeads = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kHeads; ++i) {
                const bool present = (i + t) % 2 == 0;
                objstore::Result r;
                const auto got = client.head(present ? "here" : "absent-" + std::to_string(t), &r);
                if (got != (present ? objstore::Presence::Present : objstore::Presence::Absent)) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    const auto log = fake->log();
    EXPECT_EQ(log.size(), 1u + kThreads * kHeads);
    // At most one connection per thread that ran at the same time.
    EXPECT_LE(connectionsOf(log).size(), static_cast<size_t>(kThreads));
}

TEST_F(FakeStore, ProgressRunsOnTheTransferThreadAndEndsAtTheTotal) {
    objstore::Client client(config());
    const std::string payload(3 * 1024 * 1024 + 17, 'q');
    const std::string source = makeFile("source", payload);
    for (const bool upload : {true, false}) {
        std::vector<std::pair<int64_t, int64_t>> calls;
        bool otherThread = false;
        const auto self = std::this_thread::get_id();
        objstore::TransferOptions options;
        options.progress = [&](int64_t done, int64_t total) {
            if (std::this_thread::get_id() != self) otherThread = true;
            calls.emplace_back(done, total);
        };
        const auto r = upload ? client.putFile(source, "progress", options)
                              : client.getToFile(files.file("progress-back"), "progress", options);
        ASSERT_TRUE(r.ok()) << r.error;
        ASSERT_FALSE(calls.empty());
        EXPECT_FALSE(otherThread);
        for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
        for (const auto& c : calls) EXPECT_LE(c.first, c.second);
        EXPECT_EQ(calls.back().first, static_cast<int64_t>(payload.size()));
        EXPECT_EQ(calls.back().second, static_cast<int64_t>(payload.size()));
    }
}

TEST_F(FakeStore, InactivityLimitFailsAStallButNotASlowSteadyBody) {
    objstore::Client client(config());
    const std::string payload(96 * 1024, 'r');
    ASSERT_TRUE(client.putFile(makeFile("source", payload), "slow").ok());
    objstore::testing::setInactivitySeconds(2);

    ASSERT_TRUE(fake->knobs("{\"trickle_seconds\": 3}"));
    const auto steady = client.getToFile(files.file("steady"), "slow");
    EXPECT_TRUE(steady.ok()) << steady.error;
    EXPECT_EQ(fakes::readFile(files.file("steady")), payload);

    ASSERT_TRUE(fake->knobs("{\"reset\": true, \"stall_seconds\": 6}"));
    EXPECT_FALSE(client.getToFile(files.file("stalled"), "slow").ok());
    EXPECT_FALSE(fakes::fileExists(files.file("stalled")));
    EXPECT_FALSE(fakes::fileExists(files.file("stalled.tmp")));
}

TEST_F(FakeStore, AbortFlagEndsATransferWithinASecond) {
    objstore::Client client(config());
    ASSERT_TRUE(client.putFile(makeFile("source", std::string(64 * 1024, 'a')), "obj").ok());
    ASSERT_TRUE(fake->knobs("{\"trickle_seconds\": 20}"));
    std::atomic<bool> abort{false};
    objstore::TransferOptions options;
    options.abort = &abort;
    std::atomic<bool> done{false};
    objstore::Result result;
    std::thread getter([&] {
        result = client.getToFile(files.file("aborted"), "obj", options);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(done);
    const auto start = std::chrono::steady_clock::now();
    abort = true;
    getter.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, "aborted");
    EXPECT_FALSE(fakes::fileExists(files.file("aborted")));
    EXPECT_FALSE(fakes::fileExists(files.file("aborted.tmp")));
}

// A HEAD the server keeps waiting (no answer, no bytes) ends as unknown soon
// after its abort flag is set, long before the request time-out.
TEST_F(FakeStore, AbortFlagEndsAHeadTheServerHolds) {
    objstore::Client client(config());
    ASSERT_TRUE(client.putFile(makeFile("source", "x"), "obj").ok());
    ASSERT_TRUE(fake->knobs("{\"hold_heads\": true}"));
    std::atomic<bool> abort{false};
    std::atomic<bool> done{false};
    objstore::Result result;
    objstore::Presence presence = objstore::Presence::Present;
    std::thread asker([&] {
        presence = client.head("obj", &result, &abort);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(done);
    const auto start = std::chrono::steady_clock::now();
    abort = true;
    asker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(presence, objstore::Presence::Unknown);
    EXPECT_EQ(result.error, "aborted");
    ASSERT_TRUE(fake->knobs("{\"hold_heads\": false}"));
    EXPECT_EQ(client.head("obj"), objstore::Presence::Present);
}

TEST_F(FakeStore, LargeSparseFileStreamsWithoutBeingHeldInMemory) {
    const std::string path = files.file("sparse");
    const int64_t size = 2560LL * 1024 * 1024 + 3;  // 2.5 GiB and a little
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
    }
    ASSERT_TRUE(fake->knobs("{\"counting\": true}"));
    objstore::Client client(config());
    int64_t last = 0;
    objstore::TransferOptions options;
    options.progress = [&](int64_t done, int64_t total) {
        last = done;
        EXPECT_EQ(total, size);
    };
    const auto r = client.putFile(path, "large", options);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(last, size);
    const std::string log = joined(fake->log());
    const std::string md5 = fakes::shellOutput("openssl dgst -md5 -binary '" + path + "' | base64");
    EXPECT_TRUE(contains(log, "\"body_length\": " + std::to_string(size)));
    EXPECT_TRUE(contains(log, "\"body_md5\": \"" + md5.substr(0, 24) + "\""));
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 256L * 1024);  // kilobytes
}

// ---------------------------------------------------------------------------

class TlsStore : public FakeStore {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakes::makeSelfSignedCert(certs.path(), {std::string("*.") + kEndpoint}, tls));
        ASSERT_TRUE(fakes::makeSelfSignedCert(other.path(), {"*.other.test"}, otherTls));
        start(tls.cert, tls.key);
    }
    fakes::TempDir certs, other;
    fakes::TlsFiles tls, otherTls;
};

TEST_F(TlsStore, VerifiesThePeerAgainstTheConfiguredCA) {
    const std::string source = makeFile("source", "over tls\n");
    auto c = config("https");
    {
        objstore::Client client(c);  // system CA store only: the fake's certificate is unknown
        objstore::Result r;
        EXPECT_FALSE(client.putFile(source, "t").ok());
        EXPECT_EQ(client.head("t", &r), objstore::Presence::Unknown);
        EXPECT_FALSE(client.remove("t").ok());
    }
    c.caFile = tls.cert;
    {
        objstore::Client client(c);
        EXPECT_TRUE(client.putFile(source, "t").ok());
        EXPECT_EQ(client.head("t"), objstore::Presence::Present);
        EXPECT_TRUE(client.getToFile(files.file("back"), "t").ok());
        std::vector<objstore::ObjectEntry> entries;
        EXPECT_TRUE(client.list(entries).ok());
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_TRUE(client.remove("t").ok());
    }
    // A certificate for another host name fails even with its CA.
    start(otherTls.cert, otherTls.key);
    c = config("https");
    c.caFile = otherTls.cert;
    objstore::Client client(c);
    EXPECT_FALSE(client.putFile(source, "t").ok());
    EXPECT_EQ(client.head("t"), objstore::Presence::Unknown);
}

TEST_F(TlsStore, ARunOfRequestsKeepsToOneConnection) {
    const std::string source = makeFile("source", "kept\n");
    for (const std::string scheme : {"https", "http"}) {
        if (scheme == "http") start("");
        auto c = config(scheme);
        c.caFile = tls.cert;
        objstore::Client client(c);
        ASSERT_TRUE(client.putFile(source, "kept").ok()) << scheme;
        for (int i = 0; i < 20; ++i) {
            const bool present = i % 2 == 0;
            EXPECT_EQ(client.head(present ? "kept" : "missing-" + std::to_string(i)),
                      present ? objstore::Presence::Present : objstore::Presence::Absent)
                << scheme << " " << i;
        }
        EXPECT_TRUE(client.getToFile(files.file("back"), "kept").ok()) << scheme;
        EXPECT_EQ(fakes::readFile(files.file("back")), "kept\n");
        std::vector<objstore::ObjectEntry> entries;
        EXPECT_TRUE(client.list(entries).ok()) << scheme;
        EXPECT_TRUE(client.remove("kept").ok()) << scheme;
        const auto log = fake->log();
        EXPECT_EQ(log.size(), 24u) << scheme;
        EXPECT_EQ(connectionsOf(log), std::set<std::string>{"1"}) << scheme;
    }
}

TEST_F(TlsStore, AnImpostorAtTheAddressOfAKeptConnectionIsRefused) {
    fakes::TempDir impostorDir;
    fakes::TlsFiles impostor;  // the right host name, but not from the configured CA
    ASSERT_TRUE(fakes::makeSelfSignedCert(impostorDir.path(), {std::string("*.") + kEndpoint}, impostor));
    auto c = config("https");
    c.caFile = tls.cert;
    objstore::Client client(c);
    ASSERT_TRUE(client.putFile(makeFile("source", "genuine\n"), "t").ok());
    ASSERT_EQ(client.head("t"), objstore::Presence::Present);  // a verified connection, kept

    const std::string port = std::to_string(fake->port);
    fake.reset();
    testsupport::ChildProcess server;
    ASSERT_TRUE(server.start({"openssl", "s_server", "-accept", "127.0.0.1:" + port, "-cert", impostor.cert, "-key",
                              impostor.key, "-www"}));
    std::string line;
    bool listening = false;
    for (int i = 0; i < 5 && !listening && server.readLine(line); ++i) listening = line.rfind("ACCEPT", 0) == 0;
    ASSERT_TRUE(listening) << line;

    for (int i = 0; i < 3; ++i) {
        objstore::Result r;
        EXPECT_EQ(client.head("t", &r), objstore::Presence::Unknown) << i;
        EXPECT_EQ(r.transportCode, static_cast<int>(CURLE_PEER_FAILED_VERIFICATION)) << i << " " << r.error;
        EXPECT_EQ(r.status, 0) << i;
        EXPECT_FALSE(client.getToFile(files.file("from-impostor"), "t").ok()) << i;
        EXPECT_FALSE(fakes::fileExists(files.file("from-impostor"))) << i;
    }
    server.stop(true);
}

}  // namespace
