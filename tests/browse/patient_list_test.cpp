// The patient list against a real study store: its geometry in the three
// window classes, the rows loaded from the store, rows that follow stored
// files and removed patients, touching a row, and the name filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "browse_test_support.h"
#include "../store/store_test_support.h"
#include "browse/appleMenu.h"
#include "browse/browseSites.h"
#include "browse/patientList.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/capture/httpServerNode.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSMenu.h"
#include "shell/config/AppConfig.h"
#include "shell/config/usageEvents.h"
#include "store/import/importDcm.h"
#include "base64.h"
#include "fake_servers.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/appNotificationIds.h"
#include "store/pages/dcmConfig.h"
#include "store/pages/dcmFinder.h"
#include "store/pages/dcmSend.h"
#include "ui/CocosGUI.h"
#include "ui/UIScale9Sprite.h"
#include "child_process.h"

using namespace storetest;
using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;

namespace {

class PatientListTest : public StoreFixture {
protected:
    void SetUp() override
    {
        browsetest::windowlessView(1280, 800);
        StoreFixture::SetUp();
        browsetest::useProgramResources();
        openStore();
        browseSites::studyStore() = [this] { return store; };
        usageEvents::setSink([this](int type, const std::string& value) {
            events.push_back(std::to_string(type) + ":" + value);
        });
        browseSites::studyList().create = [this]() -> cocos2d::Node* {
            ++panelsMade;
            return cocos2d::ui::Layout::create();
        };
        browseSites::studyList().buildUI = [](cocos2d::Node*) {};
        browseSites::studyList().setPatient = [this](cocos2d::Node*, const std::string& id) {
            shownPatients.push_back(id);
        };
    }
    void TearDown() override
    {
        // The scene goes (and cleans up) while the store still stands.
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene()) director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);
        list = nullptr;
        browseSites::resetSites();
        usageEvents::setSink(nullptr);
        StoreFixture::TearDown();
    }

    // A file of a patient, with its own study, series and instance UIDs.
    DCM_MESSAGE patientFile(const std::string& name, const std::string& id, int study, int series, int n)
    {
        const std::string studyUID = "1.2.826.0.1.3680043.99." + id + "." + std::to_string(study);
        const std::string seriesUID = studyUID + "." + std::to_string(series);
        return record(samplePath("CT_small.dcm"), {{"PatientName", name},
                                                   {"PatientID", id},
                                                   {"StudyInstanceUID", studyUID},
                                                   {"SeriesInstanceUID", seriesUID},
                                                   {"SOPInstanceUID", seriesUID + "." + std::to_string(n)}});
    }
    void storeFiles(const std::vector<DCM_MESSAGE>& files)
    {
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        for (const DCM_MESSAGE& file : files) postRecord(file);
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, files.size()));
        stepFrames(2);
    }
    // The first scene in a window of that size, with the patients query
    // answered (when the store has patients).
    void show(float width, float height, size_t expectedRows)
    {
        auto* director = cocos2d::Director::getInstance();
        director->getOpenGLView()->setDesignResolutionSize(width, height, cocos2d::ResolutionPolicy::EXACT_FIT);
        ASSERT_EQ(director->getWinSize(), Size(width, height));
        list = browsetest::runPatientList();
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->getTableView(), nullptr) << "the layout did not load";
        ASSERT_TRUE(stepUntil([&] { return size_t(list->getTableView()->getRowCount()) == expectedRows; }, 400));
        stepFrames(2);
    }
    patientList::listObject* row(int64_t index) const
    {
        return dynamic_cast<patientList::listObject*>(list->getTableView()->getRowData(index));
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (int64_t i = 0; i < list->getTableView()->getRowCount(); ++i) out.push_back(row(i)->name);
        return out;
    }
    std::vector<int> keys() const
    {
        std::vector<int> out;
        for (int64_t i = 0; i < list->getTableView()->getRowCount(); ++i) out.push_back(row(i)->orderKey);
        return out;
    }
    std::string cellText(int64_t index, const char* name) const
    {
        NSUI::NSTableViewCell* cell = list->getTableView()->cellForRow(index);
        auto* text = cell ? dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep(name)) : nullptr;
        return text ? text->getString() : std::string("<none>");
    }
    bool newFilesShown(int64_t index) const
    {
        NSUI::NSTableViewCell* cell = list->getTableView()->cellForRow(index);
        cocos2d::Node* badge = cell ? cell->getChildByNameDeep("newFiles") : nullptr;
        return badge && badge->isVisible();
    }
    void postRemoved(const std::string& patientId)
    {
        auto* data = NSUI::NSNotificationData::create();
        data->text = patientId;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_STUDY_LIST_CHANGED, data, 0, true);
        stepFrames(3);
    }
    // hank, Dean and BOB stored five seconds apart (on the store's clock),
    // shown newest first.
    void showThreePatients()
    {
        store->setClock([this] { return clockNow; });
        for (const char* name : {"hank", "Dean", "BOB"}) {
            storeFiles({patientFile(name, std::string(name) + "1", 1, 1, 1)});
            clockNow += 5000000;
        }
        show(1280, 800, 3);
    }
    cocos2d::ui::Button* filterButton() const
    {
        return dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("filter"));
    }

    patientList* list = nullptr;
    int64_t clockNow = 1700000000LL * 1000000;
    std::vector<std::string> events;
    std::vector<std::string> shownPatients;
    int panelsMade = 0;
};

TEST_F(PatientListTest, GeometryOfTheThreeWindowClasses)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    struct Case {
        float w, h;
        Rect table;       // x, y, width, height
        Size cell;
        Rect studyList;
        bool title;
    };
    const Case cases[] = {
        // Desktop: the table takes half of what the left bar leaves.
        {1280, 800, Rect(80, 0, 600, 720), Size(600, 105), Rect(682, 0, 599, 720), false},
        // Wide: 1350 would leave the study list less than 600.
        {1900, 1000, Rect(80, 0, 1220, 890), Size(1900, 35), Rect(1302, 0, 599, 920), true},
        // Portrait: no left bar, the study list under the table.
        {800, 1280, Rect(0, 680, 800, 490), Size(800, 35), Rect(0, 0, 800, 600), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)));
        shownPatients.clear();
        show(c.w, c.h, 1);
        NSUI::NSListView* table = list->getTableView();
        cocos2d::Node* title = list->getChildByName("patientRecordBSTitle");
        EXPECT_EQ(title != nullptr, c.title);
        if (title) {
            EXPECT_EQ(title->getContentSize().height, 30);
            // Every column title stays inside the window.
            for (cocos2d::Node* column : title->getChildren()) {
                const Rect box = column->getBoundingBox();
                EXPECT_LE(title->getPositionX() + box.getMaxX(), c.w) << column->getName();
            }
        }
        // Every text of a row stays inside the window.
        if (NSUI::NSTableViewCell* cell = table->cellForRow(0)) {
            cocos2d::Node* content = cell->getChildByTag(100);
            ASSERT_NE(content, nullptr);
            for (cocos2d::Node* part : content->getChildren()) {
                if (dynamic_cast<cocos2d::ui::Text*>(part) || part->getName() == "newFiles") {
                    EXPECT_LE(table->getPositionX() + part->getBoundingBox().getMaxX(), c.w) << part->getName();
                }
            }
        }
        // The network button is drawn at 0.8 of its size; its title keeps
        // the size of its neighbours' titles.
        auto* wifi = dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("wifi"));
        auto* start = dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("btnStart"));
        ASSERT_TRUE(wifi && start);
        EXPECT_FLOAT_EQ(wifi->getScale(), 0.8f);
        EXPECT_FLOAT_EQ(wifi->getTitleFontSize() * wifi->getScale(), start->getTitleFontSize() * start->getScale());
        EXPECT_FLOAT_EQ(wifi->getContentSize().height * wifi->getScale(), start->getContentSize().height);
        EXPECT_EQ(table->getPosition(), c.table.origin);
        EXPECT_EQ(table->getContentSize(), c.table.size);
        EXPECT_EQ(list->tableCellSizeForRow(table, 0, row(0)), c.cell);
        cocos2d::Node* studyList = list->getChildByName("studylistpc");
        ASSERT_NE(studyList, nullptr);
        EXPECT_EQ(studyList->getPosition(), c.studyList.origin);
        EXPECT_EQ(studyList->getContentSize(), c.studyList.size);
        EXPECT_EQ(shownPatients, std::vector<std::string>{row(0)->patientID});
        // The no-data picture stays hidden while rows are shown.
        ASSERT_NE(list->getChildByName("nodata"), nullptr);
        EXPECT_FALSE(list->getChildByName("nodata")->isVisible());
    }
}

TEST_F(PatientListTest, EmptyStoreShowsNoDataAndNoStudyList)
{
    show(1280, 800, 0);
    stepFrames(20);
    cocos2d::Node* picture = list->getChildByName("nodata");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->isVisible());
    EXPECT_EQ(picture->getPosition(), Vec2(640, 400));
    EXPECT_EQ(list->getChildByName("studylistpc"), nullptr);
    EXPECT_EQ(panelsMade, 0);
    EXPECT_EQ(events, std::vector<std::string>{"3:"}) << "no patients-loaded event without patients";
}

TEST_F(PatientListTest, RowsComeFromTheStoreNewestFirst)
{
    int64_t now = 1700000000LL * 1000000;
    store->setClock([&] { return now; });
    storeFiles({patientFile("BOB", "B1", 1, 1, 1), patientFile("BOB", "B1", 1, 2, 1), patientFile("BOB", "B1", 2, 1, 1),
                patientFile("BOB", "B1", 2, 1, 2)});
    now += 5000000;
    storeFiles({patientFile("Dean", "D1", 1, 1, 1)});
    show(1280, 800, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"Dean", "BOB"}));
    EXPECT_EQ(keys(), (std::vector<int>{10000, 10001}));
    EXPECT_EQ(cellText(1, "imageNumber"), "2-3-4");
    EXPECT_EQ(cellText(0, "imageNumber"), "1-1-1");
    EXPECT_EQ(cellText(0, "name"), "Dean");
    EXPECT_EQ(cellText(0, "id"), "D1");
    // The folder is the patient's, not the series'.
    EXPECT_EQ(row(0)->dcmFolder, "Dean_D1/");
    EXPECT_EQ(events, (std::vector<std::string>{"3:", "19:2"}));
    // Row 0 is selected and its patient handed to the study list.
    EXPECT_EQ(shownPatients, std::vector<std::string>{row(0)->patientID});
    EXPECT_TRUE(list->getTableView()->isSelected(row(0)));
}

TEST_F(PatientListTest, StoredFilesUpdateRowsAndATouchClearsTheMark)
{
    storeFiles({patientFile("BOB", "B1", 1, 1, 1)});
    show(1280, 800, 1);
    const std::string bob = row(0)->patientID;

    // A new patient: three files of one series.
    storeFiles(
        {patientFile("ANNA", "A1", 1, 1, 1), patientFile("ANNA", "A1", 1, 1, 2), patientFile("ANNA", "A1", 1, 1, 3)});
    ASSERT_EQ(names(), (std::vector<std::string>{"ANNA", "BOB"}));
    EXPECT_EQ(cellText(0, "imageNumber"), "1-1-3");
    EXPECT_EQ(row(0)->orderKey, 9999);
    EXPECT_EQ(row(0)->dcmFolder, "ANNA_A1/");
    EXPECT_TRUE(newFilesShown(0));
    EXPECT_FALSE(newFilesShown(1));

    // A file of BOB that opens a new study.
    storeFiles({patientFile("BOB", "B1", 2, 1, 1)});
    EXPECT_EQ(cellText(1, "imageNumber"), "2-2-2");
    EXPECT_TRUE(newFilesShown(1));

    // Touching ANNA's row clears its mark and shows ANNA in the study list.
    shownPatients.clear();
    NSUI::NSTableViewCell* cell = list->getTableView()->cellForRow(0);
    ASSERT_NE(cell, nullptr);
    list->tableCellTouched(list->getTableView(), cell, Vec2(1, 1));
    EXPECT_FALSE(newFilesShown(0));
    EXPECT_TRUE(newFilesShown(1));
    EXPECT_EQ(shownPatients, std::vector<std::string>{row(0)->patientID});
    EXPECT_NE(row(0)->patientID, bob);
    EXPECT_EQ(panelsMade, 1) << "the study list is made once and told again";
}

TEST_F(PatientListTest, APatientStoredWhileTheQueryRanGetsOneRow)
{
    show(1280, 800, 0);
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    ASSERT_EQ(names(), std::vector<std::string>{"ANNA"});
    const std::string anna = row(0)->patientID;
    // The answer of a query that ran after ANNA's first two files.
    NSUI::NSDBDataModel answer;
    for (const std::string& cell : {anna, std::string("A1"), std::string("ANNA"), std::string(""), std::string("F"),
                                    std::string("2024-01-01 10:00:00"), std::string("2024-01-01 10:00:00.123"),
                                    std::string("desc"), std::string("ANNA_A1/s/t/"), std::string("1"),
                                    std::string("1"), std::string("2")})
        answer.addValue(cell);
    answer.commitRow();
    list->onPatientsReady(&answer);
    EXPECT_EQ(names(), std::vector<std::string>{"ANNA"});
    EXPECT_EQ(cellText(0, "imageNumber"), "1-1-2");
    EXPECT_EQ(cellText(0, "seriesDate"), "2024-01-01 10:00:00");
    EXPECT_EQ(row(0)->orderKey, 9999) << "the row keeps its place in the order";
}

TEST_F(PatientListTest, AListGoneBeforeTheAnswerHearsNothing)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    // Holds the store's worker, so that the query waits behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(store->queueJob([released] { released.wait(); }));
    ASSERT_NE(browsetest::runPatientList(), nullptr);
    EXPECT_FALSE(store->pendingRequestKinds().empty()) << "the patients query waits";
    cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
    stepFrames(3);  // the list is cleaned up and freed
    release.set_value();
    // The answer comes back to nobody (a freed list would be touched here).
    ASSERT_TRUE(finishStoreWork());
    stepFrames(5);
    EXPECT_TRUE(events.size() == 2 && events[0] == "3:" && events[1] == "4:") << "no patients-loaded event";
}

