// The volume viewer alone (no owner, or a recording test owner): its
// standard views, window and colour commands, the rotation cine, the wheel,
// maximising, activation and clean-up. The renderer is the real one behind
// the recording seam, which logs what reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isActorVR.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "recording_renderer.h"
#include "scratch.h"
#include "viewing_support.h"
#include "vr_fixture.h"

using cocos2d::Vec2;
using cocos2d::Vec3;
using isImageSDK::isCameraState;
using isImageSDK::isImageData;
using isImageSDK::isViewerVR;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

struct Posted {
    int id = 0;
    int intValue = 0;
    int intValue3 = 0;
    int key = 0;
    std::string text;
    cocos2d::Ref* object = nullptr;
    cocos2d::Ref* poster = nullptr;
};

// Observes ids with one addressee filter (null: posts without addressee).
class Recorder : public cocos2d::Node {
public:
    static Recorder* make(cocos2d::Ref* filter, std::initializer_list<int> ids)
    {
        auto* r = new Recorder();
        r->init();
        for (int id : ids)
            NSNotificationCenter::getInstance()->addObserver(
                r, filter,
                [r](cocos2d::Ref* poster, unsigned id, NSNotificationData* data) {
                    Posted p;
                    p.id = int(id);
                    p.poster = poster;
                    if (data) {
                        p.intValue = data->intValue;
                        p.intValue3 = data->intValue3;
                        p.key = data->key;
                        p.text = data->text;
                        p.object = data->object;
                    }
                    r->posts.push_back(p);
                },
                id);
        return r;
    }
    ~Recorder() override
    {
        if (auto* centre = NSNotificationCenter::existingInstance())
            centre->removeObserver(this);
    }
    std::vector<Posted> named(int id) const
    {
        std::vector<Posted> out;
        for (const Posted& p : posts)
            if (p.id == id)
                out.push_back(p);
        return out;
    }
    std::vector<Posted> posts;
};

// The signed angle from a to b about axis.
float signedAngle(const Vec3& a, const Vec3& b, const Vec3& axis)
{
    Vec3 c;
    Vec3::cross(a, b, &c);
    return std::atan2(c.dot(axis), a.dot(b));
}

// Positions lie some 2,500 mm from the focal point: tolerance relative to
// the length.
void expectNear(const Vec3& got, const Vec3& want, const char* what, int direction)
{
    const float tolerance = 1e-4f * std::max(1.0f, want.length());
    EXPECT_NEAR(got.x, want.x, tolerance) << what << " of direction " << direction;
    EXPECT_NEAR(got.y, want.y, tolerance) << what << " of direction " << direction;
    EXPECT_NEAR(got.z, want.z, tolerance) << what << " of direction " << direction;
}

class ViewerVR : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::headlessDirectorWithView(400, 300, 1.0f / 60);
        viewing::addResourcePaths();
        NSNotificationCenter::getInstance();
    }
    void SetUp() override
    {
        searchPaths = cocos2d::FileUtils::getInstance()->getSearchPaths();
        renderer.install();
        scene = cocos2d::Scene::create();
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        viewer = isViewerVR::create();
        viewer->retain();
        viewer->setContentSize(cocos2d::Size(120, 80));
        viewer->setPosition(Vec2(20, 30));
        scene->addChild(viewer);
        testsupport::stepFrames(40);  // past the centre's first dispatch
    }
    void TearDown() override
    {
        if (viewer->getParent())
            viewer->removeFromParent();
        viewer->release();
        viewer = nullptr;
        for (Recorder* r : recorders)
            r->release();
        recorders.clear();
        for (isImageData* image : images)
            image->release();
        images.clear();
        cocos2d::FileUtils::getInstance()->setSearchPaths(searchPaths);
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
        renderer.uninstall();
    }
    Recorder* record(cocos2d::Ref* filter, std::initializer_list<int> ids)
    {
        Recorder* r = Recorder::make(filter, ids);
        recorders.push_back(r);
        return r;
    }
    isImageData* ball(int32_t pixelType, int32_t modality, double value = 1000)
    {
        isImageData* image = vrtest::makeBallVolume(16, pixelType, modality, 400, 40, value);
        images.push_back(image);
        return image;
    }
    isImageData* phantom()
    {
        isImageData* image = viewing::makeOrientationPhantom(false);
        images.push_back(image);
        return image;
    }
    isImageData* oneSlice()
    {
        const int32_t dims[3] = {16, 16, 1};
        const float spacing[3] = {1, 1, 1};
        isImageData* image = isImageData::create();
        image->initVolume(dims, spacing, 1, 0, 0, cocos2d::Mat4::IDENTITY);
        images.push_back(image);
        return image;
    }
    isImageSDK::MedicalViewNode* bridge()
    {
        isImageSDK::isActorVR* actor = viewer->getActor();
        return actor && actor->getVRView() ? actor->getVRView()->getBridge() : nullptr;
    }
    // Lets every queued command and job reach the renderer.
    void settle()
    {
        isImageSDK::MedicalViewNode* node = bridge();
        ASSERT_NE(node, nullptr);
        testsupport::stepFrames(3);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                testsupport::stepFrame();
                return node->pendingCommandCount() == 0 && node->pendingJobCount() == 0;
            },
            60000));
        testsupport::stepFrames(2);
    }
    void command(unsigned id, NSNotificationData* data = nullptr, cocos2d::Ref* sender = nullptr)
    {
        viewer->onCommand(id, data, sender);
    }
    NSNotificationData* textData(const std::string& text)
    {
        auto* data = NSNotificationData::create();
        data->text = text;
        return data;
    }
    isCameraState state() const { return viewer->getCameraState(); }
    // The preset as the preset panel sends it.
    void choose(const isImageSDK::isVRPresetData& preset)
    {
        isImageSDK::isVRPresetData copy = preset;
        auto* data = NSNotificationData::create();
        data->setBuffer(&copy);
        command(NOTIFY_VR_PRESET_SELECTED, data);
        data->setBuffer(nullptr);
    }
    // The renderer's picture of the view's newest state, as the renderer
    // made it, once the engine has it too (empty without one).
    vrtest::StraightPicture newestPicture()
    {
        settle();
        isImageSDK::MedicalViewNode* node = bridge();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                testsupport::stepFrame();
                return node->getDeliveredGeneration() >= renderer.GetRenderGeneration(node->getViewId());
            },
            60000));
        const auto pictures = renderer.pictures();
        return pictures.empty() ? vrtest::StraightPicture() : pictures.back();
    }
    // The centre pixel (red, green, blue, alpha) of the newest picture.
    std::vector<int> newestCentre()
    {
        const vrtest::StraightPicture p = newestPicture();
        if (p.rgba.empty()) return {};
        const uint8_t* px = &p.rgba[(size_t(p.height / 2) * size_t(p.width) + size_t(p.width / 2)) * 4];
        return {px[0], px[1], px[2], px[3]};
    }

    vrtest::RecordingRenderer renderer;
    std::vector<std::string> searchPaths;
    cocos2d::Scene* scene = nullptr;
    isViewerVR* viewer = nullptr;
    std::vector<Recorder*> recorders;
    std::vector<isImageData*> images;
};

}  // namespace

