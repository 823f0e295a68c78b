// The image actor's region crop: a rectangle of the shown slice cut out of
// every plane on a worker thread, one NOTIFY_REFORMAT_DATA record per plane,
// compared with the planes read directly and, for a DICOM series loaded by
// the series reader, with the files read by pydicom and numpy
// (crop_reference.py); also the actor and its data released while the
// worker runs (run under ThreadSanitizer, windowless), and the program's end
// while a crop runs (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "viewing_support.h"
#include "volume_fixtures.h"
#include "child_process.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

struct Received {
    isSliceInfo* record;
    std::string batch;
    int remaining;
    int key;
    const void* poster;
    bool posterAlive;  // the poster's destructor had not run at delivery
};

// An image actor that notes when it is destroyed and on which thread.
class WatchedActor : public isActorImage {
public:
    static WatchedActor* create()
    {
        auto* actor = new WatchedActor();
        if (actor->init()) {
            actor->autorelease();
            return actor;
        }
        delete actor;
        return nullptr;
    }
    ~WatchedActor() override
    {
        destroyed = true;
        destroyedOnEngineThread = std::this_thread::get_id() == engineThread;
    }
    static inline bool destroyed = false;
    static inline bool destroyedOnEngineThread = false;
    static inline std::thread::id engineThread;
};

// Takes over every record posted with NOTIFY_REFORMAT_DATA.
class CropSink : public cocos2d::Ref {
public:
    CropSink()
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, nullptr,
            [this](cocos2d::Ref* poster, unsigned int, NSUI::NSNotificationData* d) {
                got.push_back({static_cast<isSliceInfo*>(d->getBuffer()), d->text, d->intValue, d->getKey(), poster,
                               !WatchedActor::destroyed});
            },
            NOTIFY_REFORMAT_DATA);
    }
    ~CropSink() override
    {
        NSUI::NSNotificationCenter::getInstance()->removeObserver(this);
        for (Received& r : got)
            isSliceInfo::freeWithPixels(r.record);
    }
    std::vector<Received> got;
};

class RegionCropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::headlessDirectorWithView(960, 640, 1.0f / 60);
        viewing::addResourcePaths();
        NSUI::NSNotificationCenter::getInstance();
        testsupport::stepFrames(40);
    }
    void SetUp() override
    {
        actor = isActorImage::create();
        ASSERT_NE(actor, nullptr);
        actor->retain();
        actor->setKey(4242, nullptr);
    }
    void TearDown() override
    {
        if (actor) {
            actor->cleanup();
            actor->release();
        }
        testsupport::stepFrames(2);
    }
    isActorImage* actor = nullptr;
};

// Axial frame of the viewer's world: rows along x, columns towards the back
// (-z), slices towards the head (y), first slice at y0.
Mat4 axialFrame(float y0)
{
    Mat4 m = Mat4::IDENTITY;
    m.m[5] = 0;
    m.m[6] = -1;
    m.m[9] = 1;
    m.m[10] = 0;
    m.m[12] = 5;
    m.m[13] = y0;
    m.m[14] = 3;
    return m;
}

double rampAt(int type, int c, int r, int k)
{
    if (type == 0)
        return (c + 2 * r + 3 * k) % 256;
    if (type == 3)
        return 3 * c + 2 * r + 5 * k + 1000;
    const double v = 3.0 * c - 2.0 * r + 5.0 * k - 100;
    return type == 2 ? v + 0.5 : v;
}

isImageData* makeStack(int type, int w, int h, int d)
{
    const float spacing[3] = {0.5f, 0.75f, 2.0f};
    isImageData* v = filtertest::makeVolume(w, h, d, type, spacing, axialFrame(-20));
    for (size_t k = 0; k < v->slices.size(); ++k) {
        v->slices[k]->filePath = "/series/s" + std::to_string(k) + ".dcm";
        v->slices[k]->windowWidth = 400;
        v->slices[k]->windowCenter = 40;
    }
    if (type == 4) {
        for (int k = 0; k < d; ++k) {
            auto* p = static_cast<unsigned char*>(v->slices[size_t(k)]->pixels);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    unsigned char* px = p + 3 * (size_t(r) * size_t(w) + size_t(c));
                    px[0] = static_cast<unsigned char>(c);
                    px[1] = static_cast<unsigned char>(r);
                    px[2] = static_cast<unsigned char>(k);
                }
        }
    } else {
        filtertest::fill(v, [type](int c, int r, int k) { return rampAt(type, c, r, k); });
    }
    return v;
}

