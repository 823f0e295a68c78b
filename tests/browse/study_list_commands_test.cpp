// The study list's commands against a real study store in a windowless view:
// deleting a series (rows, database, folder, series caches), the anonymised
// copy, send, share, the cloud upload's checks and posts, the cell menu, and
// the patient list's series items reaching the panel through the real sites.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browse_test_support.h"
#include "../store/store_test_support.h"
#include "browse/appleMenu.h"
#include "browse/browseSites.h"
#include "browse/patientList.h"
#include "browse/shareTo.h"
#include "browse/studyList.h"
#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/viewers/appManager.h"
#include "medlink/dcmSDK.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/storePaths.h"
#include "store/pages/dcmSend.h"
#include "store/pages/pageKit.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

using namespace storetest;
using cocos2d::Size;
using cocos2d::Vec2;
namespace fs = std::filesystem;

namespace {

constexpr float kPanelX = 400;

class StudyListCommandsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        browsetest::windowlessView(1280, 800);
        StoreFixture::SetUp();
        browsetest::useProgramResources();
        for (const char* key : {"app_logined", "app_login_id"}) NSUI::UILocalConfig::setLocalConfig(key, "");
        openStore();
        browseSites::studyStore() = [this] { return store; };
        usageEvents::setSink([this](int type, const std::string& value) {
            events.push_back(std::to_string(type) + ":" + value);
        });
        browseSites::pages().loginPage = [this] { calls.push_back("login"); };
        browseSites::cloud().cloudInfo = [this](const std::string& user) {
            calls.push_back("cloudInfo:" + user);
            return std::pair<int64_t, int64_t>(space, 0);
        };
        browseSites::cloud().uploadSeries = [this](const std::string& user, int64_t id) {
            uploads.push_back(user + ":" + std::to_string(id));
        };
    }
    void TearDown() override
    {
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene()) director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);
        panel = nullptr;
        // The process-wide protocol list the panel read (the program frees it
        // at exit).
        isImageSDK::appManager::releaseProtocolList();
        browseSites::resetSites();
        usageEvents::setSink(nullptr);
        StoreFixture::TearDown();
        if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
    }

    // A file of patient P: its study, series (with its series number) and
    // instance.
    DCM_MESSAGE file(const std::string& patient, int study, int series, int n)
    {
        const std::string studyUID = "1.2.826.0.1.3680043.77." + patient + "." + std::to_string(study);
        const std::string seriesUID = studyUID + "." + std::to_string(series);
        return record(samplePath("CT_small.dcm"), {{"PatientName", patient},
                                                   {"PatientID", patient + "1"},
                                                   {"StudyInstanceUID", studyUID},
                                                   {"SeriesInstanceUID", seriesUID},
                                                   {"SeriesNumber", std::to_string(series)},
                                                   {"InstanceNumber", std::to_string(n)},
                                                   {"SOPInstanceUID", seriesUID + "." + std::to_string(n)}});
    }
    void storeFiles(const std::vector<DCM_MESSAGE>& files)
    {
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        for (const DCM_MESSAGE& f : files) postRecord(f);
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, files.size()));
        stepFrames(2);
    }
    std::string patientId(const std::string& name) const
    {
        return query("SELECT ID FROM patient WHERE name='" + name + "';");
    }
    // The series id of a study/series of patient P (by series UID).
    std::string seriesId(const std::string& patient, int study, int series) const
    {
        return query("SELECT ID FROM series WHERE seriesUID='1.2.826.0.1.3680043.77." + patient + "." +
                     std::to_string(study) + "." + std::to_string(series) + "';");
    }
    std::string folderOf(const std::string& id) const
    {
        return storePaths::asFolder(storePaths::join(root(), query("SELECT path FROM series WHERE ID=" + id + ";")));
    }

    // The panel at x = 400 in a 1280 x 800 parent, showing the patient, rows
    // loaded.
    // The patient list as the first scene, its one patient touched: the
    // real study list embedded beside it, its rows loaded.
    void showInPatientList(patientList*& list)
    {
        list = browsetest::runPatientList();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 1; }, 400));
        stepFrames(2);
        list->getTableView()->selectRow(0);
        list->tableCellTouched(list->getTableView(), list->getTableView()->cellForRow(0), Vec2(1, 1));
        panel = dynamic_cast<studyList*>(list->getChildByName("studylistpc"));
        ASSERT_NE(panel, nullptr) << "the real study list is embedded";
        ASSERT_TRUE(stepUntil([&] { return panel->areRowsReady(); }, 400));
        stepFrames(3);
    }
    void show(const std::string& patient)
    {
        auto* director = cocos2d::Director::getInstance();
        cocos2d::Scene* scene = cocos2d::Scene::create();
        parent = cocos2d::ui::Layout::create();
        parent->setContentSize(Size(1280, 800));
        scene->addChild(parent);
        panel = studyList::create();
        ASSERT_NE(panel, nullptr);
        panel->setContentSize(Size(880, 800));
        panel->setPosition(Vec2(kPanelX, 0));
        panel->buildUI();
        panel->setPatient(patientId(patient));
        parent->addChild(panel);
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        ASSERT_TRUE(stepUntil([&] { return panel->areRowsReady(); }, 400));
        // The first series' thumbnails are made on a thread of their own.
        ASSERT_TRUE(stepUntil([&] { return !panel->getSharedState()->thumbnailJobRunning.load(); }, 2000));
        stepFrames(3);
    }
    NSUI::NSListView* table() const { return panel->getStudyTable(); }
    studyList::listObject* row(int64_t i) const { return dynamic_cast<studyList::listObject*>(table()->getRowData(i)); }
    int64_t indexOfSeries(const std::string& id) const
    {
        for (int64_t i = 0; i < table()->getRowCount(); ++i)
            if (row(i)->type == 1 && row(i)->seriesID == id) return i;
        return -1;
    }
    int64_t indexOfTitle(const std::string& studyId) const
    {
        for (int64_t i = 0; i < table()->getRowCount(); ++i)
            if (row(i)->type == 0 && row(i)->studyID == studyId) return i;
        return -1;
    }
    // "T" for a title row, the series id for a series row.
    std::vector<std::string> shape() const
    {
        std::vector<std::string> out;
        for (int64_t i = 0; i < table()->getRowCount(); ++i)
            out.push_back(row(i)->type == 0 ? "T" + row(i)->studyID : row(i)->seriesID);
        return out;
    }
    void select(int64_t index)
    {
        table()->selectRow(index);
        ASSERT_NE(table()->cellAtIndex(index), nullptr) << "row " << index << " not in view";
    }
    // A touch on the row's cell, as the window delivers it.
    void touchRow(int64_t index)
    {
        NSUI::NSTableViewCell* cell = table()->cellAtIndex(index);
        ASSERT_NE(cell, nullptr) << "row " << index << " not in view";
        cocos2d::Touch touch;
        const Vec2 at = cell->convertToWorldSpace(Vec2(cell->getCellSize() / 2));
        touch.setTouchInfo(0, at.x, at.y);
        if (table()->onTouchBegan(&touch, nullptr)) table()->onTouchEnded(&touch, nullptr);
        stepFrames(1);
    }
    appleMenu* shownConfirmation() const
    {
        appleMenu* menu = nullptr;
        for (cocos2d::Node* child : cocos2d::Director::getInstance()->getRunningScene()->getChildren())
            if (auto* shown = dynamic_cast<appleMenu*>(child)) menu = shown;
        return menu;
    }
    dcmSend* shownSendPage() const
    {
        dcmSend* page = nullptr;
        for (cocos2d::Node* child : cocos2d::Director::getInstance()->getRunningScene()->getChildren())
            if (auto* found = dynamic_cast<dcmSend*>(child->getChildByName("dcmSend"))) page = found;
        return page;
    }
    void closeSendPages()
    {
        for (cocos2d::Node* child : cocos2d::Director::getInstance()->getRunningScene()->getChildren())
            if (dynamic_cast<NSUI::NSResponseWindow*>(child)) child->removeFromParent();
        stepFrames(2);
    }
    void chooseMenuItem(NSUI::NSMenu* menu, int64_t item)
    {
        NSUI::NSTableViewCell* cell = menu->getListView()->cellForRow(item);
        ASSERT_NE(cell, nullptr);
        menu->tableCellTouched(menu->getListView(), cell, Vec2(1, 1));
        stepFrames(3);
    }
    // The series cache files a viewer leaves for a folder: the ".prebin" of a
    // real scan and a ".raw" beside it.
    std::vector<std::string> makeCaches(const std::string& folder)
    {
        isImageSDK::isDcmScan scan;
        scan.getBufferPath(folder);  // makes the cache folder, as the viewer's loader does
        EXPECT_TRUE(scan.createBuffer(folder));
        const std::string prebin = isImageSDK::isDcmScan::bufferPathFor(folder);
        const std::string raw = prebin.substr(0, prebin.size() - 7) + ".raw";
        std::ofstream(raw) << "pixels";
        EXPECT_TRUE(fs::exists(prebin));
        EXPECT_TRUE(fs::exists(raw));
        return {prebin, raw};
    }
    // A scripted save dialog first on PATH answering path.
    void scriptSaveDialog(const std::string& path)
    {
        const std::string bin = writable + "bin/";
        makeFolder(bin);
        std::ofstream(bin + "zenity") << "#!/bin/sh\necho '" << path << "'\n";
        chmod((bin + "zenity").c_str(), 0755);
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    }
    void expectMessage(const std::string& text)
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
        EXPECT_NEAR(shownFor, 2.0f, frameTime * 1.01f) << text;
    }
    static std::string textOf(const char* key)
    {
        const std::string text = AppConfig::getInstance() ? AppConfig::getInstance()->getText(key) : std::string();
        return text.empty() ? key : text;
    }

    cocos2d::ui::Layout* parent = nullptr;
    studyList* panel = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> calls;
    std::vector<std::string> uploads;
    int64_t space = 0;
    std::string oldPath;
};