// Each standard direction of the orientation phantom. The viewer's world
// has x towards the patient's left, y towards the head and z anterior (head
// first, supine): where the camera looks from, which way is up on the
// screen and which way the screen's right points.
TEST_F(ViewerVR, StandardViewsLookFromTheNamedSide)
{
    viewer->setImageData(phantom());
    struct Case {
        int direction;
        Vec3 projection;  // direction of projection
        Vec3 up;          // top of the picture
        Vec3 right;       // right of the picture
    };
    const Case cases[] = {
        {1, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},  // above: anterior up, patient's left on the left
        {2, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},    // below: anterior up, patient's right on the left
        {3, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   // front: superior up, patient's right on the left
        {4, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},   // back: superior up, patient's left on the left
        {5, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // right side: superior up, posterior on the left
        {6, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // left side: superior up, anterior on the left
    };
    const Vec3 centre(31.5f, 31.5f, 31.5f);
    for (const Case& c : cases) {
        auto* data = NSNotificationData::create();
        data->intValue = c.direction;
        command(NOTIFY_VR_ORIENTATION, data);
        const isCameraState s = state();
        expectNear(s.directionOfProjection, c.projection, "projection", c.direction);
        Vec3 up = s.viewUp;
        up.normalize();
        expectNear(up, c.up, "up", c.direction);
        expectNear(s.viewRight, c.right, "right", c.direction);
        expectNear(s.focalPoint, centre, "focal point", c.direction);
        // The 63-mm cube fills the 80-pixel height of the window.
        EXPECT_NEAR(viewer->getMainCamera()->getZoom(), 63.0f / 80.0f, 1e-4) << c.direction;
    }
    // Nothing for a direction outside 1-6.
    const isCameraState before = state();
    viewer->setStandardView(7);
    viewer->setStandardView(0);
    expectNear(state().position, before.position, "position", 7);
}

// A volume one column or one row thin still has its standard views: the
// directions come from the volume's axes, not from its extents, which are
// 0 across such a volume.
TEST_F(ViewerVR, StandardViewsOfAVolumeOneVoxelThin)
{
    for (const std::array<int32_t, 3>& dims : {std::array<int32_t, 3>{1, 16, 16}, std::array<int32_t, 3>{16, 1, 16}}) {
        SCOPED_TRACE(std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]));
        const float spacing[3] = {1, 1, 1};
        isImageData* image = isImageData::create();
        images.push_back(image);
        ASSERT_TRUE(image->initVolume(dims.data(), spacing, 1, 0, 0, cocos2d::Mat4::IDENTITY));
        viewer->setImageData(image);
        const struct {
            int direction;
            Vec3 projection;
            Vec3 up;
        } cases[] = {
            {1, {0, -1, 0}, {0, 0, 1}},
            {3, {0, 0, -1}, {0, 1, 0}},
            {5, {1, 0, 0}, {0, 1, 0}},
        };
        for (const auto& c : cases) {
            auto* data = NSNotificationData::create();
            data->intValue = c.direction;
            command(NOTIFY_VR_ORIENTATION, data);
            const isCameraState s = state();
            expectNear(s.directionOfProjection, c.projection, "projection", c.direction);
            Vec3 up = s.viewUp;
            up.normalize();
            expectNear(up, c.up, "up", c.direction);
            EXPECT_GT(s.position.distance(s.focalPoint), 0.5f) << "the camera sits on its focal point";
        }
    }
}

TEST_F(ViewerVR, ANewImageStartsFromTheFrontAndRendersOnce)
{
    viewer->setImageData(phantom());
    ASSERT_NE(viewer->getActor(), nullptr);
    EXPECT_EQ(viewer->getActor()->getState(), 1);
    expectNear(state().directionOfProjection, Vec3(0, 0, -1), "projection", 3);
    settle();
    EXPECT_EQ(renderer.countNamed("SetCamera"), 1u);
    EXPECT_EQ(renderer.countNamed("SetViewData"), 1u);
    // The same image again does nothing.
    viewer->setImageData(images.back());
    settle();
    EXPECT_EQ(renderer.countNamed("SetCamera"), 1u);
    EXPECT_EQ(renderer.countNamed("SetViewData"), 1u);
    EXPECT_EQ(viewer->getImageData(), images.back());
}

TEST_F(ViewerVR, PetBackgroundAndGreyTableByPixelType)
{
    struct Case {
        int32_t pixelType;
        int32_t modality;
        bool white;
        bool inverseTable;
    };
    const Case cases[] = {
        {2, 1, true, true},     // PET float
        {1, 1, true, false},    // PET int16
        {2, 0, false, false},   // CT float
        {1, 0, false, false},   // CT int16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pixel type " + std::to_string(c.pixelType) + " modality " + std::to_string(c.modality));
        TearDown();
        SetUp();
        const size_t mark = renderer.calls().size();
        viewer->setImageData(ball(c.pixelType, c.modality));
        settle();
        EXPECT_EQ(viewer->isWhiteBackground(), c.white);
        std::vector<vrtest::Call> tables;
        const auto calls = renderer.calls();
        for (size_t i = mark; i < calls.size(); ++i)
            if (calls[i].name == "SetVRClut")
                tables.push_back(calls[i]);
        if (!c.inverseTable) {
            EXPECT_TRUE(tables.empty());
            continue;
        }
        ASSERT_EQ(tables.size(), 1u);
        ASSERT_EQ(tables[0].table.size(), 768u);
        for (int k = 0; k < 256; ++k)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(tables[0].table[3 * k + ch], 255 - k) << "entry " << k << " channel " << ch;
    }
}

TEST_F(ViewerVR, ColourTablesThroughTheSharedReader)
{
    testsupport::ScratchDir folder("vr_viewer_clut");
    vrtest::installHotMetal(folder.path());
    viewer->setImageData(ball(1, 0));
    settle();
    struct Case {
        const char* name;
        bool sent;
        int r1, g1, b1;  // entry 1
    };
    const Case cases[] = {
        {"noClut.plist", true, 1, 1, 1},
        {"bwInverse.plist", true, 254, 254, 254},
        {"imageSDK/HotMetal.plist", true, 1, 254, 0},
        {"imageSDK/missing.plist", false, 0, 0, 0},
        {"x", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const size_t before = renderer.countNamed("SetVRClut");
        command(NOTIFY_SET_CLUT, textData(c.name));
        EXPECT_TRUE(viewer->getMainCamera()->changed) << c.name;
        settle();
        const auto tables = renderer.callsNamed("SetVRClut");
        ASSERT_EQ(tables.size(), before + (c.sent ? 1 : 0)) << c.name;
        if (!c.sent)
            continue;
        const auto& t = tables.back().table;
        EXPECT_EQ(t[3], c.r1) << c.name;
        EXPECT_EQ(t[4], c.g1) << c.name;
        EXPECT_EQ(t[5], c.b1) << c.name;
    }
}

TEST_F(ViewerVR, WindowCommandsReachTheRenderer)
{
    viewer->setImageData(ball(1, 0));
    settle();
    command(NOTIFY_WL_SET, textData(R"({"ww":"300","wl":"-20"})"));
    settle();
    auto windows = renderer.callsNamed("SetWWWL");
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.back().numbers, (std::vector<double>{300, -20}));
    float width = 0, level = 0;
    viewer->getWindowLevel(width, level);
    EXPECT_EQ(width, 300.0f);
    EXPECT_EQ(level, -20.0f);

    // A drag's deltas shift the current window.
    command(NOTIFY_DRAG_WINDOW, textData(R"({"ww":"10.00","wl":"-5.00"})"));
    settle();
    windows = renderer.callsNamed("SetWWWL");
    EXPECT_EQ(windows.back().numbers, (std::vector<double>{310, -25}));

    // The first slice's window.
    command(NOTIFY_WL_DEFAULT);
    settle();
    windows = renderer.callsNamed("SetWWWL");
    EXPECT_EQ(windows.back().numbers, (std::vector<double>{400, 40}));
    viewer->getWindowLevel(width, level);
    EXPECT_EQ(width, 400.0f);
    EXPECT_EQ(level, 40.0f);
}

TEST_F(ViewerVR, WithoutAnActorTheWindowIsUntouched)
{
    float width = -1, level = -2;
    viewer->getWindowLevel(width, level);
    EXPECT_EQ(width, -1.0f);
    EXPECT_EQ(level, -2.0f);
    command(NOTIFY_WL_SET, textData(R"({"ww":"300","wl":"-20"})"));
    command(NOTIFY_SET_CLUT, textData("bwInverse.plist"));
    command(NOTIFY_WL_DEFAULT);
    testsupport::stepFrames(5);
    EXPECT_EQ(viewer->getActor(), nullptr);
    EXPECT_TRUE(renderer.calls().empty());
}

TEST_F(ViewerVR, WheelOrbitsFiveDegreesBySign)
{
    viewer->setImageData(phantom());
    for (float amount : {-1.0f, 1.0f, -3.0f, 0.0f}) {
        const isCameraState before = state();
        ASSERT_TRUE(viewer->onMouseScrollAt(10, 10, amount));
        const isCameraState after = state();
        const float angle = signedAngle(before.directionOfProjection, after.directionOfProjection, before.viewUp);
        // The same move as the window's own orbit by the step.
        viewer->setCameraPosition(before.position);
        viewer->setCameraLookAt(before.focalPoint, before.viewUp);
        viewer->orbit(amount < 0 ? -isViewerVR::kOrbitStep : isViewerVR::kOrbitStep);
        expectNear(state().position, after.position, "wheel position", int(amount));
        EXPECT_NEAR(std::fabs(angle), 0.0872665f, 1e-4) << amount;
    }
    // -1 then +1 comes back.
    const isCameraState start = state();
    viewer->onMouseScrollAt(0, 0, -1);
    viewer->onMouseScrollAt(0, 0, 1);
    expectNear(state().position, start.position, "round trip", 0);
    // Hidden: not taken.
    viewer->getParent()->setVisible(false);
    EXPECT_FALSE(viewer->onMouseScrollAt(0, 0, -1));
    expectNear(state().position, start.position, "hidden", 0);
}

TEST_F(ViewerVR, CineOrbitsEveryTicksPerStepFrames)
{
    Recorder* owner = record(nullptr, {});
    Recorder* states = record(owner, {NOTIFY_PLAY_STATE});
    viewer->setOwner(owner);
    viewer->setImageData(phantom());
    // The direction of a -5 degree orbit from the front view.
    const isCameraState front = state();
    viewer->orbit(-isViewerVR::kOrbitStep);
    const float minus = signedAngle(front.directionOfProjection, state().directionOfProjection, front.viewUp);
    viewer->setCameraPosition(front.position);
    viewer->setCameraLookAt(front.focalPoint, front.viewUp);

    viewer->ticksPerStep = 4;
    command(NOTIFY_VIEWER_CMD_9068);
    ASSERT_TRUE(viewer->isPlaying());
    testsupport::stepFrames(1);
    ASSERT_EQ(states->named(NOTIFY_PLAY_STATE).size(), 1u);
    EXPECT_EQ(states->named(NOTIFY_PLAY_STATE)[0].intValue, 1);

    std::vector<int> stepFrames;
    Vec3 last = state().directionOfProjection;
    for (int frame = 0; frame < 40; ++frame) {
        testsupport::stepFrames(1);
        const Vec3 now = state().directionOfProjection;
        const float angle = signedAngle(last, now, state().viewUp);
        if (std::fabs(angle) > 1e-5f) {
            EXPECT_NEAR(angle, minus, 1e-4) << "frame " << frame;
            stepFrames.push_back(frame);
        }
        last = now;
    }
    ASSERT_GE(stepFrames.size(), 8u);
    for (size_t i = 1; i < stepFrames.size(); ++i)
        EXPECT_EQ(stepFrames[i] - stepFrames[i - 1], 4) << "step " << i;
    EXPECT_EQ(viewer->getStepIndex(), int(stepFrames.size()) % 36);

    // Stopped by 9068 again: no more steps, 9071 with 0.
    command(NOTIFY_VIEWER_CMD_9068);
    EXPECT_FALSE(viewer->isPlaying());
    const Vec3 stopped = state().directionOfProjection;
    testsupport::stepFrames(12);
    expectNear(state().directionOfProjection, stopped, "after stop", 0);
    ASSERT_EQ(states->named(NOTIFY_PLAY_STATE).size(), 2u);
    EXPECT_EQ(states->named(NOTIFY_PLAY_STATE)[1].intValue, 0);
    EXPECT_FALSE(viewer->isScheduled(viewer->cineKey()));
}

TEST_F(ViewerVR, CineOfOneSliceDoesNotStart)
{
    Recorder* owner = record(nullptr, {});
    Recorder* states = record(owner, {NOTIFY_PLAY_STATE});
    viewer->setOwner(owner);
    viewer->setImageData(oneSlice());
    command(NOTIFY_VIEWER_CMD_9068);
    EXPECT_FALSE(viewer->isPlaying());
    EXPECT_FALSE(viewer->isScheduled(viewer->cineKey()));
    testsupport::stepFrames(2);
    ASSERT_EQ(states->named(NOTIFY_PLAY_STATE).size(), 1u);
    EXPECT_EQ(states->named(NOTIFY_PLAY_STATE)[0].intValue, 0);
}

TEST_F(ViewerVR, PriorAndNextChangeSpeedWhilePlayingAndStepWhenStopped)
{
    viewer->setImageData(phantom());
    command(NOTIFY_VIEWER_CMD_9068);
    ASSERT_TRUE(viewer->isPlaying());
    struct Speed {
        unsigned id;
        int before, after;
    };
    const Speed speeds[] = {
        {NOTIFY_SERIES_PRIOR, 110, 120}, {NOTIFY_SERIES_PRIOR, 60, 80}, {NOTIFY_SERIES_PRIOR, 120, 120},
        {NOTIFY_SERIES_NEXT, 15, 5},     {NOTIFY_SERIES_NEXT, 60, 40},  {NOTIFY_SERIES_NEXT, 5, 5},
    };
    for (const Speed& s : speeds) {
        viewer->ticksPerStep = s.before;
        viewer->tickCount = 7;
        const int step = viewer->getStepIndex();
        command(s.id);
        EXPECT_EQ(viewer->getTicksPerStep(), s.after) << s.id << " from " << s.before;
        EXPECT_EQ(viewer->getTickCount(), 0);
        EXPECT_EQ(viewer->getStepIndex(), step);
    }
    command(NOTIFY_VIEWER_CMD_9068);
    ASSERT_FALSE(viewer->isPlaying());

    struct Step {
        unsigned id;
        int before, after;
        float orbit;
    };
    const Step steps[] = {
        {NOTIFY_SERIES_NEXT, 35, 0, -isViewerVR::kOrbitStep},
        {NOTIFY_SERIES_NEXT, 3, 4, -isViewerVR::kOrbitStep},
        {NOTIFY_SERIES_PRIOR, 0, 35, isViewerVR::kOrbitStep},
        {NOTIFY_SERIES_PRIOR, 10, 9, isViewerVR::kOrbitStep},
    };
    for (const Step& s : steps) {
        viewer->stepIndex = s.before;
        viewer->ticksPerStep = 60;
        const isCameraState before = state();
        command(s.id);
        EXPECT_EQ(viewer->getStepIndex(), s.after) << s.id << " at " << s.before;
        EXPECT_EQ(viewer->getTicksPerStep(), 60);
        const Vec3 moved = state().position;
        viewer->setCameraPosition(before.position);
        viewer->setCameraLookAt(before.focalPoint, before.viewUp);
        viewer->orbit(s.orbit);
        expectNear(moved, state().position, "step", s.before);
    }
}

TEST_F(ViewerVR, AngleCommandsOrbitAndRoll)
{
    viewer->setImageData(phantom());
    const isCameraState front = state();
    auto* data = NSNotificationData::create();
    data->floatValue = 0.5f;
    command(NOTIFY_VIEWER_CMD_9009, data);
    EXPECT_NEAR(std::fabs(signedAngle(front.directionOfProjection, state().directionOfProjection, front.viewUp)),
                0.5f, 1e-4);
    const Vec3 moved = state().position;
    viewer->setCameraPosition(front.position);
    viewer->setCameraLookAt(front.focalPoint, front.viewUp);
    viewer->orbit(0.5f);
    expectNear(state().position, moved, "orbit", 9009);
    // Rolling keeps the line of sight and turns the view-up.
    const isCameraState orbited = state();
    auto* roll = NSNotificationData::create();
    roll->floatValue = 0.3f;
    command(NOTIFY_ROTATE_ANGLE, roll);
    expectNear(state().directionOfProjection, orbited.directionOfProjection, "roll projection", 0);
    EXPECT_NEAR(std::fabs(signedAngle(orbited.viewUp, state().viewUp, orbited.directionOfProjection)), 0.3f, 1e-4);
    // No orbit by 9009 while the cine plays.
    command(NOTIFY_VIEWER_CMD_9068);
    const isCameraState playing = state();
    command(NOTIFY_VIEWER_CMD_9009, data);
    expectNear(state().position, playing.position, "while playing", 0);
}

TEST_F(ViewerVR, TrackballToolsNeedTheTrackball)
{
    EXPECT_EQ(viewer->getViewType(), uint32_t(isImageSDK::isViewer::kNone));
    command(NOTIFY_TOOL_WINDOW);  // no interactor: nothing
    EXPECT_EQ(viewer->getInteractor(), nullptr);
    viewer->setViewType(2);
    EXPECT_EQ(viewer->getViewType(), uint32_t(isImageSDK::isViewer::kNone));

    viewer->setTrackballInteractor();
    auto* trackball = dynamic_cast<isImageSDK::isInteractorTrackVR*>(viewer->getInteractor());
    ASSERT_NE(trackball, nullptr);
    EXPECT_EQ(viewer->getViewType(), uint32_t(isImageSDK::isViewer::kVolume));
    EXPECT_EQ(trackball->getWindow(), viewer);
    viewer->setKind6Interactor();  // already a trackball: nothing
    EXPECT_EQ(viewer->getInteractor(), trackball);
    EXPECT_EQ(viewer->getViewType(), uint32_t(isImageSDK::isViewer::kVolume));

    struct Case {
        unsigned id;
        int from, to;
    };
    const Case cases[] = {
        {NOTIFY_TOOL_WINDOW, 1, 4}, {NOTIFY_TOOL_ZOOM, 1, 6},  {NOTIFY_TOOL_MOVE, 1, 5},
        {NOTIFY_TOOL_ROTATE, 6, 1}, {NOTIFY_WL_REFRESH, 4, 1}, {NOTIFY_WL_REFRESH, 5, 5},
    };
    for (const Case& c : cases) {
        trackball->setMode(c.from);
        command(c.id);
        EXPECT_EQ(trackball->getMode(), c.to) << c.id << " from " << c.from;
    }
}

TEST_F(ViewerVR, KindSixGetsItsTrackball)
{
    viewer->setKind6Interactor();
    EXPECT_NE(dynamic_cast<isImageSDK::isInteractorTrackVR*>(viewer->getInteractor()), nullptr);
    EXPECT_EQ(viewer->getViewType(), uint32_t(isImageSDK::isViewer::kVolume2));
}

TEST_F(ViewerVR, CaptureLeavesTheViewAlone)
{
    viewer->setImageData(phantom());
    settle();
    Recorder* any = record(nullptr, {NOTIFY_FAVORITE_IMAGE_READY, NOTIFY_FAVORITE_SAVED});
    const isCameraState before = state();
    const size_t calls = renderer.calls().size();
    command(NOTIFY_FAVORITE_CAPTURE, textData("{}"));
    NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FAVORITE_CAPTURE, nullptr, 0, true);
    testsupport::stepFrames(5);
    expectNear(state().position, before.position, "capture", 0);
    EXPECT_TRUE(any->posts.empty());
    size_t renderCalls = 0;
    const auto all = renderer.calls();
    for (size_t i = calls; i < all.size(); ++i)
        if (all[i].name == "SetCamera" || all[i].name == "SetVRConfig")
            ++renderCalls;
    EXPECT_EQ(renderCalls, 0u);
}

