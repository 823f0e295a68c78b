// The import worker and the thread that hands it folders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "cocos2d.h"
#include "headless_director.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "store/import/importDcm.h"

namespace {

const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// Holds the worker inside its first import until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // A failed check does not leave the worker waiting.
    ~Gate() { release(); }
};

// The caller of addFolder (the engine's thread in the program) does not
// walk the tree: a file that lands in a queued folder before the worker
// reaches it is imported with the folder's others.
TEST(ImportFolder, TheWorkerListsTheTreeWhenItsTurnComes)
{
    testsupport::headlessDirector(0.25f);
    // The centre the import posts its records to.
    NSUI::NSNotificationCenter::getInstance();
    testsupport::ScratchDir scratch("import-folder");
    const std::string root = scratch.file("store/"), first = scratch.file("first"), second = scratch.file("second"),
                      marker = scratch.file("marker");
    for (const std::string& folder : {root, first, second + "/sub", marker})
        std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kSamples + "CT_small.dcm", first + "/ct.dcm");
    std::filesystem::copy_file(kSamples + "MR_small.dcm", second + "/sub/mr.dcm");

    Gate gate;
    importDcm::setFileNameHook([&gate](const std::string& uid) {
        std::unique_lock<std::mutex> lock(gate.mutex);
        if (!gate.entered) {
            gate.entered = true;
            gate.changed.notify_all();
            gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.open; });
        }
        return uid + ".dcm";
    });
    importDcm* importer = importDcm::create();
    ASSERT_NE(importer, nullptr);
    importer->retain();
    importer->setRoot(root);
    const int before = importDcm::importedCount();

    importer->addFolder(first, false);
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.entered; }));
    }
    // The worker is busy with the first folder's file.
    importer->addFolder(second, false);
    std::filesystem::copy_file(kSamples + "SC_rgb_small_odd.dcm", second + "/sub/late.dcm");
    // Runs after the second folder, once its copies are committed.
    importer->removeWhenDone(marker);
    gate.release();
    for (int i = 0; i < 600 && std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(importDcm::importedCount() - before, 3) << "the file that came before the worker listed its folder";

    importer->stop();
    importer->release();
    // The records posted for the store (none here) are delivered and freed.
    testsupport::stepFrames(2);
    importDcm::setFileNameHook(nullptr);
}

// A retrieve's download folder is handed over with its sources to be
// deleted: once its files are in the store the folder goes, unless a file
// that could not be imported is still in it. A folder of the user's own
// stays as it was.
TEST(ImportFolder, ADownloadFolderGoesOnceItsFilesAreTaken)
{
    testsupport::headlessDirector(0.25f);
    NSUI::NSNotificationCenter::getInstance();
    testsupport::ScratchDir scratch("import-download");
    const std::string root = scratch.file("store/"), taken = scratch.file("dicomdown/1.aaaaaa"),
                      refused = scratch.file("dicomdown/2.bbbbbb"), own = scratch.file("own"),
                      marker = scratch.file("marker");
    for (const std::string& folder : {root, taken, refused, own, marker})
        std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kSamples + "CT_small.dcm", taken + "/1");
    std::filesystem::copy_file(kSamples + "MR_small.dcm", taken + "/2");
    std::filesystem::copy_file(kSamples + "SC_rgb_small_odd.dcm", refused + "/1");
    {
        std::ofstream notDicom(refused + "/2");
        notDicom << "not a DICOM file";
    }
    std::filesystem::copy_file(kSamples + "CT_small.dcm", own + "/ct.dcm");

    importDcm* importer = importDcm::create();
    ASSERT_NE(importer, nullptr);
    importer->retain();
    importer->setRoot(root);
    const int before = importDcm::importedCount();
    importer->addFolder(taken + "/", true);
    importer->addFolder(refused + "/", true);
    importer->addFolder(own, false);
    importer->removeWhenDone(marker);  // runs after the three folders
    for (int i = 0; i < 600 && std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(importDcm::importedCount() - before, 4);
    EXPECT_FALSE(std::filesystem::exists(taken)) << "an emptied download folder is left";
    EXPECT_FALSE(std::filesystem::exists(refused + "/1"));
    EXPECT_TRUE(std::filesystem::exists(refused + "/2")) << "a file that was not taken is lost";
    EXPECT_TRUE(std::filesystem::exists(own + "/ct.dcm"));

    importer->stop();
    importer->release();
    testsupport::stepFrames(2);
}

}  // namespace