// --- delete --------------------------------------------------------------------

// P: study 1 with series 1 and 2, study 2 with series 1 only.
TEST_F(StudyListCommandsTest, DeleteRemovesTheRowTheRecordTheFolderAndTheCaches)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1), file("P", 2, 1, 1), file("Q", 1, 1, 1)});
    show("P");
    const std::string a1 = seriesId("P", 1, 1), a2 = seriesId("P", 1, 2), b1 = seriesId("P", 2, 1);
    const std::string studyA = query("SELECT studyID FROM series WHERE ID=" + a1 + ";");
    const std::string studyB = query("SELECT studyID FROM series WHERE ID=" + b1 + ";");
    ASSERT_EQ(table()->getRowCount(), 5);
    Recorder changed({NOTIFY_STUDY_LIST_CHANGED});

    struct Case {
        std::string id;
        std::vector<std::string> rowsAfter;
    };
    const std::vector<Case> cases = {
        // One of two series: the study's title row stays.
        {a2, {}},
        // The only series of its study: the title row goes with it.
        {b1, {"T" + studyA, a1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("series " + c.id);
        const std::string folder = folderOf(c.id);
        const std::vector<std::string> caches = makeCaches(folder);
        const int64_t index = indexOfSeries(c.id);
        ASSERT_GE(index, 0);
        select(index);
        cocos2d::ui::Button* del = dynamic_cast<cocos2d::ui::Button*>(panel->getChildByNameDeep("btnDel"));
        if (del)
            panel->onButton(del);
        else
            panel->confirmDelete(index);
        appleMenu* menu = shownConfirmation();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title, "Series:" + row(index)->seriesNumber);
        ASSERT_EQ(menu->getListView()->getRowCount(), 2);
        chooseMenuItem(menu, 0);
        EXPECT_EQ(indexOfSeries(c.id), -1) << "the row goes at once";
        ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM series WHERE ID=" + c.id + ";") == "0"; }));
        EXPECT_EQ(query("SELECT COUNT(*) FROM image WHERE seriesID=" + c.id + ";"), "0");
        ASSERT_TRUE(stepUntil([&] { return changed.count(NOTIFY_STUDY_LIST_CHANGED) >= 1; }));
        EXPECT_EQ(changed.last(NOTIFY_STUDY_LIST_CHANGED)->text, patientId("P"));
        EXPECT_FALSE(fs::exists(folder));
        for (const std::string& cache : caches) EXPECT_FALSE(fs::exists(cache)) << cache;
        changed.all.clear();
        if (!c.rowsAfter.empty()) {
            EXPECT_EQ(shape(), c.rowsAfter);
        }
    }
    EXPECT_NE(indexOfTitle(studyA), -1);
    EXPECT_EQ(indexOfTitle(studyB), -1);
    EXPECT_EQ(query("SELECT COUNT(*) FROM study WHERE ID=" + studyB + ";"), "0");
    EXPECT_TRUE(fs::is_directory(folderOf(a1)));
    EXPECT_EQ(query("SELECT COUNT(*) FROM series;"), "2") << "P's first series and Q's stay";
}

bool writePng(int width, int height, unsigned char* rgb, const char* path)
{
    return path && NSUI::saveRgbToPng(width, height, rgb, path);
}

