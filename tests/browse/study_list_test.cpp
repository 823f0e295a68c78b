// The study list panel against a real study store: rows and their order,
// the patient rules, thumbnails written from generated series, the protocol
// strip from the real protocol list, opening the selection in the viewer
// scene, rows that follow imported files, and a removed patient.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../store/store_test_support.h"
#include "browse/browseKit.h"
#include "browse/browseSites.h"
#include "browse/studyList.h"
#include "browse_test_support.h"
#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/viewers/appManager.h"
#include "medlink/dcmReader.h"
#include "medlink/dcmSDK.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "phone_layout.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "ui/CocosGUI.h"
#include "ui/UIScale9Sprite.h"
#include "viewer/imageViewer.h"
#include "viewer/imageViewerPC.h"

using namespace storetest;
using cocos2d::Size;
using cocos2d::Vec2;

namespace {

// --- rules without a store -----------------------------------------------------------

TEST(StudyListRules, ThumbnailIndices)
{
    const std::map<int, std::vector<int>> cases = {
        {0, {}},
        {1, {0}},
        {3, {0, 1, 2}},
        {6, {0, 1, 2, 3, 4, 5}},
        {7, {0, 1, 2, 3, 4, 5}},
        {12, {0, 2, 4, 6, 8, 10}},
        {13, {0, 2, 4, 6, 8, 10}},
        {100, {0, 16, 33, 50, 66, 83}},
    };
    for (const auto& c : cases) EXPECT_EQ(studyList::thumbnailIndices(c.first), c.second) << c.first << " images";
}

TEST(StudyListRules, ThumbnailSizeLimit)
{
    const struct {
        uint64_t bytes;
        bool accepted;
    } cases[] = {{0, true},
                 {1000, true},
                 {607376128ULL, true},
                 {607376160ULL, true},
                 {607376192ULL, false},
                 {700000000ULL, false},
                 {5000000000ULL, false}};
    for (const auto& c : cases) EXPECT_EQ(studyList::thumbnailSizeAccepted(c.bytes), c.accepted) << c.bytes;
}

TEST(StudyListRules, SeriesNumberOrderAndDescriptionCut)
{
    const struct {
        const char* a;
        const char* b;
        bool greater;
    } order[] = {{"10", "2", true},
                 {"2", "10", false},
                 {"2", "2", false},
                 {"2a", "10", true},
                 {"10", "2a", false},
                 {"007", "7", false},
                 {"30", "100000000000000000000", false},
                 {"b", "a", true},
                 {"", "1", false}};
    for (const auto& c : order) EXPECT_EQ(studyList::seriesNumberGreater(c.a, c.b), c.greater) << c.a << " > " << c.b;

    const std::string e = "\xC3\xA9";        // é, two bytes
    const std::string han = "\xE4\xB8\xAD";  // 中, three bytes
    const struct {
        std::string text;
        std::string cut;
    } cuts[] = {
        {"short", "short"},
        {std::string(30, 'a'), std::string(30, 'a')},
        {std::string(45, 'a'), std::string(30, 'a')},
        {std::string(29, 'a') + e + "b", std::string(29, 'a')},  // é would end at byte 31
        {std::string(28, 'a') + e + "b", std::string(28, 'a') + e},
        {han + han + han + han + han + han + han + han + han + han + han,
         han + han + han + han + han + han + han + han + han + han},
        {std::string(28, 'a') + han, std::string(28, 'a')},
    };
    for (const auto& c : cuts) EXPECT_EQ(studyList::cutUtf8(c.text, 30), c.cut) << c.text;
}

// --- the panel -----------------------------------------------------------------------

bool savePng(int width, int height, unsigned char* rgb, const char* path)
{
    return path && NSUI::saveRgbToPng(width, height, rgb, path);
}

class StudyListTest : public StoreFixture {
protected:
    void SetUp() override
    {
        browsetest::windowlessView(1280, 800);
        StoreFixture::SetUp();
        browsetest::useProgramResources({"uitool/uitool.plist", "res/patient.plist"});
        AppConfig::getInstance()->loadTables();
        dcmSDK::setSavePngCallback(savePng);
        openStore();
        store->setClock([this] { return clockNow; });
        browseSites::studyStore() = [this] { return store; };
        usageEvents::setSink(
            [this](int type, const std::string& value) { events.push_back(std::to_string(type) + ":" + value); });
        base = cocos2d::Scene::create();
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene())
            director->replaceScene(base);
        else
            director->runWithScene(base);
        stepFrames(2);
        generated = writable + "generated/";
    }
    void TearDown() override
    {
        auto* director = cocos2d::Director::getInstance();
        while (director->getRunningScene() && director->getRunningScene() != base) {
            director->popScene(0);
            stepFrames(3);
        }
        if (panel) panel->removeFromParent();
        panel = nullptr;
        director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);
        // A thumbnail thread still running ends before the store closes.
        testsupport::waitUntil([&] { return !anyThumbnailJob(); }, 20000);
        isImageSDK::appManager::releaseProtocolList();
        dcmSDK::setSavePngCallback(nullptr);
        browseSites::resetSites();
        usageEvents::setSink(nullptr);
        StoreFixture::TearDown();
    }
    bool anyThumbnailJob() const { return shared && shared->thumbnailJobRunning.load(); }

    // Writes a series with the generator and imports its files into the
    // store through the store's worker (the import's path).
    struct Series {
        std::string patient;
        std::string study;   // a study UID suffix
        std::string number;  // the series number
        int count = 1;
        std::string modality = "CT";
        std::string description = "Axial";
        int firstGrey = 10;
        int firstInstance = 1;
        std::string uidSuffix;  // the series UID suffix; number when empty
        int size = 16;          // rows and columns
    };
    std::vector<std::string> writeSeries(const Series& s)
    {
        const std::string studyUid = "1.2.826.0.1.3680043.77." + s.patient.substr(1) + "." + s.study;
        const std::string seriesUid = studyUid + "." + (s.uidSuffix.empty() ? s.number : s.uidSuffix);
        const std::string folder = generated + std::to_string(++written) + "/";
        std::filesystem::create_directories(folder);
        int status = -1;
        run({testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/browse/make_study_series.py", folder,
             std::to_string(s.count), s.modality, s.description, s.number, s.patient, studyUid, seriesUid,
             std::to_string(s.firstGrey), std::to_string(s.firstInstance), std::to_string(s.size)},
            &status);
        EXPECT_EQ(status, 0);
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    void importSeries(const Series& s)
    {
        const std::vector<std::string> paths = writeSeries(s);
        prefetchSampleTags(paths);
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        for (const std::string& path : paths) postRecord(record(path));
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, paths.size()));
        stepFrames(2);
        clockNow += 5000000;
    }
    std::string patientRow(const std::string& hospitalId)
    {
        return query("select ID from patient where patientIDHospital='" + hospitalId + "'");
    }

    // The panel beside where the patient list puts it (599 x 720 in a
    // 1280 x 800 window), on stage, showing the patient.
    void showPanel(const std::string& patientId, float width = 599)
    {
        panel = studyList::create();
        ASSERT_NE(panel, nullptr);
        shared = panel->getSharedState();
        panel->setContentSize(Size(width, 720));
        panel->buildUI();
        ASSERT_NE(panel->getStudyTable(), nullptr);
        panel->setPatient(patientId);
        base->addChild(panel);
        ASSERT_TRUE(waitLoaded());
    }
    bool waitLoaded()
    {
        return stepUntil([&] { return !panel->isLoading() && panel->areRowsReady(); }, 2000) && (stepFrames(2), true);
    }
    bool waitThumbnails()
    {
        return stepUntil([&] { return !anyThumbnailJob(); }, 4000) && (stepFrames(3), true);
    }
    studyList::listObject* row(int64_t i) const
    {
        return dynamic_cast<studyList::listObject*>(panel->getStudyTable()->getRowData(i));
    }
    // "T:<study number>" for title rows, the series number (and image
    // count) for series rows.
    std::vector<std::string> rows(bool counts = false) const
    {
        std::vector<std::string> out;
        for (int64_t i = 0; i < panel->getStudyTable()->getRowCount(); ++i) {
            studyList::listObject* r = row(i);
            if (!r) continue;
            if (r->type == 0)
                out.push_back("T:" + r->studyIDHospital);
            else
                out.push_back(r->seriesNumber + (counts ? "/" + std::to_string(r->imageCount) : ""));
        }
        return out;
    }
    std::vector<std::string> protocols() const
    {
        std::vector<std::string> out;
        NSUI::NSListView* strip = panel->getProtocolStrip();
        for (int64_t i = 0; i < strip->getRowCount(); ++i)
            if (auto* p = dynamic_cast<studyList::protocalObject*>(strip->getRowData(i))) out.push_back(p->type);
        return out;
    }
    int64_t rowOfSeries(const std::string& number) const
    {
        for (int64_t i = 0; i < panel->getStudyTable()->getRowCount(); ++i)
            if (row(i) && row(i)->type == 1 && row(i)->seriesNumber == number) return i;
        return -1;
    }
    std::string folderOf(const std::string& number) const
    {
        const int64_t i = rowOfSeries(number);
        if (i < 0) return std::string();
        // The series folder with one slash at its end (the stored path ends
        // with one already).
        std::string folder = store->getDicomFolder() + row(i)->path;
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        return folder + "/";
    }
    // A real touch on the middle of a row's cell.
    void tapRow(int64_t i)
    {
        NSUI::NSTableViewCell* cell = panel->getStudyTable()->cellAtIndex(i);
        ASSERT_NE(cell, nullptr) << "row " << i << " has no visible cell";
        const Size size = cell->getCellSize();
        const Vec2 at = cell->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        const float height = cocos2d::Director::getInstance()->getWinSize().height;
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, height - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, height - at.y);
        stepFrames(2);
    }
    std::vector<std::string> selectedSeries() const
    {
        std::vector<std::string> out;
        for (cocos2d::Ref* object : panel->getStudyTable()->getSelectedDatas())
            if (auto* r = dynamic_cast<studyList::listObject*>(object)) out.push_back(r->seriesNumber);
        return out;
    }
    // The mean grey (0-255) of a PNG file, by ImageMagick.
    int meanGrey(const std::string& file)
    {
        int status = -1;
        const std::string out = run(
            {"convert", "png:" + file, "-colorspace", "Gray", "-format", "%[fx:round(mean*255)]", "info:"}, &status);
        return status == 0 ? atoi(out.c_str()) : -1;
    }
    static bool exists(const std::string& path)
    {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0;
    }
    static long long mtimeNs(const std::string& path)
    {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) return -1;
        return (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    }
    cocos2d::ui::ImageView* thumbnail(int i) const
    {
        return dynamic_cast<cocos2d::ui::ImageView*>(panel->getChildByNameDeep("thrumb" + std::to_string(i)));
    }
    int visibleThumbnails() const
    {
        int n = 0;
        for (int i = 0; i < 6; ++i)
            if (thumbnail(i) && thumbnail(i)->isVisible()) ++n;
        return n;
    }

    cocos2d::Scene* base = nullptr;
    studyList* panel = nullptr;
    std::shared_ptr<studyList::SharedState> shared;
    std::string generated;
    int written = 0;
    int64_t clockNow = 1700000000LL * 1000000;
    std::vector<std::string> events;
};

