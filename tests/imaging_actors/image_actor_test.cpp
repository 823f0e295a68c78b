// The image actor: slice navigation and its posts, the reader being asked
// for the shown slice, 4-D phases, and the window, curve and colour-table
// operations (windowless view: posts are observed with the render window
// as addressee filter).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <functional>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"
#include "imaging/series/isBinReader.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"
#include "volume_fixtures.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;
using NSUI::UIJson;
using viewing::TestWindow;

namespace {

class ImageActorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::headlessDirectorWithView(960, 640, 1.0f / 60);
        viewing::addResourcePaths();
        NSUI::NSNotificationCenter::getInstance();
        // The centre's first dispatch comes half a second after it is made.
        testsupport::stepFrames(40);
    }
    void SetUp() override
    {
        scene = cocos2d::Scene::create();
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        testsupport::stepFrames(2);
        window = TestWindow::create();
        ASSERT_NE(window, nullptr);
        window->retain();
        actor = isActorImage::create();
        ASSERT_NE(actor, nullptr);
        actor->retain();
        actor->setInput(window);
    }
    void TearDown() override
    {
        if (actor) {
            actor->cleanup();
            actor->release();
        }
        if (window)
            window->release();
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
    }
    cocos2d::Scene* scene = nullptr;
    TestWindow* window = nullptr;
    isActorImage* actor = nullptr;
};

struct Post {
    int id;
    std::string text;
    float value;
    cocos2d::Ref* poster;
};

// Records every post of the given ids addressed to the filter.
class Recorder : public cocos2d::Ref {
public:
    Recorder(cocos2d::Ref* filter, std::initializer_list<int> ids)
    {
        for (int id : ids)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, filter,
                [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* d) {
                    got.push_back({int(id), d ? d->text : std::string(), d ? d->floatValue : 0.0f, poster});
                },
                id);
    }
    ~Recorder() override { NSUI::NSNotificationCenter::getInstance()->removeObserver(this); }
    std::vector<Post> of(int id) const
    {
        std::vector<Post> out;
        for (const Post& p : got)
            if (p.id == id)
                out.push_back(p);
        return out;
    }
    std::vector<Post> got;
};

const std::initializer_list<int> kActorIds = {NOTIFY_OVERLAY_SLICE_INDEX, NOTIFY_OVERLAY_POSITION,
                                              NOTIFY_OVERLAY_THICKNESS, NOTIFY_IMAGE_ACTOR_9121,
                                              NOTIFY_IMAGE_ACTOR_9122, NOTIFY_OVERLAY_WINDOW_LEVEL};

std::string json(const std::string& text, const char* key)
{
    return UIJson::getJsonValue(text, key);
}

// Enough dispatches for the one-by-one queue to empty.
void drain()
{
    testsupport::stepFrames(8);
}

// An axial frame in the viewer's world (x to the patient's left, y to the
// head, z to the front): rows along x, columns towards the back, slices
// towards the head, the first slice at height y0.
Mat4 axialFrame(float y0 = 0)
{
    Mat4 m = Mat4::IDENTITY;
    m.m[4] = 0;
    m.m[5] = 0;
    m.m[6] = -1;
    m.m[8] = 0;
    m.m[9] = 1;
    m.m[10] = 0;
    m.m[13] = y0;
    return m;
}

isImageData* makeStack(int w, int h, int d, int type, float sx, float sy, float sz, const Mat4& frame = axialFrame())
{
    const float spacing[3] = {sx, sy, sz};
    isImageData* v = filtertest::makeVolume(w, h, d, type, spacing, frame);
    for (isSliceInfo* s : v->slices) {
        s->windowWidth = 400;
        s->windowCenter = 40;
        s->modality = 0;
    }
    return v;
}

// A reader at the top of a pipeline that only records what it is asked.
class RecordingReader : public isImageFilter {
public:
    static RecordingReader* create()
    {
        auto* r = new RecordingReader();
        r->init();
        return r;
    }
    bool isReader() const override { return true; }
    void prioritize(cocos2d::Ref* owner, std::string filePath) override
    {
        calls.push_back(filePath);
        lastOwner = owner;
    }
    void requestData(isImageData*, isImageData*) override {}
    std::vector<std::string> calls;
    cocos2d::Ref* lastOwner = nullptr;
};

// The reader's volume of d slices of w x h, named /series/sliceK.dcm; every
// slice but the missing ones loaded.
isImageData* namedVolume(RecordingReader* reader, int32_t w, int32_t h, int32_t d, std::set<size_t> missing)
{
    isImageData* data = reader->getOutputImage();
    const float spacing[3] = {1, 1, 1};
    const int32_t dims[3] = {w, h, d};
    data->initVolume(dims, spacing, 1, 0, 0, Mat4::IDENTITY);
    for (size_t k = 0; k < data->slices.size(); ++k) {
        data->slices[k]->filePath = "/series/slice" + std::to_string(k) + ".dcm";
        data->slices[k]->loaded = missing.count(k) == 0;
    }
    return data;
}

// The reader's load progress of the series of key, as it posts it once a
// slice is in.
void loadProgress(int key)
{
    auto* payload = NSUI::NSNotificationData::create();
    payload->intValue2 = key;
    payload->floatValue = 0.5f;
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_LOAD_PROGRESS, payload, nullptr,
                                                                  true);
    drain();
}