// A series deleted while its thumbnails are being made: once the store's
// worker and the thumbnail thread are done, neither its folder (no
// thumbnail left behind in it) nor its rows are left. The two threads race,
// so four series go this way.
TEST_F(StudyListCommandsTest, ASeriesDeletedWhileItsThumbnailsAreMadeLeavesNoFolder)
{
    dcmSDK::setSavePngCallback(writePng);
    struct PngWriterGone {
        ~PngWriterGone() { dcmSDK::setSavePngCallback(nullptr); }
    } pngWriterGone;
    constexpr int kSeries = 4;
    std::vector<DCM_MESSAGE> files{file("P", 1, 1, 1)};
    for (int series = 2; series < 2 + kSeries; ++series)
        for (int n = 1; n <= 60; ++n) files.push_back(file("P", 1, series, n));
    storeFiles(files);
    show("P");
    for (int series = 2; series < 2 + kSeries; ++series) {
        SCOPED_TRACE("series number " + std::to_string(series));
        const std::string id = seriesId("P", 1, series);
        const std::string folder = folderOf(id);
        ASSERT_TRUE(fs::is_directory(folder));
        ASSERT_FALSE(fs::exists(folder + "thrumb0"));
        const int64_t index = indexOfSeries(id);
        ASSERT_GE(index, 0);
        touchRow(index);
        ASSERT_TRUE(panel->getSharedState()->thumbnailJobRunning.load()) << "the touch starts the thumbnail thread";
        panel->confirmDelete(index);
        appleMenu* menu = shownConfirmation();
        ASSERT_NE(menu, nullptr);
        chooseMenuItem(menu, 0);
        ASSERT_TRUE(stepUntil(
            [&] {
                return !panel->getSharedState()->thumbnailJobRunning.load() &&
                       query("SELECT COUNT(*) FROM series WHERE ID=" + id + ";") == "0";
            },
            2000));
        stepFrames(5);
        EXPECT_FALSE(fs::exists(folder)) << (fs::exists(folder + "thrumb0") ? "a thumbnail is left in it" : "");
        EXPECT_EQ(query("SELECT COUNT(*) FROM image WHERE seriesID=" + id + ";"), "0");
        EXPECT_EQ(indexOfSeries(id), -1);
    }
    EXPECT_TRUE(fs::is_directory(folderOf(seriesId("P", 1, 1)))) << "the other series stays";
}

// The question stays open while a study comes in above: the yes deletes
// the series asked about.
TEST_F(StudyListCommandsTest, AConfirmationDeletesTheSeriesAskedAboutAfterRowsMovedAbove)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1)});
    show("P");
    const std::string a1 = seriesId("P", 1, 1), a2 = seriesId("P", 1, 2);
    const int64_t asked = indexOfSeries(a1);
    panel->confirmDelete(asked);
    appleMenu* menu = shownConfirmation();
    ASSERT_NE(menu, nullptr);

    storeFiles({file("P", 3, 1, 1)});
    ASSERT_TRUE(stepUntil([&] { return table()->getRowCount() == 5; }, 400));
    const std::string c1 = seriesId("P", 3, 1);
    ASSERT_NE(indexOfSeries(a1), asked) << "the rows moved";
    ASSERT_EQ(row(asked)->type == 1 ? row(asked)->seriesID : std::string(), c1) << "another series sits there now";

    chooseMenuItem(menu, 0);
    ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM series WHERE ID=" + a1 + ";") == "0"; }, 400));
    stepFrames(5);
    EXPECT_EQ(query("SELECT COUNT(*) FROM series WHERE ID IN (" + a2 + "," + c1 + ");"), "2");
    EXPECT_EQ(indexOfSeries(a1), -1);
    EXPECT_NE(indexOfSeries(a2), -1);
    EXPECT_NE(indexOfSeries(c1), -1);
}

// Files of a series recorded before its deletion ran announce it after its
// rows went: no row comes back for it, nor a title row for its study. Files
// stored after the deletion make the series again, with rows of their own.
TEST_F(StudyListCommandsTest, ADeletedSeriesLateFilesBringNoRowBack)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1), file("P", 2, 1, 1)});
    show("P");
    const std::string a1 = seriesId("P", 1, 1);
    const std::string studyA = query("SELECT studyID FROM series WHERE ID=" + a1 + ";");
    struct Case {
        const char* what;
        int study, series;
    };
    const Case cases[] = {{"one of two series of its study", 1, 2}, {"the only series of its study", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = seriesId("P", c.study, c.series);
        // The worker waits, with a second file of the series queued behind.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(store->queueJob([released] { released.wait(); }));
        postRecord(file("P", c.study, c.series, 2));
        ASSERT_TRUE(stepUntil([&] { return store->pendingRequestKinds().size() == 1; }, 400));
        const int64_t index = indexOfSeries(id);
        ASSERT_GE(index, 0);
        select(index);
        panel->confirmDelete(index);
        appleMenu* menu = shownConfirmation();
        ASSERT_NE(menu, nullptr);
        chooseMenuItem(menu, 0);
        ASSERT_EQ(indexOfSeries(id), -1);
        release.set_value();
        ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM series WHERE ID=" + id + ";") == "0"; }));
        ASSERT_TRUE(finishStoreWork());
        stepFrames(5);
        EXPECT_EQ(indexOfSeries(id), -1);
    }
    EXPECT_EQ(shape(), (std::vector<std::string>{"T" + studyA, a1}));

    storeFiles({file("P", 1, 2, 3), file("P", 2, 1, 3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = seriesId("P", c.study, c.series);
        ASSERT_TRUE(stepUntil([&] { return indexOfSeries(id) >= 0; }, 400));
        EXPECT_EQ(row(indexOfSeries(id))->path, query("SELECT path FROM series WHERE ID=" + id + ";"));
        EXPECT_EQ(row(indexOfSeries(id))->imageCount, 1);
    }
    EXPECT_EQ(table()->getRowCount(), 5);
}

// The patient shown again while the worker is busy and its deletion still
// waits: the studies query goes ahead of the deletion and still lists the
// series. Its row, and the title row of a study left without series, stay
// out, also once the deletion has run.
TEST_F(StudyListCommandsTest, AReloadThatOvertakesTheDeletionBringsNoRowBack)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1), file("P", 2, 1, 1), file("Q", 1, 1, 1)});
    show("P");
    const std::string a1 = seriesId("P", 1, 1);
    const std::string studyA = query("SELECT studyID FROM series WHERE ID=" + a1 + ";");
    const std::string studyB = query("SELECT studyID FROM series WHERE ID=" + seriesId("P", 2, 1) + ";");
    struct Case {
        const char* what;
        int study, series;
        std::set<std::string> titles;  // the title rows afterwards
    };
    const Case cases[] = {{"one of two series of its study", 1, 2, {"T" + studyA, "T" + studyB}},
                          {"the only series of its study", 2, 1, {"T" + studyA}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = seriesId("P", c.study, c.series);
        // Two pieces of work keep the worker busy; the deletion waits behind.
        std::promise<void> first, second;
        std::shared_future<void> firstDone = first.get_future().share(), secondDone = second.get_future().share();
        std::atomic<bool> running{false};
        ASSERT_TRUE(store->queueJob([firstDone, &running] {
            running = true;
            firstDone.wait();
        }));
        ASSERT_TRUE(stepUntil([&] { return running.load(); }, 400));
        ASSERT_TRUE(store->queueJob([secondDone] { secondDone.wait(); }));
        const int64_t index = indexOfSeries(id);
        ASSERT_GE(index, 0);
        select(index);
        panel->confirmDelete(index);
        chooseMenuItem(shownConfirmation(), 0);
        ASSERT_EQ(indexOfSeries(id), -1);
        // Q, then P again: P's query runs before the deletion.
        panel->setPatient(patientId("Q"));
        first.set_value();
        ASSERT_TRUE(stepUntil([&] { return panel->areRowsReady() && panel->getPatientID() == patientId("Q"); }, 400));
        panel->setPatient(patientId("P"));
        second.set_value();
        ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM series WHERE ID=" + id + ";") == "0"; }));
        ASSERT_TRUE(stepUntil([&] { return panel->areRowsReady() && panel->getPatientID() == patientId("P"); }, 400));
        ASSERT_TRUE(finishStoreWork());
        stepFrames(5);
        EXPECT_EQ(indexOfSeries(id), -1) << "a series no longer in the store is listed";
        std::set<std::string> titles;
        for (const std::string& shown : shape())
            if (shown[0] == 'T') titles.insert(shown);
        EXPECT_EQ(titles, c.titles);
    }
    EXPECT_EQ(shape(), (std::vector<std::string>{"T" + studyA, a1}));
}

