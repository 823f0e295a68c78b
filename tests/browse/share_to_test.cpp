// Sharing a series (or a whole patient) as a zip file, against a real study
// store in a windowless view, with a scripted save dialog (a "zenity" on
// PATH that answers the path in its answer file, or fails for cancel). The
// archives are checked with Info-ZIP's unzip and cmp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "browse_test_support.h"
#include "../store/store_test_support.h"
#include "browse/browseSites.h"
#include "browse/patientList.h"
#include "browse/shareTo.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSLayout.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "ui/CocosGUI.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

std::string textOf(const char* key)
{
    const std::string text = AppConfig::getInstance() ? AppConfig::getInstance()->getText(key) : std::string();
    return text.empty() ? key : text;
}

// The regular files below a folder, relative to its parent, sorted.
std::vector<std::string> regularFilesUnder(const std::string& folder)
{
    const fs::path top = fs::path(folder).lexically_normal();
    const fs::path base = (top.has_filename() ? top : top.parent_path()).parent_path();
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.is_regular_file() && !entry.is_symlink()) out.push_back(fs::relative(entry.path(), base).string());
    std::sort(out.begin(), out.end());
    return out;
}

class ShareToTest : public StoreFixture {
protected:
    void SetUp() override
    {
        browsetest::windowlessView(1280, 800);
        StoreFixture::SetUp();
        browsetest::useProgramResources();
        openStore();
        browseSites::studyStore() = [this] { return store; };
        usageEvents::setSink([](int, const std::string&) {});
        browseSites::studyList().create = []() -> cocos2d::Node* { return cocos2d::ui::Layout::create(); };
        browseSites::studyList().buildUI = [](cocos2d::Node*) {};
        browseSites::studyList().setPatient = [](cocos2d::Node*, const std::string&) {};

        // The save dialog: answers the first line of "answer", or fails
        // (cancel) without it; each call adds its arguments to "dialog.log".
        const std::string bin = writable + "bin/";
        fs::create_directories(bin);
        {
            std::ofstream script(bin + "zenity");
            script << "#!/bin/sh\necho \"$*\" >> '" << writable << "dialog.log'\n[ -f '" << writable
                   << "answer' ] || exit 1\nhead -1 '" << writable << "answer'\n";
        }
        fs::permissions(bin + "zenity", fs::perms::owner_all);
        const char* oldPath = std::getenv("PATH");
        savedPath = oldPath ? oldPath : "";
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

        scene = cocos2d::Scene::create();
        host = NSUI::NSLayout::create();
        host->setName("host");
        scene->addChild(host);
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        stepFrames(2);
    }
    void TearDown() override
    {
        // Whatever still runs is stopped and waited for before the store goes.
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene()) director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);
        EXPECT_TRUE(testsupport::waitUntil([&] { return tempFilesIn(writable + "out").empty(); }, 60000));
        setenv("PATH", savedPath.c_str(), 1);
        browseSites::resetSites();
        usageEvents::setSink(nullptr);
        StoreFixture::TearDown();
    }

    void answer(const std::string& path) { std::ofstream(writable + "answer") << path << "\n"; }
    void noAnswer() { fs::remove(writable + "answer"); }
    int dialogCalls()
    {
        std::ifstream in(writable + "dialog.log");
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    }

    // A series folder of real DICOM files (pydicom's samples, stored by the
    // import's rules) of that patient; the folder relative to the store root.
    std::string makeSeries(const std::string& name, const std::string& id, int series,
                           const std::vector<std::string>& samples)
    {
        std::string folder;
        int n = 0;
        for (const std::string& sample : samples) {
            const std::string seriesUID = "1.2.826.0.1.3680043.99." + id + ".1." + std::to_string(series);
            DCM_MESSAGE file = record(samplePath(sample), {{"PatientName", name},
                                                           {"PatientID", id},
                                                           {"StudyInstanceUID", "1.2.826.0.1.3680043.99." + id + ".1"},
                                                           {"SeriesInstanceUID", seriesUID},
                                                           {"SOPInstanceUID", seriesUID + "." + std::to_string(++n)}});
            folder = file.seriesFolder;
        }
        return folder;
    }

    // The series folder of the patient "BIG" with 60 files of 4 MiB that do
    // not compress (seconds of work at level 9); block is their content.
    std::string bigSeries(std::string& block)
    {
        const std::string folder = root() + makeSeries("BIG", "G1", 1, {"CT_small.dcm"});
        std::mt19937_64 random(7);
        block.assign(4 << 20, '\0');
        for (size_t at = 0; at + 8 <= block.size(); at += 8) {
            const uint64_t value = random();
            std::memcpy(&block[at], &value, 8);
        }
        for (int i = 0; i < 60; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "slice%03d.raw", i);
            std::ofstream(folder + name, std::ios::binary) << name << block;
        }
        return folder;
    }

    // The patient list as the running scene, its rows loaded.
    void showPatientList(patientList*& list, int64_t rows)
    {
        cocos2d::Scene* listScene = patientList::createScene();
        cocos2d::Director::getInstance()->replaceScene(listScene);
        stepFrames(2);
        for (cocos2d::Node* child : listScene->getChildren())
            if ((list = dynamic_cast<patientList*>(child))) break;
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->getTableView(), nullptr);
        ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == rows; }, 400));
        stepFrames(2);
    }

    // Shares folder under host and steps until the node has gone.
    shareTo* startShare(const std::string& folder, cocos2d::Node* parent = nullptr)
    {
        shareTo* share = shareTo::create();
        (parent ? parent : host)->addChild(share);
        share->shareFolder(folder, "id");
        return share;
    }
    bool shareEnded(cocos2d::Node* parent = nullptr)
    {
        return stepUntil([&] { return !(parent ? parent : host)->getChildByName("shareTo"); }, 20000);
    }

    static std::vector<std::string> tempFilesIn(const std::string& folder)
    {
        std::vector<std::string> out;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind(".share-", 0) == 0) out.push_back(entry.path());
        return out;
    }
    static std::vector<std::string> namesIn(const std::string& folder)
    {
        std::vector<std::string> out;
        std::error_code ec;
        if (fs::is_directory(folder, ec))
            for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> entriesOf(const std::string& zip)
    {
        int status = 0;
        const std::string listing = run({"zipinfo", "-1", zip}, &status);
        EXPECT_EQ(status, 0) << zip;
        std::vector<std::string> names;
        size_t start = 0;
        for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(listing.substr(start, end - start));
        std::sort(names.begin(), names.end());
        return names;
    }
    // unzip -t passes, the entries are exactly the folder's regular files
    // under its own name, and each unpacks to the same bytes (cmp).
    void expectArchiveOf(const std::string& zip, const std::string& folder)
    {
        int status = -1;
        run({"unzip", "-tqq", zip}, &status);
        EXPECT_EQ(status, 0) << zip;
        const std::vector<std::string> expected = regularFilesUnder(folder);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(entriesOf(zip), expected);
        const std::string unpacked = writable + "unpacked/";
        fs::remove_all(unpacked);
        run({"unzip", "-qq", zip, "-d", unpacked}, &status);
        ASSERT_EQ(status, 0);
        const std::string parent = fs::path(folder).lexically_normal().parent_path().parent_path().string() + "/";
        for (const std::string& entry : expected) {
            run({"cmp", parent + entry, unpacked + entry}, &status);
            EXPECT_EQ(status, 0) << entry;
        }
    }
    void expectNoMessage()
    {
        cocos2d::Node* box = scene->getChildByName("messageBox");
        EXPECT_TRUE(!box || !box->isVisible());
    }
    void expectMessage(const std::string& text)
    {
        cocos2d::Node* box = scene->getChildByName("messageBox");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        auto* shown = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->getString(), text);
    }

    std::string savedPath;
    cocos2d::Scene* scene = nullptr;
    NSUI::NSLayout* host = nullptr;
};

}  // namespace

