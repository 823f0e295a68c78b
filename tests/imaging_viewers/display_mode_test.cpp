// The display-mode manager in a windowless view: the cells each mode lays
// out (rectangles and view types computed here from the layout rules), the
// compare and phase grids, the fusion pair rule, the protocol list and the
// protocols offered for a summary of the loaded series, and the phase
// queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "area_fixture.h"
#include "cell_fixture.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isSliceViewType.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/volume/isVRPresets.h"

using cocos2d::Mat4;
using cocos2d::Rect;
using cocos2d::Size;
using namespace isImageSDK;
using areatest::loose;

namespace {

// Small volumes of 16 x 16.
isImageData* smallVolume(int n, int modality = 7)
{
    return areatest::volume(n, 16, 16, modality);
}

}  // namespace
using celltest::CellTest;

namespace {

struct Cell {
    float x, y, w, h;
    unsigned type;
    const isImageData* primary;
    const isImageData* secondary;
    bool operator==(const Cell& o) const
    {
        auto near = [](float a, float b) { return std::fabs(a - b) < 0.01f; };
        return near(x, o.x) && near(y, o.y) && near(w, o.w) && near(h, o.h) && type == o.type &&
               primary == o.primary && secondary == o.secondary;
    }
};

std::ostream& operator<<(std::ostream& os, const Cell& c)
{
    return os << "(" << c.x << ", " << c.y << ", " << c.w << ", " << c.h << "): " << c.type;
}

// The cells of an area, top row first, left to right.
std::vector<Cell> byPlace(std::vector<Cell> cells)
{
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return std::make_tuple(-(a.y + a.h), a.x, a.y) < std::make_tuple(-(b.y + b.h), b.x, b.y);
    });
    return cells;
}

std::vector<Cell> cellsOf(isViewerMulti* multi)
{
    std::vector<Cell> out;
    for (KeyViewProperty* c : multi->allCells()) {
        auto* node = dynamic_cast<cocos2d::Node*>(c->getViewer());
        out.push_back({node->getPositionX(), node->getPositionY(), node->getContentSize().width,
                       node->getContentSize().height, c->getViewType(), c->primary, c->secondary});
    }
    return byPlace(out);
}

}  // namespace

class DisplayModeTest : public CellTest {
protected:
    // The shared protocol list lives until the SDK's shutdown; here until
    // the end of the suite.
    static void TearDownTestSuite() { appManager::releaseProtocolList(); }
    appManager* manager()
    {
        appManager* m = appManager::create();
        m->retain();
        managers.push_back(m);
        scene->addChild(m->getViewerMulti());
        return m;
    }
    void TearDown() override
    {
        for (appManager* m : managers)
            m->release();
        managers.clear();
        CellTest::TearDown();
    }
    std::vector<appManager*> managers;
};