// World point of pixel (column, row) of the shown axial slice.
Vec3 worldOf(isActorImage* actor, float column, float row)
{
    const isSliceInfo* s = actor->getSliceInfo();
    Vec3 p(column * s->spacingX, row * s->spacingY, 0);
    s->imageMatrix.transformPoint(&p);
    return p;
}

void cornersOf(isActorImage* actor, float c0, float r0, float c1, float r1, Vec3 out[4])
{
    out[0] = worldOf(actor, c0, r0);
    out[1] = worldOf(actor, c1, r0);
    out[2] = worldOf(actor, c1, r1);
    out[3] = worldOf(actor, c0, r1);
}

bool waitFor(CropSink& sink, size_t count)
{
    return testsupport::stepUntil([&] { return sink.got.size() >= count; }, 20000);
}

// Checks records against the planes of the data: size, pixels and matrix.
void expectCrops(CropSink& sink, isImageData* data, int x0, int y0, int w, int h, int planes)
{
    ASSERT_EQ(sink.got.size(), size_t(planes));
    std::set<std::string> batches;
    for (int n = 0; n < planes; ++n) {
        SCOPED_TRACE(n);
        const Received& got = sink.got[size_t(n)];
        const isSliceInfo* rec = got.record;
        ASSERT_NE(rec, nullptr);
        const int k = rec->instanceNumber - 1;
        EXPECT_EQ(k, n);
        EXPECT_EQ(got.remaining, planes - 1 - k);
        EXPECT_EQ(got.key, 4242);
        batches.insert(got.batch);
        ASSERT_EQ(rec->width, w);
        ASSERT_EQ(rec->height, h);
        EXPECT_EQ(rec->pixelType, data->pixelType);
        EXPECT_EQ(rec->filePath, "/series/s0.dcm");
        EXPECT_FLOAT_EQ(rec->windowWidth, 400);
        EXPECT_FLOAT_EQ(rec->windowCenter, 40);
        // The first cropped pixel's centre: plane k's pixel (x0, y0).
        const isSliceInfo* plane = data->slices[size_t(k)];
        Vec3 origin(float(x0) * plane->spacingX, float(y0) * plane->spacingY, 0);
        plane->imageMatrix.transformPoint(&origin);
        EXPECT_NEAR(rec->imageMatrix.m[12], origin.x, 1e-4);
        EXPECT_NEAR(rec->imageMatrix.m[13], origin.y, 1e-4);
        EXPECT_NEAR(rec->imageMatrix.m[14], origin.z, 1e-4);
        int wrong = 0;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                if (data->pixelType == 4) {
                    const auto* px = static_cast<const unsigned char*>(rec->pixels) + 3 * (size_t(r) * size_t(w) + size_t(c));
                    wrong += px[0] != static_cast<unsigned char>(x0 + c) || px[1] != static_cast<unsigned char>(y0 + r) ||
                             px[2] != static_cast<unsigned char>(k);
                } else {
                    wrong += filtertest::pixel(rec, c, r) != filtertest::voxel(data, x0 + c, y0 + r, k);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(batches.size(), 1u);
}

TEST_F(RegionCropTest, EveryPlaneCutAndPosted)
{
    filtertest::Ref<isImageData> data(makeStack(1, 140, 90, 40));
    actor->setImageData(data.get());
    CropSink sink;
    Vec3 corners[4];
    // Columns 20..119 and rows 30..79, corners a little off the centres.
    cornersOf(actor, 119.2f, 79.3f, 20.4f, 30.1f, corners);
    ASSERT_TRUE(actor->startRegionCrop(corners));
    ASSERT_TRUE(waitFor(sink, 40));
    expectCrops(sink, data.get(), 20, 30, 100, 50, 40);
}

// A crop made while some slices are still loading: a sagittal or coronal
// plane made from them holds zeros where they are, and is never posted; a
// plane whose slices are all in is.
TEST_F(RegionCropTest, PlanesMadeFromSlicesStillLoadingAreNotPosted)
{
    for (bool sagittal : {true, false}) {
        SCOPED_TRACE(sagittal ? "sagittal" : "coronal");
        // Unsigned 16-bit, every value at least 1000: a 0 is no data.
        filtertest::Ref<isImageData> data(makeStack(3, 30, 20, 6));
        actor->setImageData(data.get());
        if (sagittal)
            actor->setSagittal();
        else
            actor->setCoronal();
        testsupport::stepFrames(2);
        data->slices[2]->loaded = false;
        data->slices[3]->loaded = false;
        const isSliceInfo* shown = actor->getSliceInfo();
        ASSERT_NE(shown, nullptr);
        Vec3 corners[4];
        cornersOf(actor, 0, 0, float(shown->width - 1), float(shown->height - 1), corners);
        const int planes = sagittal ? 30 : 20;
        {
            CropSink sink;
            ASSERT_TRUE(actor->startRegionCrop(corners));
            // Let the run end: it posts nothing when every plane is skipped.
            testsupport::stepUntil([&] { return sink.got.size() >= size_t(planes); }, 300);
            testsupport::stepFrames(5);
            for (const Received& r : sink.got) {
                const isSliceInfo* rec = r.record;
                const auto* px = static_cast<const uint16_t*>(rec->pixels);
                const size_t n = size_t(rec->width) * size_t(rec->height);
                EXPECT_EQ(std::count(px, px + n, uint16_t(0)), 0) << "plane " << rec->instanceNumber;
            }
            EXPECT_TRUE(sink.got.empty());
        }
        // Once the slices are in, every plane is cut.
        data->slices[2]->loaded = true;
        data->slices[3]->loaded = true;
        CropSink after;
        ASSERT_TRUE(actor->startRegionCrop(corners));
        ASSERT_TRUE(waitFor(after, size_t(planes)));
        EXPECT_EQ(after.got.size(), size_t(planes));
        testsupport::stepFrames(2);
    }
}

TEST_F(RegionCropTest, RectangleClampedOrMissed)
{
    filtertest::Ref<isImageData> data(makeStack(1, 30, 20, 6));
    actor->setImageData(data.get());
    {
        CropSink sink;
        Vec3 corners[4];
        cornersOf(actor, -12, -7, 10, 40, corners);
        ASSERT_TRUE(actor->startRegionCrop(corners));
        ASSERT_TRUE(waitFor(sink, 6));
        expectCrops(sink, data.get(), 0, 0, 11, 20, 6);
    }
    CropSink sink;
    Vec3 corners[4];
    cornersOf(actor, 31, 2, 50, 9, corners);
    EXPECT_FALSE(actor->startRegionCrop(corners));
    // Column -1 rounds to 0 (half a pixel); -2 misses.
    cornersOf(actor, -9, -9, -2, 30, corners);
    EXPECT_FALSE(actor->startRegionCrop(corners));
    testsupport::stepFrames(10);
    EXPECT_TRUE(sink.got.empty());
    // Oblique mode crops nothing.
    actor->setObliqueMatrix(actor->getSliceMatrix());
    cornersOf(actor, 1, 1, 5, 5, corners);
    EXPECT_FALSE(actor->startRegionCrop(corners));
}

// A stack that is no volume (localisers of another field of view each):
// each cut lies where its own pixels are, in its own plane's spacing.
TEST_F(RegionCropTest, CutsOfAStackOfDifferentSpacingsLieWhereTheirPixelsAre)
{
    filtertest::Ref<isImageData> data(isImageData::create());
    const float across[3] = {0.5f, 1.2f, 0.4f}, down[3] = {0.75f, 1.0f, 0.9f};
    for (int k = 0; k < 3; ++k) {
        isSliceInfo* s = data->addSlice(40, 30, 1, across[k], down[k], 1, 0, 0, axialFrame(-20.0f + 5.0f * float(k)));
        ASSERT_NE(s, nullptr);
        s->filePath = "/series/s" + std::to_string(k) + ".dcm";
        s->windowWidth = 400;
        s->windowCenter = 40;
        s->loaded = true;
    }
    data->update();
    filtertest::fill(data.get(), [](int c, int r, int k) { return rampAt(1, c, r, k); });
    ASSERT_FALSE(data->isVolume());
    actor->setImageData(data.get());
    CropSink sink;
    Vec3 corners[4];
    cornersOf(actor, 10, 8, 30, 20, corners);
    ASSERT_TRUE(actor->startRegionCrop(corners));
    ASSERT_TRUE(waitFor(sink, 3));
    expectCrops(sink, data.get(), 10, 8, 21, 13, 3);
}

TEST_F(RegionCropTest, FloatAndRgbStacksGiveTheirOwnRecords)
{
    for (int type : {2, 4, 0, 3}) {
        SCOPED_TRACE(type);
        filtertest::Ref<isImageData> data(makeStack(type, 24, 16, 5));
        actor->setImageData(data.get());
        CropSink sink;
        Vec3 corners[4];
        cornersOf(actor, 3, 2, 12, 9, corners);
        ASSERT_TRUE(actor->startRegionCrop(corners));
        ASSERT_TRUE(waitFor(sink, 5));
        expectCrops(sink, data.get(), 3, 2, 10, 8, 5);
    }
}

// What crop_reference.py gives for a crop of the files: the int16 values
// plane after plane and each plane's world origin.
struct ReferenceCrop {
    std::vector<int16_t> values;
    std::vector<Vec3> origins;
};

ReferenceCrop referenceCrop(const std::string& folder, int x0, int y0, int x1, int y1)
{
    ReferenceCrop ref;
    const std::string out = folder + "/../reference.raw";
    std::ostringstream cmd;
    cmd << testsupport::dataPython() + " '" << ORVEXA_SOURCE_DIR << "/tests/imaging_actors/crop_reference.py' crop '" << out
        << "' " << x0 << ' ' << y0 << ' ' << x1 << ' ' << y1 << " '" << folder << "'/*.dcm";
    FILE* pipe = popen(cmd.str().c_str(), "r");
    if (!pipe)
        return ref;
    float x, y, z;
    while (std::fscanf(pipe, "%f %f %f", &x, &y, &z) == 3)
        ref.origins.emplace_back(x, y, z);
    if (pclose(pipe) != 0) {
        ref.origins.clear();
        return ref;
    }
    std::ifstream in(out, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ref.values.resize(bytes.size() / 2);
    std::memcpy(ref.values.data(), bytes.data(), ref.values.size() * 2);
    return ref;
}

TEST_F(RegionCropTest, CutsOfALoadedDicomSeriesAreThoseNumpyReadsFromTheFiles)
{
    // A series written with pydicom, scanned and loaded by the series
    // reader as a viewer scene does.
    const std::string root = testsupport::makeScratchDir("region-crop");
    const std::string folder = root + "series";
    ASSERT_EQ(std::system(("mkdir -p '" + root + "vo/tmp/dcmbuf' && " + testsupport::dataPython() + " '" + ORVEXA_SOURCE_DIR +
                           "/tests/imaging_actors/crop_reference.py' make '" + folder + "'")
                              .c_str()),
              0);
    cocos2d::FileUtils::getInstance()->setWritablePath(root);
    isDcmScan scanner;
    ASSERT_TRUE(scanner.createBuffer(folder));
    isBinReader* reader = isBinReader::create();
    ASSERT_NE(reader, nullptr);
    reader->setKey(99, nullptr);
    ASSERT_TRUE(reader->setFile(folder, isDcmScan::bufferPathFor(folder)));
    ASSERT_TRUE(reader->isValid());
    reader->update();
    ASSERT_TRUE(testsupport::stepUntil(
        [&] { return reader->isLoadComplete() && !reader->isRawWritePending(); }, 20000));
    EXPECT_FALSE(reader->hasLoadFailures());
    isImageData* data = reader->getOutputImage();
    ASSERT_EQ(data->getSliceCount(), 7);

    actor->setImageData(data);
    ASSERT_NE(actor->getSliceInfo(), nullptr);
    ASSERT_EQ(actor->getSliceInfo()->width, 40);
    ASSERT_EQ(actor->getSliceInfo()->height, 30);
    // Columns 3..32 and rows 4..25.
    const int x0 = 3, y0 = 4, x1 = 32, y1 = 25, w = x1 - x0 + 1, h = y1 - y0 + 1;
    const ReferenceCrop ref = referenceCrop(folder, x0, y0, x1, y1);
    ASSERT_EQ(ref.origins.size(), 7u);
    ASSERT_EQ(ref.values.size(), size_t(7 * w * h));
    {
        CropSink sink;
        Vec3 corners[4];
        cornersOf(actor, float(x1) + 0.3f, float(y0) + 0.2f, float(x0) + 0.1f, float(y1) + 0.4f, corners);
        ASSERT_TRUE(actor->startRegionCrop(corners));
        ASSERT_TRUE(waitFor(sink, 7));
        ASSERT_EQ(sink.got.size(), 7u);
        for (const Received& got : sink.got) {
            const isSliceInfo* rec = got.record;
            ASSERT_NE(rec, nullptr);
            const int k = rec->instanceNumber - 1;
            SCOPED_TRACE(k);
            ASSERT_TRUE(k >= 0 && k < 7);
            ASSERT_EQ(rec->width, w);
            ASSERT_EQ(rec->height, h);
            ASSERT_EQ(rec->pixelType, 1);
            EXPECT_NEAR(rec->imageMatrix.m[12], ref.origins[size_t(k)].x, 1e-3);
            EXPECT_NEAR(rec->imageMatrix.m[13], ref.origins[size_t(k)].y, 1e-3);
            EXPECT_NEAR(rec->imageMatrix.m[14], ref.origins[size_t(k)].z, 1e-3);
            EXPECT_EQ(std::memcmp(rec->pixels, ref.values.data() + size_t(k) * size_t(w * h), size_t(w * h) * 2), 0);
        }
    }
    actor->cleanup();
    actor->release();
    actor = nullptr;
    reader->release();
    testsupport::stepFrames(4);
    testsupport::removeTree(root);
}

TEST_F(RegionCropTest, ActorAndDataReleasedWhileTheWorkerRuns)
{
    isImageData* data = makeStack(1, 200, 160, 60);
    actor->setImageData(data);
    CropSink sink;
    Vec3 corners[4];
    cornersOf(actor, 0, 0, 199, 159, corners);
    ASSERT_TRUE(actor->startRegionCrop(corners));
    actor->cleanup();
    actor->release();
    actor = nullptr;
    data->release();
    ASSERT_TRUE(waitFor(sink, 60));
    EXPECT_EQ(sink.got.size(), 60u);
    for (size_t n = 0; n < sink.got.size(); ++n) {
        const isSliceInfo* rec = sink.got[n].record;
        EXPECT_EQ(rec->instanceNumber, int(n) + 1);
        EXPECT_EQ(filtertest::pixel(rec, 7, 5), rampAt(1, 7, 5, int(n)));
    }
    // The data goes on the engine thread once the worker is done.
    testsupport::stepFrames(3);
}

// Every cut names the actor as its poster, and the actor stays alive until
// the last cut has been delivered, also when its owner lets it go while the
// worker runs and the deliveries wait (the centre's dispatch held while the
// engine runs frames after the worker's end); it then goes on the engine
// thread.
TEST_F(RegionCropTest, CutsArePostedByTheActorWhichOutlivesTheirDelivery)
{
    struct Case {
        const char* name;
        bool releasedWhileRunning;
        bool deliveriesHeld;
    };
    const Case cases[] = {{"actor kept", false, false},
                          {"actor released while the worker runs", true, false},
                          {"actor released, deliveries held past the worker's end", true, true}};
    auto* scheduler = cocos2d::Director::getInstance()->getScheduler();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedActor::destroyed = false;
        WatchedActor::destroyedOnEngineThread = false;
        WatchedActor::engineThread = std::this_thread::get_id();
        WatchedActor* watched = WatchedActor::create();
        ASSERT_NE(watched, nullptr);
        watched->retain();
        watched->setKey(4242, nullptr);
        const void* address = watched;
        filtertest::Ref<isImageData> data(makeStack(1, 120, 100, 30));
        watched->setImageData(data.get());
        CropSink sink;
        Vec3 corners[4];
        cornersOf(watched, 0, 0, 119, 99, corners);
        if (c.deliveriesHeld)
            scheduler->pauseTarget(centre);
        ASSERT_TRUE(watched->startRegionCrop(corners));
        if (c.releasedWhileRunning) {
            watched->cleanup();
            watched->release();
            watched = nullptr;
        }
        if (c.deliveriesHeld) {
            // The worker ends within the wait; the frames run whatever it
            // hands to the engine thread.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            testsupport::stepFrames(10);
            EXPECT_TRUE(sink.got.empty());
            scheduler->resumeTarget(centre);
        }
        ASSERT_TRUE(waitFor(sink, 30));
        for (const Received& r : sink.got) {
            EXPECT_EQ(r.poster, address) << "plane " << r.record->instanceNumber;
            EXPECT_TRUE(r.posterAlive) << "plane " << r.record->instanceNumber;
        }
        if (watched) {
            watched->cleanup();
            watched->release();
        }
        ASSERT_TRUE(testsupport::stepUntil([] { return WatchedActor::destroyed; }, 200)) << "the actor leaked";
        EXPECT_TRUE(WatchedActor::destroyedOnEngineThread);
    }
}

// The program's end while a crop is cutting: releaseImageSDK, which runs
// before the notification centre and the director are taken down, stops
// the run after its plane and returns once its thread has ended (its last
// step hands the phase back to the engine thread). Nothing is posted
// afterwards, the centre then goes without a post reaching it, and crops
// start again afterwards.
TEST_F(RegionCropTest, ProgramEndStopsARunningCropAndWaitsForIt)
{
    // Every plane averages the whole stack: the run lasts seconds.
    filtertest::Ref<isImageData> data(makeStack(1, 256, 256, 200));
    actor->setImageData(data.get());
    actor->setSliceThickness(400.0f);
    CropSink sink;
    Vec3 corners[4];
    cornersOf(actor, 0, 0, 255, 255, corners);
    const unsigned int held = data->getReferenceCount();
    ASSERT_TRUE(actor->startRegionCrop(corners));
    ASSERT_TRUE(waitFor(sink, 1));
    ASSERT_GT(sink.got.front().remaining, 0);  // still cutting

    releaseImageSDK();
    testsupport::stepFrames(10);  // what was posted before is delivered
    EXPECT_EQ(data->getReferenceCount(), held);
    const size_t cut = sink.got.size();
    EXPECT_LT(cut, 200u);
    EXPECT_GT(sink.got.back().remaining, 0);

    NSUI::NSNotificationCenter::destroyInstance();
    testsupport::stepFrames(4);
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    NSUI::NSNotificationCenter::getInstance();
    testsupport::stepFrames(40);  // the new centre's first dispatch

    CropSink again;
    actor->setSliceThickness(2.0f);
    cornersOf(actor, 3, 2, 12, 9, corners);
    ASSERT_TRUE(actor->startRegionCrop(corners));
    ASSERT_TRUE(waitFor(again, 200));
    EXPECT_EQ(sink.got.size(), cut);
}

// A crop whose run finds no notification centre (the program's clean-up
// has taken it down) stops at its first cut: it makes no centre anew off
// the engine thread and hands its phase back.
TEST_F(RegionCropTest, RunFindingNoCentreStopsAndMakesNone)
{
    filtertest::Ref<isImageData> data(makeStack(1, 30, 20, 6));
    actor->setImageData(data.get());
    Vec3 corners[4];
    cornersOf(actor, 0, 0, 29, 19, corners);
    const unsigned int held = data->getReferenceCount();
    NSUI::NSNotificationCenter::destroyInstance();
    testsupport::stepFrames(2);
    ASSERT_TRUE(actor->startRegionCrop(corners));
    ASSERT_TRUE(testsupport::stepUntil([&] { return data->getReferenceCount() == held; }, 20000));
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    NSUI::NSNotificationCenter::getInstance();
    testsupport::stepFrames(40);
}

}  // namespace