// The chosen name gets ".zip" unless it ends so (case-sensitive); the
// archive holds the series folder's files under the folder's name.
TEST_F(ShareToTest, WritesTheSeriesUnderTheChosenName)
{
    const std::string series = makeSeries("ANNA", "A1", 1, {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm"});
    const std::string folder = root() + series;
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {{"study", "study.zip"}, {"study.zip", "study.zip"}, {"study.ZIP", "study.ZIP.zip"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        const std::string out = writable + "out/" + std::to_string(++n) + "/";
        fs::create_directories(out);
        answer(out + c.chosen);
        shareTo* share = startShare(folder);
        EXPECT_EQ(share->getZipPath(), out + c.written);
        EXPECT_NE(NSUI::NSActivity::current(), nullptr) << "the busy overlay shows while zipping";
        ASSERT_TRUE(shareEnded());
        EXPECT_EQ(namesIn(out), std::vector<std::string>{c.written});
        expectArchiveOf(out + c.written, folder);
        EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
        expectNoMessage();
    }
    EXPECT_EQ(dialogCalls(), 3);
    EXPECT_EQ(shareTo::zipPathFor("a.zip.ZIP"), "a.zip.ZIP.zip");

    // "study" typed where a "study.zip" lies: the dialog was not asked about
    // that name, so the file stays and the archive takes the next free name.
    const std::string out = writable + "out/taken/";
    fs::create_directories(out);
    std::ofstream(out + "study.zip") << "an earlier archive";
    answer(out + "study");
    startShare(folder);
    ASSERT_TRUE(shareEnded());
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"study.zip", "study_1.zip"}));
    std::ifstream kept(out + "study.zip");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier archive");
    expectArchiveOf(out + "study_1.zip", folder);
    EXPECT_EQ(shareTo::zipPathFor(".zip"), ".zip");
}