TEST_F(DisplayModeTest, EachModeLaysOutItsCells)
{
    isImageData* d = keep(smallVolume(12));
    isImageData* ct = keep(smallVolume(12, 0));
    isImageData* pet = keep(smallVolume(12, 1));
    // Slices of identity orientation face the front here: coronal.
    ASSERT_EQ(getSliceViewType(d->getSlice(0)), 3);
    const float third = 998.0f / 3;
    struct Case {
        int mode;
        bool fusion;
        std::vector<Cell> cells;
        int rows, columns;  // tiles of the first cell
    };
    const Case cases[] = {
        {1, false, {{0, 0, 1000, 600, 3, d, nullptr}}, 1, 1},
        {2, false, {{0, 0, 1000, 600, 3, d, nullptr}}, 2, 2},
        {3, false,
         {{0, 300.5f, 499.5f, 299.5f, 1, d, nullptr},
          {500.5f, 300.5f, 499.5f, 299.5f, 3, d, nullptr},
          {500.5f, 0, 499.5f, 299.5f, 5, d, nullptr},
          {0, 0, 499.5f, 299.5f, 2, d, nullptr}},
         0, 0},
        {4, false,
         {{0, 300.5f, 499.5f, 299.5f, 1, d, nullptr},
          {0, 0, 499.5f, 299.5f, 2, d, nullptr},
          {500.5f, 0, 499.5f, 600, 3, d, nullptr}},
         0, 0},
        {5, false,
         {{0, 0, third, 600, 1, d, nullptr},
          {third + 1, 0, third, 600, 2, d, nullptr},
          {1000 - third, 0, third, 600, 3, d, nullptr}},
         2, 1},
        {6, false, {{0, 0, 1000, 600, 0, d, nullptr}}, 0, 0},
        {9, false, {{0, 0, 1000, 600, 5, d, nullptr}}, 0, 0},
        {10, true,
         {{0, 401, 332, 199, 1, ct, nullptr},
          {0, 201, 332, 199, 1, pet, nullptr},
          {0, 0, 332, 199, 1, ct, pet},
          {333, 0, 332, 600, 3, ct, nullptr},
          {666, 0, 332, 600, 3, ct, pet}},
         0, 0},
        {11, true,
         {{0, 401, 199, 199, 1, ct, nullptr},
          {0, 201, 199, 199, 1, pet, nullptr},
          {0, 0, 199, 199, 1, ct, pet},
          {200, 301, 199, 299, 3, ct, nullptr},
          {200, 0, 199, 299, 2, ct, nullptr},
          {400, 301, 199, 299, 3, pet, nullptr},
          {400, 0, 199, 299, 2, pet, nullptr},
          {600, 301, 199, 299, 3, ct, pet},
          {600, 0, 199, 299, 2, ct, pet},
          {801, 301, 199, 299, 5, ct, nullptr},
          {801, 0, 199, 299, 5, pet, nullptr}},
         0, 0},
        {12, false, {}, 0, 0},
    };
    for (const Case& k : cases) {
        appManager* m = manager();
        if (k.fusion)
            m->setFusionImages(ct, pet, Rect(0, 0, 1000, 600), k.mode);
        else
            m->setImage(d, Rect(0, 0, 1000, 600), k.mode);
        EXPECT_EQ(m->getDisplayMode(), k.mode);
        EXPECT_EQ(cellsOf(m->getViewerMulti()), byPlace(k.cells)) << k.mode;
        if (k.rows > 0) {
            isViewerBrowser* first = m->getViewerMulti()->allCells().front()->browser();
            EXPECT_EQ(first->getRows(), k.rows) << k.mode;
            EXPECT_EQ(first->getColumns(), k.columns) << k.mode;
        }
        m->getViewerMulti()->removeFromParent();
    }
}

TEST_F(DisplayModeTest, AFlatSeriesGetsOneSliceStackAndTheCurrentModeAgainChangesNothing)
{
    appManager* m = manager();
    isImageData* flat = keep(loose(4));
    m->setImage(flat, Rect(0, 0, 1000, 600), 3);
    EXPECT_EQ(m->getDisplayMode(), 6);
    EXPECT_EQ(cellsOf(m->getViewerMulti()), (std::vector<Cell>{{0, 0, 1000, 600, 0, flat, nullptr}}));

    isImageData* d = keep(smallVolume(12));
    m->setImage(d, Rect(0, 0, 1000, 600), 4);
    const std::vector<KeyViewProperty*> before = m->getViewerMulti()->allCells();
    m->setDisplayMode(4);
    EXPECT_EQ(m->getViewerMulti()->allCells(), before);
    // Through the notification as well; an unknown name changes nothing.
    for (const char* name : {"mpr", "nothing"}) {
        auto* p = NSUI::NSNotificationData::create();
        p->text = name;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_DISPLAY_MODE, p, m, false);
        testsupport::stepFrames(3);
        EXPECT_EQ(m->getViewerMulti()->allCells(), before);
    }
    auto* p = NSUI::NSNotificationData::create();
    p->text = "mpr2";
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_DISPLAY_MODE, p, m, false);
    ASSERT_TRUE(testsupport::stepUntil([&] { return m->getDisplayMode() == 5; }, 100));
    EXPECT_EQ(m->getViewerMulti()->allCells().size(), 3u);
}

