// The image actor's pixel probe and the statistics it answers to measurement
// actors, on the measurement phantom (windowless view). Expected region texts
// come from statistics_reference.py (numpy).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/series/isBinReader.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"
#include "volume_fixtures.h"
#include "child_process.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

void drainCentre()
{
    for (int i = 0; i < 8; ++i)
        centre()->dispatchNotifications(0);
}

// Every 9123 addressed to the window: who posted it and what it carried.
struct Answer {
    cocos2d::Ref* poster;
    std::string text;
    int intValue;
    int intValue2;
};

class Asker : public cocos2d::Ref {
};

class AnswerRecorder : public cocos2d::Ref {
public:
    explicit AnswerRecorder(cocos2d::Ref* window)
    {
        centre()->addObserver(
            this, window,
            [this](cocos2d::Ref* poster, unsigned int, NSUI::NSNotificationData* d) {
                if (d)
                    got.push_back({poster, d->text, d->intValue, d->intValue2});
            },
            NOTIFY_ROI_STATISTICS);
    }
    ~AnswerRecorder() override { centre()->removeObserver(this); }
    std::vector<Answer> from(cocos2d::Ref* poster) const
    {
        std::vector<Answer> out;
        for (const Answer& a : got)
            if (a.poster == poster)
                out.push_back(a);
        return out;
    }
    std::vector<Answer> got;
};

// The text statistics_reference.py expects for a region (plane millimetres).
std::string referenceText(bool pet, const std::string& shape, const std::vector<double>& numbers)
{
    std::ostringstream cmd;
    cmd << testsupport::dataPython() + " '" << ORVEXA_SOURCE_DIR << "/tests/imaging_actors/statistics_reference.py' "
        << (pet ? "pet " : "int16 ") << shape;
    for (double v : numbers)
        cmd << ' ' << v;
    cmd << " 2>/dev/null";
    FILE* pipe = popen(cmd.str().c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    if (pclose(pipe) != 0)
        return "reference failed: " + text;
    return text;
}

struct RegionCase {
    const char* what;
    bool pet;
    bool isCircle;
    std::vector<double> numbers;  // polygon x, y pairs or circle cx, cy, r (mm)
    const char* mustContain;
};

class StatisticsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::headlessDirectorWithView(960, 640, 1.0f / 60);
        viewing::addResourcePaths();
        centre();
        testsupport::stepFrames(40);
    }
    void SetUp() override
    {
        window = TestWindow::create();
        ASSERT_NE(window, nullptr);
        window->retain();
        actor = isActorImage::create();
        ASSERT_NE(actor, nullptr);
        actor->retain();
        actor->setInput(window);
        recorder = new AnswerRecorder(window);
    }
    void TearDown() override
    {
        takeDownMeasurements();
        recorder->release();
        actor->cleanup();
        actor->release();
        window->release();
        if (data)
            data->release();
        drainCentre();
    }
    // One slice of the phantom (or of another slice record) as the shown
    // image.
    void show(isSliceInfo* slice)
    {
        if (data)
            data->release();
        data = isImageData::create();
        ASSERT_NE(data, nullptr);
        // A slice still loading is added blank (and told so).
        ASSERT_EQ(data->addSliceCopy(slice), slice->loaded);
        isSliceInfo::freeWithPixels(slice);
        actor->setImageData(data);
        ASSERT_NE(actor->getSliceInfo(), nullptr);
        toWorld = actor->getSliceMatrix();
    }
    Vec3 world(double x, double y) const
    {
        Vec3 p(float(x), float(y), 0);
        toWorld.transformPoint(&p);
        return p;
    }
    ROIPolygon* polygon(const std::vector<double>& xy) const
    {
        ROIPolygon* p = ROIPolygon::create();
        for (size_t i = 0; i + 1 < xy.size(); i += 2)
            p->vertices.push_back(world(xy[i], xy[i + 1]));
        return p;
    }
    ROICircle* circle(double cx, double cy, double r) const
    {
        ROICircle* c = ROICircle::create();
        c->setPoint(0, world(cx, cy));
        c->setPoint(1, world(cx + r, cy));
        return c;
    }
    // Posts a request as a measurement actor does and returns the actor's
    // answers.
    std::vector<Answer> ask(ROIData* record, int number = 3, int key = 4321)
    {
        recorder->got.clear();
        auto* request = NSUI::NSNotificationData::create();
        request->setObject(record);
        request->intValue = number;
        request->intValue2 = key;
        centre()->postNotificationTo(&asker, NOTIFY_ROI_STATISTICS, request, window, false);
        drainCentre();
        return recorder->from(actor);
    }
    std::string answerText(ROIData* record)
    {
        const std::vector<Answer> answers = ask(record);
        if (answers.size() != 1)
            return "answers: " + std::to_string(answers.size());
        return answers[0].text;
    }

    // A point at (2, 3) and a circle of radius 2 round (4, 4), drawn on the
    // window as its measurements are (numbers 1 and 2).
    void drawPointAndCircle()
    {
        pointRecord = ROIPoint::create();
        pointRecord->key = 7;
        pointRecord->setPoint(0, world(2, 3));
        circleRecord = circle(4, 4, 2);
        circleRecord->key = 7;
        isActorROIPoint* point = isActorROIPoint::create();
        isActorROICircle* ring = isActorROICircle::create();
        ASSERT_TRUE(point && ring);
        point->setROIData(pointRecord);
        ring->setROIData(circleRecord);
        live = {point, ring};
        for (size_t i = 0; i < live.size(); ++i) {
            live[i]->retain();
            live[i]->setNumber(int(i) + 1);
            live[i]->setInput(window);
        }
    }
    // What the two show after the window is drawn a few times: the point's
    // value and the circle's average, "Value:v|Avg:a".
    std::string shownValues()
    {
        testsupport::stepFrames(6);
        drainCentre();
        const std::string& c = circleRecord->label;
        const size_t at = c.find("Avg:");
        return pointRecord->label.substr(0, pointRecord->label.find('\n')) + "|" +
               (at == std::string::npos ? c : c.substr(at, c.find(',', at) - at));
    }
    void takeDownMeasurements()
    {
        for (isActorROIBase* m : live) {
            m->detachNodes();
            m->cleanup();
            m->release();
        }
        live.clear();
    }

    void checkRegion(const RegionCase& c);

    TestWindow* window = nullptr;
    isActorImage* actor = nullptr;
    isImageData* data = nullptr;
    AnswerRecorder* recorder = nullptr;
    Asker asker;
    Mat4 toWorld;
    ROIPoint* pointRecord = nullptr;
    ROICircle* circleRecord = nullptr;
    std::vector<isActorROIBase*> live;  // retained
};