TEST_F(PatientListTest, NameFilter)
{
    showThreePatients();
    ASSERT_EQ(names(), (std::vector<std::string>{"BOB", "Dean", "hank"}));
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    ASSERT_EQ(keys(), (std::vector<int>{9999, 10000, 10001, 10002}));

    cocos2d::ui::Button* button = filterButton();
    ASSERT_NE(button, nullptr);
    list->applyFilter(button, "an");
    EXPECT_EQ(names(), (std::vector<std::string>{"ANNA", "Dean", "hank"}));
    EXPECT_EQ(button->getUserString(), "1");
    // A second text filters every row, not only those left.
    list->applyFilter(button, "Bo");
    EXPECT_EQ(names(), std::vector<std::string>{"BOB"});
    list->applyFilter(button, "zz");
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(list->getChildByName("nodata")->isVisible());
    list->applyFilter(button, "");
    EXPECT_EQ(keys(), (std::vector<int>{9999, 10000, 10001, 10002}));
    EXPECT_EQ(button->getUserString(), "0");
    EXPECT_FALSE(list->getChildByName("nodata")->isVisible());
    EXPECT_TRUE(list->getHiddenRows().empty());

    // A file for a hidden patient updates the hidden row: no second row.
    list->applyFilter(button, "an");
    storeFiles({patientFile("BOB", "BOB1", 1, 1, 2)});
    EXPECT_EQ(names(), (std::vector<std::string>{"ANNA", "Dean", "hank"}));
    // A new patient arriving while filtered is shown whatever its name.
    storeFiles({patientFile("Zed", "Z1", 1, 1, 1)});
    EXPECT_EQ(names(), (std::vector<std::string>{"Zed", "ANNA", "Dean", "hank"}));
    list->applyFilter(button, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"Zed", "ANNA", "BOB", "Dean", "hank"}));
    EXPECT_EQ(cellText(2, "imageNumber"), "1-1-2");

    // A patient removed while hidden does not come back.
    const std::string bobId = row(2)->patientID;
    list->applyFilter(button, "an");
    ASSERT_TRUE(store->deletePatient(bobId));
    postRemoved(bobId);
    EXPECT_EQ(list->getHiddenRows().size(), 1u) << "only Zed stays hidden";
    list->applyFilter(button, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"Zed", "ANNA", "Dean", "hank"}));
}

// A stored name has up to three groups (alphabetic, ideographic, phonetic),
// separated by "="; the row shows the first non-empty one, and the filter
// finds the patient by any of them, also written as shown.
TEST_F(PatientListTest, TheNameFilterFindsEveryGroupOfTheStoredName)
{
    show(1280, 800, 0);
    storeFiles({patientFile("Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046", "J1", 1,
                            1, 1),
                patientFile("=\u9234\u6728^\u82b1\u5b50", "J2", 1, 1, 1), patientFile("Kato^Ken", "K1", 1, 1, 1)});
    ASSERT_EQ(list->getTableView()->getRowCount(), 3);
    cocos2d::ui::Button* button = filterButton();
    struct Case {
        const char* text;
        std::vector<std::string> ids;  // the rows kept, by patient ID
    } const cases[] = {
        {"\u5c71\u7530", {"J1"}},              // the ideographic family name
        {"\u305f\u308d\u3046", {"J1"}},        // the phonetic given name
        {"yamada tarou", {"J1"}},              // the shown form
        {"YAMADA^TA", {"J1"}},                 // the stored form
        {"\u9234\u6728 \u82b1\u5b50", {"J2"}},  // shown from the second group
        {"k", {"K1"}},
        {"\u4f50\u85e4", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        list->applyFilter(button, c.text);
        std::vector<std::string> kept;
        for (int64_t i = 0; i < list->getTableView()->getRowCount(); ++i) kept.push_back(row(i)->patientIDHospital);
        EXPECT_EQ(kept, c.ids);
    }
    list->applyFilter(button, "");
    stepFrames(1);
    for (int64_t i = 0; i < list->getTableView()->getRowCount(); ++i)
        if (row(i)->patientIDHospital == "J1") EXPECT_EQ(cellText(i, "name"), "Yamada Tarou") << "the first group";
}

// The study list beside the table shows a patient only while the filter
// shows its row; a row that stays shown stays selected, so that the patient
// commands act on the patient the study list shows.
TEST_F(PatientListTest, TheStudyListFollowsTheFilter)
{
    struct Case {
        const char* touched;  // the patient shown before filtering
        const char* filter;
        bool panelKept;
    } cases[] = {
        {"BOB", "an", false},
        {"BOB", "o", true},
        {"Dean", "d", true},
        {"hank", "b", false},
    };
    showThreePatients();
    cocos2d::ui::Button* button = filterButton();
    ASSERT_NE(button, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.touched) + " / " + c.filter);
        list->applyFilter(button, "");
        NSUI::NSListView* table = list->getTableView();
        const auto all = names();
        const int64_t at = std::find(all.begin(), all.end(), c.touched) - all.begin();
        ASSERT_LT(at, int64_t(all.size()));
        const std::string id = row(at)->patientID;
        table->selectRow(at);
        list->tableCellTouched(table, table->cellForRow(at), Vec2(1, 1));
        ASSERT_NE(list->getChildByName("studylistpc"), nullptr);
        ASSERT_EQ(shownPatients.back(), id);

        list->applyFilter(button, c.filter);
        stepFrames(1);
        EXPECT_EQ(list->getChildByName("studylistpc") != nullptr, c.panelKept);
        NSUI::NSTableViewCell* selected = list->selectedCell();
        if (c.panelKept) {
            ASSERT_NE(selected, nullptr);
            EXPECT_EQ(row(selected->getIndex())->patientID, id);
        } else {
            EXPECT_EQ(selected, nullptr);
        }
    }
    // Touching a row shows the study list again.
    list->applyFilter(button, "");
    const int made = panelsMade;
    list->tableCellTouched(list->getTableView(), list->getTableView()->cellForRow(1), Vec2(1, 1));
    EXPECT_EQ(panelsMade, made + 1);
    EXPECT_EQ(shownPatients.back(), row(1)->patientID);
}

TEST_F(PatientListTest, RemovalNeedsThePatientGoneFromTheStore)
{
    storeFiles({patientFile("BOB", "B1", 1, 1, 1), patientFile("Dean", "D1", 1, 1, 1)});
    show(1280, 800, 2);
    const std::string first = row(0)->patientID;
    // Still in the store: the row stays; unknown ids change nothing.
    postRemoved(first);
    postRemoved("999");
    postRemoved("");
    EXPECT_EQ(list->getTableView()->getRowCount(), 2);
    ASSERT_TRUE(store->deletePatient(first));
    postRemoved(first);
    ASSERT_EQ(list->getTableView()->getRowCount(), 1);
    EXPECT_NE(row(0)->patientID, first);
    const std::string second = row(0)->patientID;
    ASSERT_TRUE(store->deletePatient(second));
    postRemoved(second);
    EXPECT_EQ(list->getTableView()->getRowCount(), 0);
    EXPECT_TRUE(list->getChildByName("nodata")->isVisible());
}

// A series of a patient goes (the study list deleted it and posted 2015):
// the row shows the counts and the latest study date the store has now,
// and the selection stays where it was.
TEST_F(PatientListTest, ASeriesGoneLeavesTheRowWithTheStoresCountsAndDate)
{
    struct Case {
        const char* what;
        int study, series;  // the series deleted
        const char* countsAfter;
        const char* dateAfter;
    } cases[] = {
        {"one of two series of a study", 1, 2, "2-2-3", "2020-01-01 08:00:00"},
        {"the only series of the latest study", 2, 1, "1-2-3", "2004-01-19 07:27:30"},
    };
    store->setClock([this] { return clockNow; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = std::string("C") + std::to_string(c.study) + std::to_string(c.series);
        // Study 1 (the sample's date) with two series, the later study 2 with one.
        std::vector<DCM_MESSAGE> files = {patientFile("P", id, 1, 1, 1), patientFile("P", id, 1, 1, 2),
                                          patientFile("P", id, 1, 2, 1)};
        files.push_back(
            record(samplePath("CT_small.dcm"), {{"PatientName", "P"},
                                                {"PatientID", id},
                                                {"StudyInstanceUID", "1.2.826.0.1.3680043.99." + id + ".2"},
                                                {"StudyDate", "20200101"},
                                                {"StudyTime", "080000"},
                                                {"SeriesInstanceUID", "1.2.826.0.1.3680043.99." + id + ".2.1"},
                                                {"SOPInstanceUID", "1.2.826.0.1.3680043.99." + id + ".2.1.1"}}));
        storeFiles(files);
        clockNow += 5000000;
        storeFiles({patientFile("Q", "Q" + id, 1, 1, 1)});
        clockNow += 5000000;
        shownPatients.clear();
        show(1280, 800, 2);
        ASSERT_EQ(row(1)->name, "P");
        const std::string patient = row(1)->patientID;
        ASSERT_EQ(cellText(1, "imageNumber"), "2-3-4");
        ASSERT_EQ(cellText(1, "seriesDate"), "2020-01-01 08:00:00");
        // P's row selected, as a touch leaves it.
        list->getTableView()->selectRow(1);
        list->tableCellTouched(list->getTableView(), list->getTableView()->cellForRow(1), Vec2(1, 1));
        const std::vector<std::string> shown = shownPatients;
        const Vec2 offset = list->getTableView()->getContentOffset();

        const std::string series = query("SELECT ID FROM series WHERE seriesUID='1.2.826.0.1.3680043.99." + id + "." +
                                         std::to_string(c.study) + "." + std::to_string(c.series) + "';");
        ASSERT_TRUE(store->deleteSeries(series));
        postRemoved(patient);
        EXPECT_TRUE(stepUntil([&] { return cellText(1, "imageNumber") == c.countsAfter; }, 400))
            << cellText(1, "imageNumber");
        EXPECT_EQ(cellText(1, "seriesDate"), c.dateAfter);
        EXPECT_EQ(names(), (std::vector<std::string>{"Q", "P"}));
        EXPECT_TRUE(list->getTableView()->isSelected(row(1)));
        EXPECT_EQ(shownPatients, shown) << "the study list is not told again";
        EXPECT_EQ(list->getTableView()->getContentOffset(), offset);
        ASSERT_TRUE(store->deletePatient(patient));
        ASSERT_TRUE(store->deletePatient(row(0)->patientID));
    }
}

TEST_F(PatientListTest, FilterFromTheFieldTheButtonAndASearchText)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1), patientFile("BOB", "B1", 1, 1, 1)});
    show(1280, 800, 2);
    auto* field = dynamic_cast<NSUI::NSTextField*>(list->getChildByNameDeep("editFilter"));
    ASSERT_NE(field, nullptr) << "the layout's field is replaced by the toolkit's";
    EXPECT_EQ(field->getContentSize().width, 300);
    cocos2d::ui::Button* button = filterButton();
    ASSERT_NE(button, nullptr);
    // Newest first: the two files' order follows their storing times, which
    // may fall in one second or two; clearing the filter restores it.
    const std::vector<std::string> unfiltered = names();
    ASSERT_EQ(unfiltered.size(), 2u);

    // Enter applies the field's text.
    field->setString("bo");
    field->onKeyReleased(cocos2d::EventKeyboard::KeyCode::KEY_KP_ENTER, nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"BOB"});
    EXPECT_EQ(button->getUserString(), "1");

    // A click on the filter button while filtering clears the field and
    // the filter; with text in the field it filters again.
    auto click = [](cocos2d::ui::Widget* widget) {
        cocos2d::Touch touch;
        const Vec2 at = widget->convertToWorldSpace(Vec2(widget->getContentSize() / 2));
        touch.setTouchInfo(0, at.x, at.y);
        ASSERT_TRUE(widget->onTouchBegan(&touch, nullptr));
        widget->onTouchEnded(&touch, nullptr);
    };
    click(button);
    EXPECT_EQ(field->getString(), "");
    EXPECT_EQ(names(), unfiltered);
    EXPECT_EQ(button->getUserString(), "0");
    click(button);
    EXPECT_EQ(names(), unfiltered) << "an empty field does not filter";
    field->setString("bo");
    click(button);
    EXPECT_EQ(names(), std::vector<std::string>{"BOB"});

    // A search text addressed to another node changes nothing; to the
    // scene it filters; an empty one changes nothing.
    auto post = [&](cocos2d::Ref* to, const std::string& text) {
        auto* data = NSUI::NSNotificationData::create();
        data->text = text;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_FILTER_TEXT_CHANGED, data, to,
                                                                     true);
        stepFrames(2);
    };
    struct Other : cocos2d::Ref {} other;
    post(&other, "ann");
    EXPECT_EQ(names(), std::vector<std::string>{"BOB"});
    post(list, "ann");
    EXPECT_EQ(names(), std::vector<std::string>{"ANNA"});
    post(list, "");
    EXPECT_EQ(names(), std::vector<std::string>{"ANNA"});
}

TEST_F(PatientListTest, BadgesAndTheNetworkWarning)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    store->setCaptureCount(3);
    show(1280, 800, 1);
    auto post = [&](int id, int value) {
        auto* data = NSUI::NSNotificationData::create();
        data->intValue = value;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, id, data, 0, true);
        stepFrames(2);
    };
    auto* favourite = list->getChildByNameDeep("btnFavorite");
    ASSERT_NE(favourite, nullptr);
    auto badge = [&](cocos2d::Node* button, const char* name) -> std::string {
        auto* label = dynamic_cast<cocos2d::Label*>(button->getParent()->getChildByName(name));
        if (!label) return "<none>";
        return label->isVisible() ? label->getString() : "<hidden>";
    };
    EXPECT_EQ(badge(favourite, "favoriteNodes"), "3");
    post(NOTIFY_CAPTURE_SAVED, 0);
    post(NOTIFY_FAVORITE_SAVED, 0);
    EXPECT_EQ(badge(favourite, "favoriteNodes"), "5");
    // The next entry shows the store's count again (the store counts the
    // captures it handled itself).
    store->setCaptureCount(3);
    list->onEnterTransitionDidFinish();
    EXPECT_EQ(badge(favourite, "favoriteNodes"), "3");
    store->setCaptureCount(0);
    list->onEnterTransitionDidFinish();
    EXPECT_EQ(badge(favourite, "favoriteNodes"), "<hidden>");

    auto* send = list->getChildByNameDeep("btnSend");
    ASSERT_NE(send, nullptr);
    NSUI::NSListView* table = list->getTableView();
    const Vec2 home = table->getPosition();
    post(NOTIFY_NEIGHBOR_COUNT, -1);
    cocos2d::Node* bar = list->getChildByTag(9001);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->getContentSize(), Size(600, 50));
    EXPECT_EQ(badge(send, "activeNodes"), "<none>");
    // The table slides 50 down in 0.2 s (frames of 0.25 s here).
    stepFrames(3);
    EXPECT_EQ(table->getPosition(), home - Vec2(0, 50));
    post(NOTIFY_NEIGHBOR_COUNT, 2);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(badge(send, "activeNodes"), "2");
    stepFrames(3);
    EXPECT_EQ(table->getPosition(), home);
    post(NOTIFY_NEIGHBOR_COUNT, 0);
    EXPECT_EQ(badge(send, "activeNodes"), "<hidden>");
    EXPECT_FALSE(bar->isVisible());
    stepFrames(3);
    EXPECT_EQ(table->getPosition(), home) << "no second slide without a change";
}

TEST_F(PatientListTest, NoNetworkWarningInAPortraitWindow)
{
    show(800, 1280, 0);
    auto* data = NSUI::NSNotificationData::create();
    data->intValue = -1;
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_NEIGHBOR_COUNT, data, 0, true);
    stepFrames(3);
    EXPECT_EQ(list->getChildByTag(9001), nullptr);
}