// The store's database refuses the deletion: the row that went comes back
// with the rows around it as they were, and the series' later files count
// on it. Once the database allows it, the deletion goes through.
TEST_F(StudyListCommandsTest, ARefusedDeletionBringsTheRowBack)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1), file("P", 2, 1, 1)});
    show("P");
    const std::vector<std::string> shown = shape();
    Recorder changed({NOTIFY_STUDY_LIST_CHANGED});
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "allowed");
        const std::string id = seriesId("P", 2, 1);  // the only series of its study
        sqliteWrite(dbPath(), refused ? "CREATE TRIGGER keep BEFORE DELETE ON image BEGIN SELECT RAISE(ABORT, "
                                        "'kept'); END;"
                                      : "DROP TRIGGER keep;");
        const size_t notices = changed.count(NOTIFY_STUDY_LIST_CHANGED);
        select(indexOfSeries(id));
        panel->confirmDelete(indexOfSeries(id));
        chooseMenuItem(shownConfirmation(), 0);
        ASSERT_EQ(indexOfSeries(id), -1) << "the row goes at once";
        ASSERT_TRUE(waitFor(changed, NOTIFY_STUDY_LIST_CHANGED, notices + 1));
        ASSERT_TRUE(stepUntil([&] { return panel->areRowsReady() && !panel->isLoading(); }, 400));
        stepFrames(5);
        EXPECT_EQ(query("SELECT COUNT(*) FROM series WHERE ID=" + id + ";"), refused ? "1" : "0");
        if (!refused) {
            EXPECT_EQ(indexOfSeries(id), -1);
            break;
        }
        EXPECT_EQ(shape(), shown);
        storeFiles({file("P", 2, 1, 2)});
        ASSERT_TRUE(stepUntil([&] { return indexOfSeries(id) >= 0 && row(indexOfSeries(id))->imageCount == 2; }, 400));
    }
}

// The only series of a patient, deleted in the study list beside the patient
// list while a file of it waits to be recorded: the worker records the file,
// then deletes the series and with it the patient, before the engine hears
// of either. Neither list is left with a row for them.
TEST_F(StudyListCommandsTest, ASeriesDeletedWithItsPatientLeavesNoRowInEitherList)
{
    storeFiles({file("P", 1, 1, 1), file("Q", 1, 1, 1)});
    patientList* list = browsetest::runPatientList();
    ASSERT_NE(list, nullptr);
    NSUI::NSListView* patients = list->getTableView();
    ASSERT_TRUE(stepUntil([&] { return patients->getRowCount() == 2; }, 400));
    stepFrames(2);
    auto patientRow = [&](int64_t i) { return dynamic_cast<patientList::listObject*>(patients->getRowData(i)); };
    const std::string p = patientId("P");
    const int64_t shownAt = patientRow(0)->patientID == p ? 0 : 1;
    patients->selectRow(shownAt);
    list->tableCellTouched(patients, patients->cellForRow(shownAt), Vec2(1, 1));
    panel = dynamic_cast<studyList*>(list->getChildByName("studylistpc"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(
        stepUntil([&] { return panel->getPatientID() == p && panel->areRowsReady() && !panel->isLoading(); }, 400));
    ASSERT_TRUE(stepUntil([&] { return !panel->getSharedState()->thumbnailJobRunning.load(); }, 2000));
    stepFrames(3);
    const std::string s = seriesId("P", 1, 1);
    ASSERT_EQ(shape().size(), 2u);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(store->queueJob([released] { released.wait(); }));
    postRecord(file("P", 1, 1, 2));
    ASSERT_TRUE(stepUntil([&] { return store->pendingRequestKinds().size() == 1; }, 400));
    select(indexOfSeries(s));
    panel->confirmDelete(indexOfSeries(s));
    appleMenu* menu = shownConfirmation();
    ASSERT_NE(menu, nullptr);
    chooseMenuItem(menu, 0);
    ASSERT_TRUE(shape().empty());
    std::atomic<bool> done{false};
    ASSERT_TRUE(store->queueJob([&done] { done = true; }));
    release.set_value();
    // No frame runs until the worker has done all three.
    for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done);
    ASSERT_EQ(query("SELECT COUNT(*) FROM patient WHERE ID=" + p + ";"), "0");
    EXPECT_TRUE(stepUntil([&] { return patients->getRowCount() == 1; }, 400));
    stepFrames(5);
    ASSERT_EQ(patients->getRowCount(), 1);
    EXPECT_EQ(patientRow(0)->name, "Q");
    EXPECT_TRUE(shape().empty());
}

// Rows whose folder is not a series folder of the store: no question, and
// a forged answer, a copy, a send and a share do nothing either.
TEST_F(StudyListCommandsTest, RowsWhoseFolderIsNoSeriesFolderOfTheStoreTouchNoFile)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1), file("P", 1, 3, 1)});
    const std::string empty = seriesId("P", 1, 1), outside = seriesId("P", 1, 2), linked = seriesId("P", 1, 3);
    const std::string outsideRoot = storePaths::asFolder(storePaths::parentPath(root())) + "outside/";
    // An empty folder: the image's file name carries the whole relative path,
    // so the row still loads.
    const std::string emptyPath = query("SELECT path FROM series WHERE ID=" + empty + ";");
    sqliteWrite(dbPath(), "UPDATE image SET file='" + emptyPath + "'||file WHERE seriesID=" + empty +
                              "; UPDATE series SET path='' WHERE ID=" + empty + ";");
    // A folder that leads out of the store, holding a copy of the files.
    const std::string outsideFolder = folderOf(outside);
    makeFolder(outsideRoot + "copy/");
    for (const auto& entry : fs::directory_iterator(outsideFolder))
        fs::copy_file(entry.path(), outsideRoot + "copy/" + entry.path().filename().string());
    sqliteWrite(dbPath(), "UPDATE series SET path='../outside/copy/' WHERE ID=" + outside + ";");
    // A series folder that is a link to a folder outside the store.
    const std::string linkedFolder = folderOf(linked);
    fs::rename(storePaths::asFolder(linkedFolder).substr(0, linkedFolder.size() - 1), outsideRoot + "linked");
    fs::create_directory_symlink(outsideRoot + "linked", linkedFolder.substr(0, linkedFolder.size() - 1));

    show("P");
    ASSERT_EQ(table()->getRowCount(), 4) << "every edited row still loads";
    browseSites::pages().sendWindow = [this](const std::string& folder, const std::string&,
                                             const std::vector<std::string>& seriesFolders) -> cocos2d::Node* {
        calls.push_back("send:" + folder + (seriesFolders.empty() ? "" : " and its series"));
        return nullptr;
    };
    auto countFiles = [](const std::string& folder) {
        size_t n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) n += entry.is_regular_file();
        return n;
    };
    const size_t outsideFiles = countFiles(outsideRoot);
    const size_t storeFileCount = countFiles(root());
    for (const std::string& id : {empty, outside, linked}) {
        SCOPED_TRACE("series " + id);
        const int64_t index = indexOfSeries(id);
        ASSERT_GE(index, 0);
        select(index);
        panel->confirmDelete(index);
        EXPECT_EQ(shownConfirmation(), nullptr);
        std::string forged = "{\"seriesID\":\"" + id + "\",\"folder\":\"" + root() + row(index)->path + "\"}";
        auto* data = NSUI::NSNotificationData::create();
        data->text = forged;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_STUDY_DELETE, data, panel,
                                                                      true);
        panel->copySeries();
        panel->sendSeries();
        panel->shareSeries();
        stepFrames(10);
        EXPECT_NE(indexOfSeries(id), -1);
        EXPECT_EQ(query("SELECT COUNT(*) FROM series WHERE ID=" + id + ";"), "1");
    }
    stepFrames(10);
    EXPECT_EQ(countFiles(outsideRoot), outsideFiles);
    EXPECT_EQ(countFiles(root()), storeFileCount);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(std::find(events.begin(), events.end(), "15:"), events.end()) << "no share counted";
    EXPECT_EQ(query("SELECT COUNT(*) FROM series;"), "3");
}

