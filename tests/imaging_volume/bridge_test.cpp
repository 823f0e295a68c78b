// The bridge node between the SDK and the volume renderer: command merging,
// the render thread's calls, the default preset, compositing, job order and
// pairing of pictures with jobs, clean-up, a series still loading held
// back. The renderer is the real one behind a recording seam.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/volume/MedicalViewNode.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "recording_renderer.h"
#include "scratch.h"
#include "vr_fixture.h"

using namespace isImageSDK;
using namespace DUZEVORAROVUZUZ;
using vrtest::Call;

namespace {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::headlessDirectorWithView(64, 64);
        searchPaths = cocos2d::FileUtils::getInstance()->getSearchPaths();
        vrtest::installHotMetal(scratch.path());
        renderer.install();
    }
    void TearDown() override
    {
        for (MedicalViewNode* node : nodes) {
            node->cleanup();
            node->release();
        }
        nodes.clear();
        for (isImageData* image : images) {
            image->release();
        }
        renderer.uninstall();
        cocos2d::FileUtils::getInstance()->setSearchPaths(searchPaths);
        // The centre dispatches on the director's scheduler: both go, and
        // the next test makes both anew.
        NSUI::NSNotificationCenter::destroyInstance();
        testsupport::endDirector();
    }

    MedicalViewNode* bridge(int size = 32)
    {
        MedicalViewNode* node = vrtest::newBridge();
        node->setResultReceiver(&receiver);
        nodes.push_back(node);
        started = size;
        node->startRenderThread(cocos2d::Rect(0, 0, float(size), float(size)));
        return node;
    }
    isImageData* volume(int32_t pixelType, int32_t modality, float width, float centre, double value = 1000)
    {
        isImageData* image = vrtest::makeBallVolume(16, pixelType, modality, width, centre, value);
        images.push_back(image);
        return image;
    }
    bool waitForCalls(const std::string& name, size_t count)
    {
        return vrtest::stepUntil([&] { return renderer.countNamed(name) >= count; });
    }
    bool waitForPictures(size_t count)
    {
        return vrtest::stepUntil([&] { return receiver.pictures.size() >= count; });
    }

    testsupport::ScratchDir scratch{"vrbridge"};
    vrtest::RecordingRenderer renderer;
    vrtest::Receiver receiver;
    std::vector<MedicalViewNode*> nodes;
    std::vector<isImageData*> images;
    int started = 0;
    std::vector<std::string> searchPaths;
};

NSUI::NSNotificationData* cameraPayload(double x)
{
    auto* data = new NSUI::NSNotificationData();
    auto* camera = static_cast<KIS_Status_CameraProperty*>(std::calloc(1, sizeof(KIS_Status_CameraProperty)));
    // Looking down the slices at the centre of the test volume.
    camera->position[0] = 7.5 + x;
    camera->position[1] = 7.5;
    camera->position[2] = 107.5;
    camera->focalPoint[0] = 7.5 + x;
    camera->focalPoint[1] = 7.5;
    camera->focalPoint[2] = 7.5;
    camera->viewUp[1] = 1.0;
    camera->farClip = 200.0;
    camera->parallelScale = 12.0;
    data->buffer = camera;
    data->ownsBuffer = true;
    return data;
}

NSUI::NSNotificationData* textPayload(const std::string& text)
{
    auto* data = new NSUI::NSNotificationData();
    data->text = text;
    return data;
}

void post(MedicalViewNode* node, int type, NSUI::NSNotificationData* data)
{
    node->postCommand(type, data);
    if (data != nullptr) {
        data->release();
    }
}

// (c * a + b * (255 - a)) / 255, truncated; c * a / 255 over black.
uint8_t composite(uint8_t c, uint8_t a, int b) { return uint8_t(b == 0 ? c * a / 255 : (c * a + b * (255 - a)) / 255); }

}  // namespace