TEST_F(PatientListTest, SeriesPickerGetsThePatientTableAndMessagesShow)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    show(1280, 800, 1);
    struct Asker : cocos2d::Ref {
        int answers = 0;
        cocos2d::Ref* object = nullptr;
        cocos2d::Ref* poster = nullptr;
    } asker, bystander;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    for (Asker* a : {&asker, &bystander})
        centre->addObserver(a, a, [a](cocos2d::Ref* poster, unsigned int, NSUI::NSNotificationData* data) {
            ++a->answers;
            a->object = data ? data->object : nullptr;
            a->poster = poster;
        }, NOTIFY_SELECT_SERIES_DATA);
    // Deliveries waiting in the queue that releases one per dispatch: an
    // answer queued there would wait behind them, one queued for the next
    // dispatch does not.
    struct Filler : cocos2d::Ref {
        int heard = 0;
    } filler;
    centre->addObserver(&filler, nullptr, [&filler](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) {
        ++filler.heard;
    }, NOTIFY_CLOUD_UPLOAD_QUEUED);
    for (int i = 0; i < 6; ++i) centre->postNotification(nullptr, NOTIFY_CLOUD_UPLOAD_QUEUED, nullptr, 0, false);
    // The picker asks without payload.
    centre->postNotification(&asker, NOTIFY_SELECT_SERIES_REQUEST, nullptr, 0, true);
    stepFrames(1);  // the request reaches the list
    EXPECT_EQ(asker.answers, 0);
    stepFrames(1);  // the answer, at the next dispatch
    EXPECT_EQ(asker.answers, 1);
    EXPECT_LT(filler.heard, 6) << "the filler posts did not wait";
    centre->removeObserver(&filler);
    stepFrames(2);
    EXPECT_EQ(asker.object, list->getTableView());
    EXPECT_EQ(asker.poster, list);
    EXPECT_EQ(bystander.answers, 0);
    centre->removeObserver(&asker);
    centre->removeObserver(&bystander);

    // Posted as their real posters post them: without payload (the pixel
    // allocation with no poster, the series reader as poster, one per
    // dispatch).
    struct Case {
        int id;
        const char* text;
        bool hasPoster;
        bool onePerDispatch;
    } const cases[] = {{NOTIFY_OUT_OF_MEMORY, "Memory is not enough.", false, false},
                       {NOTIFY_DICOM_LOAD_FAILED, "Failed to load dicom file", true, true}};
    struct Reader : cocos2d::Ref {
    } reader;
    for (const Case& c : cases) {
        centre->postNotification(c.hasPoster ? &reader : nullptr, c.id, nullptr, 0, c.onePerDispatch);
        stepFrames(2);
        cocos2d::Node* box = cocos2d::Director::getInstance()->getRunningScene()->getChildByName("messageBox");
        ASSERT_NE(box, nullptr) << c.id;
        auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getString(), c.text);
        EXPECT_TRUE(box->isVisible());
    }
}

TEST(PatientListText, FolderAndUpperCase)
{
    struct Case {
        const char* series;
        const char* patient;
    } const cases[] = {
        {"ANNA_A1/abc/def/", "ANNA_A1/"},
        {"ANNA_A1/abc/def", "ANNA_A1/"},
        {"a/b/c/d/", "a/b/"},
        {"abc/def/", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(patientList::patientFolderOf(c.series), c.patient) << c.series;
    EXPECT_EQ(patientList::upperAscii("hank \xC3\xA9z-9"), "HANK \xC3\xA9Z-9");
}

TEST(PatientListText, PersonNamesAsShown)
{
    struct Case {
        const char* stored;
        const char* shown;
    } const cases[] = {
        {"DOE^JOHN", "DOE JOHN"},
        {"DOE^JOHN^^^", "DOE JOHN"},
        {"Lastname^Firstname^M^Dr.^PhD", "Lastname Firstname M Dr. PhD"},
        {"^JOHN", "JOHN"},
        {"ANNA", "ANNA"},
        {" DOE ^ JOHN ", "DOE JOHN"},
        {"=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E", "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E"},
        {"Yamada^Taro=\xE5\xB1\xB1\xE7\x94\xB0", "Yamada Taro"},
        {"^^", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(patientList::displayName(c.stored), c.shown) << c.stored;
}

TEST(PatientListText, WindowClasses)
{
    EXPECT_EQ(patientList::windowClass(Size(1280, 800)), patientList::WindowClass::desktop);
    EXPECT_EQ(patientList::windowClass(Size(1800, 1000)), patientList::WindowClass::desktop);
    EXPECT_EQ(patientList::windowClass(Size(1801, 1000)), patientList::WindowClass::wide);
    EXPECT_EQ(patientList::windowClass(Size(800, 1280)), patientList::WindowClass::portrait);
    EXPECT_EQ(patientList::windowClass(Size(1000, 1000)), patientList::WindowClass::desktop);
}

}  // namespace

// --- import ---------------------------------------------------------------------

class PatientListImportTest : public PatientListTest {
protected:
    static int run(const std::string& command) { return std::system(command.c_str()); }
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    // Runs a Python script (written to a file) with its arguments.
    void python(const std::string& script, const std::vector<std::string>& arguments)
    {
        const std::string file = writable + "script.py";
        FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(script.c_str(), out);
        std::fclose(out);
        std::string command = testsupport::dataPython() + " " + quoted(file);
        for (const std::string& argument : arguments) command += " " + quoted(argument);
        ASSERT_EQ(run(command), 0) << command;
    }

    // n DICOM files of one patient (one study, one series), made from a
    // sample with their own UIDs, in folder (subfolder "sub" for odd ones).
    void makeFiles(const std::string& folder, const std::string& name, const std::string& id, int seed, int n)
    {
        const std::string command = testsupport::dataPython() + " " + quoted(std::string(ORVEXA_SOURCE_DIR) +
                                                                 "/tests/browse/make_patient_files.py") +
                                    " " + quoted(samplePath("CT_small.dcm")) + " " + quoted(folder) + " " +
                                    quoted(name) + " " + quoted(id) + " " +
                                    quoted("1.2.826.0.1.3680043.99.40." + std::to_string(seed)) + " " +
                                    std::to_string(n) + " --split";
        ASSERT_EQ(run(command), 0) << command;
    }
    // An archive of a folder's files (names relative to the folder), plus
    // extra entries named verbatim.
    void makeZip(const std::string& zip, const std::string& folder, const std::vector<std::string>& extra = {})
    {
        std::string script =
            "import sys,os,zipfile\n"
            "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
            "for r,ds,fs in os.walk(sys.argv[2]):\n"
            " for f in fs:\n"
            "  p=os.path.join(r,f); z.write(p,os.path.relpath(p,sys.argv[2]))\n"
            "for n in sys.argv[3:]:\n"
            " z.writestr(n,'payload')\n"
            "z.close()\n";
        std::vector<std::string> arguments = {zip, folder};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        python(script, arguments);
    }
    static size_t filesUnder(const std::string& folder)
    {
        size_t count = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) ++count;
        return count;
    }
    std::string images(const std::string& patientName) const
    {
        return query("SELECT COUNT(*) FROM image JOIN series ON image.seriesid=series.id JOIN study ON "
                     "series.studyid=study.id JOIN patient ON study.patientid=patient.id WHERE patient.name='" +
                     patientName + "';");
    }
    bool waitUntilIdle()
    {
        return stepUntil([&] { return list->runningUnzips() == 0; }, 3000);
    }
    // Makes n files of a patient in folder and posts the folder under id.
    void postFolder(const std::string& folder, const std::string& name, int seed, int n, int id, int intValue)
    {
        makeFiles(folder, name, "P" + std::to_string(seed), seed, n);
        auto* data = NSUI::NSNotificationData::create();
        data->text = folder;
        data->intValue = intValue;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, id, data, 0, true);
    }
};

TEST_F(PatientListImportTest, AFolderIsImportedWithItsFilesKept)
{
    show(1280, 800, 0);
    const std::string folder = writable + "incoming";
    // As the program hands a path over: by 2027, delete flag clear.
    postFolder(folder, "FOLDER^PAT", 1, 3, NOTIFY_LOCAL_FILES_ADDED, 0);
    ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 1; }));
    ASSERT_TRUE(stepUntil([&] { return row(0)->imageNumber == 3; }));
    EXPECT_EQ(row(0)->name, "FOLDER^PAT");
    stepFrames(2);
    EXPECT_EQ(cellText(0, "name"), "FOLDER PAT") << "shown without the component separator";
    // The filter reads the name as shown.
    list->applyFilter(nullptr, "r p");
    EXPECT_EQ(list->getTableView()->getRowCount(), 1);
    EXPECT_EQ(filesUnder(folder), 3u) << "the user's own files stay";
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr) << "a folder needs no unzip";
}

// Control characters of a received name are stored as received and shown as
// nothing: the row keeps one line.
TEST_F(PatientListImportTest, ControlCharactersOfANameAreShownAsNothing)
{
    show(1280, 800, 0);
    const std::string raw = "BELL\x07\x1b[2J^ROW\r\nNEXT";
    postFolder(writable + "ctl", raw, 11, 1, NOTIFY_LOCAL_FILES_ADDED, 0);
    ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 1; }));
    stepFrames(2);
    EXPECT_EQ(row(0)->name, raw) << "stored as received";
    EXPECT_EQ(cellText(0, "name"), "BELL[2J ROWNEXT");
}

// "Import" asks the file chooser (a script on PATH here) for a folder or a
// file: a folder, an archive and a cancelled choice.
TEST_F(PatientListImportTest, TheImportButtonImportsWhatTheChooserAnswers)
{
    show(1280, 800, 0);
    makeFiles(writable + "chosen", "CHOSEN^DIR", "C1", 12, 2);
    makeFiles(writable + "packed", "CHOSEN^ZIP", "C2", 13, 3);
    makeZip(writable + "Packed.ZIP", writable + "packed");
    const std::string bin = writable + "bin/";
    std::filesystem::create_directories(bin);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    // The chooser answers the first line of its answer file; no file: cancel.
    {
        std::ofstream script(bin + "yad");
        script << "#!/bin/sh\n[ -f '" << writable << "answer' ] || exit 1\nhead -1 '" << writable << "answer'\n";
    }
    std::filesystem::permissions(bin + "yad", std::filesystem::perms::owner_all);
    auto answer = [&](const std::string& path) { std::ofstream(writable + "answer") << path << "\n"; };
    auto* import = dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("importImage"));
    ASSERT_NE(import, nullptr);

    list->onButton(import);  // cancelled
    stepFrames(20);
    EXPECT_EQ(list->getTableView()->getRowCount(), 0);
    answer(writable + "chosen");
    list->onButton(import);
    ASSERT_TRUE(stepUntil([&] { return images("CHOSEN^DIR") == "2"; }, 3000));
    answer(writable + "Packed.ZIP");
    list->onButton(import);
    ASSERT_TRUE(stepUntil([&] { return images("CHOSEN^ZIP") == "3"; }, 3000));
    ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 2; }));
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"CHOSEN^ZIP", "CHOSEN^DIR"}));
    EXPECT_EQ(filesUnder(writable + "chosen"), 2u) << "the chosen folder's files stay";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(filesUnder(list->getUnzipRoot()), 0u);
}

TEST_F(PatientListImportTest, ArchivesUnpackIntoFoldersOfTheirOwnAndLeaveNothingBehind)
{
    show(1280, 800, 0);
    makeFiles(writable + "a", "ZIP^ONE", "Z1", 2, 3);
    makeFiles(writable + "b", "ZIP^TWO", "Z2", 3, 4);
    makeZip(writable + "Study.ZIP", writable + "a");
    makeZip(writable + "other.zip", writable + "b");

    // Back to back: the second must not disturb the first one's files.
    list->importPath(writable + "Study.ZIP", false);
    ASSERT_NE(NSUI::NSActivity::current(), nullptr) << "the busy overlay shows while unzipping";
    EXPECT_EQ(NSUI::NSActivity::current()->getParent(), list);
    list->importPath(writable + "other.zip", false);
    EXPECT_EQ(list->runningUnzips(), 2u);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr) << "hidden once no unzip is left";

    ASSERT_TRUE(stepUntil([&] { return images("ZIP^ONE") == "3" && images("ZIP^TWO") == "4"; }));
    ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 2; }));
    EXPECT_EQ(filesUnder(list->getUnzipRoot()), 0u) << "unpacked files are removed as they are imported";
    EXPECT_TRUE(std::filesystem::exists(writable + "Study.ZIP")) << "the archive itself stays";
}

TEST_F(PatientListImportTest, AnArchiveLeavingItsFolderIsRefused)
{
    show(1280, 800, 0);
    makeFiles(writable + "c", "EVIL^PAT", "E1", 4, 2);
    makeZip(writable + "evil.zip", writable + "c", {"../evil", "../../escaped"});
    list->importPath(writable + "evil.zip", false);
    ASSERT_TRUE(waitUntilIdle());
    stepFrames(20);
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(list->getUnzipRoot() + "evil"));
    EXPECT_FALSE(std::filesystem::exists(writable + "vo/tmp/escaped"));
    EXPECT_EQ(filesUnder(list->getUnzipRoot()), 0u);
    EXPECT_EQ(images("EVIL^PAT"), "0");
    EXPECT_EQ(list->getTableView()->getRowCount(), 0);
}

TEST_F(PatientListImportTest, CancelImportsNothingAndRemovesTheArchiveFolder)
{
    show(1280, 800, 0);
    makeFiles(writable + "d", "BIG^PAT", "G1", 5, 60);
    makeZip(writable + "big.zip", writable + "d");
    list->importPath(writable + "big.zip", false);
    NSUI::NSActivity* overlay = NSUI::NSActivity::current();
    ASSERT_NE(overlay, nullptr);
    // What the overlay's button posts.
    NSUI::NSNotificationCenter::getInstance()->postNotification(overlay, NOTIFY_ACTIVITY_CANCELLED, nullptr, 0, true);
    ASSERT_TRUE(waitUntilIdle());
    stepFrames(30);
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    EXPECT_EQ(filesUnder(list->getUnzipRoot()), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(list->getUnzipRoot()));
    EXPECT_EQ(images("BIG^PAT"), "0");
    EXPECT_EQ(list->getTableView()->getRowCount(), 0);
}

