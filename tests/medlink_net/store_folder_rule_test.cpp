// The store's folder rule as a function of four texts gives exactly the
// folder that the import makes for a file with those attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

#include "headless_director.h"
#include "medlink/dcmDurable.h"
#include "medlink/dcmNetwork.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmSDK.h"
#include "medlink/dcmStoreRecord.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "store/import/importDcm.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

using namespace dcmSDK;

namespace {

bool isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct Attributes {
    std::string name, id, study, series;
};

// A UTF-8 file holding the attributes that are not empty (empty ones are left
// out, as many files leave them).
std::string writeSource(const std::string& path, const Attributes& a, int number)
{
    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    data->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    data->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.2.1143.77." + std::to_string(number)).c_str());
    if (!a.name.empty()) data->putAndInsertString(DCM_PatientName, a.name.c_str());
    if (!a.id.empty()) data->putAndInsertString(DCM_PatientID, a.id.c_str());
    if (!a.study.empty()) data->putAndInsertString(DCM_StudyInstanceUID, a.study.c_str());
    if (!a.series.empty()) data->putAndInsertString(DCM_SeriesInstanceUID, a.series.c_str());
    EXPECT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good()) << path;
    return path;
}

}  // namespace

TEST(StoreFolderRule, TextFormMatchesTheImport)
{
    testsupport::headlessDirector();
    NSUI::NSNotificationCenter::getInstance();
    testsupport::ScratchDir scratch("store-folder-rule");
    const std::string sources = scratch.path() + "/in";
    const std::string root = scratch.path() + "/store/";
    ASSERT_EQ(mkdir(sources.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);

    std::string longName;
    for (int i = 0; i < 150; ++i) longName += "\xc3\xa9";  // 300 bytes
    const std::string study = "1.2.840.113619.2.55.3.604688119.969.1268071029.320";
    const std::string series = "1.2.840.113619.2.55.3.604688119.969.1268071029.321";
    const std::vector<Attributes> cases = {
        {"Doe^John", "P1", study, series},
        {"", "", "", ""},
        {"", "ID7", study, ""},
        {"Doe^Jane", "", "", series},
        {"a/b^c", "x/y", study, series},
        {".hidden^name", "..", study, series},
        {"../..", ".", study, series},
        {"M\xc3\xbcller^J\xc3\xb6rg", "\xe4\xb8\xad\xe6\x96\x87", study, series},
        {longName, "P300", study, series},
        {"Odd^Len", "ABC", study + ".1", series + ".12"},
        {"Doe^John", "P1", study, series + ".ac.7"},
    };
    dcmReadTag tags;
    int number = 0;
    for (const Attributes& a : cases) {
        SCOPED_TRACE("case " + std::to_string(number) + " name=" + a.name + " id=" + a.id);
        const std::string source = writeSource(sources + "/f" + std::to_string(number) + ".dcm", a, number);
        ++number;
        std::string result;
        ASSERT_TRUE(importDcm::importFile(source, tags, root, false, result)) << source;
        const std::string folder = dcmStoreSeriesFolder(a.name, a.id, a.study, a.series);
        // The import's own account of the folder, and the file on disk.
        EXPECT_EQ(result.substr(0, result.find(',')), folder);
        ASSERT_TRUE(isFolder(root + folder)) << folder;
        const std::string stored =
            root + folder + "/" + NSUI::hashString("1.2.826.0.1.3680043.2.1143.77." + std::to_string(number - 1));
        EXPECT_TRUE(isFile(stored)) << stored;
        // Three components, none of them "." or "..": it stays in the root.
        size_t start = 0, parts = 0;
        for (size_t slash; start <= folder.size(); start = slash + 1, ++parts) {
            slash = folder.find('/', start);
            if (slash == std::string::npos) slash = folder.size();
            const std::string part = folder.substr(start, slash - start);
            EXPECT_TRUE(!part.empty() && part[0] != '.') << folder;
        }
        EXPECT_EQ(parts, 3u) << folder;
    }
    // The defaults stand in for each empty text.
    EXPECT_EQ(dcmStoreSeriesFolder("", "", "", ""),
              "ANONYMOUS_EmptyID/" + NSUI::hashString("unknownStudy") + "/" + NSUI::hashString("unknownSeries"));
    testsupport::stepFrames(3);
    NSUI::NSNotificationCenter::destroyInstance();
    testsupport::endDirector();
    dcmsdk_destroy();
}

// A second copy of an image (another transfer syntax) arrives while the first
// is being committed under the same name: both writers take that name, never
// name_1, even when the file there cannot be read at that moment.
TEST(StoreFolderRule, ANameHeldForTheSameImageIsShared)
{
    testsupport::headlessDirector();
    NSUI::NSNotificationCenter::getInstance();
    testsupport::ScratchDir scratch("store-held-name");
    const std::string sources = scratch.path() + "/in";
    const std::string root = scratch.path() + "/store/";
    ASSERT_EQ(mkdir(sources.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    const Attributes a{"Held^Name", "H1", "1.2.826.0.1.3680043.2.1143.9", "1.2.826.0.1.3680043.2.1143.9.1"};
    const int number = 500;
    const std::string uid = "1.2.826.0.1.3680043.2.1143.77." + std::to_string(number);
    const std::string source = writeSource(sources + "/held.dcm", a, number);
    const std::string folder = root + dcmStoreSeriesFolder(a.name, a.id, a.study, a.series) + "/";
    const std::string name = NSUI::hashString(uid);
    ASSERT_TRUE(dcmMakeStoreFolders(folder));
    // What a reader sees halfway through a replacement: not a DICOM file.
    FILE* half = fopen((folder + name).c_str(), "wb");
    ASSERT_NE(half, nullptr);
    fputs("not yet", half);
    fclose(half);

    ASSERT_TRUE(dcmReserveStoreName(folder + name, uid));
    EXPECT_TRUE(dcmStoreNameHeldFor(folder + name, uid));
    EXPECT_FALSE(dcmStoreNameHeldFor(folder + name, uid + ".2"));
    EXPECT_FALSE(dcmStoreNameHeldFor(folder + name, ""));
    // The storage service's choice and the import's.
    EXPECT_EQ(dcmChooseStoreName(folder, name, uid), name);
    dcmReadTag tags;
    std::string result;
    ASSERT_TRUE(importDcm::importFile(source, tags, root, false, result));
    EXPECT_FALSE(isFile(folder + name + "_1"));
    dcmReadTag stored;
    ASSERT_TRUE(stored.setFileName((folder + name).c_str()));
    EXPECT_EQ(std::string(stored.getTag(0x0008, 0x0018)), uid);
    dcmReleaseStoreName(folder + name);
    EXPECT_FALSE(dcmStoreNameHeldFor(folder + name, uid));

    testsupport::stepFrames(3);
    NSUI::NSNotificationCenter::destroyInstance();
    testsupport::endDirector();
    dcmsdk_destroy();
}
