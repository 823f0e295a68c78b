// The query-answer parser, the presence rule of the node count, the host
// addresses of a discovery pass, and the ownership of records in payloads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "store/discovery/sniffer.h"
#include "store/query/findResult.h"
#include "store/service/dataService.h"
#include "scratch.h"

namespace {

const char* const kStudyUID = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
const char* const kSeriesUID = "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322";

// As the DICOM layer's tests recorded them from Orthanc and dcmqrscp.
const std::string kOrthancStudy =
    "0008,0020[20040119]0008,0030[072730]0008,0080[JFK IMAGING CENTER]0008,1030[e+1]0010,0010[CompressedSamples^"
    "CT1]0010,0020[1CT1]0010,0030[]0010,0040[O]0020,000d[1.3.6.1.4.1.5962.1.2.1.20040119072730.12322]0020,0010[1CT1]";
const std::string kOrthancSeries =
    "0008,0021[19970430]0008,0031[112749]0008,0060[CT]0008,103e[]0020,000d[1.3.6.1.4.1.5962.1.2.1.20040119072730."
    "12322]0020,000e[1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322]0020,0011[1]0020,1209[500]";

std::vector<std::string> studyTexts(const findStudyRecord& r)
{
    return {r.studyDateTime, r.institution, r.studyDescription, r.patientName, r.patientID,
            r.birthDate,     r.sex,         r.studyUID,         r.studyID};
}

std::vector<std::string> seriesTexts(const findSeriesRecord& r)
{
    return {r.seriesDateTime, r.modality, r.seriesDescription, r.studyUID, r.seriesUID, r.seriesNumber,
            r.instanceCount};
}

struct ParserCase {
    const char* name;
    std::string answer;
    findResult::Kind kind;
    std::vector<std::string> texts;  // the record's texts when one is made
};

TEST(QueryAnswerParser, AnswersBecomeRecords)
{
    const std::string study = kStudyUID;
    const std::string series = kSeriesUID;
    const std::vector<ParserCase> cases = {
        {"Orthanc study answer", kOrthancStudy, findResult::kStudy,
         {"2004.01.19 07:27:30", "JFK IMAGING CENTER", "e+1", "CompressedSamples^CT1", "1CT1", "", "O", study,
          "1CT1"}},
        {"Orthanc series answer", kOrthancSeries, findResult::kSeries,
         {"1997.04.30 11:27:49", "CT", "", study, series, "1", "500"}},
        {"dcmqrscp study answer (no institution key answered)",
         "0008,0020[20040119]0008,0030[072730]0008,0080[]0008,1030[e+1]0010,0010[CompressedSamples^CT1]0010,0020["
         "1CT1]0010,0030[]0010,0040[O]0020,000d[" + study + "]0020,0010[1CT1]",
         findResult::kStudy,
         {"2004.01.19 07:27:30", "", "e+1", "CompressedSamples^CT1", "1CT1", "", "O", study, "1CT1"}},
        {"8-digit date alone stays as it is",
         "0008,0021[19970430]0008,0060[MR]0020,000d[S]0020,000e[R]", findResult::kSeries,
         {"19970430", "MR", "", "S", "R", "", ""}},
        {"fractions of seconds are cut",
         "0008,0021[19970430]0008,0031[112749.123456]0008,0060[CT]0020,000d[S]0020,000e[R]", findResult::kSeries,
         {"1997.04.30 11:27:49", "CT", "", "S", "R", "", ""}},
        {"modality and patient name: a series answer",
         "0008,0060[CT]0010,0010[Doe^J]0020,000d[S]0020,000e[R]", findResult::kSeries,
         {"", "CT", "", "S", "R", "", ""}},
        {"upper-case hex leaves the UIDs empty: nothing",
         "0008,0060[CT]0020,000D[S]0020,000E[R]", findResult::kNone, {}},
        {"upper-case hex in a study answer: nothing", "0010,0010[Doe^J]0020,000D[S]", findResult::kNone, {}},
        {"no patient name: nothing, even with a study UID", "0010,0020[ID]0020,000d[S]", findResult::kNone, {}},
        {"empty patient name: nothing", "0010,0010[]0020,000d[S]", findResult::kNone, {}},
        {"series without series UID: nothing", "0008,0060[CT]0020,000d[S]", findResult::kNone, {}},
        {"a value holding a tag text stays a value",
         "0008,1030[0008,0060]0010,0010[Doe^J]0020,000d[S]", findResult::kStudy,
         {"", "", "0008,0060", "Doe^J", "", "", "", "S", ""}},
        {"a value holding a tag item cannot shift the fields",
         "0008,1030[x0010,0010[Evil]0010,0010[Doe^J]0020,000d[S]", findResult::kStudy,
         {"", "", "x0010,0010[Evil", "Doe^J", "", "", "", "S", ""}},
        {"neither kind", "0020,000d[S]0020,000e[R]", findResult::kNone, {}},
        {"empty answer", "", findResult::kNone, {}},
        {"unterminated value", "0010,0010[Doe^J0020,000d[S]", findResult::kNone, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        findStudyRecord* studyRecord = nullptr;
        findSeriesRecord* seriesRecord = nullptr;
        const auto kind = findResult::parse(test.answer, &studyRecord, &seriesRecord);
        EXPECT_EQ(kind, test.kind);
        if (kind == findResult::kStudy) {
            ASSERT_NE(studyRecord, nullptr);
            EXPECT_EQ(studyTexts(*studyRecord), test.texts);
        }
        if (kind == findResult::kSeries) {
            ASSERT_NE(seriesRecord, nullptr);
            EXPECT_EQ(seriesTexts(*seriesRecord), test.texts);
        }
        if (kind == findResult::kNone) {
            EXPECT_EQ(studyRecord, nullptr);
            EXPECT_EQ(seriesRecord, nullptr);
        }
        free(studyRecord);
        free(seriesRecord);
    }
}

TEST(QueryAnswerParser, LongValuesAreCutOnACharacterBoundary)
{
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // 400 bytes of "é"
    findStudyRecord* study = nullptr;
    ASSERT_EQ(findResult::parse("0010,0010[" + name + "]0020,000d[S]", &study, nullptr), findResult::kStudy);
    EXPECT_EQ(std::string(study->patientName), name.substr(0, 254));
    free(study);
}

TEST(NodePresence, VerifiedNodesCountLongerThanDiscoveredOnes)
{
    struct Case {
        int device;
        const char* seen;
        bool present;
    };
    const char* now = "2024-05-06 12:00:40";
    const Case cases[] = {
        {5, "2024-05-06 12:00:10", true},   // 30 s ago
        {5, "2024-05-06 11:59:50", false},  // 50 s ago
        {5, "2024-05-06 12:00:41", true},   // later than now
        {2, "2024-05-06 12:00:31", true},   // 9 s ago
        {2, "2024-05-06 12:00:30", false},  // 10 s ago
        {1, "2024-05-06 12:00:40", true},
        {2, "2024-05-05 12:00:40", false},  // another day
        {5, "2024-05-06 00:00:00", false},  // marked unseen
        {2, "garbage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.seen) + " kind " + std::to_string(c.device));
        EXPECT_EQ(dataService::isPresent(c.device, c.seen, now), c.present);
    }
    // Midnight ends presence.
    EXPECT_FALSE(dataService::isPresent(5, "2024-05-06 23:59:59", "2024-05-07 00:00:01"));
}

class FixedAdapters : public NSUI::NetworkInfoSource {
public:
    explicit FixedAdapters(std::vector<NSUI::NetworkAdapterAddress> list) : list(std::move(list)) {}
    std::vector<NSUI::NetworkAdapterAddress> adapters() override { return list; }
    bool hostName(std::string& name) override
    {
        name = "unit";
        return true;
    }
    std::vector<NSUI::NetworkAdapterAddress> list;
};

TEST(DiscoveryPass, HostAddressesNearestFirstAndCapped)
{
    struct Case {
        std::vector<NSUI::NetworkAdapterAddress> adapters;
        size_t count;
        std::vector<std::string> first;
    };
    const Case cases[] = {
        {{{"127.0.1.1", "255.255.252.0"}}, 1015, {"127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.0.254"}},
        {{{"127.0.1.1", "255.255.0.0"}}, 1024, {"127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.0.254"}},
        {{{"127.0.0.2", "255.255.255.252"}}, 2, {"127.0.0.3", "127.0.0.1"}},
        {{{"10.0.0.5", "255.255.255.0"}, {"192.168.1.7", "255.255.255.252"}}, 253 + 3, {"10.0.0.6", "10.0.0.4"}},
        {{{"10.0.0.5", "255.0.0.0"}}, 0, {}},  // more than 22 host bits: nothing
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        NSUI::setNetworkInfoSource(std::make_shared<FixedAdapters>(c.adapters));
        const auto list = NSUI::sniffer::passAddresses();
        SCOPED_TRACE(c.adapters.empty() ? std::string("none") : c.adapters[0].address + "/" + c.adapters[0].mask);
        EXPECT_EQ(list.size(), c.count);
        for (size_t i = 0; i < c.first.size() && i < list.size(); ++i) EXPECT_EQ(list[i], c.first[i]);
        for (const auto& address : list) {
            EXPECT_NE(address.substr(address.rfind('.')), ".0");
            EXPECT_NE(address.substr(address.rfind('.')), ".255");
            EXPECT_NE(address, c.adapters.empty() ? "" : c.adapters[0].address);
        }
    }
    NSUI::setNetworkInfoSource(nullptr);
}

TEST(DiscoveryMessage, KeysInOrder)
{
    NSUI::setNetworkInfoSource(std::make_shared<FixedAdapters>(
        std::vector<NSUI::NetworkAdapterAddress>{{"127.0.0.2", "255.255.255.252"}}));
    const std::string message = NSUI::sniffer::buildMessage("ping", "127.0.0.2", "11112");
    EXPECT_EQ(message.rfind("{\"ip\":\"127.0.0.2\",\"port\":\"11112\",\"name\":\"unit\",\"command\":\"ping\","
                            "\"device\":\"2\",\"appid\":",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("\"msg\":\"dicom_node_recognize\""), std::string::npos);
    NSUI::setNetworkInfoSource(nullptr);
}

// Discovery datagrams come from anyone on the network: those whose address,
// port or name do not parse list no node (and are counted); well-formed ones
// still do.
TEST(DiscoveryDatagrams, MalformedFieldsListNoNode)
{
    testsupport::headlessDirector(0.25f);
    NSUI::setNetworkInfoSource(std::make_shared<FixedAdapters>(
        std::vector<NSUI::NetworkAdapterAddress>{{"10.77.0.5", "255.255.255.0"}}));
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    cocos2d::Node* target = cocos2d::Node::create();
    target->retain();
    std::vector<std::string> seen;
    centre->addObserver(
        target, nullptr,
        [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
            if (data) seen.push_back(NSUI::UIJson::getJsonString(data->text, "name", "?"));
        },
        NOTIFY_LAN_NODE_SEEN);
    NSUI::sniffer* node = NSUI::sniffer::createInstance(20000 + int(getpid() % 20000));
    ASSERT_NE(node, nullptr);
    const uint64_t droppedBefore = node->droppedCount();

    auto message = [](const std::string& ip, const std::string& port, const std::string& name) {
        std::string text;
        NSUI::UIJson::setJsonValue(text, "ip", ip);
        NSUI::UIJson::setJsonValue(text, "port", port);
        NSUI::UIJson::setJsonValue(text, "name", name);
        NSUI::UIJson::setJsonValue(text, "command", "response");
        NSUI::UIJson::setJsonValue(text, "device", "2");
        NSUI::UIJson::setJsonValue(text, "appid", "APP-" + name.substr(0, 8));
        NSUI::UIJson::setJsonValue(text, "msg", "dicom_node_recognize");
        return text;
    };
    // A long field first, cut where a datagram buffer ends: no port, no name.
    std::string cut = "{\"ip\":\"10.77.0.9\",\"msg\":\"dicom_node_recognize\",\"pad\":\"" + std::string(1100, 'A');
    cut.resize(NSUI::sniffer::kBufferLength);
    const std::string name64 = std::string(62, 'n') + "\xc3\xbc";  // 64 bytes, the last a two-byte letter
    struct Case {
        const char* what;
        std::string text;
        bool listed;
    };
    const Case cases[] = {
        {"well-formed", message("10.77.0.9", "4587", "Radiology-Main"), true},
        {"64-byte UTF-8 name", message("10.77.0.9", "104", name64), true},
        {"port with a command", message("10.77.0.9", "4587;rm -rf /", "a"), false},
        {"port beyond 16 bits", message("10.77.0.9", "9999999999", "b"), false},
        {"port 65536", message("10.77.0.9", "65536", "c"), false},
        {"port 0", message("10.77.0.9", "0", "d"), false},
        {"empty port", message("10.77.0.9", "", "e"), false},
        {"ESC in the name", message("10.77.0.9", "4587", "Hospital\x1b[2JPACS"), false},
        {"BEL and LF in the name", message("10.77.0.9", "4587", "ring\x07\nrow"), false},
        {"C1 control in the name", message("10.77.0.9", "4587", "x\xc2\x85y"), false},
        {"invalid UTF-8", message("10.77.0.9", "4587", "\xff\xfe/"), false},
        {"overlong UTF-8", message("10.77.0.9", "4587", "\xc0\xaf"), false},
        {"65-byte name", message("10.77.0.9", "4587", name64 + "z"), false},
        {"empty name", message("10.77.0.9", "4587", ""), false},
        {"address not IPv4", message("host.example", "4587", "f"), false},
        {"address with an empty part", message("10.77..9", "4587", "g"), false},
        {"cut at the buffer's end", cut, false},
    };
    std::vector<std::string> expected;
    int malformed = 0;
    for (const Case& c : cases) {
        node->onDatagram(c.text, static_cast<int32_t>(c.text.size()), "10.77.0.9");
        if (c.listed)
            expected.push_back(NSUI::UIJson::getJsonString(c.text, "name", ""));
        else
            ++malformed;
    }
    testsupport::stepUntil([&] { return seen.size() >= expected.size(); }, 200);
    testsupport::stepFrames(20);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(node->droppedCount() - droppedBefore, uint64_t(malformed));

    centre->removeObserver(target);
    target->release();
    NSUI::sniffer::destroyInstance();
    NSUI::setNetworkInfoSource(nullptr);
}

TEST(DataServiceCallbacks, TextConversionFitsTheBuffer)
{
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    dataService::onSdkTextConvert("abcdefghijk", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "abcdefg");
    dataService::onSdkTextConvert(nullptr, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

// Records in payloads belong to the payload: with no observer at all, or
// with a store that is not ready, nothing leaks (LeakSanitizer checks at exit)
// and nothing is freed twice.
TEST(DataServiceCallbacks, RecordsGoWithTheirPayload)
{
    const testsupport::ScratchDir home("svc");
    cocos2d::FileUtils::getInstance()->setWritablePath(home.path() + "/");
    testsupport::headlessDirector(0.25f);
    NSUI::NSNotificationCenter::getInstance();
    dataService* service = dataService::getInstance();
    // Answers with no 2009/2010 observer.
    service->parseFindResult(kOrthancStudy);
    service->parseFindResult(kOrthancSeries);
    // A 2007 from the layer, parsed as it arrives.
    dataService::onSdkMessage(5, kOrthancStudy.c_str());
    // A received file's record while the store has not started.
    auto* record = static_cast<DCM_MESSAGE*>(calloc(1, sizeof(DCM_MESSAGE)));
    strcpy(record->seriesFolder, "p/s/r/");
    dataService::onSdkMessage(3, reinterpret_cast<const char*>(record));
    // Unknown types are dropped.
    dataService::onSdkMessage(11, "x");
    testsupport::stepFrames(10);
    dataService::destroyInstance();
    testsupport::stepFrames(3);
    EXPECT_FALSE(dataService::hasInstance());
}

// An answer of the DICOM layer is its record at the next dispatch, made on
// the layer's thread, and once: the relayed 2007 goes out as well but is not
// parsed again. A 2007 that anyone else posts is parsed on its delivery, so
// its record comes one dispatch later.
TEST(DataServiceCallbacks, QueryAnswersAreRecordsAtTheNextDispatch)
{
    const testsupport::ScratchDir home("svc");
    cocos2d::FileUtils::getInstance()->setWritablePath(home.path() + "/");
    testsupport::headlessDirector(0.25f);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    ASSERT_NE(dataService::getInstance(), nullptr);
    // The centre's first dispatch comes half a second in.
    testsupport::stepFrames(3);
    struct Observer : cocos2d::Ref {
    } observer;
    std::vector<std::string> records;  // "2009 <study UID>", "2010 <series UID>"
    int relayed = 0;
    for (int id : {NOTIFY_PACS_PATIENT_FOUND, NOTIFY_PACS_SERIES_FOUND, NOTIFY_DCM_MSG_TYPE5})
        centre->addObserver(
            &observer, nullptr,
            [&](cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data) {
                if (id == NOTIFY_DCM_MSG_TYPE5) ++relayed;
                // A record made on a library thread is in no autorelease
                // pool: that thread's would never drain.
                if (id != NOTIFY_DCM_MSG_TYPE5)
                    EXPECT_FALSE(cocos2d::PoolManager::getInstance()->isObjectInPools(data));
                if (id == NOTIFY_PACS_PATIENT_FOUND)
                    records.push_back("2009 " +
                                      std::string(static_cast<findStudyRecord*>(data->getBuffer())->studyUID));
                if (id == NOTIFY_PACS_SERIES_FOUND)
                    records.push_back("2010 " +
                                      std::string(static_cast<findSeriesRecord*>(data->getBuffer())->seriesUID));
            },
            id);
    const auto fromLayer = [](const std::string& answer) {
        return [answer] { std::thread([&answer] { dataService::onSdkMessage(5, answer.c_str()); }).join(); };
    };
    const auto fromElsewhere = [](const std::string& answer) {
        return [answer] {
            auto* data = NSUI::NSNotificationData::create();
            data->text = answer;
            NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_DCM_MSG_TYPE5, data, 0, true);
        };
    };
    const struct {
        const char* name;
        std::function<void()> post;
        std::vector<std::string> afterOne;  // records after one dispatch
        std::vector<std::string> afterFive;
    } cases[] = {
        {"layer's study answer",
         fromLayer(kOrthancStudy),
         {"2009 " + std::string(kStudyUID)},
         {"2009 " + std::string(kStudyUID)}},
        {"layer's series answer",
         fromLayer(kOrthancSeries),
         {"2010 " + std::string(kSeriesUID)},
         {"2010 " + std::string(kSeriesUID)}},
        {"layer's answer of neither kind", fromLayer("0010,0020[ID]0020,000d[S]"), {}, {}},
        {"a 2007 from elsewhere", fromElsewhere(kOrthancStudy), {}, {"2009 " + std::string(kStudyUID)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        relayed = 0;
        c.post();
        testsupport::stepFrames(1);
        EXPECT_EQ(records, c.afterOne);
        EXPECT_EQ(relayed, 1);
        testsupport::stepFrames(4);
        EXPECT_EQ(records, c.afterFive);
        EXPECT_EQ(relayed, 1);
    }
    centre->removeObserver(&observer);
    dataService::destroyInstance();
    testsupport::stepFrames(3);
}

}  // namespace
