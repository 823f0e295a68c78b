// The volume-rendering preset list in an offscreen window: how arriving
// presets fill rows of three, which slot a touch picks and what it posts,
// when the list is refilled, with the program's own preset file and
// thumbnails on disk, and a screenshot of the filled list.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dialog_fixture.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/NSUtils.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "scratch.h"
#include "viewer/vrPreset.h"

using namespace dialogtest;
using isImageSDK::isVRPresetData;

namespace {

const Vec2 kPanelAt(900, 150);
const Size kPanelSize(300, 500);

class PresetListTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        panel = vrPreset::create();
        ASSERT_NE(panel, nullptr);
        panel->setContentSize(kPanelSize);
        panel->setAnchorPoint(Vec2::ZERO);
        panel->setPosition(kPanelAt);
        scene->addChild(panel);
        panel->createList();
        grid = object();
        observe(grid, NOTIFY_VR_PRESET_SELECTED, sizeof(isVRPresetData));
        observe(nullptr, NOTIFY_VR_PRESET_SELECTED);
        observe(panel, NOTIFY_VR_IMAGE_READY);
    }
    void TearDown() override
    {
        // The picture loader outlives the director: let it finish what this
        // case gave it, so that the next case in this process starts idle.
        for (int i = 0; i < 1000 && (NSUI::imageLoaderBusy() || NSUI::imageLoaderQueued() > 0); ++i) {
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (isImageSDK::isImageData* image : images) image->release();
        isImageSDK::releaseImageSDK();
        DialogTest::TearDown();
    }
    // A square thumbnail: a disc of the colour on a dark ground.
    std::string thumbnail(const std::string& path, int r, int g, int b)
    {
        const int n = 100;
        std::vector<unsigned char> rgb(size_t(n) * n * 3);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const bool in = std::hypot(x - 50.0, y - 50.0) < 40;
                unsigned char* p = &rgb[(size_t(y) * n + x) * 3];
                p[0] = in ? r : 20;
                p[1] = in ? g : 20;
                p[2] = in ? b : 24;
            }
        EXPECT_TRUE(NSUI::saveRgbToPng(n, n, rgb.data(), path)) << path;
        return path;
    }
    // One arrival as the thumbnail renderer announces it.
    void arrive(const std::string& name, const std::string& path, int type = 1)
    {
        auto* record = static_cast<isVRPresetData*>(std::malloc(sizeof(isVRPresetData)));
        new (record) isVRPresetData();
        std::snprintf(record->name, sizeof(record->name), "%s", name.c_str());
        std::snprintf(record->thumbnailPath, sizeof(record->thumbnailPath), "%s", path.c_str());
        record->type = type;
        NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
        data->text = path;
        data->buffer = record;
        data->ownsBuffer = true;
        centre->postNotification(nullptr, NOTIFY_VR_IMAGE_READY, data, int(panel->getRefID()), false);
    }
    int arrivals() const
    {
        int n = 0;
        for (const Delivery& d : received) n += d.id == NOTIFY_VR_IMAGE_READY;
        return n;
    }
    void waitForArrivals(int count)
    {
        for (int i = 0; i < 400 && arrivals() < count; ++i) step();
        ASSERT_EQ(arrivals(), count);
    }
    // Seven presets "P1" ... "P7" with thumbnails of their own.
    void arriveSeven()
    {
        const int colours[7][3] = {{230, 80, 60},   {240, 180, 60},  {90, 200, 90},  {60, 170, 230},
                                   {150, 100, 230}, {230, 110, 190}, {220, 220, 220}};
        for (int i = 0; i < 7; ++i) {
            const std::string name = "P" + std::to_string(i + 1);
            arrive(name, thumbnail(dir.file(name + ".png"), colours[i][0], colours[i][1], colours[i][2]));
        }
        waitForArrivals(7);
    }
    // Until the picture loader has applied the thumbnail of every used slot.
    void waitForThumbnails()
    {
        auto loaded = [this] {
            for (int64_t r = 0; r < panel->getList()->getRowCount(); ++r) {
                NSUI::NSTableViewCell* cell = panel->getList()->cellAtIndex(r);
                if (!cell) return false;
                for (int c = 0; c < vrPreset::kColumns; ++c)
                    if (row(int(r))->slots[c].used &&
                        cell->getChildByTag(vrPreset::kSpriteTag + c)->getContentSize().width < 1)
                        return false;
            }
            return true;
        };
        for (int i = 0; i < 600 && !loaded(); ++i) {
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(loaded());
    }
    vrPreset::listObject* row(int index)
    {
        return static_cast<vrPreset::listObject*>(panel->getList()->getRowData(index));
    }
    std::vector<int> rowFill()
    {
        std::vector<int> fill;
        for (int64_t i = 0; i < panel->getList()->getRowCount(); ++i) {
            int used = 0;
            for (const auto& slot : row(int(i))->slots) used += slot.used;
            fill.push_back(used);
        }
        return fill;
    }
    // A touch at x inside a row of the list.
    void touchRow(int rowIndex, float x)
    {
        NSUI::NSListView* list = panel->getList();
        const Vec2 origin = list->convertToWorldSpace(Vec2::ZERO);
        tap(origin + Vec2(x, list->getContentSize().height - 100.0f * float(rowIndex) - 50.0f));
    }
    std::vector<std::string> chosen()
    {
        std::vector<std::string> names;
        for (const Delivery& d : received) {
            if (d.id != NOTIFY_VR_PRESET_SELECTED) continue;
            EXPECT_EQ(d.addressee, int(grid->getRefID())) << "only the target hears the choice";
            EXPECT_EQ(d.poster, panel);
            EXPECT_EQ(d.buffer.size(), sizeof(isVRPresetData));
            if (d.buffer.size() != sizeof(isVRPresetData)) continue;
            isVRPresetData record;
            std::memcpy(&record, d.buffer.data(), sizeof(record));
            names.push_back(record.name);
        }
        return names;
    }
    // A one-slice series of the modality whose file lies in folder.
    isImageSDK::isImageData* series(int modality, const std::string& folder)
    {
        isImageSDK::isImageData* image = isImageSDK::isImageData::create();  // one reference, ours
        images.push_back(image);
        isImageSDK::isSliceInfo* slice = image->addSlice(4, 4, 1, 1, 1, 1, 0, 0, Mat4::IDENTITY);
        EXPECT_NE(slice, nullptr);
        if (slice) {
            slice->filePath = folder + "/image1";
            slice->modality = modality;
        }
        return image;
    }
    // The program's presets, read from its preset file.
    const isImageSDK::isVRPresetList& programPresets()
    {
        isImageSDK::loadVRPresetsAsync();
        EXPECT_TRUE(testsupport::waitUntil([] { return isImageSDK::getVRPresets() != nullptr; }));
        static const isImageSDK::isVRPresetList none;
        const isImageSDK::isVRPresetList* list = isImageSDK::getVRPresets();
        return list ? *list : none;
    }
    // Thumbnails on disk, where the renderer keeps them, for every preset of
    // the given kinds; their names in list order.
    std::vector<std::string> thumbnailsFor(const std::string& folder, std::initializer_list<int> kinds)
    {
        std::vector<std::string> names;
        FileUtils::getInstance()->createDirectory(folder + "/thrumb");
        int i = 0;
        for (const isVRPresetData* preset : programPresets()) {
            bool suits = false;
            for (int kind : kinds) suits = suits || preset->type == kind;
            if (!suits) continue;
            ++i;
            thumbnail(folder + "/thrumb/" + NSUI::hashString(preset->name), 60 + 40 * (i % 5), 200 - 30 * (i % 4),
                      90 + 50 * (i % 3));
            names.push_back(preset->name);
        }
        return names;
    }
    std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (int64_t i = 0; i < panel->getList()->getRowCount(); ++i)
            for (const auto& slot : row(int(i))->slots)
                if (slot.used) names.push_back(slot.preset.name);
        return names;
    }

    vrPreset* panel = nullptr;
    Ref* grid = nullptr;
    testsupport::ScratchDir dir{"preset_list"};
    std::vector<isImageSDK::isImageData*> images;
};