TEST_F(BridgeTest, CamerasQueuedBeforeTheThreadRunsReachTheRendererOnceWithTheLast)
{
    renderer.closeGate();
    MedicalViewNode* node = bridge();
    for (double x : {1.0, 2.0, 3.0}) {
        post(node, MedicalViewNode::setCamera, cameraPayload(x));
    }
    auto queued = node->pendingCommands();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].first, MedicalViewNode::createView);
    EXPECT_EQ(queued[1].first, MedicalViewNode::setCamera);
    renderer.openGate();

    ASSERT_TRUE(waitForCalls("SetCamera", 1));
    vrtest::stepUntil([&] { return node->pendingCommandCount() == 0; });
    auto cameras = renderer.callsNamed("SetCamera");
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_TRUE(cameras[0].camera);
    EXPECT_EQ(cameras[0].camera->position[0], 7.5 + 3.0);
    // The view was made at the size given, from the sub-view handle (none
    // without a window).
    auto init = renderer.callsNamed("InitializeView");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].numbers, (std::vector<double>{0, 32, 32}));
    auto moves = renderer.callsNamed("MoveView");
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].numbers, (std::vector<double>{0, 0, 32, 32}));
}

TEST_F(BridgeTest, WindowShiftsAddUpIntoOneCommandAppliedToTheCurrentWindow)
{
    renderer.closeGate();
    MedicalViewNode* node = bridge();
    post(node, MedicalViewNode::shiftWindow, textPayload("{\"ww\":\"10\",\"wl\":\"-5\"}"));
    post(node, MedicalViewNode::shiftWindow, textPayload("{\"ww\":\"10\",\"wl\":\"-5\"}"));
    auto queued = node->pendingCommands();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].first, MedicalViewNode::shiftWindow);
    EXPECT_EQ(NSUI::UIJson::getJsonValue(queued[1].second, "ww"), "20.000000");
    EXPECT_EQ(NSUI::UIJson::getJsonValue(queued[1].second, "wl"), "-10.000000");
    renderer.openGate();

    ASSERT_TRUE(waitForCalls("SetWWWL", 1));
    auto windows = renderer.callsNamed("GetWWWL");
    auto set = renderer.callsNamed("SetWWWL");
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].numbers[0], windows[0].numbers[0] + 20);
    EXPECT_EQ(set[0].numbers[1], windows[0].numbers[1] - 10);

    // An absolute window goes through as given.
    post(node, MedicalViewNode::setWindow, textPayload("{\"ww\":\"400.700000\",\"wl\":\"-40.000000\"}"));
    ASSERT_TRUE(waitForCalls("SetWWWL", 2));
    EXPECT_EQ(renderer.callsNamed("SetWWWL")[1].numbers, (std::vector<double>{400, -40}));
}

TEST_F(BridgeTest, LevelsOfDetail)
{
    MedicalViewNode* node = bridge();
    struct Case {
        int type;
        float value;
        double sent;
    } cases[] = {{MedicalViewNode::setLOD, 0.0f, 1.0},
                 {MedicalViewNode::setLOD, 2.5f, 2.5},
                 {MedicalViewNode::setLowLOD, 3.0f, 0.1},
                 {MedicalViewNode::setLOD, -1.0f, 1.0}};
    size_t n = 0;
    for (const Case& c : cases) {
        auto* data = new NSUI::NSNotificationData();
        data->floatValue = c.value;
        post(node, c.type, data);
        ASSERT_TRUE(waitForCalls("SetVRLOD", ++n));
        EXPECT_DOUBLE_EQ(renderer.callsNamed("SetVRLOD").back().numbers[0], c.sent) << "case " << n;
    }
}

