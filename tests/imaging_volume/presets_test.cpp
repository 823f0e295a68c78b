// The volume-rendering preset file, the background loader with its
// publish-once list, the window presets and the SDK's shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base64.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isObject.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "shell/ShellServices.h"

using namespace isImageSDK;

namespace {

std::string b64(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           unsigned(text.size()));
}

// A preset file of records given as their own flat JSON texts.
std::string presetFile(const std::vector<std::string>& records, int number)
{
    std::string text = "{\"number\":\"" + std::to_string(number) + "\"";
    for (size_t i = 0; i < records.size(); ++i) {
        text += ",\"" + std::to_string(i) + "\":\"" + b64(records[i]) + "\"";
    }
    return text + "}";
}

std::string points(int count, int pieces = 5)
{
    std::string text;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            text += "&";
        }
        for (int p = 0; p < pieces; ++p) {
            text += (p > 0 ? "|" : "") + std::to_string(k * 10 + p);
        }
    }
    return text;
}

std::string record(const std::string& name, const std::string& extra)
{
    return "{\"num\":\"2\",\"pixel\":\"" + points(2) + "\",\"type\":\"2\",\"name\":\"" + name + "\"" + extra + "}";
}

struct Parsed {
    isVRPresetList list;
    ~Parsed() { freeVRPresets(list); }
    const isVRPresetData& at(size_t i) const { return **std::next(list.begin(), long(i)); }
};

class SearchPaths {
public:
    explicit SearchPaths(const std::string& first) : saved(cocos2d::FileUtils::getInstance()->getSearchPaths())
    {
        cocos2d::FileUtils::getInstance()->setSearchPaths({first});
    }
    ~SearchPaths() { cocos2d::FileUtils::getInstance()->setSearchPaths(saved); }

private:
    std::vector<std::string> saved;
};