// The area holds the image data it shows: a layout change first empties the
// cells, which may hold the only other references (the series' reader gone
// meanwhile), and then lays the same data out again. The area lets the data
// go when other data replaces it and when it is disposed of.
TEST_F(DisplayModeTest, TheAreaHoldsTheDataItShows)
{
    appManager* m = manager();
    isImageData* d = smallVolume(12);  // this reference stands for the series' reader
    m->setImage(d, Rect(0, 0, 1000, 600), appManager::kMpr);
    m->getViewerMulti()->removeAllViews();
    testsupport::stepFrames(2);  // the cells' last references go with the frame's autorelease pool
    EXPECT_EQ(d->getReferenceCount(), 2u);
    d->release();  // the reader lets go; the area still lists the data
    m->setDisplayMode(appManager::kMpr3D);
    ASSERT_EQ(m->getViewerMulti()->allCells().size(), 4u);
    for (KeyViewProperty* cell : m->getViewerMulti()->allCells()) EXPECT_EQ(cell->primary, d);

    d->retain();  // kept here to see the area let go
    m->setImage(keep(smallVolume(12)), Rect(0, 0, 1000, 600), appManager::kMpr);
    testsupport::stepFrames(2);
    EXPECT_EQ(d->getReferenceCount(), 1u);
    m->setCompareImages({d, d}, Rect(0, 0, 1000, 600));
    EXPECT_GT(d->getReferenceCount(), 1u);
    m->dispose();
    EXPECT_TRUE(m->getImages().empty());
    testsupport::stepFrames(2);
    EXPECT_EQ(d->getReferenceCount(), 1u);
    d->release();
}

TEST_F(DisplayModeTest, CompareGridsFitTheSeriesToTheArea)
{
    // Seven series in 1000 x 600: 4 x 2 cells of 249 x 299, the eighth empty.
    std::vector<isImageData*> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back(keep(smallVolume(12)));
    appManager* m = manager();
    m->setCompareImages(seven, Rect(0, 0, 1000, 600));
    EXPECT_EQ(m->getDisplayMode(), 7);
    std::vector<Cell> want;
    for (int k = 0; k < 7; ++k) {
        const int column = k % 4, row = k / 4;
        want.push_back({column == 3 ? 751.0f : column * 250.0f, row == 0 ? 301.0f : 0.0f, 249, 299, 3, seven[k],
                        nullptr});
    }
    EXPECT_EQ(cellsOf(m->getViewerMulti()), byPlace(want));
    for (KeyViewProperty* c : m->getViewerMulti()->allCells())
        EXPECT_TRUE(c->isLinked());

    // The same seven in a flat strip: 10 columns of (1000 - 9) / 10 in one row.
    m->setCompareImages(seven, Rect(0, 0, 1000, 50));
    const std::vector<Cell> strip = cellsOf(m->getViewerMulti());
    ASSERT_EQ(strip.size(), 7u);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(strip[k], (Cell{k * 100.0f, 0, 99, 50, 3, seven[k], nullptr})) << k;

    // No width or no height: nothing laid out, the mode still set.
    for (const Size& s : {Size(1000, 0), Size(0, 600), Size(0.5f, 600)}) {
        m->setCompareImages(seven, Rect(0, 0, s.width, s.height));
        EXPECT_TRUE(m->getViewerMulti()->getCells().empty()) << s.width << "x" << s.height;
        EXPECT_EQ(m->getDisplayMode(), 7);
    }
}

TEST_F(DisplayModeTest, FixedGridsForSomeCounts)
{
    struct Case {
        int n;
        int wideColumns, wideRows, tallColumns, tallRows;
    };
    for (const Case& k : {Case{1, 1, 1, 1, 1}, Case{2, 2, 1, 1, 2}, Case{3, 3, 1, 1, 3}, Case{4, 2, 2, 2, 2},
                          Case{6, 3, 2, 2, 3}, Case{8, 4, 2, 2, 4}, Case{9, 3, 3, 3, 3}, Case{5, 3, 2, 2, 3},
                          Case{12, 5, 3, 3, 4}}) {
        int c = 0, r = 0;
        compareGridSize(k.n, 0.6, c, r);
        EXPECT_EQ(std::make_pair(c, r), std::make_pair(k.wideColumns, k.wideRows)) << k.n << " wide";
        compareGridSize(k.n, 1.5, c, r);
        EXPECT_EQ(std::make_pair(c, r), std::make_pair(k.tallColumns, k.tallRows)) << k.n << " tall";
    }
}