// A link in the series folder to another patient's file (or folder) stays
// out of the archive.
TEST_F(ShareToTest, LinksInTheSeriesFolderAreNotArchived)
{
    const std::string series = makeSeries("ANNA", "A1", 1, {"CT_small.dcm", "MR_small.dcm"});
    const std::string other = makeSeries("BOB", "B1", 1, {"rtplan.dcm"});
    const std::string folder = root() + series;
    const std::vector<std::string> own = regularFilesUnder(folder);
    const std::string otherFile = namesIn(root() + other).front();
    fs::create_symlink(root() + other + otherFile, folder + "zz_other.dcm");
    fs::create_symlink(root() + other, folder + "zz_other_series");

    fs::create_directories(writable + "out");
    answer(writable + "out/anna.zip");
    startShare(folder);
    ASSERT_TRUE(shareEnded());
    expectArchiveOf(writable + "out/anna.zip", folder);
    EXPECT_EQ(entriesOf(writable + "out/anna.zip").size(), own.size());
    int status = 0;
    const std::string listing = run({"zipinfo", "-1", writable + "out/anna.zip"}, &status);
    EXPECT_EQ(listing.find("zz_other"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(otherFile), std::string::npos) << listing;
}

// A cancelled dialog writes nothing and takes the node away; so does a folder
// that is not a series or patient folder of the store, without asking.
TEST_F(ShareToTest, CancelledDialogAndRefusedFoldersWriteNothing)
{
    const std::string series = makeSeries("ANNA", "A1", 1, {"CT_small.dcm"});
    const std::string out = writable + "out/";
    fs::create_directories(out);

    noAnswer();
    startShare(root() + series);
    EXPECT_EQ(host->getChildByName("shareTo"), nullptr);
    EXPECT_EQ(dialogCalls(), 1);
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    stepFrames(5);
    EXPECT_TRUE(namesIn(out).empty());
    expectNoMessage();

    // Folders that are refused, with the dialog ready to answer: the user
    // is told the zip was not written (a series row whose folder went from
    // the disk is still listed), except when nothing was chosen.
    answer(out + "refused.zip");
    const std::string outside = writable + "outside/patient/study/series/";
    fs::create_directories(outside);
    std::ofstream(outside + "file.dcm") << "outside";
    fs::create_directories(root() + series + "inner");
    std::ofstream(root() + series + "inner/file.dcm") << "deeper";
    const std::string patient = root() + series.substr(0, series.find('/') + 1);
    fs::create_directory_symlink(outside, patient + "linked");
    const std::string study = fs::path(root() + series).parent_path().parent_path().string();
    const struct {
        const char* what;
        std::string folder;
    } refused[] = {
        {"outside the store", outside},
        {"the store root", root()},
        {"a study folder", study},
        {"below a series folder", root() + series + "inner/"},
        {"a link inside the store to an outside folder", patient + "linked"},
        {"up and out again", root() + series + fs::relative(outside, root() + series).string()},
        {"missing", patient + "none/none"},
        {"empty", ""},
    };
    const auto hideMessage = [&] {
        if (cocos2d::Node* box = scene->getChildByName("messageBox")) box->setVisible(false);
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        hideMessage();
        startShare(c.folder);
        EXPECT_EQ(host->getChildByName("shareTo"), nullptr);
        EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
        stepFrames(3);
        EXPECT_TRUE(namesIn(out).empty());
        if (c.folder.empty())
            expectNoMessage();
        else
            expectMessage(textOf("compressFail"));
    }
    // A patient folder with series folders that are not its series folders,
    // or none that is left: refused, never the whole folder instead.
    const std::string other = makeSeries("BEN", "B1", 1, {"CT_small.dcm"});
    const struct {
        const char* what;
        std::vector<std::string> series;
    } refusedSeries[] = {
        {"another patient folder's series", {root() + series, root() + other}},
        {"a study folder", {root() + series, study}},
        {"the patient folder itself", {patient}},
        {"a link to an outside folder", {patient + "linked"}},
        {"only series that are gone", {patient + "none/none/"}},
    };
    for (const auto& c : refusedSeries) {
        SCOPED_TRACE(c.what);
        hideMessage();
        host->addChild(shareTo::create());
        static_cast<shareTo*>(host->getChildByName("shareTo"))->shareFolder(patient, "id", c.series);
        EXPECT_EQ(host->getChildByName("shareTo"), nullptr);
        stepFrames(3);
        EXPECT_TRUE(namesIn(out).empty());
        expectMessage(textOf("compressFail"));
    }
    EXPECT_EQ(dialogCalls(), 1) << "a refused folder asks for nothing";

    // A series that is gone beside one that is there: the one there.
    answer(out + "patient.zip");
    host->addChild(shareTo::create());
    static_cast<shareTo*>(host->getChildByName("shareTo"))
        ->shareFolder(patient, "id", {root() + series, patient + "none/none/"});
    ASSERT_TRUE(shareEnded());
    std::vector<std::string> expected;
    const std::string studyName = fs::path(series).parent_path().parent_path().string() + "/";
    for (const std::string& file : regularFilesUnder(root() + series)) expected.push_back(studyName + file);
    EXPECT_EQ(entriesOf(out + "patient.zip"), expected);
}

// Cancelling a large zip shows "compressFail", leaves an earlier file of that
// name as it was and removes the temporary file, while another zip with its
// own token completes. A node that goes while its zip runs stops it too.
TEST_F(ShareToTest, CancellingALargeZipKeepsTheEarlierFile)
{
    // 60 files of 4 MiB that do not compress: seconds of work at level 9.
    std::string block;
    const std::string folder = bigSeries(block);
    const std::string small = writable + "small/";
    fs::create_directories(small);
    for (int i = 0; i < 12; ++i) std::ofstream(small + "f" + std::to_string(i), std::ios::binary) << i << block;

    const std::string out = writable + "out/";
    fs::create_directories(out);
    const std::string target = out + "big.zip";
    std::ofstream(target) << "an earlier file of that name";
    fs::copy_file(target, writable + "earlier");
    answer(target);
    startShare(folder);
    // Wait until the overlay shows the zip under way.
    ASSERT_TRUE(stepUntil([&] {
        NSUI::NSActivity* overlay = NSUI::NSActivity::current();
        auto* percent =
            overlay ? dynamic_cast<cocos2d::Label*>(overlay->getChildByTag(NSUI::NSActivity::kPercentTag)) : nullptr;
        return percent && std::atoi(percent->getString().c_str()) >= 2;
    }));
    EXPECT_EQ(tempFilesIn(out).size(), 1u) << "the zip goes to a temporary file";

    // Another zip, with its own token, runs through the cancel.
    std::atomic<bool> ownToken{false};
    std::future<bool> otherDone = std::async(std::launch::async, [&] {
        return NSUI::zipFiles(writable + "other/small.zip", small, "", nullptr, &ownToken);
    });
    // The overlay's cancel button.
    NSUI::NSActivity* overlay = NSUI::NSActivity::current();
    cocos2d::ui::Button* cancel = nullptr;
    for (cocos2d::Node* child : overlay->getChildren())
        if ((cancel = dynamic_cast<cocos2d::ui::Button*>(child))) break;
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->getTitleText(), textOf("cancelButton"));
    cocos2d::Touch touch;
    const cocos2d::Vec2 at = cancel->convertToWorldSpace(cocos2d::Vec2(cancel->getContentSize() / 2));
    touch.setTouchInfo(0, at.x, at.y);
    ASSERT_TRUE(cancel->onTouchBegan(&touch, nullptr));
    cancel->onTouchEnded(&touch, nullptr);

    ASSERT_TRUE(shareEnded());
    expectMessage(textOf("compressFail"));
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    int status = -1;
    run({"cmp", target, writable + "earlier"}, &status);
    EXPECT_EQ(status, 0) << "the earlier file stays as it was";
    EXPECT_TRUE(tempFilesIn(out).empty());
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"big.zip"});

    ASSERT_TRUE(otherDone.get());
    run({"unzip", "-tqq", writable + "other/small.zip"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entriesOf(writable + "other/small.zip").size(), 12u);

    // The node goes (its parent is removed) while the zip runs.
    answer(out + "gone.zip");
    startShare(folder);
    ASSERT_TRUE(stepUntil([&] { return tempFilesIn(out).size() == 1; }));
    stepFrames(2);
    host->removeFromParent();
    host = nullptr;
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return tempFilesIn(out).empty(); }, 60000))
        << "the worker removes its temporary file";
    stepFrames(5);
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"big.zip"});
}

