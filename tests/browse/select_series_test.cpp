// The series picker against a real study store and the real patient list: it
// opens over the real desktop viewer scene through the viewer's site, lists
// the selected patient's series, turns to the patient page, filters it by
// name, and hands the chosen series to the viewer, which loads it. Touches
// and keys are injected into a windowless view stepped at a fixed frame time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../store/store_test_support.h"
#include "browse/browseSites.h"
#include "browse/patientList.h"
#include "browse/selectSeries.h"
#include "browse_test_support.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/viewers/appManager.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"
#include "viewer/viewerSites.h"

using namespace storetest;
using cocos2d::Size;
using cocos2d::Vec2;
using Key = cocos2d::EventKeyboard::KeyCode;

namespace {

// --- rules without a store -----------------------------------------------------------

TEST(SelectSeriesRules, DateTimeTexts)
{
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"20170504 132208", "2017-05-04 13:22:08"},
        {"20241231-000001", "2024-12-31 00:00:01"},    // any separator
        {"20170504 132208.25", "20170504 132208.25"},  // fractions of a second
        {"20170504 13220", "20170504 13220"},          // 14 characters
        {"2017.05.04 1322", "2017.05.04 1322"},        // 15 characters, not digits
        {"20170504 1322ab", "20170504 1322ab"},
        {" ", " "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(selectSeries::formatDateTime(c.stored), c.shown) << c.stored;
}

TEST(SelectSeriesRules, TableAndRowHeights)
{
    const struct {
        float picker;
        bool phone;
        float table, seriesRow;
    } cases[] = {{700, false, 640, 60}, {800, false, 740, 60}, {1280, true, 1180, 75}, {50, false, 0, 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(selectSeries::tableHeightFor(c.picker, c.phone), c.table) << c.picker << " " << c.phone;
        EXPECT_EQ(selectSeries::seriesRowHeight(c.phone), c.seriesRow) << c.phone;
    }
    EXPECT_EQ(selectSeries::patientRowHeight(), 75);
}

// --- the picker ------------------------------------------------------------------------

// One delivery of NOTIFY_SERIES_CHOSEN as the centre's tap saw it.
struct Chosen {
    int addressee;
    std::string folder;
};

class SelectSeriesTest : public StoreFixture {
protected:
    void SetUp() override
    {
        browsetest::windowlessView(1280, 800);
        StoreFixture::SetUp();
        browsetest::useProgramResources(
            {"uitool/uitool.plist", "res/patient.plist", "res/dcmNode.plist", "res/viewer.plist"});
        AppConfig::getInstance()->loadTables();
        // The viewer reads the data service's store: the pages use that one.
        store = dataService::getInstance()->getDicomDB();
        store->retain();
        store->start();
        store->setClock([this] { return clockNow; });
        browseSites::studyStore() = [this] { return store; };
        // The patient list's study panel is not under test here.
        browseSites::studyList().create = []() -> cocos2d::Node* { return cocos2d::ui::Layout::create(); };
        browseSites::studyList().buildUI = [](cocos2d::Node*) {};
        browseSites::studyList().setPatient = [](cocos2d::Node*, const std::string&) {};
        // The viewer's site as the program fills it.
        viewerSites::sites().seriesPicker = [](imageViewerPC* scene) {
            if (auto* window = selectSeries::createWindow(scene)) scene->addChild(window);
        };
        NSUI::NSNotificationCenter::getInstance()->setDeliveryTap([this](const NSUI::NSNotificationTapRecord& r) {
            if (r.id == NOTIFY_SERIES_CHOSEN) chosen.push_back({r.addresseeId, r.text});
            if (r.id == NOTIFY_SERIES_LOADED) loads.push_back(r.intValue);
        });
    }
    void TearDown() override
    {
        NSUI::NSNotificationCenter::getInstance()->setDeliveryTap(nullptr);
        // Every scene goes, the patient list under the viewer too.
        auto* director = cocos2d::Director::getInstance();
        director->popToRootScene();
        stepFrames(2);
        director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);  // the viewer's clean-up waits for its loader
        if (viewerScene) viewerScene->release();
        viewerScene = nullptr;
        stepFrames(1);
        viewerSites::resetSites();
        browseSites::resetSites();
        isImageSDK::appManager::releaseProtocolList();
        closeStore();
        dataService::destroyInstance();
        stepFrames(2);
        StoreFixture::TearDown();
    }

    // One file of CT_small.dcm (128 x 128) for a patient's series; the
    // patient list shows the patient stored last on top.
    void storeFile(const std::string& name, const std::string& id, int series, int instance,
                   const std::string& description = "Axial", const std::string& date = "20170504",
                   const std::string& time = "132208")
    {
        const std::string study = "1.2.826.0.1.3680043.98." + std::to_string(++patients[id]);
        const std::string studyUid = "1.2.826.0.1.3680043.98." + id.substr(1);
        const std::string seriesUid = studyUid + "." + std::to_string(series);
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        postRecord(record(samplePath("CT_small.dcm"), {{"PatientName", name},
                                                       {"PatientID", id},
                                                       {"StudyInstanceUID", studyUid},
                                                       {"SeriesInstanceUID", seriesUid},
                                                       {"SOPInstanceUID", seriesUid + "." + std::to_string(instance)},
                                                       {"InstanceNumber", std::to_string(instance)},
                                                       {"SeriesDescription", description},
                                                       {"StudyDescription", "Study of " + id},
                                                       {"SeriesDate", date},
                                                       {"SeriesTime", time},
                                                       {"StudyDate", "20170504"},
                                                       {"StudyTime", "101010"}}));
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, 1));
        stepFrames(1);
        clockNow += 5000000;
    }
    std::string folderOf(const std::string& id, int series)
    {
        return query("select path from series where seriesUID='1.2.826.0.1.3680043.98." + id.substr(1) + "." +
                     std::to_string(series) + "'");
    }
    std::string patientKey(const std::string& id)
    {
        return query("select ID from patient where patientIDHospital='" + id + "'");
    }

    // Seven patients; in the patient list, top down (row ids 10000 on):
    // Doe, Miller, Kowalski, Tomita (three series), amira, a patient
    // without a name, Brown.
    void storeSevenPatients()
    {
        storeFile("Brown^Alex", "P7", 1, 1);
        storeFile("Nameless", "P6", 1, 1);
        sqliteWrite(dbPath(), "update patient set name='' where patientIDHospital='P6';");
        storeFile("amira^lee", "P5", 1, 1);
        // 45 bytes; 29 bytes, a two-byte character across byte 30, a byte.
        storeFile("Tomita^Ken", "P4", 3, 1, "Second series, two-byte character across 30");
        storeFile("Tomita^Ken", "P4", 2, 1, std::string(29, 'd') + "\xC3\xA9" + "x", "20170504", "132208");
        sqliteWrite(dbPath(), "update series set time='132208.25' where seriesUID='1.2.826.0.1.3680043.98.4.2';");
        storeFile("Tomita^Ken", "P4", 1, 1, std::string(45, 'a'), "20170504", "132208");
        storeFile("Tomita^Ken", "P4", 1, 2, std::string(45, 'a'), "20170504", "132208");
        storeFile("Kowalski^Tom", "P3", 1, 1);
        storeFile("Miller^Ann", "P2", 1, 1);
        storeFile("Doe^John", "P1", 1, 1);
    }

    // The real patient list as the running scene, its rows loaded.
    void showPatientList(size_t rows)
    {
        list = browsetest::runPatientList();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(stepUntil([&] { return size_t(list->getTableView()->getRowCount()) == rows; }, 400));
        stepFrames(2);
    }
    // The desktop viewer on top of the patient list, showing a series.
    void openViewer(const std::string& folder)
    {
        cocos2d::Scene* scene = imageViewerPC::createScene(folder);
        ASSERT_NE(scene, nullptr);
        // Held, so that a scene popped by mistake still answers the checks.
        viewerScene = scene;
        viewerScene->retain();
        cocos2d::Director::getInstance()->pushScene(scene);
        stepFrames(2);
        viewer = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(stepUntil([&] { return !viewer->isLoading() && !loads.empty(); }, 2000));
        stepFrames(3);
        ASSERT_EQ(loads, std::vector<int>{0});
        loads.clear();
    }

    // A real touch on the middle of a node.
    void tap(cocos2d::Node* node)
    {
        ASSERT_NE(node, nullptr);
        const Size size = node->getContentSize();
        const Vec2 at = node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
        // Window pixels, which differ from points once the window is resized.
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        const float x = at.x * view->getScaleX();
        const float y = view->getFrameSize().height - at.y * view->getScaleY();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, x, y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, x, y);
        stepFrames(2);
    }
    void tapNamed(const char* name)
    {
        ASSERT_NE(picker, nullptr);
        cocos2d::Node* node = picker->getChildByNameDeep(name);
        ASSERT_NE(node, nullptr) << name;
        ASSERT_TRUE(node->isVisible()) << name;
        tap(node);
    }
    void tapRow(NSUI::NSListView* table, int64_t row)
    {
        NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
        ASSERT_NE(cell, nullptr) << "row " << row << " has no visible cell";
        tap(cell);
    }
    void key(Key code)
    {
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        view->injectKey(code, true);
        view->injectKey(code, false);
        stepFrames(1);
    }
    // Types into the filter field: a touch focuses it, then the text, then
    // Enter.
    void typeFilter(const std::string& text)
    {
        auto* field = dynamic_cast<NSUI::NSTextField*>(picker->getChildByNameDeep("editFilter"));
        ASSERT_NE(field, nullptr);
        tap(field);
        while (!field->getString().empty()) key(Key::KEY_BACKSPACE);
        for (char c : text) cocos2d::Director::getInstance()->getOpenGLView()->injectText(std::string(1, c));
        EXPECT_EQ(field->getString(), text);
        key(Key::KEY_KP_ENTER);
    }

    // The picker over the viewer, found in its modal window.
    selectSeries* findPicker() const
    {
        if (!viewer) return nullptr;
        for (cocos2d::Node* child : viewer->getChildren())
            if (dynamic_cast<NSUI::NSResponseWindow*>(child))
                for (cocos2d::Node* inner : child->getChildren())
                    if (auto* found = dynamic_cast<selectSeries*>(inner)) return found;
        return nullptr;
    }
    std::vector<std::string> seriesFolders() const
    {
        std::vector<std::string> out;
        NSUI::NSListView* table = picker->getSeriesTable();
        for (int64_t i = 0; i < table->getRowCount(); ++i)
            out.push_back(dynamic_cast<selectSeries::studyObject*>(table->getRowData(i))->folder);
        return out;
    }
    std::vector<int> rowIds() const
    {
        std::vector<int> out;
        NSUI::NSListView* table = picker->getPatientTable();
        for (int64_t i = 0; i < table->getRowCount(); ++i)
            out.push_back(dynamic_cast<selectSeries::listObject*>(table->getRowData(i))->rowId);
        return out;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        NSUI::NSListView* table = picker->getPatientTable();
        for (int64_t i = 0; i < table->getRowCount(); ++i)
            out.push_back(dynamic_cast<selectSeries::listObject*>(table->getRowData(i))->name);
        return out;
    }
    std::string cellText(NSUI::NSListView* table, int64_t row, const char* name) const
    {
        NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
        if (!cell) return "<no cell>";
        auto* label = dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep(name));
        return label ? label->getString() : std::string("<none>");
    }
    bool visible(const char* name) const
    {
        cocos2d::Node* node = picker->getChildByNameDeep(name);
        return node && node->isVisible();
    }
    // The text of the running scene's message box while it shows, else "".
    std::string message() const
    {
        cocos2d::Node* box = cocos2d::Director::getInstance()->getRunningScene()->getChildByName("messageBox");
        if (!box || !box->isVisible()) return "";
        auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        return text ? text->getString() : "";
    }

    int64_t clockNow = 1700000000LL * 1000000;
    std::map<std::string, int> patients;
    patientList* list = nullptr;
    cocos2d::Scene* viewerScene = nullptr;
    imageViewerPC* viewer = nullptr;
    selectSeries* picker = nullptr;
    std::vector<Chosen> chosen;
    std::vector<int> loads;  // NOTIFY_SERIES_LOADED's results
};