TEST_F(ViewerVR, MaximiseOfAnotherViewParksThisOne)
{
    viewer->setImageData(phantom());
    viewer->setKey(7, nullptr);
    const Vec2 home = viewer->getPosition();
    auto park = [&](int refId) {
        auto* data = NSNotificationData::create();
        data->key = 7;
        data->context = nullptr;
        data->intValue3 = refId;
        data->text = R"({"w":"300","h":"200"})";
        command(NOTIFY_VIEW_MAXIMIZE, data);
    };
    viewer->getMainCamera()->changed = true;
    park(int(viewer->getRefID()) + 1);
    EXPECT_EQ(viewer->getPosition(), Vec2(10000, 10000));
    EXPECT_TRUE(viewer->isMaximised());
    EXPECT_FALSE(viewer->getMainCamera()->changed);
    park(int(viewer->getRefID()) + 1);
    EXPECT_EQ(viewer->getPosition(), home);
    EXPECT_FALSE(viewer->isMaximised());

    // Another key: not for this view.
    auto* other = NSNotificationData::create();
    other->key = 8;
    other->intValue3 = int(viewer->getRefID()) + 1;
    command(NOTIFY_VIEW_MAXIMIZE, other);
    EXPECT_EQ(viewer->getPosition(), home);
}

TEST_F(ViewerVR, MaximiseOfThisViewKeepsTheCamera)
{
    Recorder* any = record(nullptr, {NOTIFY_VIEW_MAXIMIZED_STATE});
    viewer->setImageData(phantom());
    viewer->setKey(7, nullptr);
    settle();
    const isCameraState before = state();
    const cocos2d::Size size = viewer->getContentSize();
    auto* data = NSNotificationData::create();
    data->key = 7;
    data->intValue3 = int(viewer->getRefID());
    data->text = R"({"w":"300","h":"200"})";
    command(NOTIFY_VIEW_MAXIMIZE, data);
    EXPECT_TRUE(viewer->isMaximised());
    EXPECT_EQ(viewer->getContentSize(), cocos2d::Size(300, 200));
    expectNear(state().position, before.position, "maximised", 0);
    EXPECT_EQ(state().zoom, before.zoom);
    command(NOTIFY_VIEW_MAXIMIZE, data);
    EXPECT_FALSE(viewer->isMaximised());
    EXPECT_EQ(viewer->getContentSize(), size);
    EXPECT_EQ(viewer->getPosition(), Vec2(20, 30));
    testsupport::stepFrames(10);
    const auto states = any->named(NOTIFY_VIEW_MAXIMIZED_STATE);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].intValue, 1);
    EXPECT_EQ(states[1].intValue, 0);
    EXPECT_EQ(states[0].key, 7);
    settle();
    // The resized view reached the renderer before its camera.
    const auto calls = renderer.calls();
    int lastMove = -1, lastCamera = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "MoveView")
            lastMove = int(i);
        if (calls[i].name == "SetCamera")
            lastCamera = int(i);
    }
    EXPECT_GT(lastMove, 0);
    EXPECT_GT(lastCamera, lastMove);
}