// The patient list's "share" of a whole patient zips that patient's folder.
// Two patients whose folder names map to one folder ("PAT" with the ID
// "X_1" and "PAT_X" with the ID "1" both live in "PAT_X_1/") are two rows:
// the share of either holds only that patient's own series, under the names
// the whole folder's archive gives them.
TEST_F(ShareToTest, ThePatientListSharesAWholePatient)
{
    struct Patient {
        const char* name;
        const char* id;
        std::vector<std::vector<std::string>> series;  // the samples of each series
        const char* folder;                            // the patient folder
    };
    const std::vector<Patient> patients = {
        {"PAT", "P7", {{"CT_small.dcm", "MR_small.dcm"}, {"CT_small.dcm", "MR_small.dcm"}}, "PAT_P7/"},
        {"OTHER", "O1", {{"rtplan.dcm"}}, "OTHER_O1/"},
        {"PAT", "X_1", {{"CT_small.dcm", "MR_small.dcm"}, {"CT_small.dcm", "MR_small.dcm"}}, "PAT_X_1/"},
        {"PAT_X", "1", {{"rtplan.dcm", "CT_small.dcm"}}, "PAT_X_1/"},
    };
    std::vector<DCM_MESSAGE> records;
    std::vector<std::vector<std::string>> seriesFolders(patients.size());
    for (size_t p = 0; p < patients.size(); ++p) {
        const std::string study = std::string("1.2.826.0.1.3680043.99.") + std::to_string(p + 7) + ".1";
        for (size_t s = 0; s < patients[p].series.size(); ++s) {
            const std::string uid = study + "." + std::to_string(s + 1);
            const std::vector<std::string>& files = patients[p].series[s];
            for (size_t i = 0; i < files.size(); ++i)
                records.push_back(record(samplePath(files[i]), {{"PatientName", patients[p].name},
                                                                {"PatientID", patients[p].id},
                                                                {"StudyInstanceUID", study},
                                                                {"SeriesInstanceUID", uid},
                                                                {"SOPInstanceUID", uid + "." + std::to_string(i)}}));
            seriesFolders[p].push_back(records.back().seriesFolder);
            ASSERT_EQ(seriesFolders[p].back().rfind(patients[p].folder, 0), 0u);
        }
    }
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    for (const DCM_MESSAGE& file : records) postRecord(file);
    ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, records.size()));

    patientList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(showPatientList(list, 4));
    fs::create_directories(writable + "out");

    for (size_t p = 0; p < patients.size(); ++p) {
        if (patients[p].name == std::string("OTHER")) continue;
        SCOPED_TRACE(std::string(patients[p].name) + " " + patients[p].id);
        int64_t index = -1;
        for (int64_t i = 0; i < list->getTableView()->getRowCount(); ++i) {
            auto* row = dynamic_cast<patientList::listObject*>(list->getTableView()->getRowData(i));
            if (row && row->name == patients[p].name && row->patientIDHospital == patients[p].id) index = i;
        }
        ASSERT_GE(index, 0);
        list->getTableView()->selectRow(index);
        list->tableCellTouched(list->getTableView(), list->getTableView()->cellForRow(index), cocos2d::Vec2(1, 1));
        ASSERT_NE(list->selectedCell(), nullptr);

        const std::string zip = writable + "out/patient" + std::to_string(p) + ".zip";
        answer(zip);
        list->onPatientCommand("share");
        ASSERT_TRUE(shareEnded(list));
        // Exactly the patient's own files, each under the name the store
        // root gives it (patient folder / study / series / file).
        std::vector<std::string> expected;
        for (const std::string& series : seriesFolders[p])
            for (const auto& entry : fs::directory_iterator(root() + series))
                if (entry.is_regular_file()) expected.push_back(series + entry.path().filename().string());
        std::sort(expected.begin(), expected.end());
        size_t files = 0;
        for (const auto& samples : patients[p].series) files += samples.size();
        EXPECT_EQ(expected.size(), files);
        EXPECT_EQ(entriesOf(zip), expected);
        int status = -1;
        run({"unzip", "-tqq", zip}, &status);
        EXPECT_EQ(status, 0) << zip;
    }
    // A patient alone in its folder: the archive is the whole folder's.
    expectArchiveOf(writable + "out/patient0.zip", root() + "PAT_P7/");
}