void writeFile(const std::string& path, const std::string& text)
{
    cocos2d::FileUtils::getInstance()->createDirectory(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(PresetFile, RecordsReadAsTheFileSays)
{
    struct Case {
        const char* what;
        std::string file;
        size_t presets;
    } cases[] = {
        {"number 3 reads keys 0-2 only",
         presetFile({record("a", ""), record("b", ""), record("c", ""), record("d", "")}, 3), 3},
        {"num 2 with two points", presetFile({record("a", "")}, 1), 1},
        {"num 3 with two points drops the record",
         presetFile({"{\"num\":\"3\",\"pixel\":\"" + points(2) + "\",\"name\":\"x\"}", record("b", "")}, 2), 1},
        {"num2 that does not match drops the record",
         presetFile({record("a", ",\"num2\":\"1\",\"pixel2\":\"" + points(2) + "\"")}, 1), 0},
        {"num 300 is more than a table holds",
         presetFile({"{\"num\":\"300\",\"pixel\":\"" + points(300) + "\",\"name\":\"big\"}", record("b", "")}, 2), 1},
        {"num2 300 likewise",
         presetFile({record("a", ",\"num2\":\"300\",\"pixel2\":\"" + points(300) + "\"")}, 1), 0},
        {"an empty record value is skipped", "{\"number\":\"2\",\"0\":\"\",\"1\":\"" + b64(record("b", "")) + "\"}", 1},
        {"no number", "{\"0\":\"" + b64(record("a", "")) + "\"}", 0},
        {"empty text", "", 0},
        {"a huge number reads what is there", "{\"number\":\"2000000000\",\"0\":\"" + b64(record("a", "")) + "\"}",
         1},
    };
    for (const Case& c : cases) {
        Parsed parsed;
        isPresetReader::parsePresetText(c.file, parsed.list);
        EXPECT_EQ(parsed.list.size(), c.presets) << c.what;
    }

    Parsed three;
    isPresetReader::parsePresetText(presetFile({record("a", ""), record("b", ""), record("c", ""), record("d", "")}, 3),
                                    three.list);
    ASSERT_EQ(three.list.size(), 3u);
    EXPECT_STREQ(three.at(2).name, "c");
}

TEST(PresetFile, FieldsOfOneRecord)
{
    // Two well-formed points, a four-piece point skipped in between.
    const std::string pixel = "1|0.5|0.25|1|0.1&9|9|9|9&7|1|0|0.5|0.9";
    isVRPresetData preset;
    ASSERT_TRUE(isPresetReader::parsePresetRecord(
        "{\"num\":\"3\",\"pixel\":\"" + pixel + "\",\"vrtype\":\"2\",\"type\":\"4\",\"shading\":\"3\","
        "\"ambient\":\"0.25\",\"specular\":\"0.5\",\"specularPower\":\"12\",\"name\":\"PET\",\"bkcolor\":\"255|256|1\"}",
        preset));
    EXPECT_EQ(preset.num, 3);
    EXPECT_FLOAT_EQ(preset.points[0][isVRPresetData::kValue], 1.0f);
    EXPECT_FLOAT_EQ(preset.points[0][isVRPresetData::kRed], 0.5f);
    EXPECT_FLOAT_EQ(preset.points[0][isVRPresetData::kGreen], 0.25f);
    EXPECT_FLOAT_EQ(preset.points[0][isVRPresetData::kBlue], 1.0f);
    EXPECT_FLOAT_EQ(preset.points[0][isVRPresetData::kOpacity], 0.1f);
    EXPECT_FLOAT_EQ(preset.points[1][isVRPresetData::kValue], 7.0f);
    EXPECT_FLOAT_EQ(preset.points[1][isVRPresetData::kOpacity], 0.9f);
    EXPECT_FLOAT_EQ(preset.points[2][isVRPresetData::kValue], 0.0f);
    EXPECT_EQ(preset.vrtype, 2);
    EXPECT_EQ(preset.type, 4);
    EXPECT_TRUE(preset.shading);
    EXPECT_EQ(preset.diffuse, 0.0f);  // absent: 0, not the record's 0.9
    EXPECT_FLOAT_EQ(preset.ambient, 0.25f);
    EXPECT_FLOAT_EQ(preset.specular, 0.5f);
    EXPECT_FLOAT_EQ(preset.specularPower, 12.0f);
    EXPECT_EQ(preset.opacityFun, 1);
    EXPECT_STREQ(preset.name, "PET");
    EXPECT_EQ(preset.bkcolor[0], 255);
    EXPECT_EQ(preset.bkcolor[1], 0);  // low byte of 256
    EXPECT_EQ(preset.bkcolor[2], 1);

    isVRPresetData twoPieces;
    ASSERT_TRUE(isPresetReader::parsePresetRecord(record("x", ",\"bkcolor\":\"255|255\""), twoPieces));
    EXPECT_EQ(twoPieces.bkcolor[0], 0);
    EXPECT_EQ(twoPieces.bkcolor[1], 0);
    EXPECT_EQ(twoPieces.type, 2);
    isVRPresetData noType;
    ASSERT_TRUE(isPresetReader::parsePresetRecord("{\"name\":\"n\"}", noType));
    EXPECT_EQ(noType.type, 0);
    EXPECT_EQ(noType.vrtype, 1);
    EXPECT_EQ(noType.num, 0);

    // A name longer than the field is cut before a character it would split.
    std::string longName;
    for (int i = 0; i < 150; ++i) {
        longName += "\xc3\xa9";  // two bytes each: 300 bytes
    }
    isVRPresetData named;
    ASSERT_TRUE(isPresetReader::parsePresetRecord(record(longName, ""), named));
    EXPECT_EQ(std::strlen(named.name), 254u);
    EXPECT_EQ(std::string(named.name), longName.substr(0, 254));
    std::string asciiName(300, 'n');
    ASSERT_TRUE(isPresetReader::parsePresetRecord(record(asciiName, ""), named));
    EXPECT_EQ(std::strlen(named.name), 255u);
}

TEST(PresetFile, ShippedFileLoadsEveryRecord)
{
    testsupport::headlessDirector();
    SearchPaths paths(std::string(ORVEXA_SOURCE_DIR) + "/resources/");
    const std::string text = cocos2d::FileUtils::getInstance()->getStringFromFile("app/preset.dat");
    ASSERT_FALSE(text.empty());
    const int number = std::atoi(text.substr(text.find("\"number\":\"") + 10).c_str());
    Parsed parsed;
    isPresetReader::parsePresetText(text, parsed.list);
    ASSERT_GT(number, 0);
    EXPECT_EQ(parsed.list.size(), size_t(number));
    bool types[5] = {};
    bool maximum = false;
    for (const isVRPresetData* preset : parsed.list) {
        ASSERT_GE(preset->type, 1);
        ASSERT_LE(preset->type, 4);
        types[preset->type] = true;
        maximum = maximum || preset->vrtype == 2;
        EXPECT_GT(preset->num, 1) << preset->name;
        EXPECT_NE(preset->name[0], '\0');
    }
    EXPECT_TRUE(types[1] && types[2] && types[3] && types[4]);
    EXPECT_TRUE(maximum);
}

namespace {

// Records, when the registry frees it, what the shutdown had done by then.
class Witness : public isObject {
public:
    static std::vector<std::string>* log;
    ~Witness() override
    {
        cocos2d::Scene* root = cocos2d::Director::getInstance()->getRootScene();
        log->push_back(std::string("registry released; renderer ") +
                       (root != nullptr && root->getChildByName(kVRPresetNodeName) ? "running" : "stopped") +
                       "; presets " + (getVRPresets() != nullptr ? "kept" : "freed"));
    }
};
std::vector<std::string>* Witness::log = nullptr;

}  // namespace

class PresetLoader : public ::testing::Test {
protected:
    void SetUp() override { testsupport::headlessDirector(); }
    void TearDown() override
    {
        releaseImageSDK();
        // The centre dispatches on the director's scheduler: both go, and
        // the next test makes both anew.
        NSUI::NSNotificationCenter::destroyInstance();
        testsupport::endDirector();
    }
    testsupport::ScratchDir scratch{"vrpresets"};
};

TEST_F(PresetLoader, MissingFileGivesAnEmptyList)
{
    SearchPaths paths(scratch.path() + "/");
    loadVRPresetsAsync();
    ASSERT_TRUE(testsupport::waitUntil([] { return getVRPresets() != nullptr; }));
    EXPECT_TRUE(getVRPresets()->empty());
}

TEST_F(PresetLoader, ReaderSeesNoPresetOrAllOfThem)
{
    std::vector<std::string> records;
    for (int i = 0; i < 400; ++i) {
        records.push_back("{\"num\":\"64\",\"pixel\":\"" + points(64) + "\",\"type\":\"1\",\"name\":\"p" +
                          std::to_string(i) + "\"}");
    }
    writeFile(scratch.file("app/preset.dat"), presetFile(records, 400));
    SearchPaths paths(scratch.path() + "/");
    loadVRPresetsAsync();
    loadVRPresetsAsync();  // once only
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const isVRPresetList* list = getVRPresets();
        if (list == nullptr) {
            return false;
        }
        EXPECT_EQ(list->size(), 400u);
        return true;
    }));
    EXPECT_STREQ(getVRPresets()->back()->name, "p399");
}