// The busy overlay is shared: while another owner's overlay shows (a share
// zipping, the viewer loading), an archive unzips without one of its own.
// Its end leaves that overlay up, and that overlay's cancel button cancels
// the other owner's work, not the unzip.
TEST_F(PatientListImportTest, AnUnzipLeavesAnotherOwnersOverlayAlone)
{
    show(1280, 800, 0);
    auto* other = cocos2d::Node::create();
    list->addChild(other);
    NSUI::NSActivity* overlay = NSUI::NSActivity::show(other);
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->getParent(), other);
    // Whether an unzip of the list was under way when a cancel came.
    int cancels = 0;
    bool unzipping = false;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        other, nullptr,
        [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) {
            ++cancels;
            unzipping = list->runningUnzips() == 1;
        },
        NOTIFY_ACTIVITY_CANCELLED);

    // An archive dropped on the window meanwhile.
    makeFiles(writable + "small", "UNDER^OTHER", "U1", 21, 3);
    makeZip(writable + "small.zip", writable + "small");
    list->importPath(writable + "small.zip", false);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(stepUntil([&] { return images("UNDER^OTHER") == "3"; }, 3000));
    EXPECT_EQ(NSUI::NSActivity::current(), overlay) << "the unzip's end took the other owner's overlay down";

    // A larger one: the images first, then filler that keeps the unzip busy.
    makeFiles(writable + "large", "CANCEL^OTHER", "U2", 22, 60);
    python("import sys,os,zipfile\n"
           "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
           "for r,ds,fs in os.walk(sys.argv[2]):\n"
           " for f in fs:\n"
           "  p=os.path.join(r,f); z.write(p,os.path.relpath(p,sys.argv[2]))\n"
           "for i in range(3000): z.writestr('filler/f%d' % i, os.urandom(4096))\n"
           "z.close()\n",
           {writable + "large.zip", writable + "large"});
    list->importPath(writable + "large.zip", false);
    ASSERT_EQ(list->runningUnzips(), 1u);
    // The other overlay's cancel button.
    NSUI::NSNotificationCenter::getInstance()->postNotification(overlay, NOTIFY_ACTIVITY_CANCELLED, nullptr, 0, true);
    ASSERT_TRUE(stepUntil([&] { return cancels == 1; }));
    ASSERT_TRUE(unzipping) << "the unzip had ended before the cancel came";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(stepUntil([&] { return images("CANCEL^OTHER") == "60"; }, 3000))
        << "the unzip obeyed another owner's cancel (" << images("CANCEL^OTHER") << " of 60 images)";
    EXPECT_EQ(NSUI::NSActivity::current(), overlay);
    NSUI::NSNotificationCenter::getInstance()->removeObserver(other);
    NSUI::NSActivity::hide();
}

// The program's exit cleans the scene up right before the engine's
// scheduler goes, and an unzip's completion goes to that scheduler: the
// clean-up returns only once a running unzip has stopped (and removed its
// folder).
TEST_F(PatientListImportTest, TheCleanUpWaitsForARunningUnzip)
{
    show(1280, 800, 0);
    // Many entries: still unpacking when caught.
    python("import sys,os,zipfile\n"
           "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
           "for i in range(3000): z.writestr('f%d' % i, os.urandom(4096))\n"
           "z.close()\n",
           {writable + "long.zip"});
    const std::string unzipRoot = list->getUnzipRoot();
    list->importPath(writable + "long.zip", false);
    ASSERT_TRUE(stepUntil([&] { return filesUnder(unzipRoot) > 100; }, 3000));
    ASSERT_LT(filesUnder(unzipRoot), 2000u) << "caught too late";
    list->cleanup();
    EXPECT_EQ(filesUnder(unzipRoot), 0u) << "the clean-up returned while the unzip still ran";
    EXPECT_EQ(list->runningUnzips(), 0u);
}

// Each refused archive says why on screen; nothing of it is imported or
// left in the scratch folder.
TEST_F(PatientListImportTest, ARefusedArchiveSaysWhyOnScreen)
{
    AppConfig::getInstance()->loadTables();
    show(1280, 800, 0);
    makeFiles(writable + "r", "REFUSED^PAT", "R1", 8, 2);
    const std::string folder = quoted(writable + "r");
    const struct {
        const char* what;
        std::string make;  // makes the archive named by $Z
        const char* reason;
    } cases[] = {
        {"a name leaving the folder", "", "unsafe file names"},
        {"an over-long name", "", "unsafe file names"},
        {"a bomb", "truncate -s 100M \"$Z.data\" && zip -qj \"$Z\" \"$Z.data\" && rm \"$Z.data\"",
         "too large when unpacked"},
        {"password-protected", "cd " + folder + " && zip -qr -P secret \"$Z\" .", "password-protected"},
        {"not an archive", "head -c 3000 /dev/urandom > \"$Z\"", "damaged"},
    };
    cocos2d::Scene* scene = list->getScene();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = writable + "refused" + std::to_string(++n) + ".zip";
        if (n == 1)
            makeZip(zip, writable + "r", {"../evil"});
        else if (n == 2)
            makeZip(zip, writable + "r", {std::string(300, 'n') + "/" + std::string(300, 'm')});
        else
            ASSERT_EQ(run("Z=" + quoted(zip) + "; " + c.make), 0);
        if (cocos2d::Node* box = scene->getChildByName("messageBox")) box->setVisible(false);
        list->importPath(zip, false);
        ASSERT_TRUE(waitUntilIdle());
        stepFrames(3);
        cocos2d::Node* box = scene->getChildByName("messageBox");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getString(), std::string("The archive was not imported: ") + c.reason + " (refused" +
                                         std::to_string(n) + ".zip)");
        EXPECT_EQ(filesUnder(list->getUnzipRoot()), 0u);
    }
    stepFrames(20);
    EXPECT_EQ(images("REFUSED^PAT"), "0");
}

// Files of an archive that are not imported go when its import ends.
TEST_F(PatientListImportTest, WhatAnArchiveImportLeavesIsRemovedWhenItEnds)
{
    show(1280, 800, 0);
    makeFiles(writable + "m", "MIXED^PAT", "M1", 9, 3);
    makeZip(writable + "mixed.zip", writable + "m", {"notes.txt", "sub/readme.md", "empty.dcm"});
    list->importPath(writable + "mixed.zip", false);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(stepUntil([&] { return images("MIXED^PAT") == "3"; }));
    EXPECT_TRUE(stepUntil([&] { return filesUnder(list->getUnzipRoot()) == 0; }, 2000));
    EXPECT_TRUE(std::filesystem::is_empty(list->getUnzipRoot()));
}

TEST_F(PatientListImportTest, ANoticeForAFolderThatIsNotOneOfItsUnzipsIsIgnored)
{
    show(1280, 800, 0);
    const std::string folder = writable + "mine";
    postFolder(folder, "OWN^PAT", 6, 2, NOTIFY_ARCHIVE_UNPACKED, 1);
    stepFrames(60);
    EXPECT_EQ(filesUnder(folder), 2u) << "nothing imported with its files removed";
    EXPECT_EQ(images("OWN^PAT"), "0");
}

TEST_F(PatientListImportTest, AnImportEndingAfterTheFinalCleanUpMakesNoCentre)
{
    makeFiles(writable + "late", "LATE", "L1", 9, 1);
    const std::string source = writable + "late/f0.dcm";
    ASSERT_TRUE(std::filesystem::exists(source));
    // The program's final clean-up has destroyed the centre.
    NSUI::NSNotificationCenter::destroyInstance();
    dcmSDK::dcmReadTag tags;
    std::string result;
    importDcm::importFile(source, tags, list ? list->getStoreRoot() : store->getDicomFolder(), true, result);
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(source)) << "an unrecorded copy keeps its source";
    // The rest of the fixture posts again.
    NSUI::NSNotificationCenter::getInstance();
}

// A patient deleted while another patient's files arrive on a thread of
// their own (as a DICOM peer's do): both end whole, the list shows the
// arriving patient and not the deleted one.
TEST_F(PatientListImportTest, ADeleteWhileAnotherPatientsFilesArrive)
{
    storeFiles(
        {patientFile("ANNA", "A1", 1, 1, 1), patientFile("BOB", "B1", 1, 1, 1), patientFile("BOB", "B1", 1, 2, 1)});
    show(1280, 800, 2);
    const int64_t bobRow = row(0)->name == "BOB" ? 0 : 1;
    ASSERT_EQ(row(bobRow)->name, "BOB");
    const std::string bob = row(bobRow)->patientID;
    const std::string bobFolder = list->getStoreRoot() + row(bobRow)->dcmFolder;
    const int files = 40;
    makeFiles(writable + "arriving", "ZED^ARRIVES", "Z9", 11, files);
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(writable + "arriving"))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    ASSERT_EQ(paths.size(), size_t(files));

    std::atomic<int> stored{0};
    const std::string storeRoot = list->getStoreRoot();
    std::thread peer([&] {
        for (const std::string& path : paths) {
            dcmSDK::dcmReadTag tags;
            std::string result;
            if (importDcm::importFile(path, tags, storeRoot, false, result)) ++stored;
        }
    });
    Recorder recorder({NOTIFY_PATIENT_REMOVED});
    auto* data = NSUI::NSNotificationData::create();
    data->text = std::to_string(bobRow);
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_PATIENT_DELETE, data, list,
                                                                  true);
    const bool removed = waitFor(recorder, NOTIFY_PATIENT_REMOVED, 1);
    peer.join();
    ASSERT_TRUE(removed);
    EXPECT_EQ(recorder.last(NOTIFY_PATIENT_REMOVED)->text, bob);
    EXPECT_EQ(stored.load(), files);

    ASSERT_TRUE(stepUntil([&] { return images("ZED^ARRIVES") == std::to_string(files); }, 3000));
    ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM patient WHERE ID=" + bob + ";") == "0"; }));
    ASSERT_TRUE(stepUntil([&] { return !std::filesystem::exists(bobFolder); }));
    ASSERT_TRUE(stepUntil([&] { return names() == std::vector<std::string>{"ZED^ARRIVES", "ANNA"}; }, 400))
        << ::testing::PrintToString(names());
    ASSERT_TRUE(stepUntil([&] { return row(0)->imageNumber == files; }, 400));
    EXPECT_EQ(images("ANNA"), "1");
    EXPECT_EQ(filesUnder(writable + "arriving"), size_t(files)) << "the sender's files stay";
}

TEST(PatientListText, HandedOverPaths)
{
    EXPECT_EQ(patientList::handedOverPath("file:///storage/x"), "/storage/x");
    EXPECT_EQ(patientList::handedOverPath("file:///storage"), "/storage");
    EXPECT_EQ(patientList::handedOverPath("/storage/x"), "/storage/x");
    EXPECT_EQ(patientList::handedOverPath("file:///home/x"), "file:///home/x");
}

// --- delete ---------------------------------------------------------------------

TEST_F(PatientListTest, ConfirmedDeleteRemovesThePatientWithItsFiles)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1), patientFile("BOB", "B1", 1, 1, 1),
                patientFile("BOB", "B1", 1, 2, 1), patientFile("Dean", "D1", 1, 1, 1),
                patientFile("hank", "H1", 1, 1, 1)});
    show(1280, 800, 4);
    const std::string gone = row(3)->patientID;
    const std::string goneName = row(3)->name;
    const std::string goneFolder = list->getStoreRoot() + row(3)->dcmFolder;
    ASSERT_TRUE(std::filesystem::is_directory(goneFolder));
    ASSERT_EQ(query("SELECT COUNT(*) FROM patient WHERE ID=" + gone + ";"), "1");

    list->confirmDeletePatient(3);
    appleMenu* menu = nullptr;
    for (cocos2d::Node* child : cocos2d::Director::getInstance()->getRunningScene()->getChildren())
        if ((menu = dynamic_cast<appleMenu*>(child))) break;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, goneName);
    ASSERT_EQ(menu->getListView()->getRowCount(), 2);

    Recorder recorder({NOTIFY_PATIENT_REMOVED});
    NSUI::NSTableViewCell* yes = menu->getListView()->cellForRow(0);
    ASSERT_NE(yes, nullptr);
    menu->tableCellTouched(menu->getListView(), yes, Vec2(1, 1));
    ASSERT_TRUE(waitFor(recorder, NOTIFY_PATIENT_REMOVED, 1));
    EXPECT_EQ(recorder.last(NOTIFY_PATIENT_REMOVED)->text, gone);
    EXPECT_EQ(list->getTableView()->getRowCount(), 3);
    for (int64_t i = 0; i < 3; ++i) EXPECT_NE(row(i)->patientID, gone);

    ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM patient WHERE ID=" + gone + ";") == "0"; }));
    EXPECT_EQ(query("SELECT COUNT(*) FROM patient;"), "3");
    ASSERT_TRUE(stepUntil([&] { return !std::filesystem::exists(goneFolder); }));
    for (int64_t i = 0; i < 3; ++i)
        EXPECT_TRUE(std::filesystem::is_directory(list->getStoreRoot() + row(i)->dcmFolder)) << row(i)->name;
}

// The confirmation stays open while the rows change under it: the yes
// deletes the patient that was asked about, or nothing when its row is
// hidden now.
TEST_F(PatientListTest, AConfirmedDeleteFollowsARowThatMoved)
{
    showThreePatients();
    ASSERT_EQ(names(), (std::vector<std::string>{"BOB", "Dean", "hank"}));
    std::map<std::string, std::string> ids;
    for (int64_t i = 0; i < 3; ++i) ids[row(i)->name] = row(i)->patientID;
    appleMenu* menu = nullptr;
    auto confirm = [&](int64_t index, const char* name) {
        ASSERT_EQ(row(index)->name, name);
        list->confirmDeletePatient(index);
        menu = nullptr;
        for (cocos2d::Node* child : cocos2d::Director::getInstance()->getRunningScene()->getChildren())
            if (auto* shown = dynamic_cast<appleMenu*>(child)) menu = shown;
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->title, name);
    };
    auto yes = [&] {
        NSUI::NSTableViewCell* cell = menu->getListView()->cellForRow(0);
        ASSERT_NE(cell, nullptr);
        menu->tableCellTouched(menu->getListView(), cell, Vec2(1, 1));
        stepFrames(5);
    };
    auto stored = [&](const char* name) { return query("SELECT COUNT(*) FROM patient WHERE ID=" + ids[name] + ";"); };
    Recorder recorder({NOTIFY_PATIENT_REMOVED});

    // BOB asked about; the filter then shows Dean where BOB was.
    confirm(0, "BOB");
    list->applyFilter(filterButton(), "an");
    ASSERT_EQ(names(), (std::vector<std::string>{"Dean", "hank"}));
    yes();
    EXPECT_EQ(names(), (std::vector<std::string>{"Dean", "hank"}));
    list->applyFilter(filterButton(), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"BOB", "Dean", "hank"}));
    EXPECT_EQ(recorder.count(NOTIFY_PATIENT_REMOVED), 0u);

    // Dean asked about; a new patient comes in on top.
    confirm(1, "Dean");
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    ASSERT_EQ(names(), (std::vector<std::string>{"ANNA", "BOB", "Dean", "hank"}));
    yes();
    ASSERT_TRUE(waitFor(recorder, NOTIFY_PATIENT_REMOVED, 1));
    EXPECT_EQ(recorder.last(NOTIFY_PATIENT_REMOVED)->text, ids["Dean"]);
    EXPECT_EQ(names(), (std::vector<std::string>{"ANNA", "BOB", "hank"}));

    // hank asked about; the row above it leaves.
    confirm(2, "hank");
    ASSERT_TRUE(store->deletePatient(ids["BOB"]));
    postRemoved(ids["BOB"]);
    ASSERT_EQ(names(), (std::vector<std::string>{"ANNA", "hank"}));
    yes();
    ASSERT_TRUE(waitFor(recorder, NOTIFY_PATIENT_REMOVED, 2));
    EXPECT_EQ(recorder.last(NOTIFY_PATIENT_REMOVED)->text, ids["hank"]);
    EXPECT_EQ(names(), std::vector<std::string>{"ANNA"});

    ASSERT_TRUE(stepUntil([&] { return stored("Dean") == "0" && stored("hank") == "0"; }));
    EXPECT_EQ(query("SELECT COUNT(*) FROM patient;"), "1");
}