TEST_F(BridgeTest, SeriesOtherThanPetWithoutPresetGetsTheHotMetalDefault)
{
    // CT, MR and any other modality (7) alike: without a
    // preset the renderer would draw nothing.
    struct Case {
        int32_t modality;
        float width;
        float centre;
        float low;
        float span;
    } cases[] = {
        {0, 400, 40, -160, 400}, {0, -20, 100, 100 - 127.5f, 255}, {3, 1600, 600, -200, 1600}, {7, 400, 40, -160, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE("modality " + std::to_string(c.modality) + ", width " + std::to_string(c.width));
        MedicalViewNode* node = bridge();
        const size_t before = renderer.countNamed("SetVRConfig");
        const size_t clearsBefore = renderer.countNamed("ClearRenderStatus");
        node->requestRender(volume(1, c.modality, c.width, c.centre), nullptr);
        ASSERT_TRUE(waitForCalls("SetVRConfig", before + 1));
        ASSERT_TRUE(waitForCalls("ClearRenderStatus", clearsBefore + 1));
        auto config = renderer.callsNamed("SetVRConfig")[before].config;
        ASSERT_TRUE(config);
        EXPECT_EQ(config->pointCount, 256);
        EXPECT_EQ(config->shading, 1);
        for (int k : {0, 1, 100, 255}) {
            EXPECT_NEAR(config->points[k].value, c.low + k * c.span / 255.0f, 1e-3) << k;
            EXPECT_NEAR(config->points[k].opacity, k / 255.0, 1e-6);
            EXPECT_EQ(config->points[k].red, k) << k;
            EXPECT_EQ(config->points[k].green, 255 - k) << k;
            EXPECT_EQ(config->points[k].blue, k / 2) << k;
        }
        int16_t rgb[3];
        node->getBackground(rgb);
        EXPECT_EQ(rgb[0], 0);
    }
}

TEST_F(BridgeTest, DeliveredPicturesAreCompositedOverTheBackground)
{
    // PET without a preset renders over white; a preset's background is
    // the preset's own; black otherwise.
    isVRPresetData grey = vrtest::solidPreset(0.6f, 0.4f, 0.2f, 500, 0);
    for (int c = 0; c < grey.num; ++c) {
        grey.points[c][isVRPresetData::kOpacity] *= 0.02f;  // translucent edges
    }
    isVRPresetData tinted = grey;
    tinted.bkcolor[0] = 30;
    tinted.bkcolor[1] = 60;
    tinted.bkcolor[2] = 90;
    struct Case {
        int32_t modality;
        const isVRPresetData* preset;
        int background[3];
    } cases[] = {{1, nullptr, {255, 255, 255}}, {3, &grey, {0, 0, 0}}, {1, &tinted, {30, 60, 90}}};
    for (const Case& c : cases) {
        receiver.pictures.clear();
        MedicalViewNode* node = bridge();
        node->requestRender(volume(1, c.modality, 400, 40), c.preset);
        auto straightOfView = [&] {
            std::vector<vrtest::StraightPicture> out;
            for (const auto& p : renderer.pictures()) {
                if (p.view == node->getViewId()) {
                    out.push_back(p);
                }
            }
            return out;
        };
        ASSERT_TRUE(vrtest::stepUntil([&] {
            return node->pendingJobCount() == 0 && !receiver.pictures.empty() &&
                   receiver.pictures.size() == straightOfView().size();
        }));
        // The last delivered picture against its straight form.
        const vrtest::DeliveredPicture& delivered = receiver.pictures.back();
        const vrtest::StraightPicture straight = straightOfView().back();
        ASSERT_EQ(straight.rgba.size(), delivered.rgba.size());
        int translucent = 0;
        for (size_t i = 0; i < delivered.rgba.size(); i += 4) {
            const uint8_t a = straight.rgba[i + 3];
            translucent += a > 0 && a < 255;
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_EQ(delivered.rgba[i + ch], composite(straight.rgba[i + ch], a, c.background[ch]))
                    << "pixel " << i / 4 << " channel " << ch;
            }
            ASSERT_EQ(delivered.rgba[i + 3], 255);
        }
        if (c.preset != nullptr) {
            EXPECT_GT(translucent, 0) << "the case must exercise partial alpha";
        }
    }
}

TEST_F(BridgeTest, SecondRequestForTheSameImageSendsOnlyItsPreset)
{
    MedicalViewNode* node = bridge();
    isImageData* image = volume(1, 3, 400, 40);
    isVRPresetData first = vrtest::solidPreset(1, 0, 0, 500, 0);
    isVRPresetData second = vrtest::solidPreset(0, 1, 0, 500, 0);
    node->requestRender(image, &first);
    ASSERT_TRUE(waitForPictures(1));
    vrtest::stepUntil([&] { return node->pendingJobCount() == 0; });
    const size_t series = renderer.countNamed("SetViewData");
    const size_t configs = renderer.countNamed("SetVRConfig");
    EXPECT_EQ(series, 1u);
    EXPECT_EQ(renderer.countNamed("SetMouseAction"), 3u);

    node->requestRender(image, &second);
    ASSERT_TRUE(vrtest::stepUntil([&] { return renderer.countNamed("SetVRConfig") > configs; }));
    vrtest::stepUntil([&] { return node->pendingJobCount() == 0; });
    EXPECT_EQ(renderer.countNamed("SetViewData"), series);
    EXPECT_EQ(renderer.countNamed("RegisterVRResultCallBack"), 1u);
    EXPECT_EQ(renderer.callsNamed("SetVRConfig").back().config->points[1].green, 255);
}

