// The usage statistics recorder against a real "statDB" (read with the sqlite3
// shell) and the web-service stub over TLS, in a private network namespace:
// the file's layout and its upgrade, rows stored exactly as given, the upload
// of earlier days' rows to the https address the server names, which rows an
// answer deletes, and addresses that are refused.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CCClock.h"
#include "base64.h"
#include "child_process.h"
#include "cloud/statApplication.h"
#include "cloud_test_support.h"
#include "headless_director.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSHttpClient.h"
#include "shell/config/AppConfig.h"
#include "shell/config/usageEvents.h"

namespace {

namespace fs = std::filesystem;

const char* const kVersionSql = "create table version (ID integer primary key autoincrement,version integer);";
const char* const kStatSql =
    "create table stat (ID integer primary key autoincrement,type integer,statTime  datetime,value text);";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A create statement as the sqlite3 shell's .schema shows it: SQLite keeps
// the text as given, with the leading keywords in capitals.
std::string shown(const char* statement) { return "CREATE TABLE" + std::string(statement).substr(12); }

// The sqlite3 shell's output for statements run on the file ('|' between
// cells, one line per row).
std::string sqliteBatch(const std::string& db, const std::string& statements)
{
    testsupport::ProcessOptions options;
    options.quietStderr = true;
    return testsupport::runProcess({"sqlite3", "-batch", db, statements}, options).output;
}

std::string dateOf(time_t seconds)
{
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

time_t engineSeconds()
{
    struct timeval now {};
    cocos2d::gettimeofday(&now, nullptr);
    return now.tv_sec;
}

std::string hexOf(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string decode64(const std::string& text)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

class StatApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::headlessDirector();
        // The clock stands at noon of its day, so that "today" and
        // "yesterday" are fixed for the whole case.
        cocos2d::setManualClock(true);
        struct tm local {};
        const time_t now = engineSeconds();
        localtime_r(&now, &local);
        if (local.tm_hour >= 12) local.tm_mday += 1;
        local.tm_hour = 12;
        local.tm_min = 0;
        local.tm_sec = 0;
        local.tm_isdst = -1;
        cocos2d::advanceClock(int64_t(mktime(&local) - now) * 1000000);
        today = dateOf(engineSeconds());
        yesterday = dateOf(engineSeconds() - 86400);
        AppConfig::destroyInstance();
        appId = AppConfig::getInstance()->getAppIdentifier();
        db = statApplication::databaseFolder() + "statDB";
        setServerUrl("http://127.0.0.1:9");
    }
    void TearDown() override
    {
        statApplication::destroyInstance();
        usageEvents::setSink(nullptr);
        NSUI::UILocalConfig::setLocalConfig(NSUI::NSHttpClient::kHttpCAFileSetting, "");
        testsupport::stepFrames(2);
        AppConfig::destroyInstance();
        cocos2d::setManualClock(false);
        stub.reset();
    }

    // The stub over TLS, trusted through the CA setting; the program's
    // server base address points at it.
    void startStub(const std::string& knobs = "")
    {
        ASSERT_TRUE(fakes::makeSelfSignedCert(sandbox.dir.path(), {"IP:127.0.0.1"}, tls));
        stub = std::make_unique<fakes::WebServiceStub>(knobs, tls);
        ASSERT_TRUE(stub->ok());
        NSUI::UILocalConfig::setLocalConfig(NSUI::NSHttpClient::kHttpCAFileSetting, tls.cert);
        setServerUrl(stub->baseUrl());
    }

    // A statDB of the current layout holding the rows (type, time, value).
    void makeDatabase(const std::vector<std::vector<std::string>>& rows)
    {
        fs::create_directories(statApplication::databaseFolder());
        std::string statements = std::string(kVersionSql) + kStatSql + "insert into version(version) values (2);";
        for (const auto& row : rows)
            statements +=
                "insert into stat(type,statTime,value) values (" + row[0] + ",'" + row[1] + "','" + row[2] + "');";
        ASSERT_EQ(sqliteBatch(db, statements), "");
    }

    std::vector<std::string> requests(const std::string& path) const
    {
        std::vector<std::string> out;
        if (!stub) return out;
        for (const std::string& line : stub->log())
            if (contains(line, "\"path\": \"" + path + "\"")) out.push_back(line);
        return out;
    }

    // Steps frames until the stub has logged n requests to the path.
    bool waitRequests(const std::string& path, size_t n)
    {
        return testsupport::stepUntil([&] { return requests(path).size() >= n; });
    }

    // Steps frames for the time given (1 ms between frames).
    static void stepFor(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        testsupport::stepUntil([&] { return std::chrono::steady_clock::now() >= end; });
    }

    std::string rowsText() { return sqliteBatch(db, "select type,statTime,value from stat order by ID;"); }

    // Steps frames (the answer's delivery and the worker's delete) until the
    // table reads the expected text.
    bool waitRows(const std::string& expected)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        return testsupport::stepUntil([&] {
                   statApplication::getInstance()->waitForWorker();
                   return rowsText() == expected || std::chrono::steady_clock::now() >= end;
               }) &&
               rowsText() == expected;
    }

