// Favourite rows: time rows, notes, captures and DICOM favourites, their
// notifications, listing and deletion.
#include "store_test_support.h"

#include "base64.h"
#include "nsui/NSUtils.h"
#include "child_process.h"

using namespace storetest;

namespace {

class FavoriteTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        openStore();
        store->setClock([this] { return now; });
    }
    void post(int id, const std::string& text, int intValue = 0, float floatValue = 0)
    {
        auto* data = NSUI::NSNotificationData::create();
        data->text = text;
        data->intValue = intValue;
        data->floatValue = floatValue;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, id, data, 0, true);
        stepFrames(3);
    }
    std::string picture(int width, int height)
    {
        const std::string path = writable + "vo/tmp/capture/" + std::to_string(width) + "x" + std::to_string(height) +
                                 ".png";
        makeFolder(writable + "vo/tmp/capture");
        run({testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/store/make_png.py", path,
             std::to_string(width), std::to_string(height)});
        return path;
    }
    int64_t now = 1800000000LL * 1000000;
};

// A store whose ID lookup fails.
class FailingMaxId : public dicomDB {
public:
    int getMaxId(const std::string&, const std::string&) override { return -1; }
};

}  // namespace

TEST_F(FavoriteTest, NotesGetTimeRowsAfterAPause)
{
    Recorder recorder({NOTIFY_FAVORITE_ADDED, NOTIFY_FAVORITE_TEXT_ADDED, NOTIFY_FAVORITE_VOICE_ADDED});
    const std::string note = "say \"hi\" & 'bye'";
    EXPECT_EQ(store->addTextFavorite(note), 2);
    now += 10000000;
    EXPECT_EQ(store->addTextFavorite("second"), 3);
    now += 40000000;
    EXPECT_EQ(store->addVoiceFavorite(7, "vo/favorite/voice/1.aac"), 5);
    stepFrames(4);
    EXPECT_EQ(query("select group_concat(type) from (select type from favorite order by ID)"), "3,5,5,3,6");
    EXPECT_EQ(query("select message from favorite where ID=2"),
              cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(note.data()),
                                              static_cast<unsigned>(note.size())));
    EXPECT_EQ(query("select message,image,printf('%g',scale) from favorite where ID=5"),
              "7|vo/favorite/voice/1.aac|1");
    // 2045 (time row) comes before the item's own notice.
    std::vector<std::pair<unsigned, int>> order;
    for (const auto& item : recorder.all) order.emplace_back(item.id, item.intValue);
    EXPECT_EQ(order, (std::vector<std::pair<unsigned, int>>{{NOTIFY_FAVORITE_ADDED, 1},
                                                           {NOTIFY_FAVORITE_TEXT_ADDED, 2},
                                                           {NOTIFY_FAVORITE_TEXT_ADDED, 3},
                                                           {NOTIFY_FAVORITE_ADDED, 4},
                                                           {NOTIFY_FAVORITE_VOICE_ADDED, 5}}));
    EXPECT_EQ(recorder.all[1].text, note);
    EXPECT_EQ(recorder.all[4].intValue3, 7);

    bool called = false;
    std::vector<std::string> listed;
    store->queryFavorites([&](NSUI::NSDBDataModel* table) {
        called = true;
        listed = table->rows[1];
    });
    ASSERT_TRUE(stepUntil([&] { return called; }));
    EXPECT_EQ(listed[2], note);
    EXPECT_EQ(listed[4], writable);

    EXPECT_TRUE(store->deleteFavorite(2));
    EXPECT_TRUE(store->deleteFavorite(999));
    EXPECT_EQ(query("select count(*) from favorite"), "4");
}