TEST_F(PresetListTest, ArrivalsFillRowsOfThreeAndTheFourthOpensTheSecondRow)
{
    EXPECT_EQ(panel->getLocalZOrder(), 10000);
    EXPECT_EQ(panel->getList()->getContentSize(), Size(290, 490));
    EXPECT_EQ(panel->getList()->getPosition(), Vec2::ZERO);

    // A delivery without a record is ignored.
    centre->postNotification(nullptr, NOTIFY_VR_IMAGE_READY, NSUI::NSNotificationData::create(), int(panel->getRefID()),
                             false);
    step(2);
    EXPECT_EQ(panel->getList()->getRowCount(), 0);

    std::vector<int64_t> rowsAfter;
    for (int i = 0; i < 7; ++i) {
        const std::string name = "Q" + std::to_string(i + 1);
        arrive(name, thumbnail(dir.file(name + ".png"), 200, 100, 50));
        waitForArrivals(i + 2);
        rowsAfter.push_back(panel->getList()->getRowCount());
    }
    EXPECT_EQ(rowsAfter, (std::vector<int64_t>{1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(rowFill(), (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Q1", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7"}));
    // Rows are as wide as the panel and 100 high.
    EXPECT_EQ(panel->tableCellSizeForRow(panel->getList(), 0, row(0)), Size(300, 100));

    // The cells show a name under each thumbnail; the last row's second and
    // third columns show nothing.
    NSUI::NSTableViewCell* first = panel->getList()->cellAtIndex(0);
    NSUI::NSTableViewCell* last = panel->getList()->cellAtIndex(2);
    ASSERT_TRUE(first && last);
    // Columns centred at a sixth, a half and five sixths of the cell.
    const float w = first->getCellSize().width;
    EXPECT_GE(w, 290);
    for (int c = 0; c < 3; ++c) {
        auto* label = dynamic_cast<Label*>(first->getChildByTag(vrPreset::kLabelTag + c));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->getString(), "Q" + std::to_string(c + 1));
        EXPECT_FLOAT_EQ(label->getPositionX(), w * float(2 * c + 1) / 6.0f);
        // The whole name lies inside its row, below its thumbnail's box.
        EXPECT_GE(label->getBoundingBox().getMinY(), 0.0f);
        EXPECT_LE(label->getBoundingBox().getMaxY(), 0.2f * first->getCellSize().height);
        EXPECT_TRUE(first->getChildByTag(vrPreset::kSpriteTag + c)->isVisible());
    }
    EXPECT_TRUE(last->getChildByTag(vrPreset::kSpriteTag)->isVisible());
    for (int c = 1; c < 3; ++c) {
        EXPECT_FALSE(last->getChildByTag(vrPreset::kSpriteTag + c)->isVisible());
        EXPECT_FALSE(last->getChildByTag(vrPreset::kLabelTag + c)->isVisible());
    }
}

TEST_F(PresetListTest, ATouchPicksTheSlotUnderItAndPostsACopyToTheTarget)
{
    arriveSeven();
    panel->setTarget(int(grid->getRefID()), nullptr);
    EXPECT_EQ(panel->getList()->getRowCount(), 3) << "no image data: only the target changes";

    const struct {
        int row;
        float x;
        const char* expected;  // null: nothing posted
    } touches[] = {
        // The list is 290 wide: its thirds end at 96.7 and 193.3.
        {0, 96, "P1"}, {0, 97, "P2"},  {0, 150, "P2"}, {0, 193, "P2"},    {0, 194, "P3"},
        {1, 5, "P4"},  {1, 280, "P6"}, {2, 40, "P7"},  {2, 150, nullptr}, {2, 250, nullptr},
    };
    for (const auto& t : touches) {
        SCOPED_TRACE("row " + std::to_string(t.row) + " x " + std::to_string(t.x));
        received.clear();
        touchRow(t.row, t.x);
        step(2);
        const std::vector<std::string> names = chosen();
        if (t.expected)
            EXPECT_EQ(names, std::vector<std::string>{t.expected});
        else
            EXPECT_TRUE(names.empty()) << "an empty slot chooses nothing";
    }

    // The copy is the whole record, thumbnail path included.
    received.clear();
    touchRow(1, 150);
    step(2);
    ASSERT_EQ(chosen(), std::vector<std::string>{"P5"});
    isVRPresetData record;
    std::memcpy(&record, received.back().buffer.data(), sizeof(record));
    EXPECT_EQ(std::string(record.thumbnailPath), dir.file("P5.png"));
    EXPECT_EQ(record.type, 1);
    EXPECT_FLOAT_EQ(record.diffuse, 0.9f);
}

// The tool panel of a tall window is narrower than a row of three 100-wide
// columns: a touch anywhere on a thumbnail still picks that thumbnail.
TEST_F(PresetListTest, InANarrowPanelATouchOnAThumbnailPicksIt)
{
    panel->removeFromParent();
    panel = vrPreset::create();
    ASSERT_NE(panel, nullptr);
    panel->setContentSize(Size(210, 170));
    panel->setAnchorPoint(Vec2::ZERO);
    panel->setPosition(kPanelAt);
    scene->addChild(panel);
    panel->createList();
    observe(panel, NOTIFY_VR_IMAGE_READY);
    arriveSeven();
    panel->setTarget(int(grid->getRefID()), nullptr);

    NSUI::NSListView* list = panel->getList();
    NSUI::NSTableViewCell* cell = list->cellAtIndex(0);
    ASSERT_NE(cell, nullptr);
    auto sprite = [&](int c) { return static_cast<cocos2d::Sprite*>(cell->getChildByTag(vrPreset::kSpriteTag + c)); };
    for (int i = 0; i < 600 && sprite(2)->getContentSize().width < 1; ++i) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const float third = list->getContentSize().width / vrPreset::kColumns;
    for (int c = 0; c < vrPreset::kColumns; ++c) {
        const Rect box = sprite(c)->getBoundingBox();
        ASSERT_GT(box.size.width, 20) << "column " << c << " shows its thumbnail";
        EXPECT_GE(box.getMinX(), third * float(c)) << "column " << c << " keeps to its third";
        EXPECT_LE(box.getMaxX(), third * float(c + 1)) << "column " << c << " keeps to its third";
    }
    for (int c = 0; c < vrPreset::kColumns; ++c) {
        const float halfWidth = sprite(c)->getBoundingBox().size.width / 2;
        const std::string expected = "P" + std::to_string(c + 1);
        const float centre = sprite(c)->getPositionX();
        for (float x : {centre - halfWidth + 2, centre, centre + halfWidth - 2}) {
            SCOPED_TRACE("column " + std::to_string(c) + " x " + std::to_string(x));
            received.clear();
            tap(cell->convertToWorldSpace(Vec2(x, sprite(c)->getPositionY())));
            step(2);
            EXPECT_EQ(chosen(), std::vector<std::string>{expected});
        }
    }
}

TEST_F(PresetListTest, WithoutATargetTouchesPostNothing)
{
    arriveSeven();
    ASSERT_EQ(panel->getTarget(), 0);
    for (float x : {10.0f, 150.0f, 250.0f}) touchRow(0, x);
    step(3);
    EXPECT_TRUE(chosen().empty());
}

TEST_F(PresetListTest, TheProgramsPresetsArriveForNewDataOnlyAndLateOnesAreAppended)
{
    const std::string ctFolder = dir.file("ct"), mrFolder = dir.file("mr");
    FileUtils::getInstance()->createDirectory(ctFolder);
    FileUtils::getInstance()->createDirectory(mrFolder);
    const std::vector<std::string> ctNames = thumbnailsFor(ctFolder, {1, 2});
    const std::vector<std::string> mrNames = thumbnailsFor(mrFolder, {1, 3});
    NSUI::NSListView* list = panel->getList();
    ASSERT_GE(ctNames.size(), 4u);
    ASSERT_GE(mrNames.size(), 2u);
    isImageSDK::isImageData* ct = series(0, ctFolder);
    isImageSDK::isImageData* mr = series(3, mrFolder);

    const int target = int(grid->getRefID());
    panel->setTarget(target, ct);
    EXPECT_EQ(panel->getDataId(), int(ct->getRefID()));
    waitForArrivals(int(ctNames.size()));
    EXPECT_EQ(listedNames(), ctNames) << "in the preset list's order";
    waitForThumbnails();
    shot("vr-presets-ct.png");
    // Long names keep to their column.
    for (int c = 0; c < 3; ++c) {
        auto* label = dynamic_cast<Label*>(list->cellAtIndex(0)->getChildByTag(vrPreset::kLabelTag + c));
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->getBoundingBox().size.width, list->cellAtIndex(0)->getCellSize().width / 3);
    }

    // The same data again asks for nothing and keeps the rows.
    const int64_t rows = list->getRowCount();
    panel->setTarget(target, ct);
    EXPECT_EQ(list->getRowCount(), rows);
    step(20);
    EXPECT_EQ(arrivals(), int(ctNames.size()));
    EXPECT_EQ(listedNames(), ctNames);

    // Other data empties the list at once and lists its own presets.
    panel->setTarget(target, mr);
    EXPECT_EQ(list->getRowCount(), 0);
    waitForArrivals(int(ctNames.size() + mrNames.size()));
    EXPECT_EQ(listedNames(), mrNames);

    // A preset that still arrives for the earlier data is appended.
    arrive("late", dir.file("late.png"));
    waitForArrivals(int(ctNames.size() + mrNames.size()) + 1);
    std::vector<std::string> expected = mrNames;
    expected.push_back("late");
    EXPECT_EQ(listedNames(), expected);
}