TEST_F(ViewerVR, ActivationFromElsewhereGoesToTheOwner)
{
    Recorder* owner = record(nullptr, {});
    Recorder* toOwner = record(owner, {NOTIFY_VIEWER_CMD_9126, NOTIFY_PLAY_STATE});
    Recorder* broadcast = record(nullptr, {NOTIFY_VIEW_AREA_ACTIVATED, NOTIFY_WINDOW_CHANGED, NOTIFY_IMAGE_BOX});
    viewer->setOwner(owner);
    viewer->setKey(5, owner);
    viewer->setImageData(phantom());
    command(NOTIFY_VIEWER_CMD_9068);
    ASSERT_TRUE(viewer->isPlaying());
    testsupport::stepFrames(2);
    toOwner->posts.clear();

    command(NOTIFY_VIEWER_CMD_9126, textData("tap"), nullptr);
    testsupport::stepFrames(2);
    ASSERT_EQ(toOwner->named(NOTIFY_VIEWER_CMD_9126).size(), 1u);
    EXPECT_EQ(toOwner->named(NOTIFY_VIEWER_CMD_9126)[0].text, "tap");
    ASSERT_EQ(broadcast->named(NOTIFY_VIEW_AREA_ACTIVATED).size(), 1u);
    EXPECT_EQ(broadcast->named(NOTIFY_VIEW_AREA_ACTIVATED)[0].object, owner);
    ASSERT_EQ(broadcast->named(NOTIFY_WINDOW_CHANGED).size(), 1u);
    EXPECT_EQ(broadcast->named(NOTIFY_WINDOW_CHANGED)[0].object, viewer);
    EXPECT_EQ(broadcast->named(NOTIFY_IMAGE_BOX).size(), 1u);
    EXPECT_TRUE(viewer->isPlaying());

    // From the owner: the cine stops.
    command(NOTIFY_VIEWER_CMD_9126, nullptr, owner);
    EXPECT_FALSE(viewer->isPlaying());
    EXPECT_EQ(viewer->getStepIndex(), 0);
    testsupport::stepFrames(2);
    ASSERT_EQ(toOwner->named(NOTIFY_PLAY_STATE).size(), 1u);
    EXPECT_EQ(toOwner->named(NOTIFY_PLAY_STATE)[0].intValue, 0);
    EXPECT_EQ(toOwner->named(NOTIFY_VIEWER_CMD_9126).size(), 1u);
}