// Series numbers of up to five digits (scanners number derived series 1001,
// 20001 and so on) show whole in every row that lists series, and end before
// the next column begins.
TEST_F(StudyListTest, FiveDigitSeriesNumbersShowWhole)
{
    auto rightOfArea = [](cocos2d::ui::Text* label) {
        return label->convertToWorldSpace(Vec2(label->getTextAreaSize().width, 0)).x;
    };
    auto leftOf = [](cocos2d::Node* node) { return node->convertToWorldSpace(Vec2::ZERO).x; };
    // Whole when the text's own width (its font and size, no area) fits the
    // area; a wider one is cut with an ellipsis.
    auto fitsWhole = [](cocos2d::ui::Text* label) {
        cocos2d::Label* measure =
            cocos2d::Label::createWithSystemFont(label->getString(), label->getFontName(), label->getFontSize());
        return measure->getContentSize().width <= label->getTextAreaSize().width;
    };

    // The study list's row, as the list fills it.
    importSeries({"P1", "100", "12345"});
    importSeries({"P1", "100", "7"});
    showPanel(patientRow("P1"));
    ASSERT_EQ(rows(), (std::vector<std::string>{"T:S100", "7", "12345"}));
    NSUI::NSTableViewCell* cell = panel->getStudyTable()->cellAtIndex(2);
    ASSERT_NE(cell, nullptr);
    auto* number = dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep("id"));
    auto* description = cell->getChildByNameDeep("seriesDesc");
    ASSERT_TRUE(number && description);
    EXPECT_EQ(number->getString(), "12345");
    EXPECT_TRUE(fitsWhole(number));
    EXPECT_LE(rightOfArea(number), leftOf(description));

    // The other rows with a series number: the portrait study list, the
    // series picker, the cloud study page and the PACS page's series, each
    // with its next column.
    struct Case {
        const char* layout;
        const char* number;
        const char* next;
    } cases[] = {
        {"studyRecord.csb", "id", "seriesDesc"},       {"studyRecordBS.csb", "id", "modality"},
        {"studyFilterRecord.csb", "id", "seriesDesc"}, {"cloudStudyRecord.csb", "id", "seriesDesc"},
        {"dcmFindSeries.csb", "seriesid", "modality"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        cocos2d::Node* row = browseKit::loadLayout(c.layout, Size(900, 80), "");
        ASSERT_NE(row, nullptr);
        auto* id = dynamic_cast<cocos2d::ui::Text*>(row->getChildByNameDeep(c.number));
        cocos2d::Node* next = row->getChildByNameDeep(c.next);
        ASSERT_TRUE(id && next);
        id->setString("12345");
        EXPECT_TRUE(fitsWhole(id));
        EXPECT_LE(rightOfArea(id), leftOf(next));
    }
}