TEST_F(PresetListTest, TheFilledListShowsEachThumbnailWithItsName)
{
    arriveSeven();
    waitForThumbnails();
    step(5);
    std::unique_ptr<Image> image = shot("vr-presets.png");
    ASSERT_TRUE(image);
    // The centre of each thumbnail of the first row shows its disc.
    const float top = kPanelAt.y + 490;
    const int expected[3][3] = {{230, 80, 60}, {240, 180, 60}, {90, 200, 90}};
    const float w = panel->getList()->cellAtIndex(0)->getCellSize().width;
    for (int c = 0; c < 3; ++c) {
        const std::vector<int> at = pixel(*image, int(kPanelAt.x + w * float(2 * c + 1) / 6.0f), int(top - 40));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], expected[c][k], 3) << "column " << c << " channel " << k;
    }
    // The panel's own colour between the rows' content, away from the list.
    const std::vector<int> edge = pixel(*image, int(kPanelAt.x + 295), int(kPanelAt.y + 495));
    EXPECT_NEAR(edge[0], 59, 2);
    EXPECT_NEAR(edge[1], 85, 2);
    EXPECT_NEAR(edge[2], 115, 2);

    // A panel the owner lets take touches hides on one that reaches it
    // (beside its list).
    panel->setTouchEnabled(true);
    tap(kPanelAt + Vec2(296, 496));
    EXPECT_FALSE(panel->isVisible());
}