// The int16 pixels of the slice an actor shows; leaves the node's input
// flag cleared, as drawing the node does.
std::vector<int16_t> shownPixels(isActorImage* actor)
{
    const isSliceInfo* s = actor->getSliceInfo();
    actor->getNode()->inputChanged = false;
    const auto* p = static_cast<const int16_t*>(s->pixels);
    return std::vector<int16_t>(p, p + size_t(s->width) * size_t(s->height));
}

// An actor of series 77 whose slice 2 is still loading, showing a cut made
// through that slice: load news of another series changes nothing, news of
// its own while slice 2 is still out makes the same cut again, and slice 2
// in makes it with that slice's pixels, after which nothing is made again.
// made(): the cut's filter was asked to make it again; expected(with):
// the cut with or without slice 2's pixels.
void expectMadeAgainUntilSlice2IsIn(isActorImage* actor, isImageData* data, const std::function<bool()>& made,
                                    const std::function<std::vector<int16_t>(bool)>& expected)
{
    ASSERT_NE(expected(false), expected(true));  // the cut crosses slice 2
    EXPECT_EQ(shownPixels(actor), expected(false));
    EXPECT_TRUE(actor->getSliceInfo()->loaded);  // drawn meanwhile, zeros and all

    loadProgress(76);  // another series
    EXPECT_FALSE(made());
    EXPECT_FALSE(actor->getNode()->inputChanged);
    loadProgress(77);  // another slice of its own, slice 2 still loading
    EXPECT_TRUE(actor->getNode()->inputChanged);
    EXPECT_EQ(shownPixels(actor), expected(false));

    data->slices[2]->loaded = true;
    loadProgress(77);
    EXPECT_TRUE(made());
    EXPECT_TRUE(actor->getNode()->inputChanged);
    EXPECT_EQ(shownPixels(actor), expected(true));
    // Every slice in: nothing more to make.
    loadProgress(77);
    EXPECT_FALSE(made());
    EXPECT_FALSE(actor->getNode()->inputChanged);
}

// The reader's word to the actor that the slice of path is in.
void answerLoaded(RecordingReader* reader, cocos2d::Ref* actor, const std::string& path)
{
    auto* payload = NSUI::NSNotificationData::create();
    payload->intValue2 = sliceKeyOf(path);
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(reader, NOTIFY_SLICE_LOADED, payload, actor, true);
    drain();
}

// Navigation

TEST_F(ImageActorTest, NewDataShowsTheMiddlePlaneAndOutOfRangeIndexHides)
{
    filtertest::Ref<isImageData> data(makeStack(8, 6, 120, 1, 1, 1, 1.5f));
    Recorder rec(window, kActorIds);
    actor->setImageData(data.get());
    drain();
    EXPECT_EQ(actor->getSliceIndex(), 60);
    auto index = rec.of(NOTIFY_OVERLAY_SLICE_INDEX);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(json(index[0].text, "index"), "61");
    EXPECT_EQ(json(index[0].text, "count"), "120");
    auto orient = rec.of(NOTIFY_IMAGE_ACTOR_9122);
    ASSERT_EQ(orient.size(), 1u);
    EXPECT_EQ(json(orient[0].text, "orient"), "1");
    auto shown = rec.of(NOTIFY_IMAGE_ACTOR_9121);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(json(shown[0].text, "index"), "61");
    // The window comes from the first slice; the thickness is the z spacing.
    EXPECT_FLOAT_EQ(actor->getClut()->width, 400);
    EXPECT_FLOAT_EQ(actor->getClut()->level, 40);
    EXPECT_FLOAT_EQ(actor->getThickness(), 1.5f);
    EXPECT_FLOAT_EQ(actor->obliqueStep, 1.0f);
    ASSERT_NE(actor->getSliceInfo(), nullptr);
    EXPECT_FLOAT_EQ(actor->getSliceInfo()->imageMatrix.m[13], 60 * 1.5f);
    EXPECT_TRUE(actor->getNode()->isVisible());

    for (int bad : {120, -1}) {
        SCOPED_TRACE(bad);
        rec.got.clear();
        actor->setSliceIndex(bad);
        drain();
        EXPECT_TRUE(rec.got.empty());
        EXPECT_FALSE(actor->isSliceIndexValid());
        EXPECT_FALSE(actor->getNode()->isVisible());
    }
    actor->setSliceIndex(119);
    EXPECT_TRUE(actor->isSliceIndexValid());
    EXPECT_TRUE(actor->getNode()->isVisible());
    EXPECT_FLOAT_EQ(actor->getSliceInfo()->imageMatrix.m[13], 119 * 1.5f);
}