// The portrait window's one-line series row, at the width the panel gives it
// there (the window's 800 points less the protocol strip), filled with long
// values as scanners write them: every text keeps to its own place.
TEST_F(StudyListTest, PortraitSeriesRowsKeepTheirTextsApart)
{
    const float width = 800 - 140;
    cocos2d::Node* row = browseKit::loadLayout("studyRecordBS.csb", Size(width, 35), "");
    ASSERT_NE(row, nullptr);
    const std::pair<const char*, const char*> values[] = {{"id", "12345"},
                                                          {"modality", "MR"},
                                                          {"seriesDesc", "T2 TSE transversal high resolution"},
                                                          {"imageDesc", "512x512 of 600"},
                                                          {"seriesPara", "120kV 300mA"},
                                                          {"hospital", "Unknown Institution"}};
    std::vector<std::pair<std::string, cocos2d::Rect>> boxes;
    for (const auto& value : values) {
        auto* label = dynamic_cast<cocos2d::ui::Text*>(row->getChildByNameDeep(value.first));
        ASSERT_NE(label, nullptr) << value.first;
        label->setString(value.second);
        const cocos2d::Rect box = label->getBoundingBox();
        boxes.emplace_back(value.first, box);
        EXPECT_GE(box.getMinX(), 0) << value.first;
        EXPECT_LE(box.getMaxX(), width) << value.first << " runs past the row's end";
    }
    std::sort(boxes.begin(), boxes.end(),
              [](const auto& a, const auto& b) { return a.second.getMinX() < b.second.getMinX(); });
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_LE(boxes[i - 1].second.getMaxX(), boxes[i].second.getMinX())
            << boxes[i - 1].first << " runs into " << boxes[i].first;
}

TEST_F(StudyListTest, RowsOrderSelectionAndPatientRules)
{
    // Study B (older) and study A with series 1, 2 and 10 (newest).
    importSeries({"P1", "200", "7"});
    importSeries({"P1", "100", "10", 3});
    importSeries({"P1", "100", "1", 3});
    importSeries({"P1", "100", "2"});
    importSeries({"P2", "300", "2a"});
    importSeries({"P2", "300", "10"});
    const std::string p1 = patientRow("P1"), p2 = patientRow("P2");

    showPanel(p1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"T:S100", "1", "2", "10", "T:S200", "7"}));
    EXPECT_EQ(events.front(), "5:");
    // Row 1, the first series of the newest study, is selected and shown.
    EXPECT_EQ(selectedSeries(), std::vector<std::string>{"1"});
    EXPECT_FALSE(protocols().empty());
    ASSERT_TRUE(waitThumbnails());
    EXPECT_EQ(panel->getShownThumbnailFolder(), folderOf("1"));
    EXPECT_EQ(visibleThumbnails(), 3);

    // Cells: title rows 50 high, series rows 80 (35 in a portrait window).
    NSUI::NSListView* table = panel->getStudyTable();
    EXPECT_EQ(panel->tableCellSizeForRow(table, 0, row(0)), Size(459, 50));
    EXPECT_EQ(panel->tableCellSizeForRow(table, 1, row(1)), Size(459, 80));
    EXPECT_EQ(panel->tableCellSizeForRow(panel->getProtocolStrip(), 0, nullptr), Size(140, 140));
    NSUI::NSTableViewCell* cell = table->cellAtIndex(1);
    ASSERT_NE(cell, nullptr);
    auto text = [&](const char* name) {
        auto* label = dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep(name));
        return label ? label->getString() : std::string("<none>");
    };
    EXPECT_EQ(text("imageDesc"), "16x16 of 3");
    EXPECT_EQ(text("seriesPara"), "120.0kV 200mA");
    EXPECT_EQ(text("modality"), "CT");
    EXPECT_EQ(text("hospital"), "Test Hospital");
    // A panel made in a portrait window has the portrait rows; one made in
    // a landscape window keeps its rows when the window turns portrait (the
    // patient list around it keeps its form), as its cells keep their layout.
    auto* glview = cocos2d::Director::getInstance()->getOpenGLView();
    glview->setDesignResolutionSize(800, 1280, cocos2d::ResolutionPolicy::EXACT_FIT);
    EXPECT_EQ(panel->tableCellSizeForRow(table, 1, row(1)).height, 80);
    EXPECT_EQ(panel->tableCellSizeForRow(panel->getProtocolStrip(), 0, nullptr), Size(140, 140));
    table->reloadData();
    stepFrames(1);
    // The series row's layout (the cell's child of tag 101).
    auto seriesLayout = [](NSUI::NSTableViewCell* c) {
        cocos2d::Node* content = c ? c->getChildByTag(101) : nullptr;
        return content ? content->getName() : std::string("<none>");
    };
    EXPECT_EQ(seriesLayout(table->cellAtIndex(1)), "studyRecord");
    studyList* portraitPanel = studyList::create();
    ASSERT_NE(portraitPanel, nullptr);
    portraitPanel->setContentSize(Size(800, 600));
    portraitPanel->buildUI();
    NSUI::NSListView* portraitTable = portraitPanel->getStudyTable();
    ASSERT_NE(portraitTable, nullptr);
    EXPECT_EQ(portraitPanel->tableCellSizeForRow(portraitTable, 1, row(1)).height, 35);
    EXPECT_EQ(portraitPanel->tableCellSizeForRow(portraitTable, 0, row(0)).height, 50);
    EXPECT_EQ(portraitPanel->tableCellSizeForRow(portraitPanel->getProtocolStrip(), 0, nullptr), Size(140, 98));
    portraitTable->insertRow(0, row(0));
    portraitTable->insertRow(1, row(1));
    EXPECT_EQ(seriesLayout(portraitPanel->tableCellAtIndex(portraitTable, 1, Size(660, 35))), "studyRecordBS");
    // Told otherwise (the patient list's class), the panel has those rows.
    portraitPanel->setPortraitRows(false);
    EXPECT_EQ(portraitPanel->tableCellSizeForRow(portraitTable, 1, row(1)).height, 80);
    glview->setDesignResolutionSize(1280, 800, cocos2d::ResolutionPolicy::EXACT_FIT);

    // The same patient again changes nothing; one chosen while a load is
    // outstanding waits for it, and the patient chosen last is shown
    // (ThePatientChosenLastIsShownWhenLoadsOverlap).
    panel->setPatient(p1);
    EXPECT_FALSE(panel->isLoading());
    panel->setPatient(p2);
    EXPECT_TRUE(panel->isLoading());
    panel->setPatient(p1);
    panel->setPatient(p2);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(panel->getPatientID(), p2);
    // Numbers that are not all digits sort as text.
    EXPECT_EQ(rows(), (std::vector<std::string>{"T:S300", "10", "2a"}));

    // A patient without series: an empty table, and later changes still load.
    sqliteWrite(dbPath(), "insert into patient (patientIDHospital,name) values ('P9','Empty^Patient');");
    panel->setPatient(patientRow("P9"));
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(table->getRowCount(), 0);
    panel->setPatient(p1);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(rows().size(), 6u);

    // A failed query ends the load too.
    sqliteWrite(dbPath(), "alter table study rename to study_gone;");
    panel->setPatient(p2);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(table->getRowCount(), 0);
    EXPECT_FALSE(panel->isLoading());
    sqliteWrite(dbPath(), "alter table study_gone rename to study;");
    panel->setPatient(p1);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(rows().size(), 6u);
}