// --- anonymised copy ---------------------------------------------------------------

TEST_F(StudyListCommandsTest, TheCopyOfATenFileSeriesLeavesOutTheDamagedFirstFile)
{
    std::vector<DCM_MESSAGE> files;
    for (int n = 1; n <= 10; ++n) files.push_back(file("P", 1, 1, n));
    files.push_back(file("P", 2, 1, 1));
    storeFiles(files);
    show("P");
    const std::string source = seriesId("P", 1, 1);
    const std::string folder = folderOf(source);
    const std::string studyFolder = storePaths::asFolder(storePaths::parentPath(folder));
    const std::string studyId = query("SELECT studyID FROM series WHERE ID=" + source + ";");
    // The first file in listing order is damaged after the import.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("thrumb", 0) != 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 10u);
    std::ofstream(folder + names.front(), std::ios::trunc) << "not a DICOM file";

    const int64_t rowsBefore = table()->getRowCount();
    select(indexOfSeries(source));
    auto* data = NSUI::NSNotificationData::create();
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_STUDY_1, data, panel, true);
    ASSERT_TRUE(stepUntil([&] { return table()->getRowCount() == rowsBefore + 1; }, 2000));
    const int64_t title = indexOfTitle(studyId);
    ASSERT_GE(title, 0);
    studyList::listObject* copy = row(title + 1);
    ASSERT_EQ(copy->type, 1);
    ASSERT_NE(copy->seriesID, source);

    // A timestamp folder beside the source, holding nine files.
    const std::string copyFolder = storePaths::asFolder(storePaths::join(root(), copy->path));
    EXPECT_EQ(storePaths::asFolder(storePaths::parentPath(copyFolder)), studyFolder);
    const std::string copyName = fs::path(copyFolder.substr(0, copyFolder.size() - 1)).filename().string();
    EXPECT_EQ(copyName.find_first_not_of("0123456789"), std::string::npos) << copyName;
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(copyFolder)) copied.push_back(entry.path().filename().string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, std::vector<std::string>(names.begin() + 1, names.end()));
    int status = -1;
    run({"dcmdump", "-q", copyFolder + copied.front()}, &status);
    EXPECT_EQ(status, 0) << "a readable DICOM file";

    // Nine images numbered 1 to 9, in the copy's study; the row's counts.
    EXPECT_EQ(query("SELECT studyID FROM series WHERE ID=" + copy->seriesID + ";"), studyId);
    EXPECT_EQ(query("SELECT group_concat(instanceID, ',') FROM (SELECT instanceID FROM image WHERE seriesID=" +
                    copy->seriesID + " ORDER BY CAST(instanceID AS INTEGER));"),
              "1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(copy->imageCount, 9);
    EXPECT_EQ(copy->patientID, patientId("P"));
    EXPECT_EQ(copy->rows, 128);
    EXPECT_EQ(copy->columns, 128);
}

// --- send and share ----------------------------------------------------------------------

TEST_F(StudyListCommandsTest, SendOpensTheSendPageWithTheSeriesFolder)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1)});
    show("P");
    const std::string id = seriesId("P", 1, 2);
    select(indexOfSeries(id));
    // The button and the cell menu's second item.
    auto* wifi = dynamic_cast<cocos2d::ui::Button*>(panel->getChildByNameDeep("wifi"));
    ASSERT_NE(wifi, nullptr);
    panel->onButton(wifi);
    stepFrames(2);
    dcmSend* page = shownSendPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getFolder(), folderOf(id));
    closeSendPages();
    ASSERT_EQ(shownSendPage(), nullptr);

    panel->showCellMenu(Vec2(100, 100));
    auto* menu = dynamic_cast<NSUI::NSMenu*>(parent->getChildByName("cellMenu"));
    ASSERT_NE(menu, nullptr);
    chooseMenuItem(menu, 1);
    page = shownSendPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getFolder(), folderOf(id));
}