TEST_F(SelectSeriesTest, ChoosesASeriesOfAFilteredPatientForTheViewer)
{
    storeSevenPatients();
    showPatientList(7);
    // The user touches Tomita in the patient list, then opens Doe's series.
    auto* tomita = dynamic_cast<patientList::listObject*>(list->getTableView()->getRowData(3));
    ASSERT_NE(tomita, nullptr);
    ASSERT_EQ(tomita->patientIDHospital, "P4");
    tapRow(list->getTableView(), 3);
    openViewer(folderOf("P1", 1));
    ASSERT_EQ(viewer->getSeriesIds(), std::vector<std::string>{folderOf("P1", 1)});

    // The viewer's choose-series button opens the picker in a modal window,
    // hanging centred from the window's top edge.
    tap(viewer->getChildByNameDeep("btnCmdChoosePatient"));
    picker = findPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->getMode(), selectSeries::kPopup);
    EXPECT_EQ(picker->getOwnerId(), viewer->getRefID());
    EXPECT_EQ(picker->getContentSize(), Size(500, 700));
    EXPECT_EQ(picker->getBoundingBox().origin, Vec2(390, 100));
    EXPECT_EQ(picker->getSeriesTable()->getContentSize(), Size(500, 640));

    // Tomita's three series, the first selected; the patient page waits
    // hidden with the filter widgets.
    ASSERT_TRUE(stepUntil([&] { return picker->getSeriesTable()->getRowCount() == 3; }, 200));
    stepFrames(2);
    const std::vector<std::string> folders = seriesFolders();
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
              (std::set<std::string>{folderOf("P4", 1), folderOf("P4", 2), folderOf("P4", 3)}));
    EXPECT_EQ(selectSeries::selectedIndex(picker->getSeriesTable()), 0);
    EXPECT_TRUE(picker->getSeriesTable()->isVisible());
    EXPECT_FALSE(picker->getPatientTable()->isVisible());
    for (const char* name : {"editFilter", "filter"}) EXPECT_FALSE(visible(name)) << name;
    // Cells: a 15-character date-time rewritten, one with fractions not;
    // descriptions cut to 30 bytes, or 29 before a two-byte character.
    NSUI::NSListView* series = picker->getSeriesTable();
    for (int64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(folders[i]);
        EXPECT_EQ(picker->tableCellSizeForRow(series, i, series->getRowData(i)), Size(500, 60));
        if (folders[i] == folderOf("P4", 1)) {
            EXPECT_EQ(cellText(series, i, "modality"), "2017-05-04 13:22:08 CT");
            EXPECT_EQ(cellText(series, i, "seriesDesc"), std::string(30, 'a'));
            EXPECT_EQ(cellText(series, i, "imageDesc"), "128x128 of 2");
        } else if (folders[i] == folderOf("P4", 2)) {
            EXPECT_EQ(cellText(series, i, "modality"), "20170504 132208.25 CT");
            EXPECT_EQ(cellText(series, i, "seriesDesc"), std::string(29, 'd'));
            EXPECT_EQ(cellText(series, i, "imageDesc"), "128x128 of 1");
        } else {
            EXPECT_EQ(cellText(series, i, "seriesDesc"), "Second series, two-byte charac");
        }
        EXPECT_EQ(cellText(series, i, "id"), query("select ID from series where path='" + folders[i] + "'"));
    }

    // "goBack": the patient page, Tomita first, then the others in the
    // patient list's order.
    tapNamed("goBack");
    EXPECT_TRUE(picker->getPatientTable()->isVisible());
    EXPECT_FALSE(picker->getSeriesTable()->isVisible());
    for (const char* name : {"editFilter", "filter"}) EXPECT_TRUE(visible(name)) << name;
    EXPECT_EQ(names(), (std::vector<std::string>{"Tomita Ken", "Doe John", "Miller Ann", "Kowalski Tom", "amira lee",
                                                 "", "Brown Alex"}));
    EXPECT_EQ(rowIds(), (std::vector<int>{10003, 10000, 10001, 10002, 10004, 10005, 10006}));
    NSUI::NSListView* patients = picker->getPatientTable();
    EXPECT_EQ(cellText(patients, 0, "id"), patientKey("P4"));
    EXPECT_EQ(cellText(patients, 0, "name"), "Tomita Ken");
    EXPECT_EQ(cellText(patients, 0, "desc"), "Study of P4");
    EXPECT_EQ(cellText(patients, 0, "seriesDate"), tomita->seriesDate);
    EXPECT_EQ(picker->tableCellSizeForRow(patients, 0, patients->getRowData(0)), Size(500, 75));

    // Typed "mi" and Enter: the names holding MI in any case stay.
    auto* filter = dynamic_cast<cocos2d::ui::Button*>(picker->getChildByNameDeep("filter"));
    ASSERT_NE(filter, nullptr);
    typeFilter("mi");
    EXPECT_EQ(names(), (std::vector<std::string>{"Tomita Ken", "Miller Ann", "amira lee"}));
    EXPECT_EQ(picker->getHiddenRows().size(), 4u);
    EXPECT_EQ(filter->getUserString(), "1");
    EXPECT_EQ(filter->getNormalFile(), "imgs/removefilter.png");
    EXPECT_EQ(picker->getSeriesTable()->getRowCount(), 0);

    // Enter in the emptied field clears the filter: the hidden rows go back
    // by their row ids, each before the first row with a larger one.
    typeFilter("");
    EXPECT_EQ(rowIds(), (std::vector<int>{10000, 10002, 10003, 10001, 10004, 10005, 10006}));
    EXPECT_TRUE(picker->getHiddenRows().empty());
    EXPECT_EQ(filter->getUserString(), "0");
    EXPECT_EQ(filter->getNormalFile(), "imgs/filter.png");

    // The filter button: "mi" again, then the button clears it.
    typeFilter("MI");
    EXPECT_EQ(names().size(), 3u);
    tap(filter);
    EXPECT_EQ(rowIds().size(), 7u);
    EXPECT_EQ(filter->getUserString(), "0");
    EXPECT_EQ(dynamic_cast<NSUI::NSTextField*>(picker->getChildByNameDeep("editFilter"))->getString(), "");

    // Without a selected patient "btnSelectSeries" does nothing.
    ASSERT_EQ(selectSeries::selectedIndex(picker->getPatientTable()), -1);
    tapNamed("btnSelectSeries");
    EXPECT_TRUE(picker->getPatientTable()->isVisible());
    EXPECT_EQ(picker->getSeriesTable()->getRowCount(), 0);

    // Miller chosen: the series page with Miller's one series.
    typeFilter("mi");
    tapRow(picker->getPatientTable(), 1);
    tapNamed("btnSelectSeries");
    EXPECT_TRUE(picker->getSeriesTable()->isVisible());
    EXPECT_FALSE(picker->getPatientTable()->isVisible());
    for (const char* name : {"editFilter", "filter"}) EXPECT_FALSE(visible(name)) << name;
    ASSERT_TRUE(stepUntil([&] { return picker->getSeriesTable()->getRowCount() == 1; }, 200));
    EXPECT_EQ(seriesFolders(), std::vector<std::string>{folderOf("P2", 1)});

    // Chosen: exactly one 2048 to the viewer with the folder relative to the
    // store root; the picker is gone and the viewer shows that series alone.
    ASSERT_TRUE(chosen.empty());
    tapNamed("btnSelectSeries");
    EXPECT_EQ(findPicker(), nullptr);
    ASSERT_TRUE(stepUntil([&] { return !viewer->isLoading() && !loads.empty(); }, 2000));
    stepFrames(5);
    EXPECT_EQ(loads, std::vector<int>{0});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].addressee, int(viewer->getRefID()));
    EXPECT_EQ(chosen[0].folder, folderOf("P2", 1));
    EXPECT_EQ(viewer->getSeriesIds(), std::vector<std::string>{folderOf("P2", 1)});
    EXPECT_EQ(viewer->getDisplayMode(), isImageSDK::appManager::kMpr);
    EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), viewerScene);
}

