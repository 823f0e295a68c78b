// Preset thumbnails of a series: which presets a modality gets, the files in
// the series folder's "thrumb" folder, their announcements, the hidden
// renderer node and its end at exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base64.h"
#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isActorVR.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "recording_renderer.h"
#include "scratch.h"
#include "vr_fixture.h"

using namespace isImageSDK;

namespace {

struct PresetRow {
    std::string name;
    int type;
};

// Presets of every kind: 20 for a CT series (two general, 18 CT of which
// two share a name), 3 for MR, 2 for PET and ultrasound; one without a type.
std::vector<PresetRow> presetRows()
{
    std::vector<PresetRow> rows = {{"general 1", 1}, {"general 2", 1}};
    for (int i = 1; i <= 17; ++i) {
        rows.push_back({"ct " + std::to_string(i), 2});
    }
    rows.push_back({"ct 1", 2});
    rows.push_back({"mr 1", 3});
    rows.push_back({"pet 1", 4});
    rows.push_back({"pet 2", 4});
    rows.push_back({"untyped", 0});
    return rows;
}

std::string presetRecord(const PresetRow& row, int index)
{
    // A colour of its own per preset, opaque from 500 up.
    const float r = float(index % 3) / 2.0f;
    const float g = float((index / 3) % 3) / 2.0f;
    const float b = float((index / 9) % 3) / 2.0f;
    char pixel[256];
    std::snprintf(pixel, sizeof(pixel), "499|%g|%g|%g|0&500|%g|%g|%g|1&4000|%g|%g|%g|1", r, g, b, r, g, b, r, g, b);
    std::string text = std::string("{\"num\":\"3\",\"pixel\":\"") + pixel + "\",\"name\":\"" + row.name + "\"";
    if (row.type != 0) {
        text += ",\"type\":\"" + std::to_string(row.type) + "\"";
    }
    return text + ",\"bkcolor\":\"" + std::to_string(index * 7 % 256) + "|10|20\"}";
}

// Limits the size of every file the process writes (the soft limit), with
// SIGXFSZ ignored so that a write past it fails with EFBIG; both are put
// back at the end of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &savedAction);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &savedAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved = {};
    struct sigaction savedAction = {};
};

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::headlessDirectorWithView(64, 64);
        cocos2d::Director::getInstance()->runWithScene(cocos2d::Scene::create());
        testsupport::stepFrame();
        savedPaths = cocos2d::FileUtils::getInstance()->getSearchPaths();
        const auto rows = presetRows();
        std::string file = "{\"number\":\"" + std::to_string(rows.size()) + "\"";
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string record = presetRecord(rows[i], int(i));
            file += ",\"" + std::to_string(i) + "\":\"" +
                    cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(record.data()),
                                                    unsigned(record.size())) +
                    "\"";
        }
        file += "}";
        cocos2d::FileUtils::getInstance()->createDirectory(resources.path() + "/app");
        std::ofstream(resources.file("app/preset.dat")) << file;
        cocos2d::FileUtils::getInstance()->setSearchPaths({resources.path() + "/"});
        loadVRPresetsAsync();
        ASSERT_TRUE(testsupport::waitUntil([] { return getVRPresets() != nullptr; }));
        renderer.install();
        requester = cocos2d::Node::create();
        requester->retain();
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            requester, requester,
            [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
                Announcement a;
                a.path = data->text;
                ASSERT_NE(data->buffer, nullptr);
                ASSERT_TRUE(data->ownsBuffer);
                std::memcpy(&a.preset, data->buffer, sizeof(isVRPresetData));
                announced.push_back(a);
            },
            NOTIFY_VR_IMAGE_READY);
    }
    void TearDown() override
    {
        if (NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::existingInstance()) {
            centre->removeObserver(requester);
        }
        requester->release();
        releaseImageSDK();
        for (isImageData* image : images) {
            image->release();
        }
        renderer.uninstall();
        cocos2d::FileUtils::getInstance()->setSearchPaths(savedPaths);
        // The centre dispatches on the director's scheduler: both go, and
        // the next test makes both anew.
        NSUI::NSNotificationCenter::destroyInstance();
        testsupport::endDirector();
    }

    isImageData* series(int32_t modality, const std::string& folder)
    {
        isImageData* image = vrtest::makeBallVolume(16, 1, modality, 400, 40, 1000, folder);
        images.push_back(image);
        return image;
    }
    std::set<std::string> announcedNames()
    {
        std::set<std::string> names;
        for (const auto& a : announced) {
            names.insert(a.preset.name);
        }
        return names;
    }
    bool waitForAnnouncements(size_t count)
    {
        return vrtest::stepUntil([&] { return announced.size() >= count; });
    }
    MedicalViewNode* hiddenRenderer()
    {
        cocos2d::Node* holder = cocos2d::Director::getInstance()->getRootScene()->getChildByName(kVRPresetNodeName);
        auto* creater = holder != nullptr ? static_cast<isVRCreater*>(holder->getUserData()) : nullptr;
        return creater != nullptr && creater->getVRView() != nullptr ? creater->getVRView()->getBridge() : nullptr;
    }

    struct Announcement {
        std::string path;
        isVRPresetData preset;
    };
    testsupport::ScratchDir resources{"vrthumbres"};
    testsupport::ScratchDir store{"vrthumbs"};
    vrtest::RecordingRenderer renderer;
    cocos2d::Node* requester = nullptr;
    std::vector<Announcement> announced;
    std::vector<isImageData*> images;
    std::vector<std::string> savedPaths;
};

}  // namespace