// A port on 127.0.0.1 nobody listens on now, picked by the system.
int freeLocalPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The SOP instance UIDs of the DICOM files in a folder (others left out),
// as dcmdump reads them, sorted.
std::vector<std::string> instanceUids(const std::string& folder)
{
    std::vector<std::string> uids;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        int status = -1;
        const std::string out = run({"dcmdump", "-q", "-s", "+P", "SOPInstanceUID", entry.path().string()}, &status);
        const size_t open = out.find('['), end = out.find(']');
        if (status != 0 || open == std::string::npos || end == std::string::npos) continue;
        uids.push_back(out.substr(open + 1, end - open - 1));
    }
    std::sort(uids.begin(), uids.end());
    return uids;
}

// The cell menu's send item hands the selected series to the send page;
// its send delivers every file of that series (and none of the other one)
// to a real storescp.
TEST_F(StudyListCommandsTest, TheSendPageOpenedForTheSelectedSeriesDeliversItsEveryFile)
{
    // Files that carry their own instance UIDs, so every one is told apart
    // at the receiver.
    const std::string variants = writable + "variants/";
    makeFolder(variants);
    std::vector<DCM_MESSAGE> files{file("P", 1, 1, 1)};
    std::vector<std::string> expected;
    for (int n = 1; n <= 5; ++n) {
        DCM_MESSAGE f = file("P", 1, 2, n);
        const std::string uid = f.sopInstanceUID;
        const std::string seriesUid = f.seriesInstanceUID;
        const std::string variant = writeVariant(samplePath("CT_small.dcm"), variants + std::to_string(n) + ".dcm",
                                                 {{"SOPInstanceUID", uid}, {"SeriesInstanceUID", seriesUid}});
        ASSERT_TRUE(fs::exists(variant));
        files.push_back(record(variant, {{"PatientName", "P"},
                                         {"PatientID", "P1"},
                                         {"StudyInstanceUID", std::string(f.studyInstanceUID)},
                                         {"SeriesInstanceUID", seriesUid},
                                         {"SeriesNumber", "2"},
                                         {"InstanceNumber", std::to_string(n)},
                                         {"SOPInstanceUID", uid}}));
        expected.push_back(uid);
    }
    std::sort(expected.begin(), expected.end());
    storeFiles(files);
    show("P");
    const std::string id = seriesId("P", 1, 2);
    ASSERT_EQ(instanceUids(folderOf(id)), expected) << "the stored series";

    const int port = freeLocalPort();
    ASSERT_GT(port, 0);
    const std::string received = writable + "received/";
    makeFolder(received);
    testsupport::ChildProcess storescp;
    ASSERT_TRUE(storescp.start({"storescp", "-od", received, "+uf", "-aet", "ANY-SCP", std::to_string(port)}));
    ASSERT_TRUE(stepUntil(
        [&] {
            int status = -1;
            run({"echoscu", "-to", "2", "127.0.0.1", std::to_string(port)}, &status);
            return status == 0;
        },
        200));
    dataService::registerCallbacks();
    dataService::getInstance();
    struct ServiceGone {
        ~ServiceGone() { dataService::destroyInstance(); }
    } serviceGone;

    select(indexOfSeries(id));
    panel->showCellMenu(Vec2(100, 100));
    auto* menu = dynamic_cast<NSUI::NSMenu*>(parent->getChildByName("cellMenu"));
    ASSERT_NE(menu, nullptr);
    chooseMenuItem(menu, 1);
    dcmSend* page = shownSendPage();
    ASSERT_NE(page, nullptr);
    // A node typed in by address and port, verified, then chosen.
    dcmPages::setFieldText(page->getLayout(), "editIP", "127.0.0.1");
    dcmPages::setFieldText(page->getLayout(), "editPort", std::to_string(port));
    page->addTypedNode();
    auto node = [&] { return dynamic_cast<dcmNodeObject*>(page->getTableView()->getRowData(0)); };
    ASSERT_TRUE(stepUntil([&] { return node() && node()->name == "ANY-SCP"; }, 2000));
    page->getTableView()->selectRow(0);
    page->sendToSelected();
    const auto& queue = dataService::getInstance()->getSendList();
    ASSERT_EQ(queue.size(), 1u);
    dcmSendingObject* task = queue.back();
    task->retain();
    EXPECT_TRUE(stepUntil([&] { return task->state == 2 || task->state == 3; }, 4000));
    EXPECT_EQ(task->state, 2) << "sent";
    task->release();
    EXPECT_TRUE(stepUntil([&] { return instanceUids(received) == expected; }, 200));
    EXPECT_EQ(instanceUids(received), expected);
    closeSendPages();
    storescp.stop(true);
}

TEST_F(StudyListCommandsTest, ShareZipsTheSeriesFolderFromTheParentsLeftEdge)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 1, 2)});
    show("P");
    const std::string id = seriesId("P", 1, 1);
    const std::string zip = writable + "shared/series.zip";
    makeFolder(writable + "shared/");
    scriptSaveDialog(writable + "shared/series");
    select(indexOfSeries(id));
    panel->shareSeries();
    shareTo* share = nullptr;
    for (cocos2d::Node* child : panel->getChildren())
        if (auto* found = dynamic_cast<shareTo*>(child)) share = found;
    ASSERT_NE(share, nullptr) << "the share node is the panel's child while it zips";
    EXPECT_EQ(share->getPositionX(), -kPanelX);
    EXPECT_EQ(share->getSourceFolder(), folderOf(id));
    EXPECT_EQ(events.back(), "15:");
    ASSERT_TRUE(stepUntil(
        [&] {
            for (cocos2d::Node* child : panel->getChildren())
                if (dynamic_cast<shareTo*>(child)) return false;
            return true;
        },
        2000));
    int status = -1;
    const std::string listing = run({"unzip", "-Z1", zip}, &status);
    ASSERT_EQ(status, 0) << listing;
    const std::string seriesName = fs::path(folderOf(id).substr(0, folderOf(id).size() - 1)).filename().string();
    for (const auto& entry : fs::directory_iterator(folderOf(id))) {
        if (!entry.is_regular_file()) continue;
        EXPECT_NE(listing.find(seriesName + "/" + entry.path().filename().string()), std::string::npos) << entry.path();
    }
}

// --- upload --------------------------------------------------------------------------