TEST_F(PresetLoader, ReleaseDuringLoadingWaitsForTheLoader)
{
    std::vector<std::string> records(80, "{\"num\":\"100\",\"pixel\":\"" + points(100) + "\",\"type\":\"1\"}");
    writeFile(scratch.file("app/preset.dat"), presetFile(records, 80));
    SearchPaths paths(scratch.path() + "/");
    for (int round = 0; round < 3; ++round) {
        loadVRPresetsAsync();
        releaseImageSDK();
        // Nothing is published after the release (LeakSanitizer would see a
        // list published into the void).
        EXPECT_EQ(getVRPresets(), nullptr);
    }
    loadVRPresetsAsync();
    ASSERT_TRUE(testsupport::waitUntil([] { return getVRPresets() != nullptr; }));
    EXPECT_EQ(getVRPresets()->size(), 80u);
}

TEST_F(PresetLoader, ShellStepsStartTheLoaderAndReleaseTheSdkInOrder)
{
    writeFile(scratch.file("app/preset.dat"), presetFile({record("a", ""), record("b", "")}, 2));
    SearchPaths paths(scratch.path() + "/");
    cocos2d::Director::getInstance()->runWithScene(cocos2d::Scene::create());
    testsupport::stepFrame();
    ASSERT_NE(cocos2d::Director::getInstance()->getRootScene(), nullptr);

    ShellServices services;
    services.loadVolumePresets();
    services.loadVolumePresets();
    ASSERT_TRUE(testsupport::waitUntil([] { return getVRPresets() != nullptr; }));
    EXPECT_EQ(getVRPresets()->size(), 2u);

    // A stand-in for the thumbnail renderer, and a witness in the registry.
    auto* renderer = cocos2d::Node::create();
    bool stopped = false;
    renderer->setName(kVRPresetNodeName);
    renderer->setCleanupCallback([&] { stopped = true; });
    cocos2d::Director::getInstance()->getRootScene()->addChild(renderer);
    std::vector<std::string> log;
    Witness::log = &log;
    auto* witness = new Witness();
    witness->init();
    isSharedObjects::getInstance()->addObject(witness);
    witness->release();

    services.releaseImagingSDK();
    EXPECT_TRUE(stopped);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "registry released; renderer stopped; presets kept");
    EXPECT_EQ(getVRPresets(), nullptr);
    testsupport::endDirector();
}