TEST_F(DisplayModeTest, OneSeriesIsComparedWithItselfAndShortSeriesAreNotLinked)
{
    appManager* m = manager();
    isImageData* d = keep(smallVolume(12));
    m->setCompareImages({d}, Rect(0, 0, 1000, 600));
    std::vector<Cell> cells = cellsOf(m->getViewerMulti());
    EXPECT_EQ(cells, (std::vector<Cell>{{0, 0, 499, 600, 3, d, nullptr}, {501, 0, 499, 600, 3, d, nullptr}}));
    for (KeyViewProperty* c : m->getViewerMulti()->allCells())
        EXPECT_FALSE(c->isLinked());
    // Stacked when the area is tall.
    m->setCompareImages({d}, Rect(0, 0, 600, 1000));
    EXPECT_EQ(cellsOf(m->getViewerMulti()),
              (std::vector<Cell>{{0, 501, 600, 499, 3, d, nullptr}, {0, 0, 600, 499, 3, d, nullptr}}));

    isImageData* three = keep(loose(3));
    isImageData* four = keep(loose(4));
    m->setCompareImages({three, four}, Rect(0, 0, 1000, 600));
    std::map<const isImageData*, bool> linked;
    for (KeyViewProperty* c : m->getViewerMulti()->allCells())
        linked[c->primary] = c->isLinked();
    EXPECT_FALSE(linked.at(three));
    EXPECT_TRUE(linked.at(four));
}

TEST_F(DisplayModeTest, TheFusionPairRuleOrdersCtAndPetOrFallsBackToTheCompareGrid)
{
    isImageData* ct = keep(smallVolume(12, 0));
    isImageData* pet = keep(smallVolume(12, 1));
    isImageData* mr = keep(smallVolume(12, 3));
    struct Case {
        isImageData *first, *second;
        int mode;
        const isImageData* fusedPrimary;
        const isImageData* fusedSecondary;
    };
    for (const Case& k : {Case{ct, pet, 10, ct, pet}, Case{pet, ct, 10, ct, pet}, Case{mr, pet, 7, nullptr, nullptr},
                          Case{mr, ct, 10, mr, ct}}) {
        appManager* m = manager();
        m->setFusionImages(k.first, k.second, Rect(0, 0, 1000, 600), 10);
        EXPECT_EQ(m->getDisplayMode(), k.mode);
        const std::vector<Cell> cells = cellsOf(m->getViewerMulti());
        if (k.mode == 10) {
            ASSERT_EQ(cells.size(), 5u);
            EXPECT_EQ(cells[0].primary, k.fusedPrimary);
            EXPECT_EQ(cells[2].primary, k.fusedPrimary);
            EXPECT_EQ(cells[2].secondary, k.fusedSecondary);
        } else {
            EXPECT_EQ(cells.size(), 2u);
            for (const Cell& c : cells)
                EXPECT_EQ(c.secondary, nullptr);
        }
        m->getViewerMulti()->removeFromParent();
    }
    // One series only: the compare grid.
    appManager* m = manager();
    m->setFusionImages(ct, nullptr, Rect(0, 0, 1000, 600), 11);
    EXPECT_EQ(m->getDisplayMode(), 7);
}

TEST_F(DisplayModeTest, ThePhaseGridShowsEveryPhaseAndPhaseQueriesFollowTheMode)
{
    std::vector<isImageData*> phases;
    for (int i = 0; i < 3; ++i)
        phases.push_back(keep(smallVolume(12)));
    ASSERT_EQ(isImageData::linkPhases(phases), phases[0]);
    appManager* m = manager();
    m->setImage(phases[0], Rect(0, 0, 1000, 600), 8);
    EXPECT_EQ(m->getDisplayMode(), 8);
    std::vector<const isImageData*> shown;
    for (const Cell& c : cellsOf(m->getViewerMulti()))
        shown.push_back(c.primary);
    EXPECT_EQ(shown, (std::vector<const isImageData*>{phases[0], phases[1], phases[2]}));

    // After a layout with phases on: three phases, the next one exists.
    m->setImage(phases[0], Rect(0, 0, 1000, 600), 4);
    EXPECT_EQ(m->getPhaseCount(), 3);
    EXPECT_EQ(m->getCurrentPhase(), 0);
    EXPECT_TRUE(m->hasNextPhase());
    // After a compare layout the phases are off: one phase, and the data
    // itself counts as the next.
    m->setCompareImages({phases[0]}, Rect(0, 0, 1000, 600));
    EXPECT_EQ(m->getPhaseCount(), 1);
    EXPECT_EQ(m->getCurrentPhase(), 0);
    EXPECT_TRUE(m->hasNextPhase());

    // A series without phases: no phase grid, and no phase answers.
    isImageData* plain = keep(smallVolume(12));
    m->setImage(plain, Rect(0, 0, 1000, 600), 8);
    EXPECT_EQ(m->getDisplayMode(), 8);
    EXPECT_TRUE(m->getViewerMulti()->getCells().empty());
    EXPECT_EQ(m->getPhaseCount(), -1);
    EXPECT_EQ(m->getCurrentPhase(), -1);
    EXPECT_FALSE(m->hasNextPhase());
}