TEST_F(PatientListTest, ADeleteNoticeForARowThatIsNotThereChangesNothing)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1), patientFile("BOB", "B1", 1, 1, 1)});
    show(1280, 800, 2);
    for (const char* text : {"2", "-1", "", "1x", "99999999999999999999"}) {
        auto* data = NSUI::NSNotificationData::create();
        data->text = text;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_PATIENT_DELETE, data, list,
                                                                     true);
        stepFrames(3);
        EXPECT_EQ(list->getTableView()->getRowCount(), 2) << text;
    }
    stepFrames(20);
    EXPECT_EQ(query("SELECT COUNT(*) FROM patient;"), "2");
}

// Files of a patient recorded before its deletion ran announce it after its
// row went: no row comes back for it. A file stored after the deletion
// makes the patient again, with a row of its own.
TEST_F(PatientListTest, ADeletedPatientsLateFilesBringNoRowBack)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1), patientFile("BOB", "B1", 1, 1, 1)});
    show(1280, 800, 2);
    const int64_t bobRow = row(0)->name == "BOB" ? 0 : 1;
    ASSERT_EQ(row(bobRow)->name, "BOB");
    const std::string bob = row(bobRow)->patientID;
    // The worker waits, with a second file of BOB queued behind.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(store->queueJob([released] { released.wait(); }));
    postRecord(patientFile("BOB", "B1", 1, 1, 2));
    ASSERT_TRUE(stepUntil([&] { return store->pendingRequestKinds().size() == 1; }, 400));

    list->confirmDeletePatient(bobRow);
    appleMenu* menu = nullptr;
    for (cocos2d::Node* child : cocos2d::Director::getInstance()->getRunningScene()->getChildren())
        if (auto* shown = dynamic_cast<appleMenu*>(child)) menu = shown;
    ASSERT_NE(menu, nullptr);
    menu->tableCellTouched(menu->getListView(), menu->getListView()->cellForRow(0), Vec2(1, 1));
    stepFrames(2);
    ASSERT_EQ(names(), std::vector<std::string>{"ANNA"});
    release.set_value();
    ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM patient WHERE ID=" + bob + ";") == "0"; }));
    ASSERT_TRUE(finishStoreWork());
    stepFrames(5);
    EXPECT_EQ(names(), std::vector<std::string>{"ANNA"});
    EXPECT_EQ(list->getTableView()->getRowCount(), 1);

    storeFiles({patientFile("BOB", "B1", 1, 1, 3)});
    ASSERT_EQ(names(), (std::vector<std::string>{"BOB", "ANNA"}));
    EXPECT_NE(row(0)->patientID, bob);
    EXPECT_EQ(row(0)->patientID, query("SELECT ID FROM patient WHERE name='BOB';"));
    EXPECT_EQ(cellText(0, "imageNumber"), "1-1-1");
}

// The first patients query waits behind the store's backlog (files a peer
// sent as soon as the storage service listened): a row made meanwhile from
// a stored file and deleted by the user before the answer comes stays gone,
// although the answer, queued before the deletion, still lists the patient.
TEST_F(PatientListTest, ADeletedPatientStaysGoneWhenTheFirstAnswerStillListsIt)
{
    std::promise<void> releaseFirst, releaseSecond;
    std::shared_future<void> first = releaseFirst.get_future().share();
    std::shared_future<void> second = releaseSecond.get_future().share();
    auto busy = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(store->queueJob([first, busy] {
        busy->store(true);
        first.wait();
    }));
    postRecord(patientFile("GONE", "G1", 1, 1, 1));
    ASSERT_TRUE(stepUntil([&] { return busy->load() && store->pendingRequestKinds().size() == 1; }, 3000))
        << "the file is queued";
    ASSERT_TRUE(store->queueJob([second] { second.wait(); }));
    // The first entry queues the patients query behind both.
    list = browsetest::runPatientList();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->getTableView(), nullptr);
    releaseFirst.set_value();
    ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 1; }, 3000)) << "the stored file's row";
    const std::string gone = row(0)->patientID;
    // The user deletes the patient (the confirmation's answer: row 0).
    list->confirmDeletePatient(0);
    list->deletePatient("0");
    ASSERT_EQ(list->getTableView()->getRowCount(), 0);
    releaseSecond.set_value();
    ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM patient;") == "0"; }, 3000));
    ASSERT_TRUE(finishStoreWork());
    stepFrames(5);
    EXPECT_EQ(list->getTableView()->getRowCount(), 0) << "patient " << gone << " came back with the answer";
    EXPECT_TRUE(list->getChildByName("nodata")->isVisible());
}

// --- first entry ----------------------------------------------------------------

class PatientListStartTest : public PatientListImportTest {
protected:
    void SetUp() override
    {
        PatientListImportTest::SetUp();
        // The resources "example.zip" and "js.zip" come from here first.
        resources = writable + "resources/";
        std::filesystem::create_directories(resources);
        auto* files = cocos2d::FileUtils::getInstance();
        std::vector<std::string> paths = files->getSearchPaths();
        paths.insert(paths.begin(), resources);
        files->setSearchPaths(paths);
    }
    void TearDown() override
    {
        auto* files = cocos2d::FileUtils::getInstance();
        std::vector<std::string> paths = files->getSearchPaths();
        paths.erase(std::remove(paths.begin(), paths.end(), resources), paths.end());
        files->setSearchPaths(paths);
        PatientListImportTest::TearDown();
    }
    void makeJsZip(const std::string& zip)
    {
        const std::string web = writable + "web";
        std::filesystem::create_directories(web + "/lib");
        std::FILE* out = std::fopen((web + "/lib/page.js").c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("var page = 1;\n", out);
        std::fclose(out);
        makeZip(zip, web);
    }
    std::string resources;
};

TEST_F(PatientListStartTest, TheFirstRunImportsTheExampleOnceAndALaterStartRemovesItsFolder)
{
    makeFiles(writable + "ex", "EXAMPLE^CT", "X1", 7, 3);
    makeZip(resources + "example.zip", writable + "ex");
    NSUI::UILocalConfig::setLocalConfig("app_init_db", "1");
    const int skipped = importDcm::skippedCount();
    show(1280, 800, 0);
    const std::string example = writable + "vo/tmp/example/";
    // The archive's copy is not left in the imported folder.
    EXPECT_EQ(filesUnder(example), 3u);
    EXPECT_FALSE(std::filesystem::exists(writable + "vo/tmp/example.tmp"));
    EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("app_init_db", ""), "0");
    ASSERT_TRUE(stepUntil([&] { return images("EXAMPLE^CT") == "3"; }));
    ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 1; }));
    stepFrames(20);
    EXPECT_EQ(importDcm::skippedCount(), skipped) << "nothing but the example's images was read";
    EXPECT_EQ(filesUnder(writable + "ex"), 3u);

    // The next start: the folder goes, nothing is imported again.
    show(1280, 800, 1);
    EXPECT_FALSE(std::filesystem::exists(example));
    stepFrames(30);
    EXPECT_EQ(images("EXAMPLE^CT"), "3");
    EXPECT_EQ(query("SELECT COUNT(*) FROM patient;"), "1");
}

TEST_F(PatientListStartTest, WebResourcesAreUnpackedAndADamagedArchiveIsTriedAgainNextTime)
{
    makeJsZip(resources + "js.zip");
    show(1280, 800, 0);
    const std::string folder = writable + "vo/tmp/res/";
    auto unpacked = [](const std::string& file) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text == "var page = 1;\n";
    };
    ASSERT_TRUE(stepUntil([&] { return unpacked(folder + "js/lib/page.js"); }));

    // The worker's body, run here on a folder of its own: a damaged archive
    // leaves no folder, so that the next start tries again.
    const std::string damaged = writable + "damaged.zip";
    std::FILE* out = std::fopen(damaged.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("PK\x03\x04 not really an archive", out);
    std::fclose(out);
    const std::string other = writable + "res2/";
    patientList::deployWebResources(other, damaged);
    EXPECT_FALSE(std::filesystem::exists(other));
    patientList::deployWebResources(other, resources + "js.zip");
    EXPECT_TRUE(unpacked(other + "js/lib/page.js"));
    EXPECT_TRUE(std::filesystem::is_regular_file(other + "js.zip"));
}

TEST_F(PatientListStartTest, ExpiredCachesAndLeftoverUnzipsAreClearedAtEntry)
{
    const std::string cache = writable + "vo/tmp/dcmbuf/";
    std::filesystem::create_directories(cache);
    for (const char* name : {"old.raw", "fresh.raw"}) {
        std::FILE* out = std::fopen((cache + name).c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fclose(out);
    }
    const auto eightDaysBack = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 8);
    std::filesystem::last_write_time(cache + "old.raw", eightDaysBack);
    makeFiles(writable + "vo/tmp/unzip/123/", "LEFT^OVER", "L1", 8, 1);

    show(1280, 800, 0);
    EXPECT_FALSE(std::filesystem::exists(cache + "old.raw"));
    EXPECT_TRUE(std::filesystem::exists(cache + "fresh.raw"));
    EXPECT_FALSE(std::filesystem::exists(writable + "vo/tmp/unzip/123"));
}

// --- commands -------------------------------------------------------------------

namespace {

class PatientListCommandTest : public PatientListTest {
protected:
    void SetUp() override
    {
        PatientListTest::SetUp();
        for (const char* key : {"app_logined", "app_login_id", "app_login_email", "app_login_string",
                                "app_login_password", "app_login_time", "app_login_timestamp"})
            NSUI::UILocalConfig::setLocalConfig(key, "");
        browseSites::PageSites& pages = browseSites::pages();
        pages.favoritesScene = [this]() -> cocos2d::Scene* {
            calls.push_back("favorites");
            return favoritesScene = cocos2d::Scene::create();
        };
        pages.adviceScene = [this]() -> cocos2d::Scene* {
            calls.push_back("advice");
            return nullptr;
        };
        pages.accountWindow = [this](cocos2d::Node* parent) {
            calls.push_back(std::string("account:") + (parent == list ? "list" : "other"));
        };
        pages.loginPage = [this] { calls.push_back("login"); };
        auto window = [this](const char* name) {
            return [this, name]() -> cocos2d::Node* {
                calls.push_back(name);
                cocos2d::Node* node = cocos2d::Node::create();
                node->setName(name);
                return node;
            };
        };
        pages.cloudWindow = window("cloud");
        pages.finderWindow = window("finder");
        pages.serverWindow = window("server");
        pages.sendWindow = [this](const std::string& folder, const std::string& name,
                                  const std::vector<std::string>& seriesFolders) -> cocos2d::Node* {
            calls.push_back("send:" + folder + "|" + name);
            handedSeries.push_back(seriesFolders);
            return nullptr;
        };
        pages.share = [this](cocos2d::Node* parent, const std::string& folder, const std::string& name,
                             const std::vector<std::string>& seriesFolders) {
            calls.push_back(std::string("share:") + (parent == list ? "list:" : "other:") + folder + "|" + name);
            handedSeries.push_back(seriesFolders);
        };
        browseSites::StudyListSite& studies = browseSites::studyList();
        auto series = [this](const char* what) {
            return [this, what](cocos2d::Node* panel) {
                calls.push_back(std::string(what) + (panel == list->getChildByName("studylistpc") ? ":panel" : ":?"));
            };
        };
        studies.openSelectedSeries = series("open");
        studies.shareSeries = series("shareSeries");
        studies.uploadSeries = series("uploadSeries");
        studies.sendSeries = series("sendSeries");
        studies.selectedRow = [this](cocos2d::Node*) { return seriesRow; };
        studies.confirmDelete = [this](cocos2d::Node*, int64_t row) {
            calls.push_back("deleteSeries:" + std::to_string(row));
        };
        browseSites::CloudSites& cloud = browseSites::cloud();
        cloud.cloudInfo = [this](const std::string& user) {
            calls.push_back("cloudInfo:" + user);
            return std::pair<int64_t, int64_t>(space, 0);
        };
        cloud.uploadSeries = [this](const std::string& user, int64_t seriesId) {
            uploads.push_back(user + ":" + std::to_string(seriesId));
        };
        cloud.startSync = [this](const std::string& user) { calls.push_back("sync:" + user); };
        cloud.queryCloudData = [this](const std::string& user) { calls.push_back("cloudData:" + user); };
    }
    cocos2d::ui::Button* button(const char* name, cocos2d::Node* in = nullptr) const
    {
        return dynamic_cast<cocos2d::ui::Button*>((in ? in : list)->getChildByNameDeep(name));
    }
    void click(const char* name)
    {
        cocos2d::ui::Button* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        list->onButton(b);
        stepFrames(2);
    }
    void post(int id, const std::string& text)
    {
        auto* data = NSUI::NSNotificationData::create();
        data->text = text;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, id, data, list, true);
        stepFrames(3);
    }
    // The message box shows the text now and hides it after the given
    // seconds (counted in frames of the fixed frame time from the call that
    // showed it).
    void expectMessage(const std::string& text, float seconds)
    {
        cocos2d::Node* box = cocos2d::Director::getInstance()->getRunningScene()->getChildByName("messageBox");
        ASSERT_NE(box, nullptr);
        auto* shown = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->getString(), text);
        float shownFor = 0, frameTime = 0;
        while (box->isVisible() && shownFor < 20) {
            stepFrames(1);
            frameTime = cocos2d::Director::getInstance()->getDeltaTime();
            shownFor += frameTime;
        }
        EXPECT_NEAR(shownFor, seconds, frameTime * 1.01f) << text;
    }

    std::vector<std::string> calls;
    // The series folders handed over with each send and share, in order.
    std::vector<std::vector<std::string>> handedSeries;
    std::vector<std::string> uploads;
    cocos2d::Scene* favoritesScene = nullptr;
    int64_t seriesRow = -1;
    int64_t space = 0;
};