    cloudtest::Sandbox sandbox;
    fakes::TlsFiles tls;
    std::unique_ptr<fakes::WebServiceStub> stub;
    std::string today, yesterday, appId, db;
};

TEST_F(StatApplicationTest, AFreshFileHoldsTheTwoTablesAndVersionTwo)
{
    statApplication::getInstance()->start();
    statApplication::getInstance()->waitForWorker();
    ASSERT_TRUE(fs::exists(db));
    const std::string schema = sqliteBatch(db, ".schema");
    EXPECT_TRUE(contains(schema, shown(kVersionSql))) << schema;
    EXPECT_TRUE(contains(schema, shown(kStatSql))) << schema;
    EXPECT_EQ(sqliteBatch(db, "select version from version;"), "2\n");
    EXPECT_EQ(rowsText(), "");
}

TEST_F(StatApplicationTest, AVersionOneFileBecomesTwoWithItsEventsDropped)
{
    fs::create_directories(statApplication::databaseFolder());
    ASSERT_EQ(sqliteBatch(db, std::string(kVersionSql) +
                             "insert into version(version) values (1);"
                             "create table stat (ID integer primary key autoincrement,type integer,statTime datetime);"
                             "insert into stat(type,statTime) values (30003,'2020-01-01 10:00:00');"),
              "");
    statApplication::getInstance()->start();
    statApplication::getInstance()->waitForWorker();
    EXPECT_EQ(sqliteBatch(db, "select version from version;"), "2\n");
    EXPECT_EQ(rowsText(), "");
    EXPECT_TRUE(contains(sqliteBatch(db, ".schema stat"), shown(kStatSql)));
    // The new table takes rows with values.
    statApplication::getInstance()->record(4, "x");
    statApplication::getInstance()->waitForWorker();
    EXPECT_EQ(sqliteBatch(db, "select type,value from stat;"), "30004|x\n");
}

TEST_F(StatApplicationTest, EventsAreStoredWithTypeTimeAndTheValueVerbatim)
{
    statApplication* recorder = statApplication::getInstance();
    recorder->start();
    // Through the one usage site, as the screens record them.
    usageEvents::setSink([recorder](int type, const std::string& value) { recorder->record(uint32_t(type), value); });
    const struct {
        int code;
        std::string value;
        const char* type;
    } cases[] = {
        {5, "", "30005"},
        {6, "", "30006"},
        {19, "5", "30019"},
        {3, "a\"b'c\"); drop table stat; --", "30003"},
        {15, "line\nbreak \\ and \xC3\xA9", "30015"},
    };
    for (const auto& c : cases) usageEvents::record(c.code, c.value);
    recorder->waitForWorker();
    const std::string time = today + " 12:00:00";
    std::string expected;
    for (const auto& c : cases) expected += std::string(c.type) + "|" + time + "|" + hexOf(c.value) + "\n";
    EXPECT_EQ(sqliteBatch(db, "select type,statTime,hex(value) from stat order by ID;"), expected);
    EXPECT_EQ(sqliteBatch(db, "select typeof(type),typeof(value) from stat limit 1;"), "integer|text\n");
}

TEST_F(StatApplicationTest, EventsBeforeTheStartAreLostAndTheStopWritesThoseQueued)
{
    statApplication* recorder = statApplication::getInstance();
    recorder->record(3, "before");
    recorder->start();
    recorder->waitForWorker();
    // Another process holds the file: the worker waits in its first write
    // while the rest of the events queue up behind it.
    testsupport::ChildProcess holder;
    ASSERT_TRUE(holder.start({"sqlite3", "-batch", db}));
    ASSERT_TRUE(holder.writeLine("begin immediate;"));
    ASSERT_TRUE(holder.writeLine("select 'held';"));
    std::string line;
    ASSERT_TRUE(holder.readLine(line) && line == "held") << line;
    recorder->record(7, "0");
    stepFor(100);
    for (int i = 1; i < 200; ++i) recorder->record(7, std::to_string(i));
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        holder.writeLine("commit;");
        holder.writeLine(".quit");
    });
    // The stop writes everything queued before it closes the file.
    statApplication::destroyInstance();
    release.join();
    holder.stop();
    EXPECT_EQ(sqliteBatch(db, "select count(*),min(value+0),max(value+0) from stat where type=30007;"), "200|0|199\n");
    EXPECT_EQ(sqliteBatch(db, "select count(*) from stat where type=30003;"), "0\n");
}