const RegionCase kRegions[] = {
    {"10 mm square", false, false, {9.75, 9.75, 19.75, 9.75, 19.75, 19.75, 9.75, 19.75},
     "Area:1,W:1 H:1 Unit:cm\nAvg:100,StdDev:0,"},
    {"5 mm circle", false, true, {70, 25, 5}, "Area:0.79,W:1 H:1 Unit:cm\nAvg:50,StdDev:0,"},
    {"two pixels", false, false, {49.75, 74.75, 50.75, 74.75, 50.75, 75.25, 49.75, 75.25},
     "Avg:15,StdDev:7.07,Total:30\nMin:10,Max:20"},
    {"a box tight round one pixel's centre", false, false, {49.8, 74.8, 50.2, 74.8, 50.2, 75.2, 49.8, 75.2},
     "Avg:10,StdDev:0,Total:10\nMin:10,Max:10"},
    {"-1000 and 40", false, false, {4.75, 89.75, 5.75, 89.75, 5.75, 90.25, 4.75, 90.25},
     "Min:-1000,Max:40"},
    {"outside", false, false, {-50, -50, -40, -50, -40, -40, -50, -40},
     "Avg:0,StdDev:0,Total:0\nMin:0,Max:0"},
    {"circle outside", false, true, {200, 200, 4}, "Avg:0,StdDev:0,Total:0\nMin:0,Max:0"},
    {"far away", false, false, {1e30, 1e30, 2e30, 1e30, 2e30, 2e30}, "Avg:0,StdDev:0,Total:0\nMin:0,Max:0"},
    {"triangle over the square's edge", false, false, {5, 5, 30, 12, 12, 40}, ""},
    {"circle across the image corner", false, true, {1, 2, 6}, ""},
    {"PET pixels above 100000", true, false, {49.75, 74.75, 50.75, 74.75, 50.75, 75.25, 49.75, 75.25},
     "Min:150100,Max:150200"},
    {"PET square", true, false, {9.75, 9.75, 19.75, 9.75, 19.75, 19.75, 9.75, 19.75},
     "Min:151000,Max:151000"},
};