TEST_F(SelectSeriesTest, PatientPageBackAndTheReturnKeyClose)
{
    storeSevenPatients();
    showPatientList(7);
    openViewer(folderOf("P1", 1));
    // Through the notification the viewer also answers (the scene's 9021).
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_CHOOSE_SERIES, nullptr, 0, true);
    stepFrames(2);
    picker = findPicker();
    ASSERT_NE(picker, nullptr);
    // The patient list selected its first row itself: Doe's series.
    ASSERT_TRUE(stepUntil([&] { return picker->getSeriesTable()->getRowCount() == 1; }, 200));
    EXPECT_EQ(seriesFolders(), std::vector<std::string>{folderOf("P1", 1)});
    tapNamed("goBack");
    tapNamed("goBack");
    EXPECT_EQ(findPicker(), nullptr);

    // Escape closes a picker on either page.
    viewerSites::sites().seriesPicker(viewer);
    stepFrames(3);
    picker = findPicker();
    ASSERT_NE(picker, nullptr);
    key(Key::KEY_ESCAPE);
    ASSERT_EQ(cocos2d::Director::getInstance()->getRunningScene(), viewerScene) << "Escape reached the viewer";
    EXPECT_EQ(findPicker(), nullptr);
    stepFrames(5);
    EXPECT_TRUE(chosen.empty());
}