// Thumbnail files are upright pictures: the panel shows the file's top at
// the top of the thumbnail.
TEST_F(PresetListTest, AThumbnailShowsUpright)
{
    const int n = 100;
    std::vector<unsigned char> rgb(size_t(n) * n * 3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            unsigned char* p = &rgb[(size_t(y) * n + x) * 3];  // row 0 first: the top
            p[0] = y < n / 2 ? 230 : 20;
            p[1] = 20;
            p[2] = y < n / 2 ? 20 : 230;
        }
    const std::string path = dir.file("upright.png");
    ASSERT_TRUE(NSUI::saveRgbToPng(n, n, rgb.data(), path));
    arrive("Upright", path);
    waitForArrivals(1);
    waitForThumbnails();
    step(5);
    std::unique_ptr<Image> image = shot("vr-preset-upright.png");
    ASSERT_TRUE(image);
    // The first row's thumbnail spans 80 pixels down from the list's top.
    const float top = kPanelAt.y + 490;
    const int x = int(kPanelAt.x + panel->getList()->cellAtIndex(0)->getCellSize().width / 6.0f);
    const std::vector<int> upper = pixel(*image, x, int(top - 15));
    const std::vector<int> lower = pixel(*image, x, int(top - 65));
    EXPECT_NEAR(upper[0], 230, 3) << "the picture's red top shows at the top";
    EXPECT_NEAR(upper[2], 20, 3);
    EXPECT_NEAR(lower[0], 20, 3) << "the picture's blue bottom shows at the bottom";
    EXPECT_NEAR(lower[2], 230, 3);
}

}  // namespace