// A series share runs under the embedded study list (studyList::shareSeries
// adds the share to the panel). A resize of the window (the user maximises
// it while the zip is under way) resizes that panel in place: the share
// under it goes on and writes its archive.
TEST_F(ShareToTest, AResizeKeepsTheStudyListAndTheSeriesShareUnderIt)
{
    AppConfig::getInstance()->loadTables();
    std::string block;
    const std::string folder = bigSeries(block);
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    postRecord(record(samplePath("CT_small.dcm"), {{"PatientName", "BIG"},
                                                   {"PatientID", "G1"},
                                                   {"StudyInstanceUID", "1.2.826.0.1.3680043.99.G1.1"},
                                                   {"SeriesInstanceUID", "1.2.826.0.1.3680043.99.G1.1.1"},
                                                   {"SOPInstanceUID", "1.2.826.0.1.3680043.99.G1.1.1.1"}}));
    ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, 1));

    patientList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(showPatientList(list, 1));
    cocos2d::Scene* listScene = list->getScene();
    cocos2d::Node* panel = list->getChildByName("studylistpc");
    ASSERT_NE(panel, nullptr) << "the first patient's study list";

    const std::string out = writable + "out/";
    fs::create_directories(out);
    answer(out + "series.zip");
    // As studyList::shareSeries does it.
    shareTo* share = shareTo::create();
    panel->addChild(share);
    share->shareFolder(folder, "1");
    ASSERT_TRUE(stepUntil([&] { return tempFilesIn(out).size() == 1; })) << "the zip is under way";

    // The user maximises the window.
    auto* director = cocos2d::Director::getInstance();
    director->getOpenGLView()->setDesignResolutionSize(1600, 1000, cocos2d::ResolutionPolicy::EXACT_FIT);
    director->getEventDispatcher()->dispatchCustomEvent(cocos2d::GLView::EVENT_WINDOW_RESIZED);
    stepFrames(2);
    cocos2d::Node* resized = list->getChildByName("studylistpc");
    EXPECT_EQ(resized, panel) << "the study list was made again";
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->getContentSize(), cocos2d::Size(759, 920)) << "the panel has the new window's size";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            stepFrames(1);
            return fs::exists(out + "series.zip") || tempFilesIn(out).empty();
        },
        60000));
    stepFrames(10);
    EXPECT_TRUE(fs::exists(out + "series.zip")) << "the share ended without its archive";
    cocos2d::Node* box = listScene->getChildByName("messageBox");
    EXPECT_FALSE(box && box->isVisible()) << "a failure was reported";
    director->getOpenGLView()->setDesignResolutionSize(1280, 800, cocos2d::ResolutionPolicy::EXACT_FIT);
}