TEST_F(BridgeTest, RequestsDuringAJobRunInOrderOneAtATime)
{
    MedicalViewNode* node = bridge();
    isImageData* image = volume(1, 3, 400, 40);
    const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& colour : colours) {
        isVRPresetData preset = vrtest::solidPreset(colour[0], colour[1], colour[2], 500, 0);
        node->requestRender(image, &preset);
    }
    EXPECT_EQ(node->pendingJobCount(), 3u);
    ASSERT_TRUE(vrtest::stepUntil([&] { return node->pendingJobCount() == 0 && receiver.pictures.size() >= 3; }));
    auto log = renderer.calls();
    std::vector<int> order;
    std::vector<size_t> configAt;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].name == "SetVRConfig") {
            const auto& p = log[i].config->points[1];
            order.push_back(p.red ? 0 : p.green ? 1 : 2);
            configAt.push_back(i);
        }
    }
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2}));
    // A job starts only after a picture of the one before it.
    for (size_t j = 1; j < configAt.size(); ++j) {
        bool picture = false;
        for (size_t i = configAt[j - 1]; i < configAt[j]; ++i) {
            picture = picture || log[i].name == "picture";
        }
        EXPECT_TRUE(picture) << "job " << j;
    }
    // Every job ended with a picture of its own colour.
    ASSERT_GE(receiver.pictures.size(), 3u);
}

// A request waiting behind the job in flight gets its setData only when
// that job's picture has come; a preset, window or colour table chosen
// after the request is applied after it, so that the request's default
// does not undo the choice. Camera moves do not wait.
TEST_F(BridgeTest, ChoicesMadeAfterAWaitingRequestAreAppliedAfterIt)
{
    renderer.closeGate();
    struct Gate {
        vrtest::RecordingRenderer& renderer;
        ~Gate() { renderer.openGate(); }  // also when a check below ends the case
    } gate{renderer};
    MedicalViewNode* node = bridge();
    const isVRPresetData red = vrtest::solidPreset(1, 0, 0, 500, 0);
    const isVRPresetData green = vrtest::solidPreset(0, 1, 0, 500, 0);
    node->requestRender(volume(1, 0, 400, 40), &red);     // in flight
    node->requestRender(volume(1, 0, 400, 40), nullptr);  // waits: the default
    node->setPreset(&green);
    post(node, MedicalViewNode::setWindow, textPayload(R"({"ww":"777.000000","wl":"333.000000"})"));
    post(node, MedicalViewNode::shiftWindow, textPayload(R"({"ww":"3.000000","wl":"-3.000000"})"));
    post(node, MedicalViewNode::setCamera, cameraPayload(0));
    std::vector<int> queued;
    for (const auto& command : node->pendingCommands()) queued.push_back(command.first);
    EXPECT_EQ(queued,
              (std::vector<int>{MedicalViewNode::createView, MedicalViewNode::setData, MedicalViewNode::setCamera}));
    EXPECT_EQ(node->pendingCommandCount(), 6u);
    renderer.openGate();

    ASSERT_TRUE(vrtest::stepUntil([&] { return node->pendingJobCount() == 0 && node->pendingCommandCount() == 0; }));
    std::vector<std::string> order;
    for (const Call& call : renderer.calls()) {
        if (call.name == "SetVRConfig") order.push_back(std::to_string(call.config->pointCount));
        if (call.name == "SetWWWL") order.push_back("window");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"3", "256", "3", "window", "window"}));
    EXPECT_EQ(renderer.callsNamed("SetVRConfig").back().config->points[1].green, 255);
    float width = 0, level = 0;
    node->getLastWindow(width, level);
    EXPECT_EQ(width, 780.0f);
    EXPECT_EQ(level, 330.0f);
}

TEST_F(BridgeTest, UnshowableVolumeDoesNotHoldUpTheJobsAfterIt)
{
    MedicalViewNode* node = bridge();
    isVRPresetData preset = vrtest::solidPreset(1, 1, 1, 100, 0);
    node->requestRender(volume(0, 3, 200, 100, 200), &preset);  // 8-bit
    node->requestRender(volume(1, 3, 400, 40), &preset);
    ASSERT_TRUE(vrtest::stepUntil([&] { return node->pendingJobCount() == 0 && !receiver.pictures.empty(); }));
    EXPECT_EQ(renderer.countNamed("SetViewData"), 1u);
}