TEST_F(PatientListCommandTest, ButtonsReachTheirPagesWithTheirArguments)
{
    storeFiles({patientFile("ANNA^B", "A1", 1, 1, 1)});
    show(1280, 800, 1);
    const std::string folder = list->getStoreRoot() + row(0)->dcmFolder;
    ASSERT_EQ(row(0)->dcmFolder, "ANNA^B_A1/");

    click("search");
    click("wifi");
    click("logo");
    click("btnCloud");
    click("btnStart");
    // A button that only a help page has.
    auto* advice = cocos2d::ui::Button::create();
    advice->setName("writeAdvice");
    list->onButton(advice);
    EXPECT_EQ(calls, (std::vector<std::string>{"finder", "server", "account:list", "cloud", "open:panel", "advice"}));
    EXPECT_NE(list->getChildByName("finder"), nullptr) << "the PACS window is added to the list";
    EXPECT_NE(list->getChildByName("server"), nullptr);
    EXPECT_EQ(list->getChildByName("cloud"), nullptr);
    EXPECT_NE(list->getScene()->getChildByName("cloud"), nullptr) << "the cloud window goes to the engine scene";

    // The cloud page asked for by the study list: as a click on "btnCloud".
    calls.clear();
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_OPEN_CLOUD_PAGE, nullptr, 0, true);
    stepFrames(3);
    EXPECT_EQ(calls, std::vector<std::string>{"cloud"});

    // The send menu: its items carry "send"; the patient item sends the
    // patient's folder under the name as shown.
    calls.clear();
    click("btnSend");
    auto* menu = dynamic_cast<NSUI::NSMenu*>(list->getChildByNameDeep("patientObjectMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->getListView()->getRowCount(), 2);
    for (cocos2d::Ref* object : menu->getListView()->getRowDatas()) {
        auto* item = static_cast<NSUI::NSMenu::menuObject*>(object);
        EXPECT_EQ(item->command, "send");
    }
    EXPECT_EQ(static_cast<NSUI::NSMenu::menuObject*>(menu->getListView()->getRowData(0))->key,
              NOTIFY_MENU_OBJECT_PATIENT);
    EXPECT_EQ(static_cast<NSUI::NSMenu::menuObject*>(menu->getListView()->getRowData(1))->key,
              NOTIFY_MENU_OBJECT_SERIES);
    post(NOTIFY_MENU_OBJECT_PATIENT, "send");
    post(NOTIFY_MENU_OBJECT_PATIENT, "share");
    post(NOTIFY_MENU_OBJECT_PATIENT, "nothing");
    EXPECT_EQ(calls, (std::vector<std::string>{"send:" + folder + "|ANNA B", "share:list:" + folder + "|ANNA B"}));
    EXPECT_EQ(events.back(), "15:") << "a shared patient is counted";
    // With the patient's own series folders: here all that its folder holds.
    std::vector<std::string> own;
    for (const auto& study : std::filesystem::directory_iterator(folder))
        for (const auto& series : std::filesystem::directory_iterator(study.path()))
            own.push_back(series.path().string() + "/");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(handedSeries, (std::vector<std::vector<std::string>>{own, own}));

    // The series items go to the study list; a delete needs its selection.
    calls.clear();
    for (const char* command : {"share", "upload", "send", "del", "other"}) post(NOTIFY_MENU_OBJECT_SERIES, command);
    seriesRow = 2;
    post(NOTIFY_MENU_OBJECT_SERIES, "del");
    EXPECT_EQ(calls, (std::vector<std::string>{"shareSeries:panel", "uploadSeries:panel", "sendSeries:panel",
                                               "deleteSeries:2"}));

    // Favourites: the scene is pushed.
    calls.clear();
    click("btnFavorite");
    EXPECT_EQ(calls, std::vector<std::string>{"favorites"});
    stepFrames(2);
    EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), favoritesScene);
    // Back to the list, which the fixture's clean-up replaces.
    cocos2d::Director::getInstance()->popScene();
    stepFrames(2);
    EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), list->getScene());
}

// Two patients whose folder names map to one folder: "PAT" with the ID
// "X_1" and "PAT_X" with the ID "1" both live in "PAT_X_1/". Each is a row
// of its own, and each row's send and share hand over that folder with only
// the patient's own series folders in it.
TEST_F(PatientListCommandTest, PatientsSharingAFolderAreSentAndSharedApart)
{
    const std::vector<DCM_MESSAGE> first = {patientFile("PAT", "X_1", 1, 1, 1), patientFile("PAT", "X_1", 1, 1, 2),
                                            patientFile("PAT", "X_1", 1, 2, 1), patientFile("PAT", "X_1", 2, 1, 1)};
    const std::vector<DCM_MESSAGE> second = {patientFile("PAT_X", "1", 1, 1, 1), patientFile("PAT_X", "1", 1, 1, 2)};
    std::vector<DCM_MESSAGE> files = first;
    files.insert(files.end(), second.begin(), second.end());
    storeFiles(files);
    show(1280, 800, 2);
    const std::string folder = list->getStoreRoot() + "PAT_X_1/";
    auto seriesOf = [&](const std::vector<DCM_MESSAGE>& records) {
        std::vector<std::string> out;
        for (const DCM_MESSAGE& record : records) out.push_back(list->getStoreRoot() + record.seriesFolder);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    const std::vector<std::string> own[] = {seriesOf(first), seriesOf(second)};
    ASSERT_EQ(own[0].size(), 3u);
    ASSERT_EQ(own[1].size(), 1u);
    size_t held = 0;
    for (const auto& study : std::filesystem::directory_iterator(folder))
        for (const auto& series : std::filesystem::directory_iterator(study.path())) held += series.is_directory();
    ASSERT_EQ(held, 4u) << "the folder holds both patients' series";

    const char* const ids[] = {"X_1", "1"};
    const char* const shown[] = {"PAT", "PAT_X"};
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(ids[p]);
        int64_t index = -1;
        for (int64_t i = 0; i < list->getTableView()->getRowCount(); ++i)
            if (row(i)->patientIDHospital == ids[p]) index = i;
        ASSERT_GE(index, 0);
        ASSERT_EQ(row(index)->dcmFolder, "PAT_X_1/");
        list->getTableView()->selectRow(index);
        list->tableCellTouched(list->getTableView(), list->getTableView()->cellForRow(index), cocos2d::Vec2(1, 1));
        calls.clear();
        handedSeries.clear();
        post(NOTIFY_MENU_OBJECT_PATIENT, "send");
        post(NOTIFY_MENU_OBJECT_PATIENT, "share");
        EXPECT_EQ(calls, (std::vector<std::string>{"send:" + folder + "|" + shown[p],
                                                   "share:list:" + folder + "|" + shown[p]}));
        EXPECT_EQ(handedSeries, (std::vector<std::vector<std::string>>{own[p], own[p]}));
    }
}

// The sites' own pages, not doubles: the PACS query, the local server
// settings and the send page open in windows over the list.
TEST_F(PatientListTest, TheNetworkPagesOpenOverTheList)
{
    storeFiles({patientFile("ANNA^B", "A1", 1, 1, 1)});
    show(1280, 800, 1);
    // The page of that class in a window over the list.
    auto pages = [&](auto* none) {
        std::vector<decltype(none)> found;
        for (cocos2d::Node* child : list->getChildren())
            if (dynamic_cast<NSUI::NSResponseWindow*>(child))
                for (cocos2d::Node* page : child->getChildren())
                    if (auto* typed = dynamic_cast<decltype(none)>(page)) found.push_back(typed);
        return found;
    };
    auto click = [&](const char* name) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep(name));
        ASSERT_NE(button, nullptr) << name;
        list->onButton(button);
        stepFrames(3);
    };
    click("search");
    EXPECT_EQ(pages(static_cast<dcmFinder*>(nullptr)).size(), 1u) << "the PACS query page";
    click("wifi");
    EXPECT_EQ(pages(static_cast<dcmConfig*>(nullptr)).size(), 1u) << "the local server page";
    EXPECT_TRUE(pages(static_cast<dcmSend*>(nullptr)).empty());

    // The patient item of the send menu: the page sends the patient's folder.
    click("btnSend");
    auto* data = NSUI::NSNotificationData::create();
    data->text = "send";
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_OBJECT_PATIENT, data, list,
                                                                  true);
    stepFrames(3);
    const std::vector<dcmSend*> send = pages(static_cast<dcmSend*>(nullptr));
    ASSERT_EQ(send.size(), 1u) << "the send page";
    EXPECT_EQ(send[0]->getFolder(), list->getStoreRoot() + "ANNA^B_A1/");
    ASSERT_EQ(send[0]->getSeriesFolders().size(), 1u) << "with the patient's own series folder";
    EXPECT_EQ(send[0]->getSeriesFolders()[0].rfind(list->getStoreRoot() + "ANNA^B_A1/", 0), 0u);
    EXPECT_TRUE(send[0]->isRunning());
}

TEST_F(PatientListCommandTest, StoreMessagesShowForTheirTimes)
{
    show(1280, 800, 0);
    struct Case {
        int id;
        const char* text;
        float seconds;
    } const cases[] = {{NOTIFY_OUT_OF_MEMORY, "Memory is not enough.", 5},
                       {NOTIFY_DICOM_LOAD_FAILED, "Failed to load dicom file", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No payload, as the real posters send them.
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, c.id, nullptr, 0, true);
        stepFrames(1);
        expectMessage(c.text, c.seconds);
    }
}

namespace {

// A node's rectangle in window points.
Rect worldRect(cocos2d::Node* node)
{
    const Rect box = node->getBoundingBox();
    cocos2d::Node* parent = node->getParent();
    const Vec2 low = parent ? parent->convertToWorldSpace(box.origin) : box.origin;
    const Vec2 high =
        parent ? parent->convertToWorldSpace(Vec2(box.getMaxX(), box.getMaxY())) : Vec2(box.getMaxX(), box.getMaxY());
    return Rect(low.x, low.y, high.x - low.x, high.y - low.y);
}

bool insideWindow(const Rect& r, const Size& win)
{
    return r.getMinX() >= -0.01f && r.getMinY() >= -0.01f && r.getMaxX() <= win.width + 0.01f &&
           r.getMaxY() <= win.height + 0.01f;
}

// The window resized as the program's delegate leaves it: the design size is
// the new frame size, then the engine tells the scenes.
void resizeWindow(float width, float height)
{
    cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView();
    view->setDesignResolutionSize(width, height, cocos2d::ResolutionPolicy::EXACT_FIT);
    view->setWindowSize(int(width), int(height));
    stepFrames(2);
}

}  // namespace

// The "No network" warning's text ends inside its grey bar at every window
// width (at 960 x 640 it ran past the bar; at 800 x 600 over the study list).
TEST_F(PatientListTest, TheNoNetworkWarningEndsInsideItsBar)
{
    AppConfig::getInstance()->loadTables();  // the warning as the program words it
    show(1280, 800, 0);
    auto* data = NSUI::NSNotificationData::create();
    data->intValue = -1;
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_NEIGHBOR_COUNT, data, 0, true);
    stepFrames(3);
    cocos2d::Node* bar = list->getChildByTag(9001);
    ASSERT_NE(bar, nullptr);
    cocos2d::Label* text = nullptr;  // the bar's message (beside its "!")
    for (cocos2d::Node* child : bar->getChildren())
        if (auto* label = dynamic_cast<cocos2d::Label*>(child))
            if (label->getString().size() > 1) text = label;
    ASSERT_NE(text, nullptr);
    for (const Size window : {Size(1280, 800), Size(960, 640), Size(800, 600), Size(1280, 800)}) {
        SCOPED_TRACE(std::to_string(int(window.width)) + "x" + std::to_string(int(window.height)));
        resizeWindow(window.width, window.height);
        EXPECT_LE(text->getPositionX() + text->getContentSize().width, bar->getContentSize().width - 10);
        EXPECT_GT(text->getContentSize().width, 100);
    }
}

// The study list's rows follow the patient list's window class, which a
// resize leaves as it is: a list made in a landscape window and then turned
// portrait still has the landscape rows beside it (portrait rows there drew
// their columns over one another), one made in a portrait window the
// portrait rows.
TEST_F(PatientListTest, TheStudyListTakesTheListsWindowClass)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    std::vector<bool> portraitRows;
    browseSites::studyList().setPortraitRows = [&](cocos2d::Node*, bool portrait) {
        portraitRows.push_back(portrait);
    };
    auto touchFirstRow = [&] {
        NSUI::NSTableViewCell* cell = list->getTableView()->cellForRow(0);
        ASSERT_NE(cell, nullptr);
        list->tableCellTouched(list->getTableView(), cell, Vec2(1, 1));
        stepFrames(1);
    };
    resizeWindow(1280, 800);
    show(1280, 800, 1);
    resizeWindow(800, 1280);
    touchFirstRow();
    EXPECT_EQ(portraitRows, std::vector<bool>{false});

    resizeWindow(800, 1280);
    show(800, 1280, 1);
    touchFirstRow();
    EXPECT_EQ(portraitRows, (std::vector<bool>{false, true}));
    resizeWindow(1280, 800);
}

// The shown patient's row far down the table stays selected through what
// reloads the table (a filter that keeps it, a resize), so that the patient
// commands and the series picker still act on it.
TEST_F(PatientListTest, AShownRowOutOfViewStaysSelectedThroughAReload)
{
    store->setClock([this] { return clockNow; });
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "pat%02d", i);
        storeFiles({patientFile(name, "id" + std::to_string(i), 1, 1, 1)});
        clockNow += 5000000;
    }
    resizeWindow(1280, 800);
    show(1280, 800, 20);
    NSUI::NSListView* table = list->getTableView();
    const std::vector<std::function<void()>> reloads = {
        [&] { list->applyFilter(filterButton(), "pat"); },
        [&] { resizeWindow(1200, 760); },
    };
    for (size_t k = 0; k < reloads.size(); ++k) {
        SCOPED_TRACE(k);
        table->jumpToBottom();
        stepFrames(1);
        const int64_t last = table->getRowCount() - 1;
        NSUI::NSTableViewCell* cell = table->cellForRow(last);
        ASSERT_NE(cell, nullptr);
        table->selectRow(last);
        list->tableCellTouched(table, cell, Vec2(1, 1));
        const std::string id = row(last)->patientID;
        reloads[k]();
        stepFrames(1);
        ASSERT_NE(list->getChildByName("studylistpc"), nullptr);
        NSUI::NSTableViewCell* selected = list->selectedCell();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(row(selected->getIndex())->patientID, id);
        EXPECT_EQ(table->getSelectedDatas().size(), 1u);
    }
    resizeWindow(1280, 800);
}