TEST_F(StudyListTest, TheStudyTitleKeepsItsDescriptionClearOfTheDate)
{
    importSeries({"P1", "100", "1"});
    // The panel of a 1280-wide window, and of a 1000-wide one.
    for (float width : {599.0f, 460.0f}) {
        SCOPED_TRACE(width);
        showPanel(patientRow("P1"), width);
        NSUI::NSTableViewCell* cell = panel->getStudyTable()->cellAtIndex(0);
        ASSERT_NE(cell, nullptr);
        auto* time = dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep("time"));
        auto* desc = dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep("desc"));
        ASSERT_NE(time, nullptr);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->getString(), "Study 100");
        const cocos2d::Rect timeBox = time->getBoundingBox(), descBox = desc->getBoundingBox();
        EXPECT_GT(timeBox.size.width, 0);
        EXPECT_GE(descBox.getMinX(), timeBox.getMaxX()) << "the description starts after the date";
        EXPECT_LE(descBox.getMaxX(), panel->tableCellSizeForRow(panel->getStudyTable(), 0, row(0)).width);
        ASSERT_TRUE(waitThumbnails());
        panel->removeFromParent();
        panel = nullptr;
        stepFrames(2);
    }
}

// A large image's thumbnail is a small picture: what the panel loads is
// the size it shows, not the image's every pixel.
TEST_F(StudyListTest, ThumbnailsOfALargeImageAreSmallPictures)
{
    importSeries({"P1", "100", "1", 2, "CT", "Axial", 10, 1, "", 1000});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    const std::string folder = folderOf("1");
    ASSERT_EQ(panel->getShownThumbnailFolder(), folder);
    EXPECT_EQ(visibleThumbnails(), 2);
    EXPECT_NEAR(meanGrey(folder + "thrumb1"), 30, 2);
    cocos2d::Texture2D* texture = cocos2d::TextureCache::getInstance()->getTextureForKey(folder + "thrumb0");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getPixelsWide(), dcmSDK::dcmReader::kThumbnailSide);
    EXPECT_EQ(texture->getPixelsHigh(), dcmSDK::dcmReader::kThumbnailSide);
}

TEST_F(StudyListTest, ThumbnailsWrittenOnceAndRenewedAfterANewFile)
{
    importSeries({"P1", "100", "1", 12});
    importSeries({"P1", "100", "2", 3});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    const std::string twelve = folderOf("1"), three = folderOf("2");
    ASSERT_EQ(panel->getShownThumbnailFolder(), twelve);
    // Images 0, 2, 4, 6, 8 and 10 of the twelve (grey 10 + 20 i).
    // The window's rounding may take a grey level off by one or two; the
    // sources lie 40 apart.
    const int greys[] = {10, 50, 90, 130, 170, 210};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(meanGrey(twelve + "thrumb" + std::to_string(i)), greys[i], 2) << i;
    EXPECT_EQ(visibleThumbnails(), 6);
    EXPECT_FLOAT_EQ(thumbnail(0)->getScale() * 16, std::min((599.0f - 140) / 6, 140.0f) - 10);

    // The three-image series: three files, three pictures.
    tapRow(rowOfSeries("2"));
    ASSERT_TRUE(waitThumbnails());
    EXPECT_EQ(panel->getShownThumbnailFolder(), three);
    EXPECT_NEAR(meanGrey(three + "thrumb0"), 10, 2);
    EXPECT_NEAR(meanGrey(three + "thrumb2"), 50, 2);
    EXPECT_FALSE(exists(three + "thrumb3"));
    EXPECT_EQ(visibleThumbnails(), 3);

    // A second view rewrites nothing.
    std::vector<long long> times;
    for (int i = 0; i < 6; ++i) times.push_back(mtimeNs(twelve + "thrumb" + std::to_string(i)));
    tapRow(rowOfSeries("1"));
    ASSERT_TRUE(waitThumbnails());
    EXPECT_EQ(panel->getShownThumbnailFolder(), twelve);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mtimeNs(twelve + "thrumb" + std::to_string(i)), times[i]) << i;
    auto* textures = cocos2d::TextureCache::getInstance();
    cocos2d::Texture2D* old = textures->getTextureForKey(twelve + "thrumb0");
    ASSERT_NE(old, nullptr);
    old->retain();  // its address cannot come back for the new picture

    // A new first image (instance 0, grey 250) deletes the thumbnails; the
    // next view writes and shows the new pictures, not the cached ones.
    tapRow(rowOfSeries("2"));
    ASSERT_TRUE(waitThumbnails());
    importSeries({"P1", "100", "1", 1, "CT", "Axial", 250, 0});
    EXPECT_FALSE(exists(twelve + "thrumb0"));
    tapRow(rowOfSeries("1"));
    ASSERT_TRUE(waitThumbnails());
    EXPECT_NEAR(meanGrey(twelve + "thrumb0"), 250, 2);
    cocos2d::Texture2D* renewed = textures->getTextureForKey(twelve + "thrumb0");
    EXPECT_NE(renewed, old);
    auto* renderer = dynamic_cast<cocos2d::ui::Scale9Sprite*>(thumbnail(0)->getVirtualRenderer());
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->getTexture(), renewed);
    old->release();

    // A new file of the series on show (instance 20, grey 120): touched
    // again without touching another first, it shows its new pictures.
    importSeries({"P1", "100", "1", 1, "CT", "Axial", 120, 20});
    EXPECT_FALSE(exists(twelve + "thrumb0"));
    tapRow(rowOfSeries("1"));
    ASSERT_TRUE(waitThumbnails());
    EXPECT_TRUE(exists(twelve + "thrumb0"));
    EXPECT_EQ(panel->getShownThumbnailFolder(), twelve);
    EXPECT_EQ(visibleThumbnails(), 6);
}