TEST_F(ViewerVR, PresetAppliesAndPetStaysWhite)
{
    viewer->setImageData(ball(1, 1));
    settle();
    const size_t configs = renderer.countNamed("SetVRConfig");
    isImageSDK::isVRPresetData preset = vrtest::solidPreset(1, 0, 0, 500, 0);
    auto* data = NSNotificationData::create();
    data->setBuffer(&preset);
    command(NOTIFY_VR_PRESET_SELECTED, data);
    settle();
    EXPECT_GT(renderer.countNamed("SetVRConfig"), configs);
    int16_t background[3] = {0, 0, 0};
    bridge()->getBackground(background);
    EXPECT_EQ(background[0], 255);
    EXPECT_EQ(background[1], 255);
    EXPECT_EQ(background[2], 255);
    EXPECT_TRUE(viewer->isWhiteBackground());
    // The sprite appears with the first picture.
    ASSERT_TRUE(vrtest::stepUntil([&] { return viewer->getActor()->getSprite()->isVisible(); }));
}

// A chosen preset is drawn in its own colours: also on a PET volume of
// float voxels (which the viewer gives an inverted grey table) and after a
// colour table was chosen. A colour table chosen after the preset colours
// the view; PET keeps its inverted grey until a preset is chosen.
TEST_F(ViewerVR, ThePresetChosenLastColoursTheView)
{
    const isImageSDK::isVRPresetData red = vrtest::solidPreset(1, 0, 0, 500, 255);
    enum Colour { Red, Grey, Dark };
    struct Case {
        const char* what;
        int32_t pixelType;
        int32_t modality;
        const char* tableBefore;  // colour table chosen before the preset
        bool preset;
        const char* tableAfter;  // and after it
        Colour seen;
    };
    const Case cases[] = {
        {"PET int16", 1, 1, nullptr, true, nullptr, Red},
        {"PET float", 2, 1, nullptr, true, nullptr, Red},
        {"PET float, no preset", 2, 1, nullptr, false, nullptr, Dark},
        {"CT, table then preset", 1, 0, "noClut.plist", true, nullptr, Red},
        {"CT, preset then table", 1, 0, nullptr, true, "noClut.plist", Grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        viewer->setImageData(ball(c.pixelType, c.modality));
        settle();
        if (c.tableBefore) command(NOTIFY_SET_CLUT, textData(c.tableBefore));
        if (c.preset) choose(red);
        if (c.tableAfter) command(NOTIFY_SET_CLUT, textData(c.tableAfter));
        viewer->getActor()->renderIfCameraChanged();
        const std::vector<int> px = newestCentre();
        ASSERT_EQ(px.size(), 4u);
        EXPECT_GT(px[3], 200) << "the ball is opaque";
        switch (c.seen) {
        case Red:
            EXPECT_EQ(px[0], 255);
            EXPECT_EQ(px[1], 0);
            EXPECT_EQ(px[2], 0);
            break;
        case Grey:  // the grey ramp's entry of the ball's surface
            EXPECT_GT(px[0], 0);
            EXPECT_EQ(px[1], px[0]);
            EXPECT_EQ(px[2], px[0]);
            break;
        case Dark:  // inverted grey: high activity dark
            EXPECT_LT(px[0], 30);
            EXPECT_EQ(px[1], px[0]);
            EXPECT_EQ(px[2], px[0]);
            break;
        }
    }
}

// Stepping a 4-D volume to another phase shows that phase's voxels with
// the preset, window and colour table the view had.
TEST_F(ViewerVR, APhaseStepKeepsThePresetWindowAndColourTable)
{
    std::vector<isImageData*> phases;
    for (int p = 0; p < 3; ++p) phases.push_back(ball(1, 0, 600 + 200 * p));
    isImageData* head = isImageData::linkPhases(phases);
    ASSERT_EQ(head, phases[0]);
    viewer->setImageData(head);
    settle();
    choose(vrtest::solidPreset(1, 0, 0, 500, 0));
    command(NOTIFY_SET_CLUT, textData("noClut.plist"));
    command(NOTIFY_WL_SET, textData(R"({"ww":"777","wl":"333"})"));
    settle();
    ASSERT_EQ(renderer.callsNamed("SetVRConfig").back().config->pointCount, 3);
    const size_t configs = renderer.countNamed("SetVRConfig");
    const size_t clears = renderer.countNamed("ClearRenderStatus");
    const size_t tables = renderer.countNamed("SetVRClut");
    const size_t series = renderer.countNamed("SetViewData");
    const std::vector<int> before = newestCentre();
    ASSERT_EQ(before.size(), 4u);

    // As the viewer area steps its volume cell (isViewerMulti::setPhase).
    viewer->getActor()->setPhaseIndex(1, viewer->getMainCamera());
    viewer->getActor()->renderIfCameraChanged();
    const std::vector<int> after = newestCentre();
    EXPECT_GT(renderer.countNamed("SetViewData"), series) << "the new phase's voxels";
    EXPECT_FALSE(renderer.callsNamed("SetViewData").back().nullSeries);
    EXPECT_EQ(renderer.countNamed("SetVRConfig"), configs) << "no default preset";
    EXPECT_EQ(renderer.countNamed("ClearRenderStatus"), clears) << "window and colour table kept";
    EXPECT_EQ(renderer.countNamed("SetVRClut"), tables);
    float ww = 0, wl = 0;
    viewer->getWindowLevel(ww, wl);
    EXPECT_EQ(ww, 777.0f);
    EXPECT_EQ(wl, 333.0f);
    // Drawn through the colour table's grey ramp, as before the step.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(before[1], before[0]);
    EXPECT_GT(after[3], 200);
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(after[2], after[0]);
}

// A volume cell opened while its series still loads (a layout chosen during
// the background load): its first picture waits for the load's end, and a
// preset and a window chosen meanwhile are what it shows then, not the
// series' default.
TEST_F(ViewerVR, APresetAndWindowChosenWhileTheSeriesLoadsAreKept)
{
    using isImageSDK::isBinReader;
    using isImageSDK::isDcmScan;
    testsupport::ScratchDir scratch("vr_viewer_loading");
    struct Restore {
        std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
        ~Restore() { cocos2d::FileUtils::getInstance()->setWritablePath(writable); }
    } restore;
    cocos2d::FileUtils::getInstance()->setWritablePath(scratch.path() + "/");
    std::filesystem::create_directories(scratch.file("vo/tmp/dcmbuf"));
    const std::string folder = scratch.file("series");
    ASSERT_TRUE(vrtest::makeScannedCtSeries(folder));
    // The reader with its workers held: nothing arrives until they go.
    vrtest::HeldReader owner;
    isBinReader* reader = owner.reader;
    ASSERT_TRUE(reader->setFile(folder, isDcmScan::bufferPathFor(folder)));
    owner.hold();
    reader->update();
    isImageData* image = reader->getOutputImage();
    ASSERT_TRUE(image->isVolume());
    ASSERT_FALSE(image->getSlice(0)->loaded);

    viewer->setImageData(image);
    testsupport::stepFrames(5);
    choose(vrtest::solidPreset(1, 0, 0, 100, 0));
    command(NOTIFY_WL_SET, textData(R"({"ww":"777","wl":"333"})"));
    testsupport::stepFrames(5);
    ASSERT_EQ(bridge()->heldRequestCount(), 1u) << "the first picture waits for the load";
    EXPECT_EQ(renderer.countNamed("SetVRConfig"), 0u);

    owner.release();
    ASSERT_TRUE(testsupport::stepUntil([&] {
        return reader->isLoadComplete() && bridge()->heldRequestCount() == 0 && bridge()->pendingJobCount() == 0;
    }));
    settle();
    const auto configs = renderer.callsNamed("SetVRConfig");
    ASSERT_EQ(configs.size(), 2u) << "the series' default, then the chosen preset";
    EXPECT_EQ(configs[0].config->pointCount, 256);
    EXPECT_EQ(configs[1].config->pointCount, 3);
    const auto windows = renderer.callsNamed("SetWWWL");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].numbers, (std::vector<double>{777, 333}));
    float ww = 0, wl = 0;
    viewer->getWindowLevel(ww, wl);
    EXPECT_EQ(ww, 777.0f);
    EXPECT_EQ(wl, 333.0f);
    viewer->removeFromParent();  // before the reader goes
    testsupport::stepFrames(2);
}