TEST_F(Thumbnails, PresetTypesFollowTheModality)
{
    const struct {
        int32_t modality;
        std::set<std::string> names;
        size_t count;
    } cases[] = {
        {1, {"pet 1", "pet 2"}, 2},
        {3, {"general 1", "general 2", "mr 1"}, 3},
        {2, {"general 1", "general 2"}, 2},
        {5, {"general 1", "general 2"}, 2},
    };
    int folder = 0;
    for (const auto& c : cases) {
        announced.clear();
        const std::string dir = store.file("s" + std::to_string(folder++));
        renderPresetThumbnails(series(c.modality, dir), requester);
        ASSERT_TRUE(waitForAnnouncements(c.count)) << c.modality;
        testsupport::stepFrames(3);
        EXPECT_EQ(announced.size(), c.count) << c.modality;
        EXPECT_EQ(announcedNames(), c.names) << c.modality;
        for (const auto& a : announced) {
            EXPECT_EQ(a.path, dir + "/thrumb/" + NSUI::hashString(a.preset.name));
            EXPECT_EQ(std::string(a.preset.thumbnailPath), a.path);
            EXPECT_EQ(a.preset.requesterId, requester->getRefID());
        }
    }
    // One hidden renderer served every series.
    cocos2d::Scene* root = cocos2d::Director::getInstance()->getRootScene();
    int hidden = 0;
    for (cocos2d::Node* child : root->getChildren()) {
        hidden += child->getName() == kVRPresetNodeName;
    }
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(renderer.countNamed("InitializeView"), 1u);
}

TEST_F(Thumbnails, CtSeriesFilesAreSharedByNameAndReusedOnTheNextRequest)
{
    const std::string dir = store.file("ct");
    isImageData* image = series(0, dir);
    renderPresetThumbnails(image, requester);
    ASSERT_TRUE(waitForAnnouncements(20));
    testsupport::stepFrames(3);
    ASSERT_EQ(announced.size(), 20u);
    std::set<std::string> names = announcedNames();
    EXPECT_EQ(names.size(), 19u);  // "ct 1" twice
    EXPECT_EQ(names.count("general 1") + names.count("ct 17"), 2u);
    std::vector<std::string> files;
    NSUI::listFiles(dir + "/thrumb", files, false, true);
    EXPECT_EQ(files.size(), 19u);

    const auto described = testsupport::runProcess({"file", "-b", files.front()});
    EXPECT_NE(described.output.find("PNG image data, 100 x 100, 8-bit/color RGB,"), std::string::npos)
        << described.output;

    // The second request announces every thumbnail during the call and
    // renders nothing.
    const size_t configs = renderer.countNamed("SetVRConfig");
    announced.clear();
    renderPresetThumbnails(image, requester);
    ASSERT_TRUE(waitForAnnouncements(20));
    testsupport::stepFrames(5);
    EXPECT_EQ(announced.size(), 20u);
    EXPECT_EQ(renderer.countNamed("SetVRConfig"), configs);
    for (const auto& a : announced) {
        EXPECT_EQ(a.preset.requesterId, 0u) << "an existing file is no thumbnail job";
        EXPECT_EQ(std::string(a.preset.thumbnailPath), a.path);
    }
}