namespace {

// The named nodes of a panel outside its two lists: their rectangles in
// window points and scales, or "hidden".
std::map<std::string, std::string> namedNodePlaces(cocos2d::Node* panel)
{
    std::map<std::string, std::string> out;
    std::function<void(cocos2d::Node*)> walk = [&](cocos2d::Node* node) {
        for (cocos2d::Node* child : node->getChildren()) {
            if (dynamic_cast<NSUI::NSListView*>(child)) continue;
            if (!child->getName().empty() && !child->isVisible()) {
                out[child->getName()] = "hidden";  // its place shows nowhere
            } else if (!child->getName().empty()) {
                const cocos2d::Rect box = child->getBoundingBox();
                const Vec2 low = node->convertToWorldSpace(box.origin);
                out[child->getName()] = NSUI::formatString("%.2f,%.2f %.2fx%.2f scale %.4f", low.x, low.y,
                                                           box.size.width, box.size.height, child->getScale());
            }
            walk(child);
        }
    };
    walk(panel);
    return out;
}

// A list's size and place, and each cell in view: its row, size and place
// and whether it is highlighted.
std::string listPlaces(NSUI::NSListView* list)
{
    std::string out = NSUI::formatString("%.0fx%.0f at %.0f,%.0f;", list->getContentSize().width,
                                         list->getContentSize().height, list->getPositionX(), list->getPositionY());
    for (NSUI::NSTableViewCell* cell : list->getUsedCells()) {
        cocos2d::Node* highlight = cell->getChildByTag(NSUI::NSTableViewDelegate::kHighlightTag);
        out += NSUI::formatString(" %lld:%.0fx%.0f at %.0f", static_cast<long long>(cell->getIndex()),
                                  cell->getCellSize().width, cell->getCellSize().height, cell->getPositionY());
        for (cocos2d::Node* part : cell->getChildren())
            if (part != highlight)
                out += NSUI::formatString(" (%.0fx%.0f)", part->getContentSize().width, part->getContentSize().height);
        if (highlight)
            out += NSUI::formatString(" lit %.0fx%.0f", highlight->getContentSize().width,
                                      highlight->getContentSize().height);
    }
    return out;
}

}  // namespace

// A resized window gives the panel a new size: laid out again in place, it
// looks as a panel made at that size, and keeps its rows, the selected
// series, the protocols and the thumbnails on show.
TEST_F(StudyListTest, APanelLaidOutAgainMatchesOneMadeAtThatSize)
{
    importSeries({"P1", "100", "1", 12});
    importSeries({"P1", "100", "2", 3});
    importSeries({"P1", "200", "5", 7, "MR"});
    const std::string patient = patientRow("P1");
    showPanel(patient);
    ASSERT_TRUE(waitThumbnails());
    tapRow(rowOfSeries("2"));
    ASSERT_TRUE(waitThumbnails());
    const std::vector<std::string> rowsBefore = rows(true), protocolsBefore = protocols();
    const std::string shownBefore = panel->getShownThumbnailFolder();
    ASSERT_EQ(selectedSeries(), std::vector<std::string>{"2"});
    ASSERT_EQ(visibleThumbnails(), 3);

    for (const Size& size : {Size(900, 920), Size(459, 620)}) {
        SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
        panel->setContentSize(size);
        panel->layOut();
        stepFrames(2);
        EXPECT_EQ(rows(true), rowsBefore);
        EXPECT_EQ(selectedSeries(), std::vector<std::string>{"2"});
        ASSERT_NE(panel->getStudyTable()->getSelectedCell(), nullptr);
        EXPECT_EQ(panel->getStudyTable()->getSelectedCell()->getIndex(), rowOfSeries("2"));
        EXPECT_EQ(protocols(), protocolsBefore);
        EXPECT_EQ(panel->getShownThumbnailFolder(), shownBefore);
        EXPECT_EQ(visibleThumbnails(), 3);

        // The same patient in a panel made at that size, the same row touched.
        studyList* resized = panel;
        panel = studyList::create();
        ASSERT_NE(panel, nullptr);
        shared = panel->getSharedState();
        panel->setContentSize(size);
        panel->buildUI();
        panel->setPatient(patient);
        base->addChild(panel);
        ASSERT_TRUE(waitLoaded());
        ASSERT_TRUE(waitThumbnails());
        tapRow(rowOfSeries("2"));
        ASSERT_TRUE(waitThumbnails());
        studyList* fresh = panel;
        EXPECT_EQ(namedNodePlaces(resized), namedNodePlaces(fresh));
        EXPECT_EQ(listPlaces(resized->getStudyTable()), listPlaces(fresh->getStudyTable()));
        EXPECT_EQ(listPlaces(resized->getProtocolStrip()), listPlaces(fresh->getProtocolStrip()));
        fresh->removeFromParent();
        panel = resized;
        shared = panel->getSharedState();
    }
}