TEST_F(StudyListCommandsTest, UploadNeedsALoginAndCloudSpace)
{
    storeFiles({file("P", 1, 1, 1)});
    show("P");
    const std::string id = seriesId("P", 1, 1);
    select(indexOfSeries(id));
    Recorder queued({NOTIFY_CLOUD_UPLOAD_QUEUED, NOTIFY_OPEN_CLOUD_PAGE});
    struct Case {
        const char* user;
        int64_t space;
        std::vector<std::string> calls;
        const char* message;
        bool uploads;
    };
    const Case cases[] = {
        {"", 5000, {"login"}, "account_need_login", false},
        {"u7", 1023, {"cloudInfo:u7"}, "The space of cloud is not enouth", false},
        {"u7", 1024, {"cloudInfo:u7"}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.space));
        NSUI::UILocalConfig::setLocalConfig("app_logined", *c.user ? "1" : "");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", c.user);
        space = c.space;
        calls.clear();
        uploads.clear();
        queued.all.clear();
        panel->uploadSeries();
        EXPECT_EQ(calls, c.calls);
        if (c.message) expectMessage(c.message == std::string("account_need_login") ? textOf(c.message) : c.message);
        stepFrames(15);
        EXPECT_EQ(uploads, c.uploads ? std::vector<std::string>{"u7:" + id} : std::vector<std::string>{});
        EXPECT_EQ(queued.count(NOTIFY_CLOUD_UPLOAD_QUEUED), c.uploads ? 1u : 0u);
        EXPECT_EQ(queued.count(NOTIFY_OPEN_CLOUD_PAGE), c.uploads ? 1u : 0u);
    }
}

// 2063 at the next dispatch, 2064 one second later (frames of 0.1 s).
TEST_F(StudyListCommandsTest, AnUploadPostsItsQueueNoticeNowAndTheCloudStateASecondLater)
{
    storeFiles({file("P", 1, 1, 1)});
    show("P");
    select(indexOfSeries(seriesId("P", 1, 1)));
    NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
    NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
    space = 1024;
    Recorder queued({NOTIFY_CLOUD_UPLOAD_QUEUED, NOTIFY_OPEN_CLOUD_PAGE});
    // The cell menu's third item and the upload menu item reach the same
    // command.
    for (int id : {NOTIFY_MENU_STUDY_3, NOTIFY_MENU_CLOUD_UPLOAD}) {
        SCOPED_TRACE(id);
        queued.all.clear();
        uploads.clear();
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, id, NSUI::NSNotificationData::create(),
                                                                      panel, true);
        stepFrames(1);  // the menu item reaches the panel
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(queued.count(NOTIFY_CLOUD_UPLOAD_QUEUED), 0u);
        stepFrames(1);
        EXPECT_EQ(queued.count(NOTIFY_CLOUD_UPLOAD_QUEUED), 1u);
        float waited = 0, frameTime = 0;
        while (queued.count(NOTIFY_OPEN_CLOUD_PAGE) == 0 && waited < 3) {
            stepFrames(1);
            frameTime = cocos2d::Director::getInstance()->getDeltaTime();
            waited += frameTime;
        }
        EXPECT_EQ(queued.count(NOTIFY_OPEN_CLOUD_PAGE), 1u);
        // Due after one second of frames, heard at the dispatch after that.
        EXPECT_GE(waited, 0.99f);
        EXPECT_LE(waited, 1.0f + 2.01f * frameTime);
        stepFrames(20);
        EXPECT_EQ(queued.count(NOTIFY_OPEN_CLOUD_PAGE), 1u) << "once";
    }
}

// --- cell menu and selection -------------------------------------------------------------

TEST_F(StudyListCommandsTest, TheCellMenuOpensInsideTheParentBesideThePoint)
{
    storeFiles({file("P", 1, 1, 1)});
    show("P");
    // Table points; the table sits at (0, 140) in the panel at x = 400.
    struct Case {
        Vec2 point;
        bool left;
        bool below;
    } const cases[] = {
        {Vec2(100, 100), false, false},
        {Vec2(720, 100), true, false},  // near the parent's right edge
        {Vec2(100, 650), false, true},  // near its top
        {Vec2(720, 650), true, true},
    };
    NSUI::NSMenu* first = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.point.x) + "," + std::to_string(c.point.y));
        panel->showCellMenu(c.point);
        auto* menu = dynamic_cast<NSUI::NSMenu*>(parent->getChildByName("cellMenu"));
        ASSERT_NE(menu, nullptr);
        if (!first) first = menu;
        EXPECT_EQ(menu, first) << "made once";
        const Size size = menu->getMenuSize();
        EXPECT_GE(size.width, 250);
        const Vec2 at(kPanelX + c.point.x, 140 + c.point.y);
        EXPECT_EQ(menu->getPosition(), Vec2(c.left ? at.x - size.width : at.x, c.below ? at.y - size.height : at.y));
        EXPECT_TRUE(menu->isVisible());
        EXPECT_LE(menu->getPositionX() + size.width, 1280);
        EXPECT_LE(menu->getPositionY() + size.height, 800);
    }
    ASSERT_EQ(first->getListView()->getRowCount(), 5);
    for (int64_t i = 0; i < 5; ++i) {
        auto* item = static_cast<NSUI::NSMenu::menuObject*>(first->getListView()->getRowData(i));
        EXPECT_EQ(item->key, NOTIFY_MENU_STUDY_1 + i);
        EXPECT_EQ(item->title, textOf(("study_menu_" + std::to_string(i + 1)).c_str()));
    }
}

// With a study title row selected no command acts; in multi-select the last
// touched row counts only while it is selected.
TEST_F(StudyListCommandsTest, CommandsActOnTheSelectedSeriesRowOnly)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1)});
    show("P");
    NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
    NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
    space = 1024;
    const std::string s1 = seriesId("P", 1, 1), s2 = seriesId("P", 1, 2);
    browseSites::pages().sendWindow = [this](const std::string& folder, const std::string& name,
                                             const std::vector<std::string>& seriesFolders) -> cocos2d::Node* {
        // A series goes as its whole folder.
        calls.push_back("send:" + name + (seriesFolders.empty() ? "" : " and its series"));
        return nullptr;
    };
    auto runAll = [&] {
        calls.clear();
        uploads.clear();
        for (int id : {NOTIFY_MENU_STUDY_1, NOTIFY_MENU_STUDY_2, NOTIFY_MENU_STUDY_3, NOTIFY_MENU_STUDY_5})
            NSUI::NSNotificationCenter::getInstance()->postNotificationTo(
                nullptr, id, NSUI::NSNotificationData::create(), panel, true);
        stepFrames(3);
    };
    const int64_t titleRow = 0;
    ASSERT_EQ(row(titleRow)->type, 0);

    select(titleRow);
    EXPECT_EQ(panel->selectedSeriesCell(), nullptr);
    EXPECT_EQ(panel->selectedSeriesRow(), -1);
    const int64_t rows = table()->getRowCount();
    runAll();
    stepFrames(10);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(shownConfirmation(), nullptr);
    EXPECT_EQ(table()->getRowCount(), rows) << "no copy";

    select(indexOfSeries(s2));
    EXPECT_EQ(panel->selectedSeriesRow(), indexOfSeries(s2));
    EXPECT_EQ(panel->selectedSeriesCell(), table()->cellAtIndex(indexOfSeries(s2)));
    runAll();
    EXPECT_EQ(uploads, std::vector<std::string>{"u7:" + s2});
    EXPECT_NE(std::find(calls.begin(), calls.end(), "send:" + s2), calls.end());
    appleMenu* menu = shownConfirmation();
    ASSERT_NE(menu, nullptr);
    menu->removeFromParent();
    ASSERT_TRUE(stepUntil([&] { return table()->getRowCount() == rows + 1; }, 2000)) << "the copy's row";

    // Multi-select, with touches: s1 then s2; touching s2 again toggles it
    // off and leaves s1 the one; a touched title row stops every command.
    panel->setMultiSelect(true);
    table()->clearSelection();
    touchRow(indexOfSeries(s1));
    touchRow(indexOfSeries(s2));
    EXPECT_EQ(table()->getSelectedDatas().size(), 2u);
    EXPECT_EQ(panel->selectedSeriesRow(), indexOfSeries(s2));
    touchRow(indexOfSeries(s2));
    ASSERT_EQ(table()->getSelectedDatas().size(), 1u);
    EXPECT_EQ(panel->selectedSeriesRow(), indexOfSeries(s1));
    runAll();
    EXPECT_EQ(uploads, std::vector<std::string>{"u7:" + s1});
    menu = shownConfirmation();
    ASSERT_NE(menu, nullptr);
    menu->removeFromParent();
    ASSERT_TRUE(stepUntil([&] { return table()->getRowCount() == rows + 2; }, 2000)) << "the second copy's row";
    touchRow(indexOfTitle(row(titleRow)->studyID));
    EXPECT_EQ(table()->getSelectedDatas().size(), 2u);
    EXPECT_EQ(panel->selectedSeriesRow(), -1);
    runAll();
    stepFrames(10);
    EXPECT_TRUE(uploads.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(shownConfirmation(), nullptr);
    EXPECT_EQ(table()->getRowCount(), rows + 2);
}

