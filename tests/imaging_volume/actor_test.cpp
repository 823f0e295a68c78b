// The volume-rendering actor in a render window: the camera it sends, the
// level of detail around an interaction, window shifts, phases and the
// sprite that shows the pictures. The renderer is the real one behind the
// recording seam.
#include <gtest/gtest.h>

#include <cstring>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/actors/isCamera.h"
#include "imaging/volume/isActorVR.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "recording_renderer.h"
#include "viewing_support.h"
#include "vr_fixture.h"

using namespace isImageSDK;

namespace {

class ActorVR : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::headlessDirectorWithView(400, 300, 1.0f / 60);
        viewing::addResourcePaths();
        NSUI::NSNotificationCenter::getInstance();
    }
    // The centre dispatches on the director's scheduler: both go, and the
    // next suite makes both anew.
    static void TearDownTestSuite()
    {
        NSUI::NSNotificationCenter::destroyInstance();
        testsupport::endDirector();
    }
    void SetUp() override
    {
        renderer.install();
        scene = cocos2d::Scene::create();
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene()) {
            director->replaceScene(scene);
        } else {
            director->runWithScene(scene);
        }
        window = viewing::TestWindow::create();
        window->setContentSize(cocos2d::Size(120, 80));
        scene->addChild(window);
        testsupport::stepFrames(40);  // past the centre's first dispatch
        actor = isActorVR::create();
        actor->retain();
    }
    void TearDown() override
    {
        actor->cleanup();
        actor->release();
        for (isImageData* image : images) {
            image->release();
        }
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
        renderer.uninstall();
    }
    void attach(bool shown = true)
    {
        actor->set(shown ? 1 : 0);
        actor->setInput(window);
        ASSERT_TRUE(vrtest::stepUntil([&] { return renderer.countNamed("CreateSingleVRView") == 1; }));
    }
    isImageData* volume(double value = 1000)
    {
        isImageData* image = vrtest::makeBallVolume(16, 1, 3, 400, 40, value);
        images.push_back(image);
        return image;
    }
    void postToWindow(int id)
    {
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, id, nullptr, window, true);
    }
    // Lets every queued command reach the renderer.
    void settle()
    {
        MedicalViewNode* bridge = actor->getVRView()->getBridge();
        testsupport::stepFrames(3);
        vrtest::stepUntil([&] { return bridge->pendingCommandCount() == 0 && bridge->pendingJobCount() == 0; });
    }
    std::vector<double> lods()
    {
        std::vector<double> out;
        for (const auto& call : renderer.callsNamed("SetVRLOD")) {
            out.push_back(call.numbers[0]);
        }
        return out;
    }

    vrtest::RecordingRenderer renderer;
    cocos2d::Scene* scene = nullptr;
    viewing::TestWindow* window = nullptr;
    isActorVR* actor = nullptr;
    std::vector<isImageData*> images;
};

}  // namespace

TEST_F(ActorVR, ParallelScaleFollowsTheZoomOfTheFirstRender)
{
    attach();
    isCamera* camera = window->getMainCamera();
    ASSERT_EQ(camera->getViewportHeight(), 80.0f);
    actor->render(camera, window->getContentSize());
    settle();
    window->setZoom(2.0f);
    actor->render(camera, window->getContentSize());
    settle();
    auto cameras = renderer.callsNamed("SetCamera");
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_DOUBLE_EQ(cameras[0].camera->parallelScale, 40.0);
    EXPECT_DOUBLE_EQ(cameras[1].camera->parallelScale, 80.0);
    const isCameraState& state = camera->getState();
    EXPECT_DOUBLE_EQ(cameras[1].camera->focalPoint[0], state.focalPoint.x);
    EXPECT_DOUBLE_EQ(cameras[1].camera->position[2], state.position.z);
    EXPECT_DOUBLE_EQ(cameras[1].camera->viewUp[1], state.viewUp.y);
    EXPECT_DOUBLE_EQ(cameras[1].camera->nearClip, camera->getNearPlane());
    EXPECT_DOUBLE_EQ(cameras[1].camera->farClip, camera->getFarPlane());
}