TEST_F(ImageActorTest, OrientationChangesPostOnceAndAxialAgainOnlyResetsThickness)
{
    filtertest::Ref<isImageData> data(makeStack(10, 12, 14, 1, 0.5f, 0.75f, 2.0f));
    actor->setImageData(data.get());
    drain();
    Recorder rec(window, kActorIds);
    actor->setSagittal();
    drain();
    actor->setSagittal();
    drain();
    auto orient = rec.of(NOTIFY_IMAGE_ACTOR_9122);
    ASSERT_EQ(orient.size(), 1u);
    EXPECT_EQ(json(orient[0].text, "orient"), "2");
    EXPECT_EQ(actor->getOrientation(), 1);
    EXPECT_EQ(actor->getSliceIndex(), 5);  // 10 columns
    EXPECT_EQ(json(rec.of(NOTIFY_OVERLAY_SLICE_INDEX).back().text, "count"), "10");
    EXPECT_FLOAT_EQ(actor->getThickness(), 0.5f);

    actor->setCoronal();
    drain();
    EXPECT_EQ(json(rec.of(NOTIFY_IMAGE_ACTOR_9122).back().text, "orient"), "3");
    EXPECT_EQ(actor->getSliceIndex(), 6);  // 12 rows
    EXPECT_FLOAT_EQ(actor->getThickness(), 0.75f);

    actor->setAxial();
    drain();
    actor->setSliceThickness(7.0f);
    actor->setSliceIndex(3);
    drain();
    rec.got.clear();
    actor->setAxial();
    drain();
    // Only the thickness: one 9098, no slice or orientation post.
    EXPECT_TRUE(rec.of(NOTIFY_IMAGE_ACTOR_9122).empty());
    EXPECT_TRUE(rec.of(NOTIFY_OVERLAY_SLICE_INDEX).empty());
    auto thick = rec.of(NOTIFY_OVERLAY_THICKNESS);
    ASSERT_EQ(thick.size(), 1u);
    EXPECT_FLOAT_EQ(thick[0].value, 2.0f);
    EXPECT_EQ(actor->getSliceIndex(), 3);
    EXPECT_EQ(actor->getPlaneFilter()->slabCount, 1);
}