// A drag moves the camera every frame, faster than the renderer casts a
// picture; the renderer drops a frame whose view changes meanwhile, so the
// bridge holds each camera move until the picture of the one before has
// come: pictures keep coming while the camera never rests.
TEST_F(ViewerVR, PicturesKeepComingWhileTheCameraMovesEveryFrame)
{
    viewer->setContentSize(cocos2d::Size(160, 160));
    isImageData* big = vrtest::makeBallVolume(64, 1, 0, 400, 40, 1000);
    images.push_back(big);
    viewer->setImageData(big);
    settle();
    isImageSDK::MedicalViewNode* node = bridge();
    const size_t before = renderer.pictureCount();
    const uint32_t delivered = node->getDeliveredGeneration();
    int moves = 0;
    const bool pictures = testsupport::waitUntil(
        [&] {
            viewer->orbit(0.01f);
            viewer->getActor()->renderIfCameraChanged();
            ++moves;
            testsupport::stepFrame();
            return renderer.pictureCount() >= before + 3;
        },
        60000);
    EXPECT_TRUE(pictures) << moves << " moves, " << renderer.pictureCount() - before << " pictures";
    // Every move reached the renderer in the end, and its picture the
    // engine.
    settle();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            testsupport::stepFrame();
            return node->getDeliveredGeneration() >= renderer.GetRenderGeneration(node->getViewId());
        },
        60000));
    EXPECT_GT(node->getDeliveredGeneration(), delivered);
    const auto cameras = renderer.callsNamed("SetCamera");
    ASSERT_FALSE(cameras.empty());
    const isCameraState s = state();
    EXPECT_NEAR(cameras.back().camera->position[0], s.position.x, 1e-3);
    EXPECT_NEAR(cameras.back().camera->position[2], s.position.z, 1e-3);
}