TEST_F(StatApplicationTest, EarlierDaysGoToTheHttpsAddressTheServerNamesAndOnlyThoseAreDeleted)
{
    startStub();
    makeDatabase({{"30003", yesterday + " 08:00:00", ""},
                  {"30019", yesterday + " 09:30:00", "12"},
                  {"30004", yesterday + " 23:59:59", ""},
                  {"30005", today + " 00:00:00", ""}});
    statApplication::getInstance()->start();
    ASSERT_TRUE(waitRequests("/st/upload.php", 1));
    EXPECT_EQ(statApplication::getInstance()->getUploadUrl(), stub->baseUrl() + "/st/upload.php");
    ASSERT_TRUE(waitRows("30005|" + today + " 00:00:00|\n")) << rowsText();

    const auto log = stub->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(contains(log[0], "\"path\": \"/st/gi.php\"")) << log[0];
    EXPECT_TRUE(contains(log[0], "\"body_length\": 0")) << log[0];
    const std::string expected = "{\"number\":\"3\",\"appid\":\"" + appId + "\",\"type0\":\"30003\",\"time0\":\"" +
                                 yesterday + " 08:00:00\",\"value0\":\"\",\"type1\":\"30019\",\"time1\":\"" +
                                 yesterday + " 09:30:00\",\"value1\":\"12\",\"type2\":\"30004\",\"time2\":\"" +
                                 yesterday + " 23:59:59\",\"value2\":\"\"}";
    ASSERT_EQ(requests("/st/upload.php").size(), 1u);
    const std::string upload = requests("/st/upload.php")[0];
    EXPECT_TRUE(contains(upload, "\"method\": \"POST\"")) << upload;
    EXPECT_TRUE(contains(upload, "\"content_type\": \"application/json; charset=utf-8\"")) << upload;
    // The stub logs the decoded body as a JSON string.
    std::string quoted;
    for (char c : expected) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_TRUE(contains(upload, "\"decoded\": \"" + quoted + "\"")) << upload;
    EXPECT_FALSE(appId.empty());
}

TEST_F(StatApplicationTest, AnAnswerHeldPastMidnightDeletesOnlyTheRowsSent)
{
    startStub("{\"faults\": {\"/st/upload.php\": {\"kind\": \"delay\", \"value\": 1.0}}}");
    makeDatabase({{"30003", yesterday + " 08:00:00", ""},
                  {"30004", yesterday + " 09:00:00", ""},
                  {"30005", today + " 11:00:00", ""}});
    statApplication* recorder = statApplication::getInstance();
    recorder->start();
    ASSERT_TRUE(waitRequests("/st/upload.php", 1));
    // The answer is still held: the day ends, and an event of the new day
    // comes in.
    cocos2d::advanceClock(86400LL * 1000000);
    recorder->record(7, "");
    const std::string tomorrow = dateOf(engineSeconds());
    ASSERT_TRUE(waitRows("30005|" + today + " 11:00:00|\n30007|" + tomorrow + " 12:00:00|\n")) << rowsText();
    EXPECT_EQ(requests("/st/upload.php").size(), 1u);
}

TEST_F(StatApplicationTest, ARefusedAnswerDeletesNothingAndTheRowsGoAgain)
{
    const struct {
        const char* fault;
        bool deletes;
    } cases[] = {
        {"{\"kind\": \"http_status\", \"value\": 500}", false},
        {"{\"kind\": \"status\", \"value\": \"1\"}", false},
        {"{\"kind\": \"garbage\"}", false},
        {"{\"kind\": \"plain\"}", false},
        {"{\"kind\": \"drop\"}", false},
        {"{\"kind\": \"no_status\"}", true},
    };
    startStub();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        statApplication::destroyInstance();
        fs::remove(db);
        makeDatabase({{"30003", yesterday + " 08:00:00", "v"}});
        ASSERT_TRUE(stub->knobs(std::string("{\"reset\": true, \"faults\": {\"/st/upload.php\": ") + c.fault + "}}"));
        const size_t before = requests("/st/upload.php").size();
        statApplication* recorder = statApplication::getInstance();
        recorder->start();
        ASSERT_TRUE(waitRequests("/st/upload.php", before + 1));
        if (c.deletes) {
            EXPECT_TRUE(waitRows("")) << rowsText();
            continue;
        }
        // Time for the answer to arrive and be handled.
        stepFor(500);
        recorder->waitForWorker();
        EXPECT_EQ(sqliteBatch(db, "select count(*) from stat where type=30003;"), "1\n");
        ASSERT_TRUE(stub->knobs("{\"reset\": true}"));
        recorder->record(1, "");
        ASSERT_TRUE(waitRequests("/st/upload.php", before + 2));
        EXPECT_TRUE(contains(requests("/st/upload.php").back(), "\\\"value0\\\":\\\"v\\\""));
        EXPECT_TRUE(waitRows("30001|" + today + " 12:00:00|\n")) << rowsText();
    }
}