TEST_F(StudyListTest, ProtocolsOfTheSelection)
{
    importSeries({"P1", "100", "1", 12, "CT"});
    importSeries({"P1", "100", "2", 3, "CT"});
    importSeries({"P1", "100", "3", 12, "MR", "Ax Loc"});
    importSeries({"P1", "100", "4", 26, "CT"});  // with 5: 52 images, above 50
    importSeries({"P1", "100", "5", 26, "PT"});
    importSeries({"P1", "100", "6", 3, "CT", "Axial", 10, 1, "6b"});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    panel->setMultiSelect(true);
    auto has = [](const std::vector<std::string>& list, const char* name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    const struct {
        std::vector<std::string> select;   // series numbers, the last touched last
        std::vector<std::string> exactly;  // empty: check the lists below
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {{"1"}, {}, {"mpr3d"}, {"compare2d", "2dslice", "compare4d"}},
        {{"2"}, {"2dslice", "compare2d"}, {}, {}},
        {{"3"}, {"2dslice", "compare2d"}, {}, {}},
        {{"4", "5"}, {}, {"compare2d", "petctfusionsimple", "petctfusion"}, {"compare4d", "2dslice"}},
        {{"2", "6"}, {"compare2d"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select.back());
        NSUI::NSListView* table = panel->getStudyTable();
        table->clearSelection();
        for (const std::string& number : c.select) table->selectRow(rowOfSeries(number));
        panel->reloadProtocols();
        const std::vector<std::string> offered = protocols();
        if (!c.exactly.empty()) EXPECT_EQ(offered, c.exactly);
        for (const char* name : c.present) EXPECT_TRUE(has(offered, name)) << name;
        for (const char* name : c.absent) EXPECT_FALSE(has(offered, name)) << name;
        EXPECT_EQ(panel->getProtocolStrip()->getSelectedDatas().size(), offered.empty() ? 0u : 1u);
    }
    // A touched title row empties the strip.
    panel->setMultiSelect(false);
    tapRow(0);
    EXPECT_TRUE(protocols().empty());
}

// Each protocol's title, in the font and size the strip's cells draw it,
// ends inside its cell and inside the panel (the strip reaches to the
// panel's right edge): whole when it fits, else cut with an ellipsis. The
// titles are those of both protocol lists the program ships.
TEST_F(StudyListTest, ProtocolTitlesEndInsideTheirCells)
{
    panel = studyList::create();
    ASSERT_NE(panel, nullptr);
    shared = panel->getSharedState();
    const float W = 599;
    panel->setContentSize(Size(W, 720));
    panel->buildUI();
    base->addChild(panel);
    stepFrames(2);
    NSUI::NSListView* strip = panel->getProtocolStrip();
    ASSERT_NE(strip, nullptr);
    std::vector<std::string> titles;
    for (const char* list : {"app/protocal/protocal.en.xml", "app/protocal/protocal.xml"}) {
        auto* files = cocos2d::FileUtils::getInstance();
        const std::string path = files->fullPathForFilename(list);
        ASSERT_FALSE(path.empty()) << list;
        for (isImageSDK::protocalRecord* record :
             isImageSDK::appManager::parseProtocolRecords(files->getStringFromFile(path))) {
            titles.push_back(record->title);
            delete record;
        }
    }
    ASSERT_NE(std::find(titles.begin(), titles.end(), "PET-CT fusion, full"), titles.end());
    strip->removeAllRows();
    for (size_t i = 0; i < titles.size(); ++i) {
        auto* row = studyList::protocalObject::create();
        row->title = titles[i];
        row->type = "2dview";
        strip->insertRow(int64_t(i), row);
    }
    int cut = 0;
    for (size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        const Size rowSize = panel->tableCellSizeForRow(strip, int64_t(i), nullptr);
        NSUI::NSTableViewCell* cell = panel->tableCellAtIndex(strip, int64_t(i), rowSize);
        ASSERT_NE(cell, nullptr);
        auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(101));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->getString(), titles[i]);
        // The title's own width in the label's font and size.
        cocos2d::Label* measure =
            cocos2d::Label::createWithSystemFont(titles[i], label->getSystemFontName(), label->getSystemFontSize());
        const float natural = measure->getContentSize().width;
        ASSERT_GT(natural, 20.0f) << "the font was not measured";
        // The label's box in the cell and in the panel (the strip's cells
        // start at its left edge).
        const Size box = label->getContentSize();
        const float left = label->getPositionX() - label->getAnchorPoint().x * box.width;
        const float right = left + box.width;
        EXPECT_GE(left, 2.0f);
        EXPECT_LE(right, rowSize.width - 2.0f);
        EXPECT_LE(strip->getPositionX() + right, W - 2.0f) << "runs off the panel";
        if (natural > box.width) {
            EXPECT_EQ(label->getOverflow(), cocos2d::Label::Overflow::ELLIPSIS) << "cut without an ellipsis";
            ++cut;
        }
    }
    // "PET-CT fusion, full" and the long Chinese titles do not fit.
    EXPECT_GE(cut, 2);
}

// A double click on "Open" reaches the panel twice before the next frame:
// one viewer is pushed, not two over each other.
TEST_F(StudyListTest, ADoubleClickOnOpenPushesOneViewer)
{
    importSeries({"P1", "100", "1", 12});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    auto* director = cocos2d::Director::getInstance();
    const ssize_t depth = director->getSceneStackSize();
    panel->openSelectedSeries();
    panel->openSelectedSeries();
    stepFrames(3);
    EXPECT_EQ(director->getSceneStackSize(), depth + 1) << "more than one viewer was pushed";
    while (director->getSceneStackSize() > depth) {
        director->popScene(0);
        stepFrames(3);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return director->getRunningScene() == base; }, 2000));
}

TEST_F(StudyListTest, OpeningTheSelection)
{
    importSeries({"P1", "100", "1", 12});
    importSeries({"P1", "100", "2", 12});
    importSeries({"P1", "100", "3", 12});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    auto* director = cocos2d::Director::getInstance();
    // Opens, checks and closes the viewer; what it was given.
    auto open = [&](std::vector<std::string>& ids, int& mode) {
        panel->openSelectedSeries();
        stepFrames(1);
        auto* viewer = dynamic_cast<imageViewerPC*>(director->getRunningScene()->getChildByName("imageViewPC"));
        if (!viewer) return false;
        ids = viewer->getSeriesIds();
        mode = viewer->getDisplayMode();
        director->popScene(0);
        stepFrames(3);
        testsupport::waitUntil([&] { return director->getRunningScene() == base; }, 2000);
        return director->getRunningScene() == base;
    };
    auto* chosen = dynamic_cast<studyList::protocalObject*>(panel->getProtocolStrip()->getSelectedDatas().front());
    ASSERT_NE(chosen, nullptr);
    // Opening makes the strip again: its rows are not kept.
    const std::string chosenType = chosen->type;
    std::vector<std::string> ids;
    int mode = -1;
    ASSERT_TRUE(open(ids, mode));
    EXPECT_EQ(ids, std::vector<std::string>{row(rowOfSeries("1"))->path});
    EXPECT_EQ(mode, isImageSDK::appManager::getModeOfProtocol(chosenType));

    // Three series in selection order: 3, 1, 2.
    panel->setMultiSelect(true);
    tapRow(rowOfSeries("3"));
    tapRow(rowOfSeries("2"));
    EXPECT_EQ(selectedSeries(), (std::vector<std::string>{"1", "3", "2"}));
    tapRow(rowOfSeries("1"));  // toggled off
    tapRow(rowOfSeries("1"));  // on again, now last
    EXPECT_EQ(selectedSeries(), (std::vector<std::string>{"3", "2", "1"}));
    ASSERT_TRUE(open(ids, mode));
    EXPECT_EQ(ids, (std::vector<std::string>{row(rowOfSeries("3"))->path, row(rowOfSeries("2"))->path,
                                             row(rowOfSeries("1"))->path}));
    EXPECT_EQ(mode, isImageSDK::appManager::getModeOfProtocol("compare2d"));

    // The last touched row toggled off: the one still selected opens.
    tapRow(rowOfSeries("1"));
    tapRow(rowOfSeries("2"));
    EXPECT_EQ(selectedSeries(), std::vector<std::string>{"3"});
    ASSERT_TRUE(open(ids, mode));
    EXPECT_EQ(ids, std::vector<std::string>{row(rowOfSeries("3"))->path});

    // Single selection again: one row stays selected whatever is touched.
    panel->setMultiSelect(false);
    tapRow(rowOfSeries("1"));
    tapRow(rowOfSeries("2"));
    EXPECT_EQ(selectedSeries(), std::vector<std::string>{"2"});
    // A title row selected: opening does nothing.
    tapRow(0);
    panel->openSelectedSeries();
    stepFrames(1);
    EXPECT_EQ(director->getRunningScene(), base);
}