// The pause before a note is measured on the whole microsecond clock: the
// first note after start always gets a time row, and a pause that spans
// whole wraps of the clock's low 32 bits (about 72 minutes) is a pause.
TEST_F(FavoriteTest, TimeRowsFollowTheWholeClock)
{
    const int64_t wrap = int64_t(1) << 32;
    struct Case {
        const char* name;
        int64_t first;  // clock at the first note
        int64_t pause;  // then the second note
        const char* types;
    } cases[] = {
        {"low bits near zero at start", 1800 * wrap + 5, 10000000, "3,5,5"},
        {"one wrap and ten seconds", 1800000000LL * 1000000, wrap + 10000000, "3,5,3,5"},
        {"just under the pause", 1800000000LL * 1000000, 29999999, "3,5,5"},
        {"exactly the pause", 1800000000LL * 1000000, 30000000, "3,5,3,5"},
        {"clock set back", 1800000000LL * 1000000, -5000000, "3,5,3,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root();
        closeStore();
        removeTree(folder);
        openStore();
        store->setClock([this] { return now; });
        now = c.first;
        ASSERT_GT(store->addTextFavorite("one"), 0);
        now += c.pause;
        ASSERT_GT(store->addTextFavorite("two"), 0);
        EXPECT_EQ(query("select group_concat(type) from (select type from favorite order by ID)"), c.types);
    }
}

TEST_F(FavoriteTest, CapturesAndDicomFavorites)
{
    Recorder recorder({NOTIFY_FAVORITES_CHANGED, NOTIFY_FAVORITES_CHANGED_2, NOTIFY_FAVORITE_ADDED});
    const std::string wide = picture(1024, 768);
    post(NOTIFY_CAPTURE_SAVED, wide);
    now += 1000000;
    post(NOTIFY_CAPTURE_SAVED, picture(100, 100));
    now += 1000000;
    post(NOTIFY_FAVORITE_SAVED, samplePath("CT_small.dcm"), 100, 0.25f);
    now += 1000000;
    post(NOTIFY_FAVORITE_SAVED, writable + "favorite/x.dcm", 0, 0.5f);
    ASSERT_TRUE(stepUntil([&] { return recorder.all.size() >= 4; }));
    EXPECT_EQ(query("select type,image,printf('%g',scale) from favorite order by ID"),
              "3||1\n"
              "1|vo/tmp/capture/1024x768.png|1.33\n"
              "1|vo/tmp/capture/100x100.png|1\n"
              "2|" + samplePath("CT_small.dcm").substr(writable.size()) + "|1\n"
              "2|favorite/x.dcm|0.5");
    EXPECT_EQ(recorder.count(NOTIFY_FAVORITE_ADDED), 0u);
    ASSERT_EQ(recorder.count(NOTIFY_FAVORITES_CHANGED), 2u);
    EXPECT_EQ(recorder.all[0].text, wide);
    EXPECT_FLOAT_EQ(recorder.all[0].floatValue, 1024.0f / 768.0f);
    EXPECT_EQ(recorder.all[0].intValue, 2);
    EXPECT_FLOAT_EQ(recorder.last(NOTIFY_FAVORITES_CHANGED_2)->floatValue, 0.5f);
    EXPECT_EQ(store->getCaptureCount(), 4);
    store->setCaptureCount(0);
    post(NOTIFY_CAPTURE_SAVED, wide);
    EXPECT_EQ(store->getCaptureCount(), 1);
}

TEST_F(FavoriteTest, FailingIdLookupAddsNothing)
{
    closeStore();
    auto* failing = new FailingMaxId();
    ASSERT_TRUE(failing->init());
    failing->start();
    store = failing;
    Recorder recorder({NOTIFY_FAVORITE_ADDED, NOTIFY_FAVORITE_TEXT_ADDED, NOTIFY_FAVORITES_CHANGED});
    EXPECT_EQ(store->addTextFavorite("lost"), -1);
    EXPECT_EQ(store->addPictureFavorite(picture(10, 10), 1.0f), -1);
    post(NOTIFY_CAPTURE_SAVED, picture(20, 10));
    stepFrames(4);
    EXPECT_TRUE(recorder.all.empty());
    EXPECT_EQ(query("select count(*) from favorite"), "0");
    EXPECT_EQ(store->getCaptureCount(), 1);
}
