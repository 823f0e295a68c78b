// The cell's overlay items (full and compact layouts, when they are rebuilt)
// and the DICOM texts read for them from files that DCMTK's dump2dcm
// writes, on the reader thread and directly.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "child_process.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "overlay_text.h"
#include "scratch.h"

using namespace isImageSDK;
using celltest::CellTest;
using NSUI::UIJson;

namespace {

isImageData* volume(int modality)
{
    isImageData* v = viewing::makeOrientationPhantom(false);
    for (isSliceInfo* s : v->slices)
        s->modality = modality;
    return v;
}

std::vector<int> itemIds(isViewerImage* c)
{
    std::vector<int> ids;
    auto* overlay = dynamic_cast<isActorOverlay*>(c->getActorManager()->getOverlay());
    if (overlay)
        for (isNodeOverlay* item : overlay->getItems())
            ids.push_back(item->id);
    return ids;
}

// A DICOM file from dump2dcm lines ("(gggg,eeee) VR [value]").
std::string writeDicom(const std::string& folder, const std::string& name, const std::vector<std::string>& lines)
{
    const std::string dump = folder + "/" + name + ".dump";
    const std::string out = folder + "/" + name + ".dcm";
    std::ofstream f(dump);
    f << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.826.0.1.3680043.2.1143.1." << name.size()
      << "]\n(0008,0060) CS [OT]\n";
    for (const std::string& line : lines)
        f << line << "\n";
    f.close();
    const auto result = testsupport::runShell("dump2dcm " + testsupport::shellQuote(dump) + " " +
                                              testsupport::shellQuote(out) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return out;
}


}  // namespace

class OverlayTest : public CellTest {
protected:
    void SetUp() override
    {
        CellTest::SetUp();
        NSUI::UILocalConfig::setShowDicomFullInfo(false);
    }
    void TearDown() override
    {
        NSUI::UILocalConfig::setShowDicomFullInfo(false);
        CellTest::TearDown();
    }
};

TEST_F(OverlayTest, TheFullLayoutListsItsItemsInOrderWithAndWithoutFullInformation)
{
    const std::vector<int> plain = {9093, 9149, 9097, 9159, 9098, 9159, 9091, 9100, 9102, 9063, 9062, 9064};
    const std::vector<int> full = {9093, 9149, 9095, 9096, 9097, 9159, 9098, 9159, 9091,
                                   9099, 9100, 9101, 9102, 9103, 9063, 9062, 9064};
    auto* a = cell(300, 300);
    a->setImageData(keep(volume(0)));
    EXPECT_EQ(itemIds(a), plain);
    // The plane the cell shows is named at once, not only when its queued
    // post arrives (the phantom's first plane reads as coronal).
    EXPECT_EQ(a->getViewType(), 3u);
    EXPECT_EQ(overlayItemText(a, 9093), " Coronal");

    NSUI::UILocalConfig::setShowDicomFullInfo(true);
    auto* b = cell(300, 300, 300, 0);
    b->setImageData(data.back());
    EXPECT_EQ(itemIds(b), full);

    // A stack (not a volume) of MR: no thickness; US: no position either.
    std::vector<int> stackMr = plain;
    stackMr.erase(stackMr.begin() + 3, stackMr.begin() + 5);
    isImageData* mr = keep(isImageData::create());
    isSliceInfo* s = viewing::makeRampSlice(viewing::kInt16, 32, 32);
    s->modality = 3;
    mr->addSliceCopy(s);
    isSliceInfo::freeWithPixels(s);
    NSUI::UILocalConfig::setShowDicomFullInfo(false);
    auto* c = cell(300, 300, 600, 0);
    c->setImageData(mr);
    EXPECT_EQ(itemIds(c), stackMr);
}

TEST_F(OverlayTest, ASmallCellShowsOneItemAndAResizeAloneDoesNotRebuildIt)
{
    struct Case {
        int modality;
        std::vector<int> ids;
    };
    const Case cases[] = {{0, {9097}}, {1, {9097}}, {3, {9097}}, {2, {}}, {4, {}}, {5, {}}, {6, {}}, {7, {}}};
    float x = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.modality);
        auto* c = cell(240, 300, x, 0);
        x += 10;
        c->setImageData(keep(volume(k.modality)));
        for (uint32_t type : {1u, 2u, 3u}) {
            c->setViewType(type);
            testsupport::stepFrames(2);
            EXPECT_EQ(itemIds(c), k.ids) << type;
        }
        c->setViewType(0);
        testsupport::stepFrames(2);
        EXPECT_EQ(itemIds(c), k.ids);
        c->removeFromParent();
    }

    // The oblique view: "Oblique" whatever the modality.
    auto* o = cell(300, 200);
    o->setImageData(keep(volume(2)));
    o->setViewType(4);
    testsupport::stepFrames(2);
    EXPECT_EQ(itemIds(o), std::vector<int>{9093});
    EXPECT_EQ(overlayItemText(o, 9093), " Oblique");

    // Grown to full size: still the one item until something rebuilds it.
    o->setContentSize(cocos2d::Size(600, 500));
    testsupport::stepFrames(3);
    EXPECT_EQ(itemIds(o), std::vector<int>{9093});
    o->setViewType(2);
    testsupport::stepFrames(2);
    EXPECT_GT(itemIds(o).size(), 5u);
}