TEST_F(ImageActorTest, PositionTextsOfAxialSlices)
{
    // Slices at height -40 + 2.5 k: slice 16 at 0, slice 17 at 2.5.
    filtertest::Ref<isImageData> data(makeStack(4, 4, 20, 1, 1, 1, 2.5f, axialFrame(-40)));
    actor->setImageData(data.get());
    drain();
    Recorder rec(window, {NOTIFY_OVERLAY_POSITION});
    const struct {
        int index;
        const char* text;
    } cases[] = {{0, "I:40.0"}, {16, "I:0.0"}, {17, "S:2.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rec.got.clear();
        actor->setSliceIndex(c.index);
        drain();
        ASSERT_EQ(rec.got.size(), 1u);
        EXPECT_EQ(rec.got[0].text, c.text);
        EXPECT_EQ(actor->getPositionText(), c.text);
    }
    // Sagittal and coronal planes name their own axis.
    actor->setSagittal();
    EXPECT_EQ(actor->getPositionText(), "L:1.0");  // column 2 of 4, counted from the last
    actor->setCoronal();
    EXPECT_EQ(actor->getPositionText(), "P:2.0");
}

TEST_F(ImageActorTest, ObliqueEnteredOnceThenOnlyThePlaneMoves)
{
    filtertest::Ref<isImageData> data(makeStack(16, 16, 16, 1, 1, 1, 1));
    actor->setImageData(data.get());
    drain();
    Recorder rec(window, kActorIds);
    Mat4 tilt;
    Mat4::createRotationX(0.3f, &tilt);
    tilt.m[12] = tilt.m[13] = tilt.m[14] = 7.5f;
    actor->setObliqueMatrix(tilt);
    drain();
    EXPECT_FALSE(actor->isPlaneMode());
    EXPECT_TRUE(actor->isSliceIndexValid());
    auto index = rec.of(NOTIFY_OVERLAY_SLICE_INDEX);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(json(index[0].text, "index"), "-1");
    EXPECT_EQ(json(index[0].text, "count"), "0");
    auto orient = rec.of(NOTIFY_IMAGE_ACTOR_9122);
    ASSERT_EQ(orient.size(), 1u);
    EXPECT_EQ(json(orient[0].text, "orient"), "100");
    ASSERT_EQ(rec.of(NOTIFY_IMAGE_ACTOR_9121).size(), 1u);
    EXPECT_EQ(json(rec.of(NOTIFY_IMAGE_ACTOR_9121)[0].text, "index"), std::to_string(window->getRefID()));
    EXPECT_NE(actor->getSliceInfo(), nullptr);

    rec.got.clear();
    Mat4 other;
    Mat4::createRotationY(0.2f, &other);
    actor->setObliqueMatrix(other);
    drain();
    EXPECT_TRUE(rec.got.empty());
    EXPECT_TRUE(actor->getResliceFilter()->resliceMatrix.m[8] != 0.0f);
    // Slice steps do nothing in oblique mode; axial brings plane mode back.
    actor->setSliceIndex(2);
    EXPECT_FALSE(actor->isPlaneMode());
    actor->resetAxial();
    EXPECT_TRUE(actor->isPlaneMode());
    EXPECT_EQ(actor->getSliceIndex(), 8);
}

TEST_F(ImageActorTest, MoveToMatrixPicksTheOrthogonalPlane)
{
    filtertest::Ref<isImageData> data(makeStack(20, 20, 20, 1, 1, 1, 1, Mat4::IDENTITY));
    actor->setImageData(data.get());
    // A plane whose normal is the volume's x axis, through x = 4: sagittal
    // (counted from the last column), and z = 11 for axial.
    Mat4 m = Mat4::IDENTITY;
    m.m[8] = 1;
    m.m[10] = 0;
    m.m[12] = 4;
    actor->moveToMatrix(m);
    EXPECT_EQ(actor->getOrientation(), 1);
    EXPECT_EQ(actor->getSliceIndex(), 15);
    actor->moveToMatrix(Mat4::IDENTITY);
    EXPECT_EQ(actor->getOrientation(), 0);
    actor->moveToPosition(0, 0, 11);
    EXPECT_EQ(actor->getSliceIndex(), 11);
}

TEST_F(ImageActorTest, PhaseIndexSwitchesOnlyFourDimensionalData)
{
    std::vector<isImageData*> phases;
    for (int p = 0; p < 4; ++p) {
        phases.push_back(makeStack(6, 6, 10, 1, 1, 1, 1));
        filtertest::fill(phases.back(), [p](int, int, int z) { return p * 100 + z; });
    }
    isImageData* head = isImageData::linkPhases(phases);
    ASSERT_EQ(head, phases[0]);
    actor->setImageData(head);
    actor->setSliceIndex(7);
    actor->setPhaseIndex(3);
    EXPECT_EQ(actor->getPlaneFilter()->inputImage, phases[3]);
    isSliceInfo* shown = actor->getSliceInfo();
    ASSERT_NE(shown, nullptr);
    // Phase 3, plane 7 still.
    EXPECT_EQ(filtertest::pixel(shown, 2, 2), 307);
    actor->setPhaseIndex(4);
    actor->setPhaseIndex(-1);
    EXPECT_EQ(actor->getPlaneFilter()->inputImage, phases[3]);

    // Single-phase data: nothing at all.
    filtertest::Ref<isImageData> single(makeStack(6, 6, 10, 1, 1, 1, 1));
    actor->setImageData(single.get());
    isFilterObject* before = actor->getPlaneFilter()->inputImage;
    actor->getPlaneFilter()->update();
    actor->setPhaseIndex(0);
    actor->setPhaseIndex(3);
    EXPECT_EQ(actor->getPlaneFilter()->inputImage, before);
    EXPECT_FALSE(actor->getPlaneFilter()->modified);
    actor->cleanup();
    actor->release();
    actor = nullptr;
    for (int p = 3; p >= 0; --p)
        phases[size_t(p)]->release();
}

TEST_F(ImageActorTest, MissingSliceIsAskedOnceAndPulledOnItsOwnAnswer)
{
    RecordingReader* reader = RecordingReader::create();
    isImageData* data = namedVolume(reader, 4, 4, 6, {3});
    actor->setImageData(data);  // the middle plane, 3, is missing
    ASSERT_EQ(reader->calls.size(), 1u);
    EXPECT_EQ(reader->calls[0], "/series/slice3.dcm");
    EXPECT_EQ(reader->lastOwner, actor);
    actor->setSliceIndex(3);
    actor->setSliceIndex(2);  // loaded: never asked
    actor->setSliceIndex(3);
    EXPECT_EQ(reader->calls.size(), 1u);

    data->slices[3]->loaded = true;
    answerLoaded(reader, actor, "/series/slice4.dcm");
    EXPECT_FALSE(actor->getPlaneFilter()->modified);
    EXPECT_FALSE(actor->getNode()->inputChanged);
    answerLoaded(reader, actor, "/series/slice3.dcm");
    EXPECT_TRUE(actor->getPlaneFilter()->modified);
    EXPECT_TRUE(actor->getNode()->inputChanged);
    ASSERT_NE(actor->getSliceInfo(), nullptr);
    EXPECT_TRUE(actor->getSliceInfo()->loaded);
    EXPECT_EQ(reader->calls.size(), 1u);
    actor->cleanup();
    actor->release();
    actor = nullptr;
    reader->release();
}

// An axial slab reads its missing neighbours as zeros: they are asked for
// with the plane, and each one's arrival makes the slab again.
TEST_F(ImageActorTest, SlabNeighboursAreAskedForAndMakeTheSlabAgainOnArrival)
{
    RecordingReader* reader = RecordingReader::create();
    isImageData* data = namedVolume(reader, 2, 2, 7, {2, 4});
    ASSERT_TRUE(data->volume);
    for (size_t k = 0; k < data->slices.size(); ++k) {
        auto* px = static_cast<int16_t*>(data->slices[k]->pixels);
        for (int i = 0; i < 4; ++i) px[i] = int16_t(data->slices[k]->loaded ? 30 * (k + 1) : 0);
    }
    actor->setImageData(data);  // the middle plane, 3, is in
    ASSERT_EQ(actor->getSliceIndex(), 3);
    EXPECT_TRUE(reader->calls.empty());
    ASSERT_EQ(actor->getPlaneFilter()->projectionMode, 2);  // the average

    actor->setSliceThickness(3);  // planes 2 to 4
    EXPECT_EQ(reader->calls, (std::vector<std::string>{"/series/slice2.dcm", "/series/slice4.dcm"}));
    auto shown = [&] {
        actor->getSliceInfo();
        actor->getNode()->inputChanged = false;  // as drawing the node leaves it
        return static_cast<const int16_t*>(actor->getPlaneFilter()->getOutputImage()->slices.front()->pixels)[0];
    };
    EXPECT_EQ(shown(), (0 + 120 + 0) / 3);

    auto arrive = [&](size_t k) {
        isSliceInfo* slice = data->slices[k];
        auto* px = static_cast<int16_t*>(slice->pixels);
        for (int i = 0; i < 4; ++i) px[i] = int16_t(30 * (k + 1));
        slice->loaded = true;
        answerLoaded(reader, actor, slice->filePath);
    };
    arrive(0);  // outside the slab
    EXPECT_FALSE(actor->getPlaneFilter()->modified);
    EXPECT_FALSE(actor->getNode()->inputChanged);
    arrive(4);
    EXPECT_TRUE(actor->getPlaneFilter()->modified);
    EXPECT_TRUE(actor->getNode()->inputChanged);
    EXPECT_EQ(shown(), (0 + 120 + 150) / 3);
    arrive(2);
    EXPECT_EQ(shown(), (90 + 120 + 150) / 3);

    // Moving on asks only for what is still missing, once.
    data->slices[6]->loaded = false;
    actor->setSliceIndex(5);  // planes 4 to 6
    actor->setSliceIndex(3);
    actor->setSliceIndex(5);
    EXPECT_EQ(reader->calls.size(), 3u);
    EXPECT_EQ(reader->calls.back(), "/series/slice6.dcm");
    actor->cleanup();
    actor->release();
    actor = nullptr;
    reader->release();
}

// An oblique cut reads the slices still loading as zeros (a loading thread
// may be writing them); each slice of its series that arrives makes the cut
// again, until one is made with every slice in.
TEST_F(ImageActorTest, ObliqueCutIsMadeAgainAsItsSlicesArrive)
{
    auto volume = [&](bool withSlice2) {
        isImageData* v = makeStack(12, 12, 6, 1, 1, 1, 1);
        filtertest::fill(v, [&](int x, int, int z) { return z == 2 && !withSlice2 ? 0 : 100 * (z + 1) + x; });
        return v;
    };
    filtertest::Ref<isImageData> data(volume(true));
    data->setKey(77);
    data->slices[2]->loaded = false;  // its pixels stand for ones being written
    actor->setImageData(data.get());
    Mat4 tilt;
    Mat4::createRotationX(0.5f, &tilt);
    const Mat4 plane = axialFrame() * tilt;
    actor->setObliqueMatrix(plane);
    ASSERT_FALSE(actor->isPlaneMode());

    // What a reslice of the same plane gives over a volume with slice 2 as
    // zeros, or with its pixels.
    auto expected = [&](bool withSlice2) {
        filtertest::Ref<isImageData> v(volume(withSlice2));
        filtertest::Ref<isImageReslice2D> r(isImageReslice2D::create());
        r->setInputImage(v.get());
        r->setResliceMatrix(v->effectiveMatrix.getInversed() * plane);
        r->getOutputImage()->update();
        const isSliceInfo* s = r->getOutputImage()->getSlice(0);
        const auto* p = static_cast<const int16_t*>(s->pixels);
        return std::vector<int16_t>(p, p + size_t(s->width) * size_t(s->height));
    };
    expectMadeAgainUntilSlice2IsIn(actor, data.get(), [&] { return actor->getResliceFilter()->informationModified; },
                                   expected);
}

// A sagittal or coronal plane reads every slice, those still loading as
// zeros (a loading thread may be writing them); each slice of its series
// that arrives makes the plane again, until one is made with every slice in.
TEST_F(ImageActorTest, SagittalAndCoronalPlanesAreMadeAgainAsTheirSlicesArrive)
{
    const int w = 12, h = 10, d = 6;
    auto value = [](int x, int y, int z) { return 100 * (z + 1) + 7 * y + x; };
    for (int orientation : {1, 2}) {
        SCOPED_TRACE(orientation == 1 ? "sagittal" : "coronal");
        filtertest::Ref<isImageData> data(makeStack(w, h, d, 1, 1, 1, 1));
        filtertest::fill(data.get(), value);
        data->setKey(77);
        data->slices[2]->loaded = false;  // its pixels stand for ones being written
        actor->setImageData(data.get());
        if (orientation == 1)
            actor->setSagittal();
        else
            actor->setCoronal();
        ASSERT_TRUE(actor->isPlaneMode());
        ASSERT_EQ(actor->getPlaneFilter()->orientation, orientation);
        const int k = actor->getSliceIndex();

        // Column i of the plane is slice i: sagittal plane k is the slices'
        // column w - 1 - k, coronal plane k their row k.
        auto expected = [&](bool withSlice2) {
            const int rows = orientation == 1 ? h : w;
            std::vector<int16_t> out(size_t(d) * size_t(rows));
            for (int j = 0; j < rows; ++j)
                for (int i = 0; i < d; ++i)
                    if (i != 2 || withSlice2)
                        out[size_t(j) * d + i] = int16_t(orientation == 1 ? value(w - 1 - k, j, i) : value(j, k, i));
            return out;
        };
        expectMadeAgainUntilSlice2IsIn(actor, data.get(), [&] { return actor->getPlaneFilter()->informationModified; },
                                       expected);
    }
}

TEST_F(ImageActorTest, LoadProgressOfItsSeriesIsPassedOn)
{
    filtertest::Ref<isImageData> data(makeStack(4, 4, 4, 1, 1, 1, 1));
    data->setKey(77);
    actor->setImageData(data.get());
    Recorder rec(window, {NOTIFY_VIEW_LOAD_PROGRESS});
    for (int key : {76, 77}) {
        auto* payload = NSUI::NSNotificationData::create();
        payload->intValue2 = key;
        payload->floatValue = 0.25f;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_LOAD_PROGRESS, payload,
                                                                      nullptr, true);
    }
    drain();
    ASSERT_EQ(rec.got.size(), 1u);
    EXPECT_FLOAT_EQ(rec.got[0].value, 0.25f);
}