// The same selection opens the desktop viewer with the phone-layout flag
// clear, and only its first series in the phone viewer with the flag set.
TEST_F(StudyListTest, OpeningFollowsThePhoneLayoutFlag)
{
    importSeries({"P1", "100", "1", 12});
    importSeries({"P1", "100", "2", 12});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    auto* director = cocos2d::Director::getInstance();
    panel->setMultiSelect(true);
    tapRow(rowOfSeries("2"));
    ASSERT_EQ(selectedSeries(), (std::vector<std::string>{"1", "2"}));
    for (bool phone : {false, true}) {
        SCOPED_TRACE(phone ? "phone" : "desktop");
        std::unique_ptr<PhoneLayoutOn> flag(phone ? new PhoneLayoutOn : nullptr);
        panel->openSelectedSeries();
        stepFrames(1);
        cocos2d::Scene* scene = director->getRunningScene();
        ASSERT_NE(scene, base);
        auto* desktop = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
        auto* mobile = dynamic_cast<imageViewer*>(scene->getChildByName("imageViewer"));
        if (phone) {
            EXPECT_EQ(desktop, nullptr);
            ASSERT_NE(mobile, nullptr);
            EXPECT_EQ(mobile->getSeriesId(), row(rowOfSeries("1"))->path);
        } else {
            EXPECT_EQ(mobile, nullptr);
            ASSERT_NE(desktop, nullptr);
            EXPECT_EQ(desktop->getSeriesIds().size(), 2u);
        }
        director->popScene(0);
        stepFrames(3);
        ASSERT_TRUE(testsupport::waitUntil([&] { return director->getRunningScene() == base; }, 2000));
    }
}

// A patient chosen while another one's studies load is the one shown when
// the loads end, also when the choice goes back to the patient loading.
TEST_F(StudyListTest, ThePatientChosenLastIsShownWhenLoadsOverlap)
{
    importSeries({"P1", "100", "1", 3, "CT"});
    importSeries({"P2", "200", "1", 3, "MR"});
    importSeries({"P3", "300", "1", 3, "PT"});
    const std::string p1 = patientRow("P1"), p2 = patientRow("P2"), p3 = patientRow("P3");
    showPanel(p1);
    const struct {
        std::vector<std::string> chosen;  // the first starts a load (not the one shown), the others come during it
        std::string shown;
    } cases[] = {{{p2, p1}, p1}, {{p2, p3}, p3}, {{p1, p3, p2}, p2}, {{p1, p3, p3}, p3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        panel->setPatient(c.chosen[0]);
        for (size_t i = 1; i < c.chosen.size(); ++i) {
            ASSERT_TRUE(panel->isLoading());
            panel->setPatient(c.chosen[i]);
        }
        ASSERT_TRUE(waitLoaded());
        const int64_t count = panel->getStudyTable()->getRowCount();
        ASSERT_GT(count, 0);
        for (int64_t i = 0; i < count; ++i) EXPECT_EQ(row(i)->patientID, c.shown) << i;
    }
}

// A thumbnail job of one patient's series ends after the list went on to
// another patient: its pictures are not shown under the other patient.
TEST_F(StudyListTest, ThumbnailsOfAnotherPatientAreNotShown)
{
    importSeries({"P1", "100", "1", 3, "CT"});
    importSeries({"P2", "200", "5", 3, "MR"});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    const std::string first = folderOf("1");
    ASSERT_EQ(panel->getShownThumbnailFolder(), first);
    panel->setPatient(patientRow("P2"));
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitThumbnails());
    const std::string second = folderOf("5");
    ASSERT_EQ(panel->getShownThumbnailFolder(), second);
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_THUMBNAIL_READY, first, nullptr, false);
    stepFrames(3);
    EXPECT_EQ(panel->getShownThumbnailFolder(), second);
    EXPECT_EQ(visibleThumbnails(), 3);
}

// A series touched while another's thumbnail job runs starts nothing; when
// the job ends, the strip goes on with the touched series, not the one left.
TEST_F(StudyListTest, ThumbnailsFollowTheSeriesTouchedWhileAJobRuns)
{
    importSeries({"P1", "100", "1", 3, "CT"});
    importSeries({"P1", "100", "2", 3, "CT", "Axial", 200});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    const std::string a = folderOf("1"), b = folderOf("2");
    ASSERT_EQ(panel->getShownThumbnailFolder(), a);
    // Neither series has thumbnails now (as after new files).
    for (const std::string& f : {a, b})
        for (int i = 0; i < 6; ++i) ::unlink((f + "thrumb" + std::to_string(i)).c_str());
    panel->setPatient(patientRow("P1"));
    {
        // The job for A waits for the store lock while B is touched.
        std::unique_lock<std::recursive_mutex> hold(store->getStoreLock());
        tapRow(rowOfSeries("1"));
        ASSERT_TRUE(anyThumbnailJob());
        tapRow(rowOfSeries("2"));
        EXPECT_EQ(selectedSeries(), std::vector<std::string>{"2"});
    }
    ASSERT_TRUE(waitThumbnails());
    stepFrames(5);
    ASSERT_TRUE(waitThumbnails());
    EXPECT_EQ(selectedSeries(), std::vector<std::string>{"2"});
    EXPECT_EQ(panel->getShownThumbnailFolder(), b);
    EXPECT_TRUE(exists(b + "thrumb0"));
    EXPECT_EQ(visibleThumbnails(), 3);
}

// Files stored while no patient is shown (the shown one was removed) are
// counted once by the next patient's load, not again on top of it.
TEST_F(StudyListTest, FilesStoredAfterTheShownPatientWasRemovedCountOnce)
{
    importSeries({"P1", "100", "1", 3, "CT"});
    importSeries({"P2", "200", "5", 2, "CT"});
    const std::string p1 = patientRow("P1"), p2 = patientRow("P2");
    showPanel(p1);
    ASSERT_TRUE(waitThumbnails());
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_PATIENT_REMOVED, p1, nullptr, false);
    stepFrames(2);
    ASSERT_EQ(panel->getStudyTable()->getRowCount(), 0);
    // Three more files of a series of P2 and a new series, while nobody is shown.
    importSeries({"P2", "200", "5", 3, "CT", "Axial", 10, 3});
    importSeries({"P2", "200", "6", 2, "CT"});
    panel->setPatient(p2);
    ASSERT_TRUE(waitLoaded());
    stepFrames(3);
    EXPECT_EQ(rows(true), (std::vector<std::string>{"T:S200", "5/5", "6/2"}));
}

