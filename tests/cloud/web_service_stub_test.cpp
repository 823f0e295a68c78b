// The web-service stub driven with curl: decoded logging, the sync echo and
// each fault knob's answer.
#include <gtest/gtest.h>

#include "cloud_test_support.h"
#include "fake_servers.h"

namespace {

using cloudtest::contains;

class StubTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stub.ok()); }

    // "<http code>|<body>" of a POST of the Base64 of the text; curl's exit
    // status replaces the code when no answer came.
    std::string post(const std::string& path, const std::string& text) {
        fakes::writeFile(dir.file("body"), text);
        return fakes::shellOutput("base64 -w0 '" + dir.file("body") + "' > '" + dir.file("body64") +
                                  "'; out=$(curl -s --noproxy '*' -m 10 -o '" + dir.file("answer") +
                                  "' -w '%{http_code}' --data-binary @'" + dir.file("body64") + "' '" +
                                  stub.baseUrl() + path + "'); rc=$?; echo -n \"$rc:$out|\"; cat '" +
                                  dir.file("answer") + "' 2>/dev/null; rm -f '" + dir.file("answer") + "'");
    }
    static std::string decoded(const std::string& reply) {
        const std::string body = reply.substr(reply.find('|') + 1);
        return fakes::shellOutput("printf '%s' '" + body + "' | base64 -d 2>/dev/null");
    }

    fakes::WebServiceStub stub;
    fakes::TempDir dir;
};

TEST_F(StubTest, LogsBodiesDecodedAndAnswersTheEndpoints) {
    const std::string address = post("/st/gi.php", "{\"probe\":\"1\"}");
    EXPECT_EQ(address.rfind("0:200|", 0), 0u) << address;
    EXPECT_EQ(decoded(address), stub.baseUrl() + "/st/upload.php");
    const auto log = stub.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(contains(log[0], "\"decoded\": \"{\\\"probe\\\":\\\"1\\\"}\"")) << log[0];
    EXPECT_TRUE(contains(log[0], "\"fields\": {\"probe\": \"1\"}")) << log[0];

    // A registration needs the code last sent to its address.
    EXPECT_EQ(decoded(post("/lg/rg.php", "{\"mail\":\"a@b.cd\",\"password\":\"pw\"}")), "{\"Status\":\"2\"}");
    EXPECT_EQ(decoded(post("/lg/sdvr.php", "{\"mail\":\"a@b.cd\"}")), "{\"Status\":\"0\",\"code\":\"246811\"}");
    EXPECT_EQ(decoded(post("/lg/rg.php", "{\"mail\":\"a@b.cd\",\"password\":\"pw\",\"code\":\"246810\"}")),
              "{\"Status\":\"2\"}");
    EXPECT_EQ(decoded(post("/lg/rg.php", "{\"mail\":\"a@b.cd\",\"password\":\"pw\",\"code\":\"246811\"}")),
              "{\"Status\":\"0\"}");
    EXPECT_EQ(decoded(post("/lg/rg.php", "{\"mail\":\"a@b.cd\",\"password\":\"pw\",\"code\":\"246811\"}")),
              "{\"Status\":\"1\"}");
    const std::string login = decoded(post("/lg/lg.php", "{\"ismail\":\"1\",\"mail\":\"a@b.cd\",\"password\":\"pw\"}"));
    EXPECT_TRUE(contains(login, "\"Status\":\"0\",\"userid\":\"1001\",\"email\":\"a@b.cd\"")) << login;
    EXPECT_EQ(decoded(post("/lg/lg.php", "{\"mail\":\"a@b.cd\",\"password\":\"no\"}")), "{\"Status\":\"1\"}");

    // Sync echoes fields 5 and 6 and keeps the user's series records.
    const std::string first = decoded(post("/cloudlink/sync.php", "1001,,40,,UkVDMQ==,MSwy,Mw=="));
    EXPECT_TRUE(contains(first, "\"serieslist\":\"MSwy\",\"flowlist\":\"Mw==\",\"spaceinfo\":\"UkVDMQ==\"")) << first;
    const std::string second = decoded(post("/cloudlink/sync.php", "1001,t,2,,UkVDMg==,Mw==,"));
    EXPECT_TRUE(contains(second, "\"spaceinfo\":\"UkVDMQ==#UkVDMg==\",\"space\":\"42\"")) << second;
    EXPECT_EQ(decoded(post("/cloudlink/update.php", "{\"userid\":\"1001\",\"space\":\"42\"}")),
              "{\"Status\":\"0\",\"userid\":\"1001\",\"space\":\"42\"}");
    for (const char* page : {"/en/privacypolicy.html", "/ads/newversionPC.html", "/l.php", "/ud/u.php",
                             "/ud/assets/lang.xml", "/pkg/orvexa-setup.bin", "/lg/rlc.php", "/ud/cv2.php"})
        EXPECT_EQ(post(page, "").rfind("0:200|", 0), 0u) << page;
}

TEST_F(StubTest, EachFaultKnobGivesItsAnswer) {
    const struct {
        const char* knob;
        std::function<bool(const std::string&)> check;
    } cases[] = {
        {"{\"kind\": \"http_status\", \"value\": 503}", [](const std::string& r) { return r.rfind("0:503|", 0) == 0; }},
        {"{\"kind\": \"status\", \"value\": \"7\"}",
         [](const std::string& r) { return r.rfind("0:200|", 0) == 0 && decoded(r) == "{\"Status\":\"7\"}"; }},
        {"{\"kind\": \"no_status\"}", [](const std::string& r) { return decoded(r) == "{}"; }},
        {"{\"kind\": \"garbage\"}", [](const std::string& r) { return r == "0:200|%%not-base64!!"; }},
        {"{\"kind\": \"plain\"}", [](const std::string& r) { return r == "0:200|{\"Status\":\"0\"}"; }},
        {"{\"kind\": \"short\"}", [](const std::string& r) { return r.rfind("18:200|", 0) == 0; }},
        {"{\"kind\": \"drop\"}", [](const std::string& r) { return r.rfind("52:000|", 0) == 0; }},
        {"{\"kind\": \"delay\", \"value\": 0.5}", [](const std::string& r) { return r.rfind("0:200|", 0) == 0; }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(stub.knobs(std::string("{\"reset\": true, \"faults\": {\"/lg/cg.php\": ") + c.knob + "}}"));
        const std::string reply = post("/lg/cg.php", "{\"userid\":\"1\"}");
        EXPECT_TRUE(c.check(reply)) << c.knob << " -> " << reply;
        // Other endpoints are unaffected.
        EXPECT_EQ(decoded(post("/lg/sd.php", "{}")), "{\"Status\":\"0\"}") << c.knob;
    }
}

}  // namespace