TEST_F(OverlayTest, OnlySwitchingToViewTypesOneToFourRebuilds)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(volume(0)));
    c->setViewType(0);
    EXPECT_FALSE(c->isOverlayDirty());
    for (uint32_t type : {1u, 2u, 3u, 4u}) {
        c->setViewType(type);
        EXPECT_TRUE(c->isOverlayDirty()) << type;
        EXPECT_TRUE(itemIds(c).empty());  // removed until the next visit
        testsupport::stepFrames(2);
        EXPECT_FALSE(c->isOverlayDirty());
        EXPECT_FALSE(itemIds(c).empty());
    }
    c->setViewType(0);
    EXPECT_FALSE(c->isOverlayDirty());
    EXPECT_EQ(c->getViewType(), 0u);
}

TEST_F(OverlayTest, TheFullInformationMenuTogglesCellsOfItsKeyOnly)
{
    auto* c = cell(300, 300);
    c->setKey(21, nullptr);
    c->setImageData(keep(volume(0)));
    const size_t plain = itemIds(c).size();
    auto post = [](int id, int key) {
        auto* p = NSUI::NSNotificationData::create();
        p->key = key;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, id, p, 0, true);
        testsupport::stepFrames(2);
    };
    post(NOTIFY_DCM_MENU_2, 22);  // another scene
    EXPECT_FALSE(c->isShowFullInfo());
    EXPECT_EQ(itemIds(c).size(), plain);

    post(NOTIFY_DCM_MENU_2, 21);
    EXPECT_TRUE(c->isShowFullInfo());
    EXPECT_TRUE(NSUI::UILocalConfig::getShowDicomFullInfo());
    EXPECT_EQ(itemIds(c).size(), plain + 5);

    post(NOTIFY_DCM_MENU_2, 21);  // already full: nothing
    EXPECT_FALSE(c->isOverlayDirty());
    EXPECT_EQ(itemIds(c).size(), plain + 5);

    post(NOTIFY_DCM_MENU_1, 21);
    EXPECT_FALSE(c->isShowFullInfo());
    EXPECT_FALSE(NSUI::UILocalConfig::getShowDicomFullInfo());
    EXPECT_EQ(itemIds(c).size(), plain);
}

// The DICOM texts.

class OverlayInfoTest : public OverlayTest {
protected:
    testsupport::ScratchDir scratch{"overlay_info"};
};