TEST_F(DisplayModeTest, ProtocolFilesParseAndUnsafeIconsAreDropped)
{
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>protocal.number</key><string>6</string>
<key>protocal.1.type</key><string>mpr</string>
<key>protocal.1.title</key><string>MPR</string>
<key>protocal.1.file</key><string>protocal/mpr.png</string>
<key>protocal.2.type</key><string>compare2d</string>
<key>protocal.2.title</key><string>Compare</string>
<key>protocal.2.file</key><string>protocal/compare2d.png</string>
<key>protocal.2.complex</key><string>1</string>
<key>protocal.3.title</key><string>no type</string>
<key>protocal.3.file</key><string>x.png</string>
<key>protocal.4.type</key><string>vr</string>
<key>protocal.4.title</key><string>VR</string>
<key>protocal.4.file</key><string>/etc/passwd</string>
<key>protocal.5.type</key><string>2dview</string>
<key>protocal.5.title</key><string>2D</string>
<key>protocal.5.file</key><string>protocal/../../secret.png</string>
<key>protocal.5.complex</key><string>yes</string>
<key>protocal.6.type</key><string>2dslice</string>
<key>protocal.6.file</key><string>protocal/2dslice.png</string>
</dict></plist>)";
    std::vector<protocalRecord*> records = appManager::parseProtocolRecords(text);
    struct Want {
        const char *type, *title, *file;
        bool complex;
    };
    const Want want[] = {{"mpr", "MPR", "app/protocal/mpr.png", false},
                         {"compare2d", "Compare", "app/protocal/compare2d.png", true},
                         {"vr", "VR", "", false},
                         {"2dview", "2D", "", false}};
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i]->type, want[i].type);
        EXPECT_EQ(records[i]->title, want[i].title);
        EXPECT_EQ(records[i]->file, want[i].file);
        EXPECT_EQ(records[i]->complex, want[i].complex);
    }
    for (protocalRecord* r : records)
        delete r;
    EXPECT_TRUE(appManager::parseProtocolRecords("<plist><dict></dict></plist>").empty());

    // The shipped files: one record per protocol name, each with an icon
    // that exists.
    viewing::addResourcePaths();
    std::vector<protocalRecord*>& list = appManager::loadProtocolList();
    ASSERT_EQ(list.size(), 11u);
    for (protocalRecord* r : list) {
        EXPECT_NE(appManager::getModeOfProtocol(r->type), 0) << r->type;
        EXPECT_TRUE(cocos2d::FileUtils::getInstance()->isFileExist(r->file)) << r->file;
    }

    // The titles follow the program's language: Chinese titles only for
    // Chinese, English ones for any other language.
    struct Lang : cocos2d::Application {
        bool applicationDidFinishLaunching() override { return true; }
        void applicationDidEnterBackground() override {}
        void applicationWillEnterForeground() override {}
    };
    const char* saved = std::getenv("LC_ALL");
    const std::string before = saved ? saved : "";
    {
        Lang app;
        for (const char* locale : {"zh_CN.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}) {
            setenv("LC_ALL", locale, 1);
            appManager::releaseProtocolList();
            std::vector<protocalRecord*>& titled = appManager::loadProtocolList();
            ASSERT_EQ(titled.size(), 11u) << locale;
            const bool chinese = std::string(locale) == "zh_CN.UTF-8";
            for (protocalRecord* r : titled) {
                const bool ascii = std::all_of(r->title.begin(), r->title.end(),
                                               [](char c) { return (unsigned char)c < 0x80; });
                EXPECT_EQ(ascii, !chinese) << locale << " " << r->type << " " << r->title;
            }
        }
    }
    if (saved)
        setenv("LC_ALL", before.c_str(), 1);
    else
        unsetenv("LC_ALL");
    appManager::releaseProtocolList();
}