// A CT box of 48 columns by 40 rows (8 slices, 1 mm voxels, every voxel
// 1000), seen from the front: 47 mm wide and 39 mm tall between its outer
// voxel centres.
TEST_F(ViewerVR, ThePictureCoversAWideViewWithTheWholeVolumeInside)
{
    const int32_t dims[3] = {48, 40, 8};
    const float spacing[3] = {1, 1, 1};
    isImageData* box = isImageData::create();
    images.push_back(box);
    ASSERT_TRUE(box->initVolume(dims, spacing, 1, 0, 0, cocos2d::Mat4::IDENTITY));
    for (int k = 0; k < dims[2]; ++k) {
        box->getSlice(k)->modality = 0;
        box->getSlice(k)->windowWidth = 400;
        box->getSlice(k)->windowCenter = 40;
    }
    std::fill_n(static_cast<int16_t*>(box->voxels), size_t(dims[0]) * dims[1] * dims[2], int16_t(1000));
    // In the 120 x 80 view the box's height limits the fit (47 / 39 is
    // below 120 / 80): some 96 of the 120 columns hold the box, with air
    // on both sides. A picture framed or cut square (80 x 80) would show
    // 39 of its 47 mm and lose both sides. The view is then widened and
    // flattened: the camera keeps its zoom, and the picture that the size
    // change renders shows the box at that zoom in the new view.
    viewer->setImageData(box);
    ASSERT_NE(viewer->getActor(), nullptr);
    choose(vrtest::solidPreset(1, 0, 0, 500, 0));
    EXPECT_NEAR(viewer->getMainCamera()->getZoom(), 39.0f / 80.0f, 1e-4);
    for (const cocos2d::Size size : {cocos2d::Size(120, 80), cocos2d::Size(200, 60)}) {
        SCOPED_TRACE(std::to_string(int(size.width)) + " x " + std::to_string(int(size.height)));
        viewer->setContentSize(size);
        const vrtest::StraightPicture p = newestPicture();
        ASSERT_EQ(p.width, int(size.width)) << "the picture is as wide as the view";
        ASSERT_EQ(p.height, int(size.height)) << "and as tall";
        // The sprite shows it over the whole view.
        cocos2d::Sprite* sprite = viewer->getActor()->getSprite();
        ASSERT_NE(sprite, nullptr);
        EXPECT_TRUE(sprite->isVisible());
        const cocos2d::Rect shown = sprite->getBoundingBox();
        EXPECT_EQ(shown.origin, Vec2::ZERO);
        EXPECT_EQ(shown.size, size);
        // The middle row: the box's columns lie where the window's camera
        // puts them, with transparent air on both sides.
        const float zoom = viewer->getMainCamera()->getZoom();
        const float halfWidth = 24.0f / zoom;  // to the outer voxels' edges
        const int row = p.height / 2;
        int first = -1, last = -1;
        for (int x = 0; x < p.width; ++x)
            if (p.rgba[(size_t(row) * size_t(p.width) + size_t(x)) * 4 + 3] > 128) {
                if (first < 0) first = x;
                last = x;
            }
        ASSERT_GE(first, 0) << "the box is in the picture";
        EXPECT_NEAR(first, size.width / 2 - halfWidth, 2.5) << "its left side";
        EXPECT_NEAR(last + 1, size.width / 2 + halfWidth, 2.5) << "its right side";
        EXPECT_GT(first, 2) << "air left of the box";
        EXPECT_LT(last, p.width - 3) << "air right of the box";
    }
}