TEST_F(PatientListCommandTest, ObjectMenusOpenUnderTheirButtonsInsideTheWindow)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    struct Case {
        Size window;
        const char* button;
        const char* command;
        bool left;  // the menu ends at the button's x
    } const cases[] = {
        {{1280, 800}, "btnShare", "share", true},   {{1280, 800}, "btnUpload", "upload", false},
        {{1280, 800}, "btnDel", "del", false},      {{1280, 800}, "btnSend", "send", false},
        {{1280, 800}, "menuMain.share", "share", true},
        {{1000, 700}, "btnShare", "share", true},   {{1000, 700}, "btnDel", "del", false},
        {{1000, 700}, "btnSend", "send", false},    {{1000, 700}, "menuMain.share", "share", true},
    };
    show(1280, 800, 1);
    NSUI::NSMenu* first = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " at " + std::to_string(int(c.window.width)));
        if (!list->getContentSize().equals(c.window)) resizeWindow(c.window.width, c.window.height);
        ASSERT_EQ(list->getContentSize(), c.window);
        if (std::string(c.button).rfind("menuMain.", 0) == 0) click("btnMenu");
        cocos2d::ui::Button* b = button(c.button);
        ASSERT_NE(b, nullptr);
        list->onButton(b);
        stepFrames(2);
        auto* menu = dynamic_cast<NSUI::NSMenu*>(list->getChildByNameDeep("patientObjectMenu"));
        ASSERT_NE(menu, nullptr);
        if (!first) first = menu;
        EXPECT_EQ(menu, first) << "made once";
        EXPECT_TRUE(menu->isVisible());
        const Size size = menu->getMenuSize();
        EXPECT_GT(size.height, 0);
        EXPECT_GE(size.width, 250);
        const Rect shown(menu->getParent()->convertToWorldSpace(menu->getPosition()), size);
        const Rect under = worldRect(b);
        const Vec2 at = b->getParent()->convertToWorldSpace(b->getPosition());
        EXPECT_TRUE(insideWindow(shown, c.window)) << shown.origin.x << "," << shown.origin.y;
        // Just under the button: its top 50 points below the button's place.
        EXPECT_FLOAT_EQ(shown.getMaxY(), at.y - 50);
        EXPECT_LT(shown.getMaxY(), under.getMinY());
        // At the button's x (ending there for "share"), moved left only as far
        // as the window's edge needs.
        const float wanted = c.left ? at.x - size.width : at.x;
        EXPECT_FLOAT_EQ(shown.getMinX(), std::min(wanted, c.window.width - size.width));
        for (cocos2d::Ref* object : menu->getListView()->getRowDatas())
            EXPECT_EQ(static_cast<NSUI::NSMenu::menuObject*>(object)->command, c.command);
    }
}

TEST_F(PatientListCommandTest, AResizedWindowKeepsEveryButtonInsideAndUncovered)
{
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1)});
    struct Case {
        Size window;
        Rect table;
        Rect studyList;
        float filterWidth;
    } const cases[] = {
        {{1598, 960}, Rect(80, 0, 759, 880), Rect(841, 0, 758, 880), 300},
        {{1000, 700}, Rect(80, 0, 460, 620), Rect(542, 0, 459, 620), 0},  // 0: narrower than in the layout
        {{1280, 800}, Rect(80, 0, 600, 720), Rect(682, 0, 599, 720), 300},
        {{1598, 960}, Rect(80, 0, 759, 880), Rect(841, 0, 758, 880), 300},
    };
    const char* topBar[] = {"search", "importImage", "btnShare", "btnUpload", "btnDel", "btnMenu"};
    std::vector<std::pair<cocos2d::Node*, Size>> laidOut;
    browseSites::studyList().layOut = [&](cocos2d::Node* panel) { laidOut.push_back({panel, panel->getContentSize()}); };
    show(1598, 960, 1);
    cocos2d::Node* firstPanel = list->getChildByName("studylistpc");
    ASSERT_NE(firstPanel, nullptr);
    Size window(1598, 960);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.window.width)) + "x" + std::to_string(int(c.window.height)));
        laidOut.clear();
        resizeWindow(c.window.width, c.window.height);
        ASSERT_EQ(list->getContentSize(), c.window);
        // The study list is the panel made first, told its new size once
        // when the window's size changed.
        EXPECT_EQ(list->getChildByName("studylistpc"), firstPanel);
        EXPECT_EQ(panelsMade, 1);
        std::vector<std::pair<cocos2d::Node*, Size>> told;
        if (!window.equals(c.window)) told.push_back({firstPanel, c.studyList.size});
        EXPECT_EQ(laidOut, told);
        window = c.window;
        // Every button of the scene lies inside the window.
        std::vector<cocos2d::ui::Button*> buttons;
        std::function<void(cocos2d::Node*)> collect = [&](cocos2d::Node* node) {
            if (auto* b = dynamic_cast<cocos2d::ui::Button*>(node)) buttons.push_back(b);
            for (cocos2d::Node* child : node->getChildren()) collect(child);
        };
        collect(list);
        EXPECT_GE(buttons.size(), 13u);
        for (cocos2d::ui::Button* b : buttons) {
            if (b->isVisible()) {
                const Rect r = worldRect(b);
                EXPECT_TRUE(insideWindow(r, c.window))
                    << b->getName() << " " << r.origin.x << "," << r.origin.y << " " << r.size.width << "x"
                    << r.size.height;
            }
        }
        // The top bar's buttons, the filter field and its button do not
        // cover each other.
        auto* field = list->getChildByNameDeep("editFilter");
        ASSERT_NE(field, nullptr);
        std::vector<std::pair<std::string, Rect>> inBar = {{"editFilter", worldRect(field)},
                                                           {"filter", worldRect(button("filter"))}};
        for (const char* name : topBar) inBar.push_back({name, worldRect(button(name))});
        for (size_t i = 0; i + 1 < inBar.size(); ++i)
            EXPECT_LT(inBar[i].second.getMaxX(), inBar[i + 1].second.getMinX())
                << inBar[i].first << " / " << inBar[i + 1].first;
        if (c.filterWidth > 0)
            EXPECT_EQ(field->getContentSize().width, c.filterWidth);
        else
            EXPECT_LT(field->getContentSize().width, 300);
        // Made again at another width, it is the same empty field.
        auto* filterField = dynamic_cast<NSUI::NSTextField*>(field);
        ASSERT_NE(filterField, nullptr);
        EXPECT_TRUE(filterField->isPlaceHolderShown());
        EXPECT_EQ(filterField->getString(), "");
        // The table and the study list by the desktop window's rules.
        EXPECT_EQ(list->getTableView()->getPosition(), c.table.origin);
        EXPECT_EQ(list->getTableView()->getContentSize(), c.table.size);
        EXPECT_EQ(list->tableCellSizeForRow(list->getTableView(), 0, row(0)), Size(c.table.size.width, 105));
        cocos2d::Node* studyList = list->getChildByName("studylistpc");
        ASSERT_NE(studyList, nullptr);
        EXPECT_EQ(studyList->getPosition(), c.studyList.origin);
        EXPECT_EQ(studyList->getContentSize(), c.studyList.size);
        EXPECT_EQ(shownPatients.back(), row(0)->patientID);
        EXPECT_TRUE(list->getTableView()->isSelected(row(0))) << "the shown patient stays selected";
        EXPECT_EQ(list->getTableView()->getSelectedCell(), list->getTableView()->cellForRow(0));
        EXPECT_EQ(list->getChildByName("nodata")->getPosition(), Vec2(c.window.width / 2, c.window.height / 2));
    }
}

// A row's texts end at their columns, whole or cut between two characters
// and ended with "…", and the filter field keeps its height and a usable
// width, whatever the window's width.
TEST_F(PatientListCommandTest, LongTextsEndAtTheirColumnsAndTheFilterFieldKeepsItsHeight)
{
    const std::map<std::string, std::string> longTexts = {
        {"PatientName", "WALK^THROUGH^WITH^A^NAME^THAT^DOES^NOT^END^SOON"},
        {"PatientID", "WALKTHROUGH-2026-000042-LONG-IDENTIFIER"},
        {"StudyDescription", "CHEST ABDOMEN \xC3\x84\xC3\x96\xC3\x9C PELVIS WITH CONTRAST"},
        {"StudyInstanceUID", "1.2.826.0.1.3680043.97.1"},
        {"SeriesInstanceUID", "1.2.826.0.1.3680043.97.1.1"},
        {"SOPInstanceUID", "1.2.826.0.1.3680043.97.1.1.1"}};
    storeFiles({record(samplePath("CT_small.dcm"), longTexts), patientFile("ANNA", "A1", 1, 1, 1)});
    AppConfig::getInstance()->loadTables();  // the field's placeholder as the program shows it
    resizeWindow(1280, 800);  // the window's frame as large as the scene, as in the program
    show(1280, 800, 2);
    auto* field = list->getChildByNameDeep("editFilter");
    ASSERT_NE(field, nullptr);
    const float fieldHeight = field->getContentSize().height;
    // The lines of a row stay where the 1280-wide window has them.
    std::map<std::string, float> lineOf;
    for (const char* name : {"name", "seriesDate", "id", "desc", "birthday", "imageNumber"})
        lineOf[name] = list->getTableView()->cellForRow(0)->getChildByNameDeep(name)->getPositionY();
    const std::string ellipsis = "\xE2\x80\xA6";
    auto widthOf = [](cocos2d::ui::Text* label, const std::string& text) {
        return cocos2d::Label::createWithSystemFont(text, label->getFontName(), label->getFontSize())
            ->getContentSize()
            .width;
    };
    for (const Size& window : {Size(1598, 960), Size(1000, 700), Size(1280, 800)}) {
        SCOPED_TRACE(std::to_string(int(window.width)) + "x" + std::to_string(int(window.height)));
        resizeWindow(window.width, window.height);
        list->getTableView()->reloadData();
        stepFrames(1);
        for (int64_t i = 0; i < 2; ++i) {
            NSUI::NSTableViewCell* cell = list->getTableView()->cellForRow(i);
            ASSERT_NE(cell, nullptr);
            const float cellWidth = list->tableCellSizeForRow(list->getTableView(), i, row(i)).width;
            auto text = [&](const char* name) {
                return dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep(name));
            };
            cocos2d::ui::Text* name = text("name");
            cocos2d::ui::Text* date = text("seriesDate");
            cocos2d::ui::Text* id = text("id");
            cocos2d::ui::Text* desc = text("desc");
            ASSERT_TRUE(name && date && id && desc);
            // Each text is its value, or a prefix of it followed by "…",
            // and no wider than its column.
            const std::pair<cocos2d::ui::Text*, std::string> columns[] = {
                {name, patientList::displayName(row(i)->name)},
                {id, row(i)->patientIDHospital},
                {desc, row(i)->studyDesc}};
            for (const auto& column : columns) {
                const std::string shown = column.first->getString();
                SCOPED_TRACE(column.first->getName() + ": " + shown);
                if (shown != column.second) {
                    ASSERT_GT(shown.size(), ellipsis.size());
                    ASSERT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
                    const std::string prefix = shown.substr(0, shown.size() - ellipsis.size());
                    EXPECT_EQ(column.second.compare(0, prefix.size(), prefix), 0);
                    // Cut between characters: the rest starts a character.
                    const unsigned char next = static_cast<unsigned char>(column.second[prefix.size()]);
                    EXPECT_NE(next & 0xC0, 0x80);
                }
                EXPECT_LE(widthOf(column.first, shown), column.first->getTextAreaSize().width + 0.5f);
            }
            // The columns follow each other inside the row.
            const float dateLeft = date->getPositionX() - date->getAnchorPoint().x * widthOf(date, date->getString());
            EXPECT_LT(name->getPositionX() + widthOf(name, name->getString()), dateLeft);
            const float descLeft = desc->getPositionX() - desc->getAnchorPoint().x * desc->getTextAreaSize().width;
            EXPECT_LT(id->getPositionX() + widthOf(id, id->getString()), descLeft);
            EXPECT_LE(descLeft + desc->getTextAreaSize().width, cellWidth);
            for (const auto& line : lineOf)
                EXPECT_EQ(cell->getChildByNameDeep(line.first)->getPositionY(), line.second) << line.first;
        }
        // In the narrow window the long ID does not fit beside the
        // description: it is cut.
        const int64_t longRow = row(0)->patientIDHospital == "A1" ? 1 : 0;
        ASSERT_EQ(row(longRow)->patientIDHospital, "WALKTHROUGH-2026-000042-LONG-IDENTIFIER");
        if (window.width == 1000) EXPECT_NE(cellText(longRow, "id"), row(longRow)->patientIDHospital);
        // One line high, wide enough to type into, inside the top bar.
        field = list->getChildByNameDeep("editFilter");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->getContentSize().height, fieldHeight);
        EXPECT_GE(field->getContentSize().width, 80);
        const Rect bar = worldRect(list->getChildByNameDeep("topBar"));
        const Rect box = worldRect(field);
        EXPECT_TRUE(bar.containsPoint(Vec2(box.getMinX(), box.getMinY())) &&
                    bar.containsPoint(Vec2(box.getMaxX(), box.getMaxY())))
            << box.origin.x << "," << box.origin.y << " " << box.size.width << "x" << box.size.height;
    }
}

TEST_F(PatientListTest, DatesAndBirthDatesAreTheSameOnArrivalAndAfterARestart)
{
    struct Case {
        const char* id;
        std::vector<std::map<std::string, std::string>> files;  // of one patient, in the order they arrive
        std::string date;                                        // as the row shows it
        std::string birthday;
    };
    const std::map<std::string, std::string> noStudyDate = {{"StudyDate", ""}, {"StudyTime", ""}};
    const std::map<std::string, std::string> noDates = {
        {"StudyDate", ""}, {"StudyTime", ""}, {"SeriesDate", ""}, {"SeriesTime", ""}};
    const Case cases[] = {
        {"STUDY", {{{"PatientBirthDate", "19800102"}}}, "2004-01-19 07:27:30", "1980.01.02"},
        {"SERIES", {noStudyDate}, "", ""},
        {"NEITHER", {noDates}, "", ""},
        // A Study Time that is empty (type 2) or shorter than HHMMSS: the
        // Study Date with the time there is, zero-filled.
        // ("1980" is no date.)
        {"NOTIME", {{{"StudyTime", ""}, {"PatientBirthDate", "1980"}}}, "2004-01-19 00:00:00", ""},
        {"HHMM", {{{"StudyTime", "1030"}}}, "2004-01-19 10:30:00", ""},
        {"HH", {{{"StudyTime", "10"}}}, "2004-01-19 10:00:00", ""},
        {"SHORTSECOND", {{}, {{"StudyDate", "20100203"}, {"StudyTime", "1030"}}}, "2010-02-03 10:30:00", ""},
        {"SHORTEARLIER", {{}, {{"StudyDate", "20040119"}, {"StudyTime", ""}}}, "2004-01-19 07:27:30", ""},
        {"LATERSECOND", {{}, {{"StudyDate", "20100203"}, {"StudyTime", "103000.5"}}}, "2010-02-03 10:30:00", ""},
        {"LATERFIRST", {{{"StudyDate", "20100203"}, {"StudyTime", "103000"}}, {}}, "2010-02-03 10:30:00", ""},
        {"UNDATEDSECOND", {{}, noDates}, "2004-01-19 07:27:30", ""},
    };
    show(1280, 800, 0);
    std::vector<DCM_MESSAGE> files;
    for (const Case& c : cases) {
        int study = 0;
        for (const auto& changes : c.files) {
            ++study;
            const std::string studyUID = std::string("1.2.826.0.1.3680043.98.") + std::to_string(c.id[0]) + "." +
                                         std::to_string(std::strlen(c.id)) + "." + std::to_string(study);
            std::map<std::string, std::string> tags = changes;
            tags["PatientName"] = std::string("P^") + c.id;
            tags["PatientID"] = c.id;
            tags["StudyInstanceUID"] = studyUID;
            tags["SeriesInstanceUID"] = studyUID + ".1";
            tags["SOPInstanceUID"] = studyUID + ".1.1";
            files.push_back(record(samplePath("CT_small.dcm"), tags));
        }
    }
    storeFiles(files);
    ASSERT_EQ(list->getTableView()->getRowCount(), int64_t(std::size(cases)));
    // What a row shows: its date and birth date, and the cell's texts.
    auto shown = [&](const char* id) {
        for (int64_t i = 0; i < list->getTableView()->getRowCount(); ++i) {
            if (row(i)->patientIDHospital != id) continue;
            list->getTableView()->reloadData();
            return row(i)->seriesDate + "|" + row(i)->birthday + "|" + cellText(i, "seriesDate") + "|" +
                   cellText(i, "birthday");
        }
        return std::string("<no row>");
    };
    std::map<std::string, std::string> arrived;
    for (const Case& c : cases) arrived[c.id] = shown(c.id);
    // The program started again on the same store.
    show(1280, 800, std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string expected = c.date + "|" + c.birthday + "|" + c.date + "|" + c.birthday;
        EXPECT_EQ(arrived[c.id], expected) << "as the files arrived";
        EXPECT_EQ(shown(c.id), expected) << "after a restart";
    }
}