TEST(WindowPresets, TablesPerModality)
{
    struct Row {
        const char* name;
        float level;
        float width;
    };
    const std::vector<Row> ct = {{"Chest   (Num 1)", 40, 400},    {"Lung    (Num 2)", -600, 1500},
                                 {"Bone    (Num 3)", 480, 2500},  {"Liver   (Num 4)", 90, 150},
                                 {"Brain   (Num 5)", 40, 80},     {"Abdomen (Num 6)", -700, 1500},
                                 {"Vessel  (Num 7)", 40, 500},    {"Spine   (Num 8)", 700, 4000},
                                 {"Angio   (Num 9)", 300, 600}};
    const std::vector<Row> pet = {{"10K", 5000, 10000},   {"20K", 10000, 20000},   {"40K", 20000, 40000},
                                  {"80K", 40000, 80000},  {"160K", 80000, 160000}, {"320K", 160000, 320000}};
    const std::vector<Row> other = {{"20/40", 20, 40},         {"40/80", 40, 80},       {"80/160", 80, 160},
                                    {"160/320", 160, 320},     {"320/640", 320, 640},   {"640/1280", 640, 1280},
                                    {"1280/2560", 1280, 2560}, {"2560/5120", 2560, 5120}};
    const struct {
        int kind;
        const std::vector<Row>* rows;
    } cases[] = {{0, &ct}, {1, &pet}, {5, &other}, {3, &other}, {-1, &other}};
    isWindowPresetList list;
    appendWindowPreset("left over", 1, 2, list);
    for (const auto& c : cases) {
        getWindowPresets(c.kind, list);
        ASSERT_EQ(list.size(), c.rows->size()) << c.kind;
        size_t i = 0;
        for (const isWindowPreset& preset : list) {
            EXPECT_EQ(preset.name, (*c.rows)[i].name) << c.kind;
            EXPECT_EQ(preset.level, (*c.rows)[i].level) << preset.name;
            EXPECT_EQ(preset.width, (*c.rows)[i].width) << preset.name;
            ++i;
        }
    }
}