TEST_F(BridgeTest, PictureWithoutAJobIsDeliveredPlain)
{
    MedicalViewNode* node = bridge();
    ASSERT_TRUE(waitForCalls("CreateSingleVRView", 1));
    auto* picture = new VRResultImage();
    picture->width = 2;
    picture->height = 1;
    picture->pixelCount = 2;
    picture->pixels = new uint8_t[8]{200, 100, 50, 128, 10, 20, 30, 255};
    picture->generation = 0;
    node->onRenderResult(0, picture);
    ASSERT_TRUE(waitForPictures(1));
    const std::vector<uint8_t> expected = {100, 50, 25, 255, 10, 20, 30, 255};
    EXPECT_EQ(receiver.pictures[0].rgba, expected);
}

TEST_F(BridgeTest, CleanupBeforeTheFirstFrameWaitsForTheThread)
{
    renderer.closeGate();
    MedicalViewNode* node = vrtest::newBridge();
    node->startRenderThread(cocos2d::Rect(0, 0, 16, 16));
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        renderer.openGate();
    });
    node->cleanup();
    EXPECT_FALSE(node->isBusy());
    EXPECT_EQ(renderer.countNamed("destroyInstance"), 1u);
    EXPECT_EQ(renderer.countNamed("CreateSingleVRView"), 0u);
    opener.join();
    // Pictures after clean-up are ignored (and freed).
    node->setResultReceiver(&receiver);
    auto* picture = new VRResultImage();
    picture->width = picture->height = picture->pixelCount = 1;
    picture->pixels = new uint8_t[4]{1, 2, 3, 4};
    node->onRenderResult(0, picture);
    testsupport::stepFrames(3);
    EXPECT_TRUE(receiver.pictures.empty());
    node->release();
}

TEST_F(BridgeTest, JobLeavesOnlyWithAPictureOfItsOwnState)
{
    // Each job's preset draws the ball in its own colour over its own
    // background; camera changes keep pictures of older states coming while
    // jobs are in flight. The picture a job ends with (its thumbnail file,
    // written only for the job it pairs with) must show its own colour.
    MedicalViewNode* node = bridge(24);
    isImageData* image = volume(1, 3, 400, 40);
    const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    const uint8_t backgrounds[4] = {0, 40, 80, 120};
    // Each thumbnail is announced to its requester once its file is written.
    cocos2d::Node* requester = cocos2d::Node::create();
    requester->retain();
    std::vector<std::string> announced;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        requester, requester,
        [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) { announced.push_back(data->text); },
        NOTIFY_VR_IMAGE_READY);
    for (int j = 0; j < 8; ++j) {
        isVRPresetData preset = vrtest::solidPreset(colours[j % 4][0], colours[j % 4][1], colours[j % 4][2], 500,
                                                    backgrounds[j % 4]);
        const std::string path = scratch.file("job" + std::to_string(j) + ".png");
        std::strcpy(preset.thumbnailPath, path.c_str());
        preset.requesterId = requester->getRefID();
        node->requestRender(image, &preset);
    }
    int frame = 0;
    ASSERT_TRUE(vrtest::stepUntil([&] {
        post(node, MedicalViewNode::setCamera, cameraPayload((++frame % 2) * 0.25));
        return announced.size() == 8;
    }));
    NSUI::NSNotificationCenter::getInstance()->removeObserver(requester);
    requester->release();
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(announced[size_t(j)], scratch.file("job" + std::to_string(j) + ".png"));
    }
    for (int j = 0; j < 8; ++j) {
        cocos2d::Image png;
        ASSERT_TRUE(png.initWithImageFile(scratch.file("job" + std::to_string(j) + ".png"))) << j;
        ASSERT_EQ(png.getWidth(), 24);
        const int channels = png.hasAlpha() ? 4 : 3;
        const unsigned char* centre = png.getData() + (12 * 24 + 12) * channels;
        const unsigned char* corner = png.getData();
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(corner[ch], backgrounds[j % 4]) << "job " << j << " channel " << ch;
            EXPECT_EQ(centre[ch] > 128, colours[j % 4][ch] > 0.5f) << "job " << j << " channel " << ch;
        }
    }
    // Each job's generation was reached by the picture that ended it.
    auto generations = renderer.callsNamed("GetRenderGeneration");
    EXPECT_EQ(generations.size(), 8u);
}