// The window resized while the picker is open on the patient page: the
// pop-up takes the window's height up to its own and hangs centred from the
// window's top, its top bar and filter field with it; the tables fill the
// rest and keep their rows and the selected patient; the field still takes
// a touch and filters. The full-window form takes the window.
TEST_F(SelectSeriesTest, AResizedWindowRefitsThePicker)
{
    storeSevenPatients();
    showPatientList(7);
    openViewer(folderOf("P1", 1));
    auto* director = cocos2d::Director::getInstance();
    const testsupport::KeptWindowSize kept;
    auto resize = [](float w, float h) {
        testsupport::resizeWindow(w, h);
        stepFrames(2);
    };

    tap(viewer->getChildByNameDeep("btnCmdChoosePatient"));
    picker = findPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(stepUntil([&] { return picker->getSeriesTable()->getRowCount() == 1; }, 200));
    tapNamed("goBack");
    NSUI::NSListView* patients = picker->getPatientTable();
    ASSERT_EQ(patients->getRowCount(), 7);
    tapRow(patients, 2);
    ASSERT_EQ(selectSeries::selectedIndex(patients), 2);

    auto worldRect = [](cocos2d::Node* node) {
        const Vec2 low = node->convertToWorldSpace(Vec2::ZERO);
        const Vec2 high = node->convertToWorldSpace(Vec2(node->getContentSize()));
        return cocos2d::Rect(low.x, low.y, high.x - low.x, high.y - low.y);
    };
    struct Case {
        float w, h, picker;
    };
    for (const Case& c : {Case{1100, 560, 560}, Case{1280, 800, 700}, Case{900, 640, 640}}) {
        SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)));
        resize(c.w, c.h);
        EXPECT_EQ(picker->getContentSize(), Size(500, c.picker));
        const cocos2d::Rect shown = worldRect(picker);
        EXPECT_EQ(shown.getMaxY(), c.h) << "the picker does not hang from the window's top";
        EXPECT_EQ(shown.getMidX(), c.w / 2);
        for (NSUI::NSListView* table : {patients, picker->getSeriesTable()}) {
            EXPECT_EQ(table->getContentSize(), Size(500, c.picker - 60));
            EXPECT_EQ(table->getPosition(), Vec2::ZERO);
        }
        cocos2d::Node* bar = picker->getChildByNameDeep("topBar");
        ASSERT_NE(bar, nullptr);
        const cocos2d::Rect barRect = worldRect(bar);
        EXPECT_EQ(barRect.getMaxY(), c.h);
        for (const char* name : {"goBack", "editFilter", "filter", "btnSelectSeries"}) {
            cocos2d::Node* node = picker->getChildByNameDeep(name);
            ASSERT_NE(node, nullptr) << name;
            const cocos2d::Rect own = worldRect(node);
            EXPECT_GE(own.getMidY(), barRect.getMinY()) << name << " is below the top bar";
            EXPECT_LE(own.getMidY(), barRect.getMaxY()) << name << " is above the top bar";
        }
        EXPECT_EQ(patients->getRowCount(), 7);
        EXPECT_EQ(selectSeries::selectedIndex(patients), 2);
    }
    // The field, touched where it now is, takes the text.
    typeFilter("mi");
    EXPECT_EQ(names(), (std::vector<std::string>{"Miller Ann", "Tomita Ken", "amira lee"}));
    key(Key::KEY_ESCAPE);
    EXPECT_EQ(findPicker(), nullptr);

    director->pushScene(selectSeries::createScene(viewer));
    stepFrames(3);
    picker = dynamic_cast<selectSeries*>(director->getRunningScene()->getChildren().front());
    ASSERT_NE(picker, nullptr);
    resize(1000, 620);
    EXPECT_EQ(picker->getContentSize(), Size(1000, 620));
    EXPECT_EQ(picker->getPatientTable()->getContentSize(), Size(1000, 560));
    EXPECT_EQ(worldRect(picker->getChildByNameDeep("topBar")).getMaxY(), 620);
    director->popScene();
    stepFrames(2);
}