TEST_F(StatApplicationTest, AnAddressThatIsNotAbsoluteHttpsIsIgnored)
{
    startStub();
    const std::string port = std::to_string(stub->port);
    const std::string addresses[] = {
        "http://127.0.0.1:" + port + "/st/upload.php",
        "/st/upload.php",
        "127.0.0.1:" + port + "/st/upload.php",
        "ftp://127.0.0.1:" + port + "/st/upload.php",
        "HTTP://127.0.0.1:" + port + "/st/upload.php",
        "https://",
        "https:///st/upload.php",
        "https://:" + port + "/st/upload.php",
        " https://127.0.0.1:" + port + "/st/upload.php",
        "https://127.0.0.1:" + port + "/st/up load.php",
    };
    makeDatabase({{"30003", yesterday + " 08:00:00", ""}});
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        statApplication::destroyInstance();
        const size_t asked = requests("/st/gi.php").size();
        ASSERT_TRUE(stub->knobs("{\"stat_url\": \"" + address + "\"}"));
        statApplication* recorder = statApplication::getInstance();
        recorder->start();
        ASSERT_TRUE(waitRequests("/st/gi.php", asked + 1));
        stepFor(300);
        recorder->record(1, "");
        stepFor(300);
        recorder->waitForWorker();
        EXPECT_EQ(recorder->getUploadUrl(), "");
    }
    EXPECT_EQ(requests("/st/upload.php").size(), 0u);
    EXPECT_EQ(sqliteBatch(db, "select count(*) from stat where type=30003;"), "1\n");

    // The stub's own https address is taken (any host would be).
    statApplication::destroyInstance();
    ASSERT_TRUE(stub->knobs("{\"stat_url\": \"\"}"));
    statApplication::getInstance()->start();
    ASSERT_TRUE(waitRequests("/st/upload.php", 1));
}

TEST_F(StatApplicationTest, HttpsAddressesAndUploadAnswersAreJudgedByTheirWholeText)
{
    const struct {
        const char* address;
        bool https;
    } addresses[] = {
        {"https://stats.example/st/upload.php", true},
        {"https://127.0.0.1:8443/st/upload.php?a=1", true},
        {"https://h", true},
        {"https://user@h/st", false},
        {"https://h/\x7f", false},
        {"https://h/\t", false},
        {"http://h/", false},
        {"", false},
    };
    for (const auto& a : addresses) EXPECT_EQ(statApplication::isHttpsAddress(a.address), a.https) << a.address;

    auto b64 = [](const std::string& text) {
        return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                               unsigned(text.size()));
    };
    const struct {
        std::string body;
        bool accepted;
    } answers[] = {
        {b64("{\"Status\":\"0\"}"), true},
        {b64("{\"Status\":\"00\"}"), true},
        {b64("{}"), true},
        {b64("{\"Status\":0}"), true},
        {b64("{\"Status\":\"1\"}"), false},
        {b64("{\"Status\":\"\"}"), false},
        {b64("{\"Status\":\"x\"}"), false},
        {b64("{\"Status\":\"-0\"}"), false},
        {b64("Status 0"), false},
        {"{\"Status\":\"0\"}", false},
        {"", false},
        {"%%not-base64!!", false},
    };
    for (const auto& a : answers)
        EXPECT_EQ(statApplication::uploadAccepted(a.body), a.accepted) << decode64(a.body) << " / " << a.body;
}

TEST_F(StatApplicationTest, TheStopCancelsAnUnansweredRequest)
{
    startStub("{\"faults\": {\"/st/gi.php\": {\"kind\": \"delay\", \"value\": 0.5}}}");
    makeDatabase({{"30003", yesterday + " 08:00:00", ""}});
    statApplication::getInstance()->start();
    ASSERT_TRUE(waitRequests("/st/gi.php", 1));
    statApplication::getInstance()->stop();
    // Long enough for the held answer to arrive; it reaches nobody.
    stepFor(1000);
    EXPECT_EQ(statApplication::getInstance()->getUploadUrl(), "");
    EXPECT_EQ(requests("/st/upload.php").size(), 0u);
}

}  // namespace