// Cine through the actor's node

// A multi-frame series of two images (a stack, not a volume), 8 x 8 pixels
// of three frames each: every pixel of frame f of image k is 200k + 20f + 10,
// shown unchanged through a window of 255 at 128 (0 to 255).
isImageData* makeFramesStack()
{
    isImageData* data = isImageData::create();
    for (int k = 0; k < 2; ++k) {
        isSliceInfo* s = viewing::makeFramesSlice(8, 8, 3);
        auto* bytes = static_cast<unsigned char*>(s->pixels);
        for (size_t i = 0; i < size_t(8 * 8 * 3); ++i)
            bytes[i] = static_cast<unsigned char>(bytes[i] + 200 * k);
        s->imageMatrix.m[14] = float(k);
        s->windowWidth = 255;
        s->windowCenter = 128;
        data->addSliceCopy(s);
        isSliceInfo::freeWithPixels(s);
    }
    return data;
}

// The viewer steps to the other image while the node plays its frames or
// before a cine button press reaches it: it sets the index and asks the
// actor for the slice at once, which makes the slice filter's output again
// (the record the node shows is deleted) before the node is drawn again.
// The node's next tick or command works on the new record: a tick or a
// pause stops on its first frame, a step or play starts from there.
TEST_F(ImageActorTest, CineAfterASliceStepWorksOnTheNewSlice)
{
    window->setContentSize(cocos2d::Size(400, 300));
    scene->addChild(window);
    filtertest::Ref<isImageData> data(makeFramesStack());
    actor->setImageData(data.get());
    isNodeImage* node = actor->getNode();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto command = [&](int id) {
        centre->postNotificationTo(nullptr, id, nullptr, window, true);
        testsupport::stepFrame();
    };
    // The value the node's texture shows (its first texel).
    auto shown = [&]() {
        const auto& px = node->getTexture()->getCpuPixels();
        return px.empty() ? -1 : int(px[0]);
    };

    struct Case {
        const char* what;
        bool playing;  // before the step
        int command;   // after it; 0: the next tick
        bool playingAfter;
        int frameAfter;
    } cases[] = {
        {"a tick while playing", true, 0, false, 0},
        {"pause while playing", true, NOTIFY_CINE_TOGGLE, false, 0},
        {"play while stopped", false, NOTIFY_CINE_TOGGLE, true, 0},
        {"next frame while stopped", false, NOTIFY_CINE_NEXT, false, 1},
        {"previous frame while stopped", false, NOTIFY_CINE_PREV, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        actor->setSliceIndex(1);
        actor->getSliceInfo();
        testsupport::stepFrames(2);
        ASSERT_EQ(node->getSliceInfo(), actor->getSliceInfo());
        ASSERT_FALSE(node->isPlaying());
        ASSERT_EQ(shown(), 210);
        // Away from the first frame, playing or not.
        if (c.playing) {
            command(NOTIFY_CINE_TOGGLE);
            ASSERT_TRUE(testsupport::stepUntil([&] { return node->getFrame() == 1; }, 100));
            ASSERT_TRUE(node->isPlaying());
        } else {
            command(NOTIFY_CINE_NEXT);
            ASSERT_EQ(node->getFrame(), 1);
        }
        ASSERT_EQ(shown(), 230);

        // As the viewer steps a slice.
        actor->setSliceIndex(0);
        isSliceInfo* now = actor->getSliceInfo();
        if (c.command)
            command(c.command);
        else
            testsupport::stepFrame();
        EXPECT_EQ(node->getSliceInfo(), now);
        EXPECT_EQ(node->isPlaying(), c.playingAfter);
        EXPECT_EQ(node->getFrame(), c.frameAfter);
        EXPECT_EQ(shown(), 20 * c.frameAfter + 10);
        if (node->isPlaying())
            command(NOTIFY_CINE_TOGGLE);
    }
    window->removeFromParent();
}

// Window, curve and colour table

TEST_F(ImageActorTest, WindowDragTable)
{
    const struct {
        const char* name;
        int type;
        int modality;
        float width, level, dx, dy;
        float wantWidth, wantLevel;
    } cases[] = {
        {"int16", 1, 0, 400, 40, 3, -2, 430, 20},
        {"float", 2, 0, 400, 40, 3, -2, 1000, -360},
        {"PET float", 2, 1, 10, 5, 0, 1, 410, 205},
        {"PET level floor", 2, 1, 10, 5, 0, -1, 4, 2},
        {"width floor", 1, 0, 10, 40, -5, 0, 2, 40},
        {"uint16", 3, 0, 100, 50, 1, 1, 110, 60},
        {"uint8", 0, 0, 100, 50, 1, 1, 101, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filtertest::Ref<isImageData> data(makeStack(4, 4, 3, c.type, 1, 1, 1));
        for (isSliceInfo* s : data->slices)
            s->modality = c.modality;
        actor->setImageData(data.get());
        actor->setWindowLevel(c.width, c.level);
        actor->getNode()->textureDirty = false;
        actor->adjustWindowLevel(c.dx, c.dy);
        EXPECT_FLOAT_EQ(actor->getClut()->width, c.wantWidth);
        EXPECT_FLOAT_EQ(actor->getClut()->level, c.wantLevel);
        EXPECT_TRUE(actor->getNode()->textureDirty);
    }
}

TEST_F(ImageActorTest, OverlayWindowTextsFollowThePixelType)
{
    Recorder rec(window, {NOTIFY_OVERLAY_WINDOW_LEVEL, NOTIFY_OVERLAY_THICKNESS, NOTIFY_OVERLAY_POSITION});
    auto fromActor = [&]() {
        std::vector<Post> out;
        for (const Post& p : rec.of(NOTIFY_OVERLAY_WINDOW_LEVEL))
            if (p.poster == actor)
                out.push_back(p);
        return out;
    };
    filtertest::Ref<isImageData> bytes(makeStack(4, 4, 3, 0, 1, 1, 1));
    actor->setImageData(bytes.get());
    actor->setWindowLevel(255.6f, 127.5f);
    drain();
    rec.got.clear();
    actor->postOverlayTexts();
    drain();
    auto texts = fromActor();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(json(texts[0].text, "ww"), "255");
    EXPECT_EQ(json(texts[0].text, "wl"), "127");
    ASSERT_EQ(rec.of(NOTIFY_OVERLAY_THICKNESS).size(), 1u);
    EXPECT_FLOAT_EQ(rec.of(NOTIFY_OVERLAY_THICKNESS)[0].value, 1.0f);
    ASSERT_EQ(rec.of(NOTIFY_OVERLAY_POSITION).size(), 1u);
    EXPECT_EQ(rec.of(NOTIFY_OVERLAY_POSITION)[0].text, "S:1.0");

    // Float data with a table of the float kind keeps the decimals.
    filtertest::Ref<isImageData> floats(makeStack(4, 4, 3, 2, 1, 1, 1));
    actor->setImageData(floats.get());
    actor->getClut()->setDataType(2);
    actor->setWindowLevel(100.25f, -40.5f);
    drain();
    rec.got.clear();
    actor->postOverlayTexts();
    drain();
    texts = fromActor();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(json(texts[0].text, "ww"), "100.2");
    EXPECT_EQ(json(texts[0].text, "wl"), "-40.5");
}

TEST_F(ImageActorTest, ColourTableAndCurve)
{
    filtertest::Ref<isImageData> data(makeStack(4, 4, 3, 1, 1, 1, 1));
    actor->setImageData(data.get());
    unsigned char table[768];
    for (int i = 0; i < 256; ++i) {
        table[3 * i] = static_cast<unsigned char>(255 - i);
        table[3 * i + 1] = static_cast<unsigned char>(i);
        table[3 * i + 2] = 7;
    }
    actor->getNode()->textureDirty = false;
    actor->setClutTable(table);
    EXPECT_TRUE(actor->getNode()->textureDirty);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(actor->getClut()->colourTable[i], (255 - i) << 24 | i << 16 | 7u << 8 | i) << i;

    actor->getNode()->textureDirty = false;
    actor->setWindowFunction(0);  // the current curve
    EXPECT_FALSE(actor->getNode()->textureDirty);
    actor->setWindowFunction(2);
    EXPECT_EQ(actor->getClut()->windowFunction, 2);
    EXPECT_TRUE(actor->getNode()->textureDirty);
}

// Fusion

TEST_F(ImageActorTest, FusedLayerFollowsThePlanesOfTheFirstImage)
{
    auto* fusion = isActorFusionImage::create();
    ASSERT_NE(fusion, nullptr);
    fusion->retain();
    fusion->setInput(window);
    // CT at 0.7 mm, 60 slices from height -10 (the PET's middle plane is
    // not the nearest one); PET at 4 mm, 12 slices from
    // height -22, in the same frame of reference.
    filtertest::Ref<isImageData> ct(makeStack(64, 64, 60, 1, 0.7f, 0.7f, 0.7f, axialFrame(-10)));
    filtertest::Ref<isImageData> pet(makeStack(12, 12, 12, 2, 4, 4, 4, axialFrame(-22)));
    fusion->setImageData(ct.get());
    EXPECT_EQ(fusion->getSecondLayer(), nullptr);
    isNodeImage* firstNode = fusion->getNode();
    Recorder rec(window, kActorIds);

    fusion->setSecondImageData(nullptr);
    EXPECT_EQ(fusion->getSecondLayer(), nullptr);
    fusion->setSecondImageData(pet.get());
    isActorImage* layer = fusion->getSecondLayer();
    ASSERT_NE(layer, nullptr);
    // Already a processor node here (no GL context): kept, so that it stays
    // under the second layer's node.
    EXPECT_EQ(fusion->getNode(), firstNode);
    EXPECT_EQ(dynamic_cast<isNodeImageByShader*>(fusion->getNode()), nullptr);
    EXPECT_EQ(dynamic_cast<isNodeImageByShader*>(layer->getNode()), nullptr);
    EXPECT_TRUE(layer->asSecondLayer);
    EXPECT_TRUE(layer->getNode()->blendLayer);
    EXPECT_EQ(layer->getWindow(), window);
    EXPECT_EQ(layer->getNode()->getParent(), fusion->getNode()->getParent());
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(layer->getClut()->colourTable[i], i << 24 | i) << i;

    // The PET plane nearest the CT plane, without any navigation.
    auto petHeight = [&]() { return layer->getSliceMatrix().m[13]; };
    auto nearestPet = [](float y) { return -22 + 4 * std::round((y + 22) / 4); };
    const float ctHeight = fusion->getSliceMatrix().m[13];
    EXPECT_FLOAT_EQ(ctHeight, -10 + 0.7f * 30);
    EXPECT_TRUE(layer->isPlaneMode());
    EXPECT_FLOAT_EQ(petHeight(), nearestPet(ctHeight));
    // An axial step moves both.
    for (int k : {3, 45}) {
        fusion->setSliceIndex(k);
        EXPECT_FLOAT_EQ(petHeight(), nearestPet(-10 + 0.7f * float(k))) << k;
        EXPECT_TRUE(layer->getNode()->isVisible());
    }
    // Above the PET's last plane the layer hides.
    fusion->setSliceIndex(59);
    EXPECT_FALSE(layer->getNode()->isVisible());
    fusion->setSliceIndex(45);
    // A plane tilted by 0.01 rad: the layer goes oblique on the same plane.
    Mat4 tilt;
    Mat4::createRotationX(0.01f, &tilt);
    Mat4 plane = fusion->getSliceMatrix() * tilt;
    fusion->setObliqueMatrix(plane);
    EXPECT_FALSE(layer->isPlaneMode());
    EXPECT_FALSE(fusion->isPlaneMode());
    fusion->resetAxial();
    EXPECT_TRUE(layer->isPlaneMode());

    // A PET inside the CT's reach, 5 slices from height 0 to 16: the layer
    // shows the nearest PET plane and hides on CT planes more than half a
    // PET spacing (2 mm) beyond either end, below the first as above the
    // last.
    filtertest::Ref<isImageData> inner(makeStack(12, 12, 5, 2, 4, 4, 4, axialFrame(0)));
    fusion->setSecondImageData(inner.get());
    EXPECT_EQ(fusion->getSecondLayer(), layer);
    struct Beyond {
        int ct;        // CT plane, at height -10 + 0.7 ct
        int petPlane;  // -1: the layer hides
    } beyond[] = {{6, -1}, {10, -1}, {12, 0}, {36, 4}, {38, 4}, {41, -1}, {44, -1}};
    for (const Beyond& b : beyond) {
        fusion->setSliceIndex(b.ct);
        EXPECT_EQ(layer->getNode()->isVisible(), b.petPlane >= 0) << "CT at " << -10 + 0.7 * b.ct << " mm";
        if (b.petPlane >= 0)
            EXPECT_FLOAT_EQ(petHeight(), 4.0f * float(b.petPlane)) << b.ct;
    }

    // A second call keeps the one layer; the layer never posted.
    fusion->setSecondImageData(pet.get());
    EXPECT_EQ(fusion->getSecondLayer(), layer);
    EXPECT_EQ(fusion->getNode(), firstNode);
    drain();
    for (const Post& p : rec.got)
        EXPECT_NE(p.poster, layer) << p.id;
    fusion->cleanup();
    EXPECT_EQ(fusion->getSecondLayer(), nullptr);
    fusion->release();
}

// A PET whose slices are no volume (the plane at 8 mm is missing): the
// layer shows a PET slice only on the CT planes it lies in (within half the
// gap to its neighbour), never one taken elsewhere, and sagittal planes get
// none.
TEST_F(ImageActorTest, AFusedStackThatIsNoVolumeShowsOnlySlicesInThePlane)
{
    auto* fusion = isActorFusionImage::create();
    ASSERT_NE(fusion, nullptr);
    fusion->retain();
    fusion->setInput(window);
    filtertest::Ref<isImageData> ct(makeStack(64, 64, 60, 1, 0.7f, 0.7f, 0.7f, axialFrame(-10)));
    filtertest::Ref<isImageData> pet(isImageData::create());
    for (float y : {0.0f, 4.0f, 12.0f, 16.0f}) {
        isSliceInfo* s = pet->addSlice(12, 12, 1, 4, 4, 2, 0, 0, axialFrame(y));
        s->modality = 1;
        s->loaded = true;
    }
    pet->update();
    ASSERT_FALSE(pet->isVolume());
    fusion->setImageData(ct.get());
    fusion->setSecondImageData(pet.get());
    isActorImage* layer = fusion->getSecondLayer();
    ASSERT_NE(layer, nullptr);
    struct Plane {
        int ct;       // CT plane, at height -10 + 0.7 ct
        float pet;    // the PET slice shown; NAN: none
    } planes[] = {{0, NAN}, {11, NAN}, {14, 0}, {20, 4}, {22, 4}, {24, NAN}, {26, NAN}, {31, 12}, {37, 16}, {41, NAN}, {59, NAN}};
    for (const Plane& p : planes) {
        fusion->setSliceIndex(p.ct);
        const float ctHeight = -10 + 0.7f * float(p.ct);
        const bool shown = layer->getNode()->isVisible() && layer->getSliceInfo();
        EXPECT_EQ(shown, !std::isnan(p.pet)) << "CT at " << ctHeight << " mm";
        if (shown && !std::isnan(p.pet))
            EXPECT_FLOAT_EQ(layer->getSliceInfo()->imageMatrix.m[13], p.pet) << "CT at " << ctHeight << " mm";
    }
    fusion->setSagittal();
    fusion->setSliceIndex(30);
    EXPECT_FALSE(layer->getNode()->isVisible());
    fusion->cleanup();
    fusion->release();
}

}  // namespace