// Files arriving keep the store's worker busy while the user turns from the
// patient the picker opened on to another one: the second studies query
// goes ahead of the first, whose answer comes last. The page shows, and
// the choice sends, the series of the patient chosen last.
TEST_F(SelectSeriesTest, AnEarlierPatientsLateAnswerLeavesTheChosenPatientsSeries)
{
    storeFile("Brown^Alex", "P7", 1, 1);
    storeFile("Miller^Ann", "P2", 1, 1);
    storeFile("Miller^Ann", "P2", 2, 1);
    storeFile("Doe^John", "P1", 1, 1);
    showPatientList(3);  // Doe on top, selected; Miller; Brown
    openViewer(folderOf("P1", 1));

    // A batch of Brown's files waits for the worker, which is inside the
    // first of them: the engine thread holds the store's lock, as a long
    // synchronous store operation would (the lock is recursive: the engine
    // thread's own store calls go on).
    constexpr size_t kBatch = 6;
    std::unique_lock<std::recursive_mutex> busy(store->getStoreLock());
    for (size_t n = 0; n < kBatch; ++n) {
        DCM_MESSAGE file = record(samplePath("CT_small.dcm"),
                                  {{"PatientName", "Brown^Alex"},
                                   {"PatientID", "P7"},
                                   {"StudyInstanceUID", "1.2.826.0.1.3680043.98.7"},
                                   {"SeriesInstanceUID", "1.2.826.0.1.3680043.98.7.1"},
                                   {"SOPInstanceUID", "1.2.826.0.1.3680043.98.7.1." + std::to_string(n + 2)},
                                   {"InstanceNumber", std::to_string(n + 2)}});
        postRecord(file);
    }
    ASSERT_TRUE(stepUntil([&] { return store->pendingRequestKinds().size() == kBatch - 1; }, 200));

    // The picker asks for Doe's series; the user goes back and chooses
    // Miller before that answer came.
    viewerSites::sites().seriesPicker(viewer);
    stepFrames(3);
    picker = findPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(stepUntil([&] { return store->pendingRequestKinds().size() == kBatch; }, 200)) << "Doe's query";
    tapNamed("goBack");
    ASSERT_EQ(names(), (std::vector<std::string>{"Doe John", "Miller Ann", "Brown Alex"}));
    tapRow(picker->getPatientTable(), 1);
    tapNamed("btnSelectSeries");
    ASSERT_EQ(store->pendingRequestKinds().size(), kBatch + 1) << "Miller's query";

    // Miller's answer, then Doe's, then the files.
    Recorder stored({NOTIFY_DB_RECORD_STORED});
    busy.unlock();
    ASSERT_TRUE(waitFor(stored, NOTIFY_DB_RECORD_STORED, kBatch));
    stepFrames(5);
    const std::vector<std::string> folders = seriesFolders();
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
              (std::set<std::string>{folderOf("P2", 1), folderOf("P2", 2)}));
    ASSERT_FALSE(folders.empty());
    tapNamed("btnSelectSeries");
    EXPECT_EQ(findPicker(), nullptr);
    stepFrames(2);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].folder, folders[0]);
    ASSERT_TRUE(stepUntil([&] { return !viewer->isLoading() && !loads.empty(); }, 2000));
    stepFrames(3);
}