void StatisticsTest::checkRegion(const RegionCase& c)
{
    SCOPED_TRACE(c.what);
    ROIData* record = c.isCircle ? static_cast<ROIData*>(circle(c.numbers[0], c.numbers[1], c.numbers[2]))
                                 : polygon(c.numbers);
    const std::string expected = referenceText(c.pet, c.isCircle ? "circle" : "polygon", c.numbers);
    const std::string got = answerText(record);
    EXPECT_EQ(got, expected);
    EXPECT_NE(got.find(c.mustContain), std::string::npos) << got;
}

TEST_F(StatisticsTest, RegionsAgainstNumpy)
{
    show(viewing::makeMeasurementSlice(false));
    for (const RegionCase& c : kRegions)
        if (!c.pet)
            checkRegion(c);
}

// Float PET values in the hundred thousands: the extremes are the pixels'.
TEST_F(StatisticsTest, PetRegionsAgainstNumpy)
{
    show(viewing::makeMeasurementSlice(true));
    for (const RegionCase& c : kRegions)
        if (c.pet)
            checkRegion(c);
}

TEST_F(StatisticsTest, AnswerCarriesTheRequestIntegersAndGoesToTheWindow)
{
    show(viewing::makeMeasurementSlice(false));
    const std::vector<Answer> answers = ask(circle(70, 25, 5), 17, -99);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].intValue, 17);
    EXPECT_EQ(answers[0].intValue2, -99);
    // Records of other kinds and requests without a record get no answer.
    ROILine* line = ROILine::create();
    line->setPoint(1, world(10, 10));
    EXPECT_TRUE(ask(line).empty());
    EXPECT_TRUE(ask(nullptr).empty());
}