TEST_F(PatientListTest, ScreensNotThereYetSaySoAndOpenOpensTheSelection)
{
    AppConfig::getInstance()->loadTables();
    show(1280, 800, 0);
    struct Case {
        const char* click;  // a button, or "2064" for the study list's request
        const char* message;
    } const cases[] = {
        {"btnCloud", "The cloud patient list is not available yet."},
        {"2064", "The cloud patient list is not available yet."},
    };
    cocos2d::Scene* scene = list->getScene();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        if (cocos2d::Node* box = scene->getChildByName("messageBox")) box->setVisible(false);
        if (std::string(c.click) == "2064") {
            NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_OPEN_CLOUD_PAGE, nullptr, 0,
                                                                        true);
        } else {
            if (std::string(c.click).rfind("menuMain.", 0) == 0)
                list->onButton(dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("btnMenu")));
            auto* b = dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep(c.click));
            ASSERT_NE(b, nullptr);
            list->onButton(b);
        }
        stepFrames(3);
        cocos2d::Node* box = scene->getChildByName("messageBox");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getString(), c.message);
        EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), scene) << "no scene pushed";
    }
    // Both favourites buttons reach the favourites scene's site.
    int favourites = 0;
    browseSites::pages().favoritesScene = [&favourites]() -> cocos2d::Scene* {
        ++favourites;
        return nullptr;
    };
    list->onButton(dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("btnFavorite")));
    list->onButton(dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("btnMenu")));
    list->onButton(dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("menuMain.favorite")));
    EXPECT_EQ(favourites, 2);
    auto* start = dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("btnStart"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->getTitleText(), "Open");
}

TEST_F(PatientListCommandTest, TheMainMenuIsMadeOnceAndShownAgain)
{
    show(1280, 800, 0);
    click("btnMenu");
    auto* menu = list->getChildByName("menuMain");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // Under the top bar at the right edge.
    EXPECT_EQ(menu->getPosition(),
              Vec2(1280 - menu->getContentSize().width, 800 - 80 - menu->getContentSize().height));
    // Its items are the scene's commands.
    cocos2d::ui::Button* pacs = button("menuMain.pacs", menu);
    ASSERT_NE(pacs, nullptr);
    list->onButton(pacs);
    stepFrames(2);
    EXPECT_FALSE(menu->isVisible()) << "any other command hides it";
    EXPECT_EQ(calls, std::vector<std::string>{"finder"});
    click("btnMenu");
    EXPECT_EQ(list->getChildByName("menuMain"), menu);
    EXPECT_TRUE(menu->isVisible());
    int menus = 0;
    for (cocos2d::Node* child : list->getChildren()) menus += child->getName() == "menuMain";
    EXPECT_EQ(menus, 1);
    for (const char* name : {"btnShare", "search", "importImage", "btnFavorite", "menuMain.import", "menuMain.favorite",
                             "menuMain.share"})
        EXPECT_NE(button(name, menu), nullptr) << name;
}

TEST_F(PatientListCommandTest, UploadNeedsALoginAndCloudSpace)
{
    // Two studies with three series, and another patient.
    storeFiles({patientFile("ANNA", "A1", 1, 1, 1), patientFile("ANNA", "A1", 1, 2, 1),
                patientFile("ANNA", "A1", 2, 1, 1), patientFile("ANNA", "A1", 2, 1, 2),
                patientFile("BOB", "B1", 1, 1, 1)});
    show(1280, 800, 2);
    const int64_t anna = row(0)->name == "ANNA" ? 0 : 1;
    ASSERT_EQ(row(anna)->name, "ANNA");
    list->getTableView()->selectRow(anna);
    list->tableCellTouched(list->getTableView(), list->getTableView()->cellForRow(anna), Vec2(1, 1));
    ASSERT_EQ(list->selectedCell()->getIndex(), anna);
    Recorder recorder({NOTIFY_CLOUD_UPLOAD_QUEUED});

    // Nobody logged in: the login page and its message.
    list->uploadPatient(list->selectedCell());
    EXPECT_EQ(calls, std::vector<std::string>{"login"});
    expectMessage(AppConfig::getInstance()->getText("account_need_login").empty()
                      ? "account_need_login"
                      : AppConfig::getInstance()->getText("account_need_login"),
                  2);

    // Logged in, too little space.
    NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
    NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
    space = 1023;
    calls.clear();
    list->uploadPatient(list->selectedCell());
    EXPECT_EQ(calls, std::vector<std::string>{"cloudInfo:u7"});
    expectMessage("The space of cloud is not enouth", 2);
    stepFrames(10);
    EXPECT_TRUE(uploads.empty());

    // The menu's commands reach the same checks.
    calls.clear();
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_CLOUD_UPLOAD, nullptr, list,
                                                                 true);
    post(NOTIFY_MENU_OBJECT_PATIENT, "upload");
    EXPECT_EQ(calls, (std::vector<std::string>{"cloudInfo:u7", "cloudInfo:u7"}));

    // Space enough: each series once.
    space = 1024;
    post(NOTIFY_MENU_OBJECT_PATIENT, "upload");
    ASSERT_TRUE(waitFor(recorder, NOTIFY_CLOUD_UPLOAD_QUEUED, 3));
    stepFrames(10);
    EXPECT_EQ(recorder.count(NOTIFY_CLOUD_UPLOAD_QUEUED), 3u);
    ASSERT_EQ(uploads.size(), 3u);
    std::vector<std::string> expected;
    for (const std::string& id : std::vector<std::string>{
             query("SELECT group_concat(series.ID, ' ') FROM series JOIN study ON series.studyID = study.ID "
                   "JOIN patient ON study.patientID = patient.ID WHERE patient.name = 'ANNA' ORDER BY series.ID;")})
        for (size_t at = 0, next; at <= id.size(); at = next + 1) {
            next = id.find(' ', at);
            if (next == std::string::npos) next = id.size();
            expected.push_back("u7:" + id.substr(at, next - at));
        }
    std::vector<std::string> got = uploads;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(PatientListCommandTest, WebSharingStartsOnceOnTheConfiguredPort)
{
    // The web server is a program that ends at once.
    setenv("ORVEXA_HTTPD", "/bin/true", 1);
    AppConfig::getInstance()->loadTables();
    show(1280, 800, 0);
    for (int i = 0; i < 2; ++i) {
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_HTTP_SERVICE_TOGGLED, nullptr, 0,
                                                                   true);
        stepFrames(3);
    }
    int nodes = 0;
    NSUI::httpServerNode* node = nullptr;
    for (cocos2d::Node* child : list->getChildren())
        if (child->getName() == "http_service") {
            ++nodes;
            node = dynamic_cast<NSUI::httpServerNode*>(child);
        }
    EXPECT_EQ(nodes, 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(NSUI::UIJson::getJsonValue(node->settingsJson, "port"), "1082");
    unsetenv("ORVEXA_HTTPD");
}

}  // namespace

// --- automatic login -------------------------------------------------------------

namespace {

class PatientListLoginTest : public PatientListCommandTest {
protected:
    void SetUp() override
    {
        PatientListCommandTest::SetUp();
        // The settings file of this test's writable folder: the settings
        // already open were opened on the folder of the whole run (the
        // engine set-up of the first test), which the writable path no
        // longer names.
        cocos2d::UserDefault::destroyInstance();
        ASSERT_EQ(NSUI::UILocalConfig::getLocalConfig("app_login_id", ""), "");
        ASSERT_TRUE(stub.ok());
        NSUI::UISecretConfig::setSecretKeyFolder(writable + "keys");
        // The configuration sets the address when it is made: made first.
        ASSERT_NE(AppConfig::getInstance(), nullptr);
        setServerUrl(stub.baseUrl());
        ASSERT_EQ(AppConfig::getServerUrl(), stub.baseUrl());
        // One line: the stub reads its knobs line by line.
        ASSERT_TRUE(stub.knobs(R"({"users": {"a@b.cd": {"password": "pw 1", "userid": "1001"}, )"
                               R"("empty@b.cd": {"password": "pw", "userid": ""}, )"
                               R"("dots@b.cd": {"password": "pw", "userid": "../x"}}})"));
    }
    void TearDown() override
    {
        PatientListCommandTest::TearDown();
        NSUI::UISecretConfig::setSecretKeyFolder("");
        // Later settings are not written into the removed folder.
        cocos2d::UserDefault::destroyInstance();
    }
    void storeLogin(const std::string& mail, const std::string& password)
    {
        NSUI::UILocalConfig::setLocalConfig("app_login_string", mail);
        NSUI::UISecretConfig::setSecretConfig("app_login_password", password);
    }
    void foreground()
    {
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_APP_FOREGROUND, nullptr, 0, true);
        stepFrames(3);
    }
    std::vector<std::string> logins() const
    {
        std::vector<std::string> out;
        for (const std::string& line : stub.log())
            if (line.find("\"path\": \"/lg/lg.php\"") != std::string::npos) out.push_back(line);
        return out;
    }
    std::string setting(const char* key) const { return NSUI::UILocalConfig::getLocalConfig(key, ""); }

    fakes::WebServiceStub stub;
};

TEST_F(PatientListLoginTest, StoredAddressAndPasswordLogInAgain)
{
    show(1280, 800, 0);
    const Size logoSize =
        static_cast<cocos2d::ui::Scale9Sprite*>(button("logo")->getVirtualRenderer())->getOriginalSize();
    Recorder recorder({NOTIFY_LOGIN_STATE});
    storeLogin("  a@b.cd \t", "pw 1");
    foreground();
    ASSERT_TRUE(waitFor(recorder, NOTIFY_LOGIN_STATE, 1));
    const std::vector<std::string> sent = logins();
    ASSERT_EQ(sent.size(), 1u);
    const std::string time = setting("app_login_time");
    ASSERT_EQ(time.size(), 19u) << time;
    // The decoded body, members in this order, the address trimmed.
    const std::string body = "{\\\"mail\\\":\\\"a@b.cd\\\",\\\"password\\\":\\\"pw 1\\\",\\\"loginTime\\\":\\\"" +
                             time + "\\\",\\\"isMobile\\\":\\\"0\\\"}";
    EXPECT_NE(sent[0].find("\"decoded\": \"" + body + "\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\"method\": \"POST\""), std::string::npos);
    EXPECT_EQ(setting("app_logined"), "1");
    EXPECT_EQ(setting("app_login_id"), "1001");
    EXPECT_EQ(setting("app_login_email"), "a@b.cd");
    EXPECT_EQ(recorder.last(NOTIFY_LOGIN_STATE)->intValue, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"sync:1001"});
    // The 64-bit microsecond clock, not a 32-bit remainder.
    const std::string stamp = setting("app_login_timestamp");
    ASSERT_FALSE(stamp.empty());
    EXPECT_GT(std::stoll(stamp), 1600000000LL * 1000000);
    // The logo shows the logged-in frame (48 points; the logged-out one is 40).
    auto* logo = button("logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logoSize, Size(40, 40));
    EXPECT_EQ(static_cast<cocos2d::ui::Scale9Sprite*>(logo->getVirtualRenderer())->getOriginalSize(), Size(48, 48));

    // Neither the password nor its Base64 is in the settings file.
    ASSERT_EQ(cocos2d::UserDefault::getFilePath().rfind(writable, 0), 0u) << cocos2d::UserDefault::getFilePath();
    std::ifstream in(cocos2d::UserDefault::getFilePath());
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    const std::string once = cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>("pw 1"), 4);
    const std::string twice =
        cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(once.data()), unsigned(once.size()));
    for (const std::string& clear : {std::string("pw 1"), once, twice})
        EXPECT_EQ(file.find(clear), std::string::npos) << clear;

    // Logged in already: nothing is sent, the time is stored, sync starts.
    calls.clear();
    NSUI::UILocalConfig::setLocalConfig("app_login_time", "");
    NSUI::UILocalConfig::setLocalConfig("app_login_timestamp", "");
    foreground();
    stepFrames(10);
    EXPECT_EQ(logins().size(), 1u);
    EXPECT_EQ(setting("app_login_time").size(), 19u);
    EXPECT_FALSE(setting("app_login_timestamp").empty());
    EXPECT_EQ(calls, std::vector<std::string>{"sync:1001"});
}

TEST_F(PatientListLoginTest, UnsoundStoredValuesOrAnswersChangeNothing)
{
    show(1280, 800, 0);
    struct Case {
        const char* mail;
        const char* password;
        bool sent;
    } const cases[] = {
        {"not an address", "pw 1", false},
        {"a@b.cd", "", false},
        {"a@b.cd", "   ", false},
        // Sent escaped, whatever characters they hold; the server knows no
        // such password.
        {"a@b.cd", "p\"w", true},
        {"a@b.cd", "p\\w", true},
        {"a@b.cd", "p\nw", true},
        {"empty@b.cd", "pw", true},  // an empty user id
        {"dots@b.cd", "pw", true},   // a user id that would leave its folder
        {"a@b.cd", "wrong", true},   // "Status" "1"
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mail + std::string(" / ") + c.password);
        storeLogin(c.mail, c.password);
        foreground();
        if (c.sent) {
            ++expected;
            // The answer has come once the client is idle again.
            ASSERT_TRUE(stepUntil([&] { return logins().size() == expected; }, 400));
            stepFrames(20);
        }
        EXPECT_EQ(logins().size(), expected);
        EXPECT_EQ(setting("app_logined"), "");
        EXPECT_EQ(setting("app_login_id"), "");
        EXPECT_TRUE(calls.empty());
    }
    // A password found in the clear is used and stored protected.
    NSUI::UILocalConfig::setLocalConfig("app_login_string", "a@b.cd");
    NSUI::UILocalConfig::setLocalConfig("app_login_password", "pw 1");
    foreground();
    ASSERT_TRUE(stepUntil([&] { return setting("app_login_id") == "1001"; }, 400));
    EXPECT_NE(setting("app_login_password"), "pw 1");
    EXPECT_EQ(NSUI::UISecretConfig::getSecretConfig("app_login_password", ""), "pw 1");
}

}  // namespace