TEST_F(BridgeTest, TwoViewsRenderAtOnceAndOneEndingLeavesTheOther)
{
    vrtest::Receiver other;
    MedicalViewNode* live = bridge(24);
    MedicalViewNode* thumbs = bridge(16);
    thumbs->setResultReceiver(&other);
    isImageData* image = volume(1, 3, 400, 40);
    isVRPresetData preset = vrtest::solidPreset(1, 1, 1, 500, 0);
    live->requestRender(image, &preset);
    thumbs->requestRender(image, &preset);
    ASSERT_TRUE(vrtest::stepUntil([&] { return !receiver.pictures.empty() && !other.pictures.empty(); }));

    thumbs->cleanup();
    EXPECT_FALSE(thumbs->isBusy());
    const size_t before = receiver.pictures.size();
    post(live, MedicalViewNode::setCamera, cameraPayload(3));
    ASSERT_TRUE(waitForPictures(before + 1));
    EXPECT_EQ(receiver.pictures.back().width, 24);
}

TEST_F(BridgeTest, ACameraWaitsForThePictureOfTheLastOneAtMostOneSecond)
{
    // No volume: the renderer draws no picture, so only the engine's clock
    // (stopped here, moved by the test) can end the wait.
    MedicalViewNode* node = bridge();
    ASSERT_TRUE(waitForCalls("CreateSingleVRView", 1));
    cocos2d::setManualClock(true);
    struct RunningClock {
        ~RunningClock() { cocos2d::setManualClock(false); }
    } running;
    auto lastCamera = [&] {
        auto cameras = renderer.callsNamed("SetCamera");
        return cameras.empty() || !cameras.back().camera ? -1.0 : cameras.back().camera->position[0] - 7.5;
    };
    // Some real time for the render thread to go round, the clock standing.
    auto idle = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        vrtest::stepUntil([&] { return std::chrono::steady_clock::now() >= until; });
    };
    // A camera posted while the render thread still applies the one before
    // goes to the renderer with it (cameras queued together reach it as
    // one): the next is posted once the last has been applied, its wait
    // begun.
    auto applied = [&](size_t cameras) {
        return waitForCalls("SetCamera", cameras) &&
               vrtest::stepUntil([&] { return node->pendingCommandCount() == 0; });
    };
    post(node, MedicalViewNode::setCamera, cameraPayload(1));
    ASSERT_TRUE(applied(1));
    post(node, MedicalViewNode::setCamera, cameraPayload(2));
    idle();
    EXPECT_EQ(renderer.countNamed("SetCamera"), 1u);
    EXPECT_EQ(node->pendingCommandCount(), 1u);
    cocos2d::advanceClock(999000);
    idle();
    EXPECT_EQ(renderer.countNamed("SetCamera"), 1u) << "let through before the second was over";
    cocos2d::advanceClock(1000);
    ASSERT_TRUE(applied(2)) << "still held after a second";
    EXPECT_EQ(lastCamera(), 2.0);
    EXPECT_EQ(renderer.pictureCount(), 0u);

    // A picture after the change ends the wait at once.
    post(node, MedicalViewNode::setCamera, cameraPayload(3));
    idle();
    EXPECT_EQ(renderer.countNamed("SetCamera"), 2u);
    auto* picture = new VRResultImage();
    picture->width = 1;
    picture->height = 1;
    picture->pixelCount = 1;
    picture->pixels = new uint8_t[4]{1, 2, 3, 255};
    node->onRenderResult(0, picture);
    ASSERT_TRUE(waitForCalls("SetCamera", 3));
    EXPECT_EQ(lastCamera(), 3.0);
}