TEST_F(SelectSeriesTest, SceneFormReturnsToTheViewer)
{
    storeFile("Doe^John", "P1", 1, 1);
    storeFile("Miller^Ann", "P2", 1, 1);
    storeFile("Miller^Ann", "P2", 2, 1);
    showPatientList(2);  // Miller on top, selected
    openViewer(folderOf("P1", 1));
    auto* director = cocos2d::Director::getInstance();

    // "goBack" twice: the picker scene pops itself.
    director->pushScene(selectSeries::createScene(viewer));
    stepFrames(3);
    picker = dynamic_cast<selectSeries*>(director->getRunningScene()->getChildren().front());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->getMode(), selectSeries::kScene);
    EXPECT_EQ(picker->getContentSize(), Size(1280, 800));
    EXPECT_EQ(picker->getPatientTable()->getContentSize(), Size(1280, 740));
    ASSERT_TRUE(stepUntil([&] { return picker->getSeriesTable()->getRowCount() == 2; }, 200));
    tapNamed("goBack");
    tapNamed("goBack");
    stepFrames(2);
    EXPECT_EQ(director->getRunningScene(), viewerScene);

    // A series chosen: the viewer scene runs again and loads it.
    director->pushScene(selectSeries::createScene(viewer));
    stepFrames(3);
    picker = dynamic_cast<selectSeries*>(director->getRunningScene()->getChildren().front());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(stepUntil([&] { return picker->getSeriesTable()->getRowCount() == 2; }, 200));
    tapRow(picker->getSeriesTable(), 1);
    const std::string folder = seriesFolders()[1];
    EXPECT_NE(folder, folderOf("P1", 1));
    tapNamed("btnSelectSeries");
    stepFrames(2);
    EXPECT_EQ(director->getRunningScene(), viewerScene);
    ASSERT_TRUE(stepUntil([&] { return !viewer->isLoading() && !loads.empty(); }, 2000));
    stepFrames(5);
    EXPECT_EQ(loads, std::vector<int>{0});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].addressee, int(viewer->getRefID()));
    EXPECT_EQ(viewer->getSeriesIds(), std::vector<std::string>{folder});
    EXPECT_EQ(viewer->getDisplayMode(), isImageSDK::appManager::kMpr);
}