TEST_F(Thumbnails, BatchEqualsOnePresetAtATime)
{
    const std::string batchDir = store.file("batch");
    renderPresetThumbnails(series(0, batchDir), requester);
    ASSERT_TRUE(waitForAnnouncements(20));

    // The same presets, each rendered alone on a fresh 100 x 100 view.
    const std::string singleDir = store.file("single");
    cocos2d::FileUtils::getInstance()->createDirectory(singleDir);
    MedicalViewNode* node = vrtest::newBridge();
    node->startRenderThread(cocos2d::Rect(0, 0, 100, 100));
    isImageData* image = series(0, store.file("other"));
    // Of two presets with one name, the later one's picture is in the file.
    std::vector<const isVRPresetData*> offered;
    for (const isVRPresetData* preset : *getVRPresets()) {
        if (preset->type != 1 && preset->type != 2) {
            continue;
        }
        offered.erase(std::remove_if(offered.begin(), offered.end(),
                                     [&](const isVRPresetData* p) { return std::strcmp(p->name, preset->name) == 0; }),
                      offered.end());
        offered.push_back(preset);
    }
    size_t compared = 0;
    for (const isVRPresetData* preset : offered) {
        isVRPresetData copy = *preset;
        const std::string path = singleDir + "/" + NSUI::hashString(preset->name);
        std::strcpy(copy.thumbnailPath, path.c_str());
        copy.requesterId = requester->getRefID();
        const size_t before = announced.size();
        node->requestRender(image, &copy);
        ASSERT_TRUE(waitForAnnouncements(before + 1));
        cocos2d::Image single;
        cocos2d::Image batch;
        ASSERT_TRUE(single.initWithImageFile(path));
        ASSERT_TRUE(batch.initWithImageFile(batchDir + "/thrumb/" + NSUI::hashString(preset->name)));
        ASSERT_EQ(single.getDataLen(), batch.getDataLen());
        EXPECT_EQ(std::memcmp(single.getData(), batch.getData(), size_t(single.getDataLen())), 0) << preset->name;
        ++compared;
    }
    EXPECT_EQ(compared, 19u);
    node->cleanup();
    node->release();
}

// The hidden renderer shows nothing once its thumbnails are written: it lets
// go of the series then, and a later request hands the series over again.
TEST_F(Thumbnails, TheHiddenRendererLetsGoOfTheSeriesOnceItsThumbnailsAreWritten)
{
    isImageData* image = series(3, store.file("mr"));  // three presets
    renderPresetThumbnails(image, requester);
    ASSERT_TRUE(waitForAnnouncements(3));
    MedicalViewNode* bridge = hiddenRenderer();
    ASSERT_NE(bridge, nullptr);
    ASSERT_TRUE(
        vrtest::stepUntil([&] { return bridge->pendingJobCount() == 0 && bridge->pendingCommandCount() == 0; }));
    testsupport::stepFrames(5);
    EXPECT_EQ(image->getReferenceCount(), 1u) << "only ours";
    const auto series = renderer.callsNamed("SetViewData");
    ASSERT_EQ(series.size(), 2u);
    EXPECT_FALSE(series[0].nullSeries);
    EXPECT_TRUE(series[1].nullSeries) << "the renderer let go of it";

    // A thumbnail removed meanwhile is rendered from the series again.
    std::remove((store.file("mr") + "/thrumb/" + NSUI::hashString("mr 1")).c_str());
    announced.clear();
    renderPresetThumbnails(image, requester);
    ASSERT_TRUE(waitForAnnouncements(3));
    ASSERT_TRUE(vrtest::stepUntil([&] { return bridge->pendingJobCount() == 0; }));
    testsupport::stepFrames(5);
    size_t rendered = 0;
    for (const auto& a : announced) {
        if (a.preset.requesterId == 0) continue;
        ++rendered;
        EXPECT_STREQ(a.preset.name, "mr 1");
        // The ball over the preset's background: the series was there.
        cocos2d::Image picture;
        ASSERT_TRUE(picture.initWithImageFile(a.path));
        ASSERT_EQ(picture.getWidth(), 100);
        const size_t bytes = size_t(picture.getDataLen()) / (100 * 100);
        const unsigned char* pixels = picture.getData();
        EXPECT_NE(std::memcmp(pixels + (50 * 100 + 50) * bytes, pixels, 3), 0) << "centre and corner alike";
    }
    EXPECT_EQ(rendered, 1u);
    EXPECT_EQ(renderer.countNamed("SetViewData"), 4u);
    EXPECT_EQ(image->getReferenceCount(), 1u);
}