TEST_F(DisplayModeTest, ProtocolsOfferedForTheLoadedSeries)
{
    viewing::addResourcePaths();
    struct Case {
        const char* name;
        std::vector<isImageData*> series;
        std::vector<std::string> offered;
    };
    std::vector<isImageData*> phases;
    for (int i = 0; i < 2; ++i)
        phases.push_back(keep(smallVolume(30)));
    ASSERT_NE(isImageData::linkPhases(phases), nullptr);
    std::vector<isImageData*> phasesB;
    for (int i = 0; i < 2; ++i)
        phasesB.push_back(keep(smallVolume(30)));
    ASSERT_NE(isImageData::linkPhases(phasesB), nullptr);
    const Case cases[] = {
        {"a volume of 6 slices", {keep(smallVolume(6))}, {"2dview", "browser2d", "mpr3d", "mpr", "mpr2", "vr"}},
        {"5 slices", {keep(smallVolume(5))}, {"2dslice", "compare2d"}},
        {"single images", {keep(loose(8))}, {"2dslice", "compare2d"}},
        {"CT and PT of 30 slices", {keep(smallVolume(30, 0)), keep(smallVolume(30, 1))}, {"compare2d", "petctfusionsimple", "petctfusion"}},
        {"CT and PT of 25 slices", {keep(smallVolume(25, 0)), keep(smallVolume(25, 1))}, {"compare2d"}},
        {"multi-phase", {phases[0]}, {"2dview", "browser2d", "mpr3d", "mpr", "mpr2", "vr", "compare4d"}},
        {"two multi-phase", {phases[0], phasesB[0]}, {"compare2d", "compare4d"}},
        {"nothing", {}, {"browser2d"}},
    };
    for (const Case& k : cases) {
        appManager* m = manager();
        m->setCompareImages(k.series, Rect(0, 0, 1000, 600));
        std::vector<protocalRecord*> out;
        appManager::getAvailableProtocols(out, *m->getSeriesSummary());
        std::vector<std::string> got;
        for (protocalRecord* r : out)
            got.push_back(r->type);
        std::vector<std::string> want = k.offered;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << k.name;
    }
    // Below 5 slices in all, only the browser.
    seriesSummary few;
    few.seriesCount = 1;
    few.totalSlices = 4;
    std::vector<protocalRecord*> out;
    appManager::getAvailableProtocols(out, few);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->type, "browser2d");
}

TEST_F(DisplayModeTest, SliceViewTypesFromTheOrientationLabels)
{
    struct Case {
        cocos2d::Vec3 row, column;
        const char* labels;  // first letters: top, right, bottom, left
        int type;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, "RALP", 1},
        {{0, 1, 0}, {-1, 0, 0}, "LSRI", 3},
        {{0, 1, 0}, {0, 0, 1}, "PSAI", 2},
        {{1, 0, 0}, {1, 0, 0}, "RLLR", 0},
    };
    for (const Case& k : cases) {
        isSliceInfo s;
        Mat4 m = Mat4::IDENTITY;
        m.m[0] = k.row.x, m.m[1] = k.row.y, m.m[2] = k.row.z;
        m.m[4] = k.column.x, m.m[5] = k.column.y, m.m[6] = k.column.z;
        s.imageMatrix = m;
        char labels[12] = {};
        computeOrientationLabels(k.row, k.column, labels, s.headFeet, s.positionVariant);
        const std::string first = {labels[0], labels[3], labels[6], labels[9]};
        ASSERT_EQ(first, k.labels);
        EXPECT_EQ(getSliceViewType(&s), k.type) << k.labels;
    }
    EXPECT_EQ(getSliceViewType(nullptr), 0);
}

// Last in this file: the SDK's shutdown.
TEST_F(DisplayModeTest, TheSdkShutdownFreesTheProtocolList)
{
    viewing::addResourcePaths();
    std::vector<protocalRecord*>& list = appManager::loadProtocolList();
    ASSERT_EQ(list.size(), 11u);
    releaseImageSDK();
    EXPECT_TRUE(list.empty());
    // Loaded again at the next call.
    EXPECT_EQ(appManager::loadProtocolList().size(), 11u);
}