// A stand-in for the patient list that answers each request with its own
// table, and an owner that is only a node.
class StandInList : public cocos2d::Ref, public NSUI::NSTableViewDelegate {
public:
    Size tableCellSizeForRow(NSUI::NSTableView*, int64_t, cocos2d::Ref*) override { return Size(200, 40); }
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size) override
    {
        NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
        return cell ? cell : NSUI::NSTableViewCell::create();
    }
    NSUI::NSListView* table = nullptr;
    int requests = 0;
};

TEST_F(SelectSeriesTest, EmptyAnswersAndATestOwner)
{
    storeFile("Doe^John", "P1", 1, 1);
    // A patient of the store without series.
    sqliteWrite(dbPath(), "insert into patient (patientIDHospital,name) values ('P9','Empty^Patient');");
    auto* director = cocos2d::Director::getInstance();
    cocos2d::Scene* base = cocos2d::Scene::create();
    if (director->getRunningScene())
        director->replaceScene(base);
    else
        director->runWithScene(base);
    cocos2d::Node* owner = cocos2d::Node::create();
    base->addChild(owner);
    StandInList standIn;
    standIn.table = NSUI::NSListView::create();
    standIn.table->setContentSize(Size(200, 400));
    standIn.table->setDelegate(&standIn);
    base->addChild(standIn.table);
    for (const char* id : {"P1", "P9"}) {
        auto* row = patientList::listObject::create();
        row->patientID = patientKey(id);
        row->name = id == std::string("P1") ? "Doe^John" : "Empty^Patient";
        standIn.table->pushBackItem(row);
    }
    stepFrames(2);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    // The owner hears the choice (the tap records it).
    centre->addObserver(
        owner, owner, [](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) {}, NOTIFY_SERIES_CHOSEN);
    centre->addObserver(
        &standIn, nullptr,
        [&](cocos2d::Ref* poster, unsigned int, NSUI::NSNotificationData*) {
            ++standIn.requests;
            auto* data = NSUI::NSNotificationData::create();
            data->setObject(standIn.table);
            centre->postNotificationTo(&standIn, NOTIFY_SELECT_SERIES_DATA, data, poster, true);
        },
        NOTIFY_SELECT_SERIES_REQUEST);
    auto open = [&] {
        base->addChild(selectSeries::createWindow(owner));
        stepFrames(4);
        for (cocos2d::Node* child : base->getChildren())
            if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(child))
                return dynamic_cast<selectSeries*>(window->getChildren().front());
        return static_cast<selectSeries*>(nullptr);
    };
    auto shown = [&] {
        for (cocos2d::Node* child : base->getChildren())
            if (dynamic_cast<NSUI::NSResponseWindow*>(child)) return true;
        return false;
    };

    // No selected row in the answer: both tables stay empty; "goBack" shows
    // an empty patient page, and again closes the picker.
    picker = open();
    ASSERT_NE(picker, nullptr);
    stepFrames(10);
    EXPECT_EQ(standIn.requests, 1);
    EXPECT_EQ(picker->getPatientTable()->getRowCount(), 0);
    EXPECT_EQ(picker->getSeriesTable()->getRowCount(), 0);
    tapNamed("goBack");
    EXPECT_TRUE(picker->getPatientTable()->isVisible());
    EXPECT_EQ(picker->getPatientTable()->getRowCount(), 0);
    tapNamed("goBack");
    EXPECT_FALSE(shown());

    // The patient without series selected: an empty series page, on which
    // "btnSelectSeries" shows "cloud_noseries" for 2 s and sends nothing.
    standIn.table->selectRow(1);
    picker = open();
    ASSERT_NE(picker, nullptr);
    stepFrames(10);
    EXPECT_EQ(standIn.requests, 2);
    EXPECT_EQ(picker->getSeriesTable()->getRowCount(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Empty Patient", "Doe John"}));
    tapNamed("btnSelectSeries");
    const std::string text = AppConfig::getInstance()->getText("cloud_noseries");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(message(), text);
    int frames = 0;
    while (!message().empty() && frames < 100) {
        stepFrames(1);
        ++frames;
    }
    EXPECT_NEAR(frames * 0.1, 2.0, 0.25);
    EXPECT_TRUE(shown());
    EXPECT_TRUE(chosen.empty());

    // Doe chosen on the patient page, then his series: one 2048 to the
    // owner node.
    tapNamed("goBack");
    tapRow(picker->getPatientTable(), 1);
    tapNamed("btnSelectSeries");
    ASSERT_TRUE(stepUntil([&] { return picker->getSeriesTable()->getRowCount() == 1; }, 200));
    stepFrames(2);
    tapNamed("btnSelectSeries");
    stepFrames(3);
    EXPECT_FALSE(shown());
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].addressee, int(owner->getRefID()));
    EXPECT_EQ(chosen[0].folder, folderOf("P1", 1));
    centre->removeObserver(&standIn);
    centre->removeObserver(owner);
    standIn.table->setDelegate(nullptr);
    standIn.table->removeFromParent();
}

}  // namespace