// A selection that shrinks to one series (a row touched off in
// several-series mode, or "Several series" unticked) never opens that series
// in a layout of several, such as the fusion chosen for two.
TEST_F(StudyListTest, OneSeriesLeftOfASelectionOpensInAOneSeriesLayout)
{
    importSeries({"P1", "100", "1", 26, "CT"});
    importSeries({"P1", "100", "2", 26, "PT"});
    showPanel(patientRow("P1"));
    ASSERT_TRUE(waitThumbnails());
    auto* director = cocos2d::Director::getInstance();
    auto has = [](const std::vector<std::string>& list, const char* name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "a row touched off" : "several series unticked");
        panel->setMultiSelect(false);
        tapRow(rowOfSeries("1"));
        panel->setMultiSelect(true);
        tapRow(rowOfSeries("2"));
        ASSERT_EQ(selectedSeries(), (std::vector<std::string>{"1", "2"}));
        const std::vector<std::string> offered = protocols();
        ASSERT_TRUE(has(offered, "petctfusion"));
        panel->getProtocolStrip()->selectRow(std::find(offered.begin(), offered.end(), "petctfusion") -
                                             offered.begin());
        if (variant == 0) {
            tapRow(rowOfSeries("2"));
        } else {
            panel->setMultiSelect(false);
            stepFrames(2);
            EXPECT_FALSE(has(protocols(), "petctfusion")) << "a protocol of several series offered for one";
        }
        // Touched off, the PET goes; unticked, the row touched last stays.
        ASSERT_EQ(selectedSeries(), std::vector<std::string>{variant == 0 ? "1" : "2"});
        panel->openSelectedSeries();
        stepFrames(1);
        auto* viewer = dynamic_cast<imageViewerPC*>(director->getRunningScene()->getChildByName("imageViewPC"));
        ASSERT_NE(viewer, nullptr) << "the one series left did not open";
        EXPECT_EQ(viewer->getSeriesIds().size(), 1u);
        EXPECT_NE(viewer->getDisplayMode(), isImageSDK::appManager::getModeOfProtocol("petctfusion"));
        EXPECT_NE(viewer->getDisplayMode(), isImageSDK::appManager::getModeOfProtocol("compare2d"));
        director->popScene(0);
        stepFrames(3);
        testsupport::waitUntil([&] { return director->getRunningScene() == base; }, 2000);
        ASSERT_EQ(director->getRunningScene(), base);
    }
}

TEST_F(StudyListTest, RowsFollowImportedFilesAndRemovedPatients)
{
    importSeries({"P1", "100", "1", 3});
    importSeries({"P1", "200", "5"});
    const std::string p1 = patientRow("P1");
    showPanel(p1);
    ASSERT_TRUE(waitThumbnails());
    EXPECT_EQ(rows(true), (std::vector<std::string>{"T:S100", "1/3", "T:S200", "5/1"}));

    // A new series of a shown study: right after its title row.
    importSeries({"P1", "200", "9", 2});
    EXPECT_EQ(rows(true), (std::vector<std::string>{"T:S100", "1/3", "T:S200", "9/2", "5/1"}));
    // A further file of a shown series: its count grows by one.
    importSeries({"P1", "100", "1", 1, "CT", "Axial", 10, 4});
    EXPECT_EQ(rows(true), (std::vector<std::string>{"T:S100", "1/4", "T:S200", "9/2", "5/1"}));
    // A new study of the patient: a title row at the top with the texts the
    // studies query gives it (its number, date and description), its series
    // under it.
    importSeries({"P1", "300", "4"});
    EXPECT_EQ(rows(true), (std::vector<std::string>{"T:S300", "4/1", "T:S100", "1/4", "T:S200", "9/2", "5/1"}));
    EXPECT_EQ(row(0)->studyDate, "2024.12.28");
    EXPECT_EQ(row(0)->studyDesc, "Study 300");
    EXPECT_EQ(row(4)->studyDate, "2024.12.29");  // the same form from the query
    // Another patient's file changes nothing.
    importSeries({"P2", "400", "1"});
    EXPECT_EQ(rows().size(), 7u);

    // Payloads while a load is outstanding are held and replayed after it.
    importSeries({"P2", "400", "2"});
    const std::string p2 = patientRow("P2");
    std::string text;
    NSUI::UIJson::setJsonValue(text, "patientID", p2);
    NSUI::UIJson::setJsonValue(text, "studyID", query("select ID from study where studyIDHospital='S400'"));
    NSUI::UIJson::setJsonValue(text, "seriesID",
                               query("select series.ID from series join study on series.studyID=study.ID where "
                                     "studyIDHospital='S400' order by series.ID limit 1"));
    {
        // The worker waits for the store lock: the query stays unanswered.
        std::lock_guard<std::recursive_mutex> hold(store->getStoreLock());
        panel->setPatient(p2);
        ASSERT_TRUE(panel->isLoading());
        auto* data = NSUI::NSNotificationData::create();
        data->text = text;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_DB_STUDY_LIST_UPDATE, data, 0,
                                                                    false);
        stepFrames(3);
        EXPECT_TRUE(panel->isLoading());
    }
    ASSERT_TRUE(waitLoaded());
    // The replayed payload counts its file once more (kept until the next load).
    EXPECT_EQ(rows(true), (std::vector<std::string>{"T:S400", "1/2", "2/1"}));

    // The shown patient removed: both tables and the thumbnails empty.
    ASSERT_TRUE(waitThumbnails());
    EXPECT_GT(visibleThumbnails(), 0);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->postString(nullptr, NOTIFY_PATIENT_REMOVED, p1, nullptr, false);  // not shown
    stepFrames(2);
    EXPECT_EQ(rows().size(), 3u);
    centre->postString(nullptr, NOTIFY_PATIENT_REMOVED, panel->getPatientID(), nullptr, false);
    stepFrames(2);
    EXPECT_EQ(panel->getStudyTable()->getRowCount(), 0);
    EXPECT_EQ(panel->getProtocolStrip()->getRowCount(), 0);
    EXPECT_EQ(visibleThumbnails(), 0);
    EXPECT_EQ(panel->getShownThumbnailFolder(), "");
    EXPECT_FALSE(panel->areRowsReady());
}

}  // namespace