// The patient list's series items reach the panel's commands through the
// sites' real defaults.
TEST_F(StudyListCommandsTest, ThePatientListsSeriesItemsReachThePanel)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1)});
    patientList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(showInPatientList(list));
    const std::string s2 = seriesId("P", 1, 2);
    select(indexOfSeries(s2));

    auto post = [&](const char* command) {
        auto* data = NSUI::NSNotificationData::create();
        data->text = command;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_OBJECT_SERIES, data, list,
                                                                      true);
        stepFrames(3);
    };
    post("send");
    dcmSend* page = shownSendPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getFolder(), folderOf(s2));
    closeSendPages();

    post("del");
    appleMenu* menu = shownConfirmation();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "Series:" + row(indexOfSeries(s2))->seriesNumber);
    chooseMenuItem(menu, 0);
    ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM series WHERE ID=" + s2 + ";") == "0"; }));

    select(indexOfSeries(seriesId("P", 1, 1)));
    post("upload");
    EXPECT_EQ(calls, std::vector<std::string>{"login"}) << "nobody is logged in";
}

// The window resized while the embedded study list asks whether to delete a
// series: the list is laid out again in place, so the answer still reaches
// it and the series goes; what runs on the panel's state (a copy, thumbnails)
// is not told the panel has gone.
// A right click on a series row other than the selected one opens the cell
// menu on that row: its delete asks about and deletes the row under the
// pointer, never the one selected before.
TEST_F(StudyListCommandsTest, TheCellMenuActsOnTheRowRightClicked)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1)});
    show("P");
    const std::string s1 = seriesId("P", 1, 1), s2 = seriesId("P", 1, 2);
    touchRow(indexOfSeries(s1));
    ASSERT_EQ(panel->selectedSeriesRow(), indexOfSeries(s1));
    // The right button pressed and released over the second series' row.
    NSUI::NSTableViewCell* cell = table()->cellAtIndex(indexOfSeries(s2));
    ASSERT_NE(cell, nullptr);
    const Vec2 at = cell->convertToWorldSpace(Vec2(cell->getCellSize() / 2));
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    const float height = cocos2d::Director::getInstance()->getWinSize().height;
    view->injectMouse(1, cocos2d::GLView::TouchPhase::BEGAN, at.x, height - at.y);
    view->injectMouse(1, cocos2d::GLView::TouchPhase::ENDED, at.x, height - at.y);
    stepFrames(2);
    auto* menu = dynamic_cast<NSUI::NSMenu*>(parent->getChildByName("cellMenu"));
    ASSERT_NE(menu, nullptr) << "no cell menu after the right click";
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(panel->selectedSeriesRow(), indexOfSeries(s2));
    // Its fifth item: delete.
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_MENU_STUDY_5,
                                                                  NSUI::NSNotificationData::create(), panel, true);
    stepFrames(3);
    appleMenu* confirm = shownConfirmation();
    ASSERT_NE(confirm, nullptr);
    chooseMenuItem(confirm, 0);
    ASSERT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM series WHERE ID=" + s2 + ";") == "0"; }, 400))
        << "the right-clicked series stays";
    EXPECT_EQ(query("SELECT COUNT(*) FROM series WHERE ID=" + s1 + ";"), "1") << "the series selected before went";
}

TEST_F(StudyListCommandsTest, AConfirmationOfTheEmbeddedListOutlivesAResize)
{
    storeFiles({file("P", 1, 1, 1), file("P", 1, 2, 1)});
    patientList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(showInPatientList(list));
    const std::string s2 = seriesId("P", 1, 2);
    select(indexOfSeries(s2));
    panel->confirmDelete(indexOfSeries(s2));
    appleMenu* menu = shownConfirmation();
    ASSERT_NE(menu, nullptr);

    const std::shared_ptr<studyList::SharedState> state = panel->getSharedState();
    auto* director = cocos2d::Director::getInstance();
    director->getOpenGLView()->setDesignResolutionSize(1600, 1000, cocos2d::ResolutionPolicy::EXACT_FIT);
    director->getEventDispatcher()->dispatchCustomEvent(cocos2d::GLView::EVENT_WINDOW_RESIZED);
    stepFrames(2);
    EXPECT_FALSE(state->panelGone.load()) << "the panel's copies and thumbnails were told it has gone";
    studyList* before = panel;
    panel = dynamic_cast<studyList*>(list->getChildByName("studylistpc"));
    ASSERT_EQ(panel, before) << "the study list was made again";
    EXPECT_EQ(panel->getContentSize(), Size(759, 920));
    EXPECT_EQ(panel->selectedSeriesRow(), indexOfSeries(s2)) << "the selection stays";

    chooseMenuItem(menu, 0);
    EXPECT_TRUE(stepUntil([&] { return query("SELECT COUNT(*) FROM series WHERE ID=" + s2 + ";") == "0"; }, 400))
        << "the confirmed deletion was lost";
    stepFrames(3);
    EXPECT_EQ(indexOfSeries(s2), -1);
    director->getOpenGLView()->setDesignResolutionSize(1280, 800, cocos2d::ResolutionPolicy::EXACT_FIT);
}

}  // namespace