TEST_F(Thumbnails, NoFolderOrNoFileMeansNoThumbnailAndNoAnnouncement)
{
    // The series folder is a file: no thumbnail folder can be made.
    std::ofstream(store.file("plain")) << "x";
    renderPresetThumbnails(series(3, store.file("plain")), requester);
    EXPECT_EQ(hiddenRenderer(), nullptr);

    // A thumbnail path that cannot be written: a folder holds the name.
    const std::string dir = store.file("blocked");
    const std::string blocked = dir + "/thrumb/" + NSUI::hashString("general 1");
    cocos2d::FileUtils::getInstance()->createDirectory(blocked + "/inside");
    renderPresetThumbnails(series(2, dir), requester);
    ASSERT_TRUE(waitForAnnouncements(1));
    ASSERT_TRUE(vrtest::stepUntil([&] { return hiddenRenderer()->pendingJobCount() == 0; }));
    testsupport::stepFrames(5);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_STREQ(announced[0].preset.name, "general 2");
    // Nothing but the written thumbnail and the folder is left.
    std::vector<std::string> files;
    NSUI::listFiles(dir + "/thrumb", files, false, true);
    EXPECT_EQ(files, std::vector<std::string>{announced[0].path});
}

TEST_F(Thumbnails, FailedWriteLeavesNoFileAndTheNextRequestRendersAgain)
{
    const std::string dir = store.file("full");
    isImageData* image = series(2, dir);  // "general 1" and "general 2"
    {
        // Every file of the process stops growing at 40 bytes, as on a full
        // disk: the PNG writes fail part-way.
        FileSizeLimit limit(40);
        renderPresetThumbnails(image, requester);
        ASSERT_NE(hiddenRenderer(), nullptr);
        MedicalViewNode* bridge = hiddenRenderer();
        // Both jobs are done and the last picture, delivered after its write,
        // has reached the engine thread.
        ASSERT_TRUE(vrtest::stepUntil([&] {
            return bridge->pendingJobCount() == 0 && renderer.pictureCount() > 0 &&
                   bridge->getDeliveredGeneration() == renderer.pictures().back().generation;
        }));
    }
    testsupport::stepFrames(3);
    EXPECT_TRUE(announced.empty());
    std::vector<std::string> files;
    NSUI::listFiles(dir + "/thrumb", files, false, true);
    EXPECT_EQ(files, std::vector<std::string>{});

    // The next request renders both again, into whole pictures.
    renderPresetThumbnails(image, requester);
    ASSERT_TRUE(waitForAnnouncements(2));
    testsupport::stepFrames(3);
    ASSERT_EQ(announced.size(), 2u);
    for (const auto& a : announced) {
        EXPECT_EQ(a.preset.requesterId, requester->getRefID()) << "rendered, not an existing file";
        cocos2d::Image picture;
        EXPECT_TRUE(picture.initWithImageFile(a.path)) << a.path;
        EXPECT_EQ(picture.getWidth(), 100);
    }
    files.clear();
    NSUI::listFiles(dir + "/thrumb", files, false, true);
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(Thumbnails, ReleaseWhileRenderingEndsTheThreadBeforeTheCentreGoes)
{
    renderPresetThumbnails(series(0, store.file("exit")), requester);
    ASSERT_TRUE(waitForAnnouncements(1));
    ASSERT_NE(hiddenRenderer(), nullptr);
    EXPECT_GT(hiddenRenderer()->pendingJobCount(), 0u);

    // The program's final clean-up, then the director's purge.
    NSUI::NSNotificationCenter::getInstance()->removeObserver(requester);
    releaseImageSDK();
    EXPECT_EQ(cocos2d::Director::getInstance()->getRootScene()->getChildByName(kVRPresetNodeName), nullptr);
    EXPECT_EQ(renderer.countNamed("destroyInstance"), 1u);
    NSUI::NSNotificationCenter::destroyInstance();
    testsupport::endDirector();
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    // Set up again for the fixture's own tear-down.
    testsupport::headlessDirectorWithView(64, 64);
}