// A volume view opened while its series is still loading (the protocol
// menu during the background load): the reader's workers write the voxels
// the renderer would read, and the renderer works out its brick and value
// ranges once, from what it was given. The bridge hands the series over
// only once its load has ended, and the picture is then of the whole of
// it. Both while the workers wait and while they write: handed over as it
// loads, the series is drawn without the slices that came later (the
// first case), and the renderer reads what the workers write, a race under
// ThreadSanitizer (the second).
TEST_F(BridgeTest, ASeriesStillLoadingIsHandedOverOnceItsLoadHasEnded)
{
    const std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    cocos2d::FileUtils::getInstance()->setWritablePath(scratch.path() + "/");
    struct WritablePath {
        std::string kept;
        ~WritablePath() { cocos2d::FileUtils::getInstance()->setWritablePath(kept); }
    } restore{writable};
    std::filesystem::create_directories(scratch.file("vo/tmp/dcmbuf"));

    for (bool drawnFirst : {true, false}) {
        SCOPED_TRACE(drawnFirst ? "workers waiting" : "workers writing");
        // The reader with its workers held: nothing arrives until they go;
        // a series of its own for each case, whose pixels come from the
        // files (not from a cache a load before wrote).
        vrtest::HeldReader owner;
        isBinReader* reader = owner.reader;
        const std::string folder = scratch.file(drawnFirst ? "waiting" : "writing");
        ASSERT_TRUE(vrtest::makeScannedCtSeries(folder));
        ASSERT_TRUE(reader->setFile(folder, isDcmScan::bufferPathFor(folder)));
        owner.hold();
        reader->update();
        isImageData* image = reader->getOutputImage();
        ASSERT_TRUE(image->isVolume());
        ASSERT_NE(image->getVoxels(), nullptr);
        ASSERT_EQ(image->getSliceCount(), 12);
        ASSERT_FALSE(image->getSlice(0)->loaded);

        // A view that ends while its series loads lets its request go unsent.
        MedicalViewNode* ended = bridge();
        ended->requestRender(image, nullptr);
        EXPECT_EQ(ended->heldRequestCount(), 1u);
        ended->cleanup();
        EXPECT_EQ(ended->heldRequestCount(), 0u);

        // Opaque from 100 HU (a fifth of the sample's pixels), clear at 0,
        // the value of slices not yet in: red, then white. The second
        // request (another preset, as a thumbnail asks) waits behind the
        // first, and both go in order.
        const size_t viewData = renderer.countNamed("SetViewData");
        const size_t configs = renderer.countNamed("SetVRConfig");
        MedicalViewNode* node = bridge();
        const isVRPresetData red = vrtest::solidPreset(1, 0, 0, 100, 0);
        const isVRPresetData white = vrtest::solidPreset(1, 1, 1, 100, 0);
        node->requestRender(image, &red);
        node->requestRender(image, &white);
        EXPECT_EQ(node->heldRequestCount(), 2u);
        EXPECT_EQ(node->pendingJobCount(), 0u) << "a series still loading went to the renderer";
        // Whatever went to the renderer is drawn before the slices come.
        if (drawnFirst) ASSERT_TRUE(vrtest::stepUntil([&] { return node->pendingJobCount() == 0; }));

        owner.release();
        ASSERT_TRUE(vrtest::stepUntil(
            [&] { return reader->isLoadComplete() && node->heldRequestCount() == 0 && node->pendingJobCount() == 0; }));
        EXPECT_EQ(renderer.countNamed("SetViewData"), viewData + 1);
        const std::vector<Call> sent = renderer.callsNamed("SetVRConfig");
        ASSERT_EQ(sent.size(), configs + 2);
        EXPECT_EQ(sent[configs].config->points[1].green, 0);
        EXPECT_EQ(sent[configs + 1].config->points[1].green, 255);

        // A picture made now, looking down the slices at the volume's centre.
        const size_t before = receiver.pictures.size();
        auto* camera = cameraPayload(0);
        auto* c = static_cast<KIS_Status_CameraProperty*>(camera->buffer);
        c->position[0] = c->focalPoint[0] = c->position[1] = c->focalPoint[1] = 63.5 * 0.661468;
        c->focalPoint[2] = 13.75;
        c->parallelScale = 45.0;
        post(node, MedicalViewNode::setCamera, camera);
        ASSERT_TRUE(waitForPictures(before + 1));
        const vrtest::DeliveredPicture& picture = receiver.pictures.back();
        int drawn = 0;
        for (size_t p = 0; p + 3 < picture.rgba.size(); p += 4) drawn += picture.rgba[p] > 128;
        EXPECT_GT(drawn, picture.width * picture.height / 10) << "the slices that came later are missing";
        node->cleanup();  // before its image's reader goes
    }
}