TEST_F(ActorVR, ParallelScaleFollowsTheViewportOfEachRender)
{
    // Half the window camera's picture height on every render: a resized
    // view (a maximised cell, a new layout) keeps framing what the window's
    // camera frames.
    attach();
    isCamera* camera = window->getMainCamera();
    const struct {
        float height;
        float zoom;
        double scale;
    } steps[] = {
        {80, 1.0f, 40.0}, {160, 1.0f, 80.0}, {160, 2.0f, 160.0}, {40, 2.0f, 40.0}, {40, 0.5f, 10.0}, {300, 0.5f, 75.0},
    };
    for (const auto& step : steps) {
        window->setContentSize(cocos2d::Size(120, step.height));
        window->setZoom(step.zoom);
        ASSERT_EQ(camera->getViewportHeight(), step.height);
        actor->render(camera, window->getContentSize());
        settle();
        auto cameras = renderer.callsNamed("SetCamera");
        ASSERT_FALSE(cameras.empty());
        EXPECT_DOUBLE_EQ(cameras.back().camera->parallelScale, step.scale) << step.height << " " << step.zoom;
        EXPECT_DOUBLE_EQ(cameras.back().camera->parallelScale,
                         camera->getViewportHeight() * camera->getState().zoom * 0.5);
    }
}

TEST_F(ActorVR, ResizeReachesTheRendererBeforeTheNextCamera)
{
    attach();
    actor->render(window->getMainCamera(), cocos2d::Size(120, 80));
    settle();
    actor->render(window->getMainCamera(), cocos2d::Size(150, 90));
    settle();
    auto log = renderer.calls();
    size_t move = 0;
    size_t lastCamera = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].name == "MoveView" && log[i].numbers == std::vector<double>{0, 0, 150, 90}) {
            move = i;
        }
        if (log[i].name == "SetCamera") {
            lastCamera = i;
        }
    }
    ASSERT_GT(move, 0u);
    EXPECT_LT(move, lastCamera);
}

TEST_F(ActorVR, SameImageTwiceQueuesOneJob)
{
    attach();
    isImageData* image = volume();
    actor->setImageData(image);
    actor->setImageData(image);
    settle();
    EXPECT_EQ(renderer.countNamed("SetViewData"), 1u);
    EXPECT_EQ(renderer.countNamed("GetRenderGeneration"), 1u);
    // Not a volume with voxels: not kept.
    isImageData* empty = isImageData::create();
    images.push_back(empty);
    actor->setImageData(empty);
    EXPECT_EQ(actor->getImageData(), nullptr);
}

TEST_F(ActorVR, LevelOfDetailAroundAnInteraction)
{
    attach();
    isCamera* camera = window->getMainCamera();
    // Outside an interaction a drawn frame renders nothing.
    camera->changed = true;
    postToWindow(NOTIFY_RENDER_WINDOW_EVENT_9113);
    testsupport::stepFrames(3);
    settle();
    EXPECT_EQ(renderer.countNamed("SetCamera"), 0u);

    // The level of detail the viewer scene chose.
    NSUI::NSNotificationCenter::getInstance()->postFloat(nullptr, NOTIFY_VR_LOD, 3.0f, nullptr, true);
    postToWindow(NOTIFY_VR_ACTOR_EVENT_9114);
    for (int move = 0; move < 3; ++move) {
        window->orbit(5.0f);
        camera->changed = true;
        postToWindow(NOTIFY_RENDER_WINDOW_EVENT_9113);
        testsupport::stepFrames(2);
    }
    postToWindow(NOTIFY_VR_ACTOR_EVENT_9115);
    testsupport::stepFrames(2);
    postToWindow(NOTIFY_VR_ACTOR_EVENT_9115);
    testsupport::stepFrames(2);
    settle();
    EXPECT_EQ(lods(), (std::vector<double>{3.0, 0.1}));
    EXPECT_GE(renderer.countNamed("SetCamera"), 1u);
    // The LOD command went ahead of the first camera.
    auto log = renderer.calls();
    for (const auto& call : log) {
        if (call.name == "SetCamera") {
            FAIL() << "a camera before the level of detail";
        }
        if (call.name == "SetVRLOD") {
            break;
        }
    }
}