TEST_F(OverlayInfoTest, TextsReadFromFilesByTheirRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<const char*, const char*>> want;  // value "<absent>": key missing
    };
    const Case cases[] = {
        {"full",
         {"(0020,0010) SH [77]", "(0020,0011) IS [3]", "(0008,0080) LO [General, North, Wing]",
          "(0008,0020) DA [20230101]", "(0008,0021) DA [20240305]", "(0008,0031) TM [140709.123]",
          "(0008,0030) TM [080000]", "(0010,0010) PN [Doe^Jane]", "(0010,0040) CS [F]", "(0010,1010) AS [045Y]",
          "(0010,0030) DA [19790101]", "(0010,1030) DS [61.5]", "(0018,1030) LO [Head routine]",
          "(0008,103e) LO [Axial 5mm]"},
         {{"studyID", "77"},
          {"seriesID", "3"},
          {"hospital", "General_ North_ Wing"},
          {"seriesTime", "2024.03.05 14:07:09"},
          {"patient", "Doe^Jane"},
          {"patientInfo", "F 045Y W=61.5"},
          {"imageDesc", "Head routine"}}},
        {"fallbacks",
         {"(0008,0022) DA [20231111]", "(0008,0032) TM [091000]", "(0010,0040) CS [0000]",
          "(0010,0030) DA [19800101]", "(0010,1030) DS [0]", "(0008,1030) LO [Study text]"},
         {{"seriesTime", "2023.11.11 09:10:00"},
          {"patientInfo", " 1980.01.01"},
          {"imageDesc", "Study text"},
          {"hospital", "<absent>"},
          {"studyID", "<absent>"}}},
        {"nothing", {}, {{"patientInfo", ""}, {"seriesTime", "<absent>"}, {"imageDesc", "<absent>"}}},
        {"sexOnly", {"(0010,0040) CS [0000]"}, {{"patientInfo", ""}}},
        {"shortValues",
         {"(0008,0021) DA [2024]", "(0008,0031) TM [1]", "(0010,0040) CS [M]", "(0010,1030) DS [80]"},
         {{"seriesTime", "<absent>"}, {"patientInfo", "M W=80"}}},
        {"timeWithoutDate", {"(0008,0030) TM [235959]"}, {{"seriesTime", "23:59:59"}}},
        {"minutesOnly", {"(0008,0021) DA [20240305]", "(0008,0031) TM [1015]"}, {{"seriesTime", "2024.03.05 10:15"}}},
        // What a writer puts where it knows nothing is left out, not shown
        // as zeros; the age's place then goes to the birth date.
        {"zeroPlaceholders",
         {"(0010,0040) CS [O]", "(0010,1010) AS [000Y]", "(0010,1030) DS [0.000000]"},
         {{"patientInfo", "O"}}},
        {"zeroAgeWithBirthDate",
         {"(0010,0040) CS [F]", "(0010,1010) AS [000Y]", "(0010,0030) DA [19650304]", "(0010,1030) DS [80.0000]"},
         {{"patientInfo", "F 1965.03.04 W=80.0000"}}},
        // Dates and times that are none are left out.
        {"damagedValues",
         {"(0008,0021) DA [20241345]", "(0008,0031) TM [101010]", "(0010,0040) CS [M]", "(0010,0030) DA [19651304]"},
         {{"seriesTime", "10:10:10"}, {"patientInfo", "M"}}},
        {"damagedTime", {"(0008,0021) DA [20240305]", "(0008,0031) TM [2599]"}, {{"seriesTime", "<absent>"}}},
        {"dateWithoutTime", {"(0008,0020) DA [20240305]"}, {{"seriesTime", "<absent>"}}},
        {"quoted",
         {"(0010,0010) PN [A\",\"patientInfo\":\"X]", "(0010,0040) CS [F]", "(0010,1010) AS [030Y]"},
         {{"patientInfo", "F 030Y"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = writeDicom(scratch.path(), k.name, k.lines);
        std::string json = "untouched";
        ASSERT_TRUE(isViewerImage::readOverlayInfoText(path, json));
        for (const auto& w : k.want) {
            std::string::size_type b = 0, e = 0;
            const bool present = UIJson::findJsonValue(json, w.first, b, e);
            if (std::string(w.second) == "<absent>")
                EXPECT_FALSE(present) << w.first << " in " << json;
            else
                EXPECT_EQ(UIJson::getJsonString(json, w.first, "<absent>"), w.second) << json;
        }
    }
    // pydicom's CT_small.dcm: sex "O", age "000Y", weight "0.000000".
    std::string sample;
    ASSERT_TRUE(isViewerImage::readOverlayInfoText(
        "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm", sample));
    EXPECT_EQ(UIJson::getJsonString(sample, "patientInfo", "<absent>"), "O") << sample;
    EXPECT_EQ(UIJson::getJsonString(sample, "seriesTime", "<absent>"), "1997.04.30 11:27:49") << sample;
    std::string json = "untouched";
    EXPECT_FALSE(isViewerImage::readOverlayInfoText(scratch.path() + "/missing.dcm", json));
    EXPECT_EQ(json, "untouched");
}

namespace {

isImageData* stackWithFile(const std::string& path)
{
    isImageData* d = isImageData::create();
    isSliceInfo* s = viewing::makeRampSlice(viewing::kInt16, 32, 32);
    s->filePath = path;
    d->addSliceCopy(s);
    isSliceInfo::freeWithPixels(s);
    return d;
}

}  // namespace

TEST_F(OverlayInfoTest, TheReaderStoresTheTextOnTheDataAndPostsItToTheCell)
{
    const std::string path =
        writeDicom(scratch.path(), "cell", {"(0010,0040) CS [F]", "(0010,1010) AS [045Y]", "(0008,0031) TM [101010]"});
    isImageData* d = keep(stackWithFile(path));
    auto* c = cell(300, 300);
    owner.watch(NOTIFY_OVERLAY_DICOM_INFO, c);
    c->setImageData(d);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_OVERLAY_DICOM_INFO) > 0; }, 2000));
    EXPECT_EQ(UIJson::getJsonString(d->getInfoText(), "patientInfo", ""), "F 045Y");
    EXPECT_EQ(owner.last(NOTIFY_OVERLAY_DICOM_INFO)->data->text, d->getInfoText());
    // The overlay actor's copy of the post may come a dispatch later.
    EXPECT_TRUE(testsupport::stepUntil([&] { return overlayItemText(c, NOTIFY_OVERLAY_PATIENT_INFO) != " "; }, 100));
    EXPECT_EQ(overlayItemText(c, NOTIFY_OVERLAY_PATIENT_INFO), "F 045Y ");
    EXPECT_EQ(overlayItemText(c, NOTIFY_OVERLAY_SERIES_TIME), "10:10:10 ");

    // A second cell of the same data takes the stored text at once.
    auto* second = cell(300, 300, 300, 0);
    second->setImageData(d);
    EXPECT_EQ(overlayItemText(second, NOTIFY_OVERLAY_PATIENT_INFO), "F 045Y ");
}