TEST_F(ViewerVR, PointUnderTheWindowLiesOnTheFocalPlane)
{
    viewer->setImageData(phantom());
    viewer->onMouseScrollAt(0, 0, 1);
    for (Vec2 p : {Vec2(0, 0), Vec2(60, 40), Vec2(119, 13)}) {
        Vec3 world;
        ASSERT_TRUE(viewer->windowToPlane(p, world));
        const Vec3 onPlane = viewer->getMainCamera()->projectToFocalPlane(world);
        expectNear(world, onPlane, "on the focal plane", int(p.x));
        const Vec2 back = viewer->worldToWindow(world);
        EXPECT_NEAR(back.x, p.x, 1e-2);
        EXPECT_NEAR(back.y, p.y, 1e-2);
    }
}

TEST_F(ViewerVR, CleanupStopsTheRendererAndSaysSo)
{
    Recorder* any = record(nullptr, {NOTIFY_VIEWER_CLEANUP});
    viewer->setKey(9, nullptr);
    viewer->setImageData(phantom());
    command(NOTIFY_VIEWER_CMD_9068);
    settle();
    const unsigned refId = viewer->getRefID();
    const std::string key = viewer->cineKey();
    viewer->removeFromParent();
    EXPECT_EQ(viewer->getActor(), nullptr);
    EXPECT_FALSE(viewer->isPlaying());
    testsupport::stepFrames(3);
    const auto cleanups = any->named(NOTIFY_VIEWER_CLEANUP);
    ASSERT_EQ(cleanups.size(), 1u);
    EXPECT_EQ(cleanups[0].key, 9);
    EXPECT_EQ(unsigned(cleanups[0].intValue3), refId);
    EXPECT_EQ(renderer.countNamed("RemoveView"), 1u);
    EXPECT_EQ(key, "vrmip:" + std::to_string(refId));
}