TEST_F(ActorVR, WindowShiftsReachTheRendererAsOne)
{
    renderer.closeGate();
    actor->set(1);
    actor->setInput(window);
    for (int i = 0; i < 3; ++i) {
        actor->adjustWindowLevel(10, 0);
    }
    auto queued = actor->getVRView()->getBridge()->pendingCommands();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(NSUI::UIJson::getJsonValue(queued[1].second, "ww"), "30.000000");
    renderer.openGate();
    settle();
    auto got = renderer.callsNamed("GetWWWL");
    auto set = renderer.callsNamed("SetWWWL");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].numbers[0], got.back().numbers[0] + 30);
    EXPECT_EQ(set[0].numbers[1], got.back().numbers[1]);

    actor->setWindowLevel(500, 60);
    unsigned char table[768];
    for (int i = 0; i < 768; ++i) {
        table[i] = uint8_t(255 - i / 3);
    }
    actor->setClut(table);
    settle();
    EXPECT_EQ(renderer.callsNamed("SetWWWL").back().numbers, (std::vector<double>{500, 60}));
    ASSERT_EQ(renderer.countNamed("SetVRClut"), 1u);
    EXPECT_EQ(renderer.callsNamed("SetVRClut")[0].numbers[0], 255);
}

TEST_F(ActorVR, SpriteStaysHiddenUntilTheFirstPicture)
{
    attach();
    cocos2d::Sprite* sprite = actor->getSprite();
    ASSERT_NE(sprite, nullptr);
    EXPECT_FALSE(sprite->isVisible());
    EXPECT_TRUE(sprite->isFlippedY());
    EXPECT_EQ(sprite->getParent(), window);
    actor->setImageData(volume());
    ASSERT_TRUE(vrtest::stepUntil([&] { return sprite->isVisible(); }));
    EXPECT_EQ(sprite->getTexture()->getPixelsWide(), 120);
    EXPECT_EQ(sprite->getTexture()->getPixelsHigh(), 80);
}

TEST_F(ActorVR, SpriteOfAHiddenActorStaysHidden)
{
    attach(false);
    actor->setImageData(volume());
    ASSERT_TRUE(vrtest::stepUntil([&] { return renderer.pictureCount() > 0; }));
    settle();
    testsupport::stepFrames(3);
    EXPECT_FALSE(actor->getSprite()->isVisible());
}

TEST_F(ActorVR, PhaseIndexSendsThatPhasesVoxels)
{
    attach();
    std::vector<isImageData*> phases;
    for (int p = 0; p < 4; ++p) {
        phases.push_back(volume(600 + 200 * p));
    }
    isImageData* head = isImageData::linkPhases(phases);
    ASSERT_NE(head, nullptr);
    actor->setImageData(head);
    // Maximum intensity: the brightness tells the phases apart.
    isVRPresetData preset;
    const float points[2][5] = {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1400}};
    std::memcpy(preset.points, points, sizeof(points));
    preset.num = 2;
    preset.vrtype = 2;
    ASSERT_TRUE(vrtest::stepUntil([&] { return renderer.pictureCount() > 0; }));
    settle();
    const size_t before = renderer.pictureCount();
    actor->getVRView()->getBridge()->setPreset(&preset);
    ASSERT_TRUE(vrtest::stepUntil([&] { return renderer.pictureCount() > before; }));
    settle();
    const size_t pictures = renderer.pictureCount();
    const auto first = renderer.pictures().back();

    actor->setPhaseIndex(2, window->getMainCamera());
    // The camera is marked for the viewer's next render (the window's
    // camera does not look at the test volume: it is left out here).
    EXPECT_TRUE(window->getMainCamera()->changed);
    window->getMainCamera()->changed = false;
    ASSERT_TRUE(vrtest::stepUntil([&] { return renderer.pictureCount() > pictures; }));
    settle();
    auto series = renderer.callsNamed("SetViewData");
    ASSERT_FALSE(series.empty());
    EXPECT_EQ(series.back().numbers[1], double(reinterpret_cast<uintptr_t>(phases[2]->voxels)));
    const auto last = renderer.pictures().back();
    auto centre = [](const vrtest::StraightPicture& p) {
        const uint8_t* px = &p.rgba[(size_t(p.height / 2) * size_t(p.width) + size_t(p.width / 2)) * 4];
        return std::vector<int>{px[0], px[1], px[2], px[3]};
    };
    EXPECT_LT(centre(first)[0], centre(last)[0]);

}