TEST_F(OverlayInfoTest, AnUnreadableFileStoresNothingAndTheNextRebuildTriesAgain)
{
    const std::string path = scratch.path() + "/late.dcm";
    {
        std::ofstream junk(path);
        junk << "not a DICOM file";
    }
    isImageData* d = keep(stackWithFile(path));
    auto* c = cell(300, 300);
    owner.watch(NOTIFY_OVERLAY_DICOM_INFO, c);
    const unsigned held = d->getReferenceCount();
    c->setImageData(d);
    // The reader holds the data until its answer has come back.
    const unsigned withReader = d->getReferenceCount();
    ASSERT_GT(withReader, held);
    ASSERT_TRUE(testsupport::stepUntil([&] { return d->getReferenceCount() < withReader; }, 5000));
    testsupport::stepFrames(30);
    EXPECT_EQ(d->getInfoText(), "");
    EXPECT_EQ(owner.count(NOTIFY_OVERLAY_DICOM_INFO), 0);

    writeDicom(scratch.path(), "late", {"(0010,0040) CS [M]"});
    c->buildOverlay(1);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_OVERLAY_DICOM_INFO) > 0; }, 2000));
    EXPECT_EQ(UIJson::getJsonString(d->getInfoText(), "patientInfo", ""), "M");
}

TEST_F(OverlayInfoTest, ACellReleasedWhileItsReaderRunsIsNeitherReachedNorKeptAlive)
{
    const std::string path = writeDicom(scratch.path(), "gone", {"(0010,0040) CS [O]"});
    isImageData* d = keep(stackWithFile(path));
    const unsigned held = d->getReferenceCount();
    {
        auto* c = isViewerImage::create();
        c->retain();
        c->setContentSize(cocos2d::Size(300, 300));
        owner.watch(NOTIFY_OVERLAY_DICOM_INFO, c);
        c->setImageData(d);
        c->cleanup();
        c->release();
    }
    ASSERT_TRUE(testsupport::stepUntil([&] { return d->getReferenceCount() == held; }, 5000));
    testsupport::stepFrames(30);
    EXPECT_EQ(owner.count(NOTIFY_OVERLAY_DICOM_INFO), 0);
    EXPECT_EQ(UIJson::getJsonString(d->getInfoText(), "patientInfo", ""), "O");
}