TEST_F(StatisticsTest, PointValuesAndTheImageEdge)
{
    show(viewing::makeMeasurementSlice(false));
    struct Case {
        double x, y;
        const char* expected;
    };
    const Case cases[] = {
        {15, 15, "Value:100\nx=15,y=15,z=0"},
        {70, 25, "Value:50\nx=70,y=25,z=0"},
        {5.5, 90, "Value:40\nx=5.5,y=90,z=0"},
        {-5, 5, "Unknown"},
        {5, 100, "Unknown"},
        // Half a pixel around each centre belongs to it; beyond the image's
        // outer half pixel nothing does.
        {-0.2, 10, "Value:0\nx=-0.2,y=10,z=0"},
        {-0.3, 10, "Unknown"},
        {10, 99.7, "Value:0\nx=10,y=99.7,z=0"},
        {10, 99.8, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ROIPoint* point = ROIPoint::create();
        point->setPoint(0, world(c.x, c.y));
        EXPECT_EQ(answerText(point), c.expected);
    }
    float value = 0;
    EXPECT_TRUE(actor->sampleValueAt(world(50.5, 75), value));
    EXPECT_EQ(value, 20.0f);
    EXPECT_FALSE(actor->sampleValueAt(world(1e30, 0), value));
}

// A slice of several frames (a cine): the value and the regions are read
// from the frame the image shows.
TEST_F(StatisticsTest, TheShownFrameIsMeasured)
{
    show(viewing::makeFramesSlice(8, 8, 3));  // frame f holds f * 20 + 10 everywhere
    // Drawn once, the node takes its slice.
    viewing::runNewScene(2)->addChild(window);
    testsupport::stepFrames(2);
    ASSERT_NE(actor->getNode()->getSliceInfo(), nullptr);
    auto average = [](const std::string& text) {
        const size_t at = text.find("Avg:");
        return at == std::string::npos ? text : text.substr(at, text.find(',', at) - at);
    };
    auto measured = [&] {
        ROIPoint* point = ROIPoint::create();
        point->setPoint(0, world(2, 3));
        const std::string value = answerText(point);
        return value.substr(0, value.find('\n')) + "|" + average(answerText(circle(4, 4, 2))) + "|" +
               average(answerText(polygon({1.5, 1.5, 5.5, 1.5, 5.5, 5.5, 1.5, 5.5})));
    };
    EXPECT_EQ(measured(), "Value:10|Avg:10|Avg:10");
    for (const char* expected : {"Value:30|Avg:30|Avg:30", "Value:50|Avg:50|Avg:50"}) {
        centre()->postNotificationTo(nullptr, NOTIFY_CINE_NEXT, nullptr, window, false);
        drainCentre();
        EXPECT_EQ(measured(), expected);
    }
    EXPECT_EQ(actor->getNode()->getFrame(), 2);
    viewing::runNewScene(2);
}

// Measurements drawn on a cine read their values again whenever another
// frame is shown: stepped, played, or back to the first frame.
TEST_F(StatisticsTest, MeasurementsFollowTheShownFrame)
{
    show(viewing::makeFramesSlice(8, 8, 3));  // frame f holds f * 20 + 10 everywhere
    viewing::runNewScene(2)->addChild(window);
    testsupport::stepFrames(2);
    isNodeImage* node = actor->getNode();
    ASSERT_NE(node->getSliceInfo(), nullptr);

    drawPointAndCircle();
    EXPECT_EQ(shownValues(), "Value:10|Avg:10");
    centre()->postNotificationTo(nullptr, NOTIFY_CINE_NEXT, nullptr, window, false);
    EXPECT_EQ(shownValues(), "Value:30|Avg:30");
    centre()->postNotificationTo(nullptr, NOTIFY_CINE_PREV, nullptr, window, false);
    centre()->postNotificationTo(nullptr, NOTIFY_CINE_PREV, nullptr, window, false);
    EXPECT_EQ(shownValues(), "Value:50|Avg:50");
    EXPECT_EQ(node->getFrame(), 2);

    // Playing: stopped wherever it is, the texts are that frame's.
    centre()->postNotificationTo(nullptr, NOTIFY_CINE_TOGGLE, nullptr, window, false);
    drainCentre();
    ASSERT_TRUE(node->isPlaying());
    for (int i = 0; i < 400 && node->getFrame() == 2; ++i)
        testsupport::stepFrames(1);
    centre()->postNotificationTo(nullptr, NOTIFY_CINE_TOGGLE, nullptr, window, false);
    drainCentre();
    ASSERT_FALSE(node->isPlaying());
    ASSERT_NE(node->getFrame(), 2);
    const std::string value = std::to_string(node->getFrame() * 20 + 10);
    EXPECT_EQ(shownValues(), "Value:" + value + "|Avg:" + value);

    // The slice taken again goes back to the first frame.
    centre()->postNotificationTo(nullptr, NOTIFY_CINE_NEXT, nullptr, window, false);
    drainCentre();
    ASSERT_NE(node->getFrame(), 0);
    const std::string next = std::to_string(node->getFrame() * 20 + 10);
    EXPECT_EQ(shownValues(), "Value:" + next + "|Avg:" + next);
    node->inputChanged = true;
    EXPECT_EQ(shownValues(), "Value:10|Avg:10");
    EXPECT_EQ(node->getFrame(), 0);

    takeDownMeasurements();
    viewing::runNewScene(2);
}

// Measurements read their values again whenever the image under them is made
// again: the shown slice's pixels or a slab neighbour's arriving, another slab
// thickness or projection, another phase. While the plane still lacks
// pixels nothing is answered (its blank buffer is not the image).
TEST_F(StatisticsTest, MeasurementsFollowTheImageUnderThem)
{
    // Two phases of five 8 x 8 slices; every pixel of slice z of phase p
    // holds 100 p + 10 (z + 1).
    std::vector<isImageData*> phases;
    for (int p = 0; p < 2; ++p) {
        const float spacing[3] = {1, 1, 1};
        isImageData* v = filtertest::makeVolume(8, 8, 5, viewing::kInt16, spacing);
        filtertest::fill(v, [p](int, int, int z) { return 100 * p + 10 * (z + 1); });
        for (size_t z = 0; z < v->slices.size(); ++z)
            v->slices[z]->filePath = "/phase" + std::to_string(p) + "/slice" + std::to_string(z);
        phases.push_back(v);
    }
    data = isImageData::linkPhases(phases);
    ASSERT_EQ(data, phases[0]);
    phases[1]->release();  // the chain holds it
    actor->setImageData(data);
    ASSERT_EQ(actor->getSliceIndex(), 2);
    toWorld = actor->getSliceMatrix();
    viewing::runNewScene(2)->addChild(window);

    drawPointAndCircle();
    // The change made while slice is still loading: nothing is answered and
    // the texts keep their values (none of a blank plane) until it arrives.
    auto whileLoading = [&](isSliceInfo* slice, const std::function<void()>& change) {
        const std::string before = shownValues();
        slice->loaded = false;
        change();
        EXPECT_TRUE(ask(circle(4, 4, 2)).empty());
        EXPECT_EQ(shownValues(), before);
        slice->loaded = true;
        auto* payload = NSUI::NSNotificationData::create();
        payload->intValue2 = sliceKeyOf(slice->filePath);
        centre()->postNotificationTo(nullptr, NOTIFY_SLICE_LOADED, payload, actor, false);
    };

    EXPECT_EQ(shownValues(), "Value:30|Avg:30");
    // A slab: the minimum over three planes.
    actor->setProjectionMode(0);
    actor->setSliceThickness(2);
    EXPECT_EQ(shownValues(), "Value:20|Avg:20");
    // The maximum, one of its planes still loading.
    whileLoading(phases[0]->slices[3], [&] { actor->setProjectionMode(1); });
    EXPECT_EQ(shownValues(), "Value:40|Avg:40");
    // Another phase.
    actor->setPhaseIndex(1);
    EXPECT_EQ(shownValues(), "Value:140|Avg:140");
    // Back to a phase whose shown slice is still loading.
    whileLoading(phases[0]->slices[2], [&] { actor->setPhaseIndex(0); });
    EXPECT_EQ(shownValues(), "Value:40|Avg:40");
    actor->setSliceThickness(1);
    EXPECT_EQ(shownValues(), "Value:30|Avg:30");

    takeDownMeasurements();
    viewing::runNewScene(2);
}

TEST_F(StatisticsTest, NoAnswerWithoutGreyPixels)
{
    // No data yet.
    ROIPoint* point = ROIPoint::create();
    EXPECT_TRUE(ask(point).empty());
    float value = 0;
    EXPECT_FALSE(actor->sampleValueAt(Vec3(), value));

    // A slice still loading: its buffer is blank, not the image.
    isSliceInfo* loading = viewing::makeMeasurementSlice(false);
    loading->loaded = false;
    show(loading);
    point->setPoint(0, world(15, 15));
    EXPECT_TRUE(ask(point).empty());
    EXPECT_TRUE(ask(circle(70, 25, 5)).empty());
    EXPECT_FALSE(actor->sampleValueAt(world(15, 15), value));

    show(viewing::makeRampSlice(viewing::kRgb, 16, 16));
    point->setPoint(0, world(3, 3));
    EXPECT_TRUE(ask(point).empty()) << "an RGB slice gets no answer";
    EXPECT_TRUE(ask(circle(3, 3, 2)).empty());
    EXPECT_FALSE(actor->sampleValueAt(world(3, 3), value));
}

TEST_F(StatisticsTest, ASecondLayerDoesNotAnswer)
{
    show(viewing::makeMeasurementSlice(false));
    actor->asSecondLayer = true;
    EXPECT_TRUE(ask(circle(70, 25, 5)).empty());
}

TEST_F(StatisticsTest, TheAnswerReachesThePointActor)
{
    show(viewing::makeMeasurementSlice(false));
    ROIPoint* record = ROIPoint::create();
    record->key = 55;
    record->setPoint(0, world(15, 15));
    isActorROIPoint* point = isActorROIPoint::create();
    ASSERT_NE(point, nullptr);
    point->retain();
    point->setROIData(record);
    point->setNumber(2);
    point->setInput(window);
    point->redraw();
    drainCentre();
    EXPECT_EQ(record->label, "Value:100\nx=15,y=15,z=0");
    ASSERT_NE(point->getValueText(), nullptr);
    EXPECT_EQ(point->getValueText()->getString(), record->label);
    point->detachNodes();
    point->cleanup();
    point->release();
}

}  // namespace
