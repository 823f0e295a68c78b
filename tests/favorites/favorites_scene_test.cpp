// The favourites scene against a real study store in a windowless view: the
// capture list loaded and following the store's notices, text notes typed
// into the composer, voice notes recorded from a WAV test source, captured
// pictures and favourite DICOM images written by the viewer's favourite
// writer with their thumbnails, ticking, copying to a folder picked through
// a scripted "zenity", removing, the tidy rules, and the viewing pane. The
// store is read back with the sqlite3 shell and recordings with ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../browse/browse_test_support.h"
#include "../store/store_test_support.h"
#include "../viewkit/audio_test_util.h"
#include "CCClock.h"
#include "SimpleAudioEngine.h"
#include "browse/browseSites.h"
#include "browse/captureList.h"
#include "browse/editMsg.h"
#include "browse/favoriteList.h"
#include "browse/favoriteView.h"
#include "capture_request.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/dicom/isDcmReader.h"
#include "imaging/viewers/isViewerMulti.h"
#include "medlink/dcmSDK.h"
#include "nsui/UIJson.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSProgress.h"
#include "nsui/widgets/NSSpriteView.h"
#include "scratch.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "ui/CocosGUI.h"
#include "ui/UIScale9Sprite.h"
#include "viewer/editWW.h"
#include "viewer/favoriteDicom.h"

using namespace storetest;
using cocos2d::Size;
using cocos2d::Vec2;

namespace fs = std::filesystem;

namespace {

bool savePng(int width, int height, unsigned char* rgb, const char* path)
{
    return path && NSUI::saveRgbToPng(width, height, rgb, path);
}

// Holds every thumbnail thread inside its PNG write, with its temporary file
// on disk, until release() or the end of the scope.
class ThumbnailHold {
public:
    ThumbnailHold()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = false;
            entered = 0;
        }
        dcmSDK::setSavePngCallback(write);
    }
    ~ThumbnailHold()
    {
        release();
        dcmSDK::setSavePngCallback(savePng);
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Until n threads have written their file and wait.
    bool waitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [n] { return entered >= n; });
    }

private:
    static bool write(int width, int height, unsigned char* rgb, const char* path)
    {
        const bool written = savePng(width, height, rgb, path);
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [] { return open; });
        return written;
    }
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool open = true;
    static inline int entered = 0;
};

// The application object whose recorder the composer drives.
class TestApp : public cocos2d::Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

// A sound back end that plays nothing and logs what it is asked.
class LoggingBackend : public CocosDenshion::AudioBackend {
public:
    explicit LoggingBackend(std::vector<std::string>* log) : log(log) {}
    bool preload(const std::string& path) override
    {
        log->push_back("preload " + fs::path(path).filename().string());
        return true;
    }
    unsigned int play(const std::string& path, bool loop, float, float, float) override
    {
        log->push_back("play " + fs::path(path).filename().string() + (loop ? " loop" : ""));
        return ++next;
    }
    void stop(unsigned int id) override { log->push_back("stop " + std::to_string(id)); }
    void stopAll() override {}
    std::vector<std::string>* log;
    unsigned int next = 0;
};

class FavoritesTest : public StoreFixture {
protected:
    void SetUp() override
    {
        testsupport::headlessDirectorWithView(1280, 800);
        StoreFixture::SetUp();
        browsetest::useProgramResources({"uitool/uitool.plist", "res/chat.plist", "res/res.plist"});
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
        // A scripted folder chooser: it answers the first line of "answer".
        const std::string bin = writable + "bin/";
        fs::create_directories(bin);
        {
            std::ofstream script(bin + "zenity");
            script << "#!/bin/sh\n[ -f '" << writable << "answer' ] || exit 1\nhead -1 '" << writable << "answer'\n";
        }
        fs::permissions(bin + "zenity", fs::perms::owner_all);
        const char* oldPath = std::getenv("PATH");
        savedPath = oldPath ? oldPath : "";
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override
    {
        auto* director = cocos2d::Director::getInstance();
        while (director->getRunningScene() && director->getRunningScene() != base) {
            director->popScene(0);
            stepFrames(3);
        }
        director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);
        // Thumbnail threads end before the folders go.
        testsupport::waitUntil([] { return !anyThumbnailInWork(); }, 20000);
        cocos2d::setManualClock(false);
        setenv("PATH", savedPath.c_str(), 1);
        dcmSDK::setSavePngCallback(nullptr);
        browseSites::resetSites();
        usageEvents::setSink(nullptr);
        StoreFixture::TearDown();
    }
    static bool anyThumbnailInWork()
    {
        // A thread removes its file from the work set before it ends; a
        // short pause covers its last steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    }

    void openScene()
    {
        scene = favoriteList::createScene();
        ASSERT_NE(scene, nullptr);
        cocos2d::Director::getInstance()->pushScene(scene);
        stepFrames(3);
        layer = nullptr;
        for (cocos2d::Node* child : scene->getChildren())
            if (auto* found = dynamic_cast<favoriteList*>(child)) layer = found;
        ASSERT_NE(layer, nullptr);
        list = layer->getCaptureList();
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->getTable(), nullptr);
        ASSERT_TRUE(stepUntil([&] { return list->getTable()->getRowCount() > 0; }, 200));
    }
    std::vector<int> kinds() const
    {
        std::vector<int> out;
        for (int64_t i = 0; i < list->getTable()->getRowCount(); ++i) out.push_back(list->rowAt(i)->type);
        return out;
    }
    float heightOf(int64_t row) const
    {
        return list->tableCellSizeForRow(list->getTable(), row, list->rowAt(row)).height;
    }
    // A real touch at a point of a node.
    void touch(cocos2d::Node* node, Vec2 local)
    {
        ASSERT_NE(node, nullptr);
        const Vec2 at = node->convertToWorldSpace(local);
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        const float height = cocos2d::Director::getInstance()->getWinSize().height;
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, height - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, height - at.y);
        stepFrames(2);
    }
    void tap(cocos2d::Node* node)
    {
        ASSERT_NE(node, nullptr);
        const Size size = node->getContentSize();
        touch(node, Vec2(size.width / 2, size.height / 2));
    }
    void tapNamed(const char* name)
    {
        cocos2d::Node* node = layer->getChildByNameDeep(name);
        ASSERT_NE(node, nullptr) << name;
        ASSERT_TRUE(node->isVisible()) << name;
        tap(node);
    }
    // Scrolls the row into view and answers its cell.
    NSUI::NSTableViewCell* cellOf(int64_t row)
    {
        NSUI::NSListView* table = list->getTable();
        const Vec2 offset = table->offsetFromIndex(row);
        const float viewHeight = table->getContentSize().height;
        const float contentHeight = table->getInnerContainerSize().height;
        // The cell's bottom at the view's bottom, within the content.
        float y = -offset.y;
        y = std::min(0.0f, std::max(viewHeight - contentHeight, y));
        table->setInnerContainerPosition(Vec2(0, std::min(0.0f, y)));
        stepFrames(1);
        return table->cellAtIndex(row);
    }
    // Touches the thumbnail of the row (scrolled into view).
    void tapThumb(int64_t row)
    {
        NSUI::NSTableViewCell* cell = cellOf(row);
        ASSERT_NE(cell, nullptr);
        cocos2d::Node* thumb = cell->getChildByTag(100);
        ASSERT_NE(thumb, nullptr);
        touch(cell, thumb->getPosition() - Vec2(10, 10));
    }
    std::string messageShown()
    {
        cocos2d::Node* box = cocos2d::Director::getInstance()->getRunningScene()->getChildByName("messageBox");
        if (!box || !box->isVisible()) return "";
        auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        return text ? text->getString() : "";
    }
    // Steps frames while the message shows; the frame time it stayed.
    float secondsShown()
    {
        float shown = 0;
        for (int frame = 0; frame < 400 && !messageShown().empty(); ++frame) {
            stepFrames(1);
            shown += cocos2d::Director::getInstance()->getDeltaTime();
        }
        return shown;
    }
    // A picture of that size in the capture folder, posted as a capture.
    std::string capture(int width, int height, const std::string& name)
    {
        const std::string path = writable + "vo/tmp/capture/" + name;
        fs::create_directories(writable + "vo/tmp/capture/");
        std::vector<unsigned char> rgb(size_t(width) * height * 3, 90);
        EXPECT_TRUE(NSUI::saveRgbToPng(width, height, rgb.data(), path));
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CAPTURE_SAVED, path, nullptr, false);
        clockNow += 1000000;
        return path;
    }
    // A favourite DICOM image as the viewer writes it (posts 9137).
    std::string favouriteDicom(const std::string& sample)
    {
        const std::string path =
            viewerFavorite::saveFavoriteDicom(requestFrom(samplePath(sample)), store->getDataFolder());
        EXPECT_FALSE(path.empty());
        clockNow += 1000000;
        return path;
    }
    int64_t rowCount() const { return list->getTable()->getRowCount(); }
    std::string kindText() const
    {
        std::string out;
        for (int kind : kinds()) out += std::to_string(kind) + " ";
        return out;
    }
    editMsg* composer() const { return layer->getComposer(); }

    int64_t clockNow = 1700000000LL * 1000000;
    cocos2d::Scene* base = nullptr;
    cocos2d::Scene* scene = nullptr;
    favoriteList* layer = nullptr;
    captureList* list = nullptr;
    std::vector<std::string> events;
    std::string savedPath;
};

// --- rules without a scene ------------------------------------------------------------

TEST(FavoritesRules, VoiceBubbleWidthAndLevelFrames)
{
    const struct {
        int seconds;
        float width;
    } widths[] = {
        {0, 70},    {3, 70},    {5, 40 * std::log(6.0f)}, {20, 40 * std::log(21.0f)}, {147, 40 * std::log(148.0f)},
        {148, 200}, {3600, 200}};
    for (const auto& c : widths) EXPECT_NEAR(captureList::voiceBubbleWidth(c.seconds), c.width, 0.01) << c.seconds;
    // 40 x ln 4 is about 55.5: such a note is drawn at the minimum.
    EXPECT_NEAR(40 * std::log(4.0f), 55.45, 0.01);

    const struct {
        float level;
        const char* frame;
    } levels[] = {{0.5f, "chat/record_animate_07.png"}, {1.0f, "chat/record_animate_14.png"},
                  {3.0f, "chat/record_animate_14.png"}, {-1.0f, "chat/record_animate_00.png"},
                  {0.0f, "chat/record_animate_00.png"}, {0.2f, "chat/record_animate_02.png"}};
    for (const auto& c : levels) EXPECT_EQ(editMsg::levelFrame(c.level), c.frame) << c.level;
}

TEST(FavoritesRules, ExportNamesNeverReplaceAFile)
{
    testsupport::ScratchDir dir("fav-names");
    const std::string folder = dir.path() + "/";
    EXPECT_EQ(captureList::freeTargetPath(folder, "a.jpg"), folder + "a.jpg");
    std::ofstream(folder + "a.jpg") << "x";
    EXPECT_EQ(captureList::freeTargetPath(folder, "a.jpg"), folder + "a_1.jpg");
    std::ofstream(folder + "a_1.jpg") << "x";
    EXPECT_EQ(captureList::freeTargetPath(dir.path(), "a.jpg"), folder + "a_2.jpg");
    // A dangling link counts as taken: nothing is written through it.
    ASSERT_EQ(::symlink((folder + "nowhere").c_str(), (folder + "b.dcm").c_str()), 0);
    EXPECT_EQ(captureList::freeTargetPath(folder, "b.dcm"), folder + "b_1.dcm");
    std::ofstream(folder + "noext") << "x";
    EXPECT_EQ(captureList::freeTargetPath(folder, "noext"), folder + "noext_1");
    EXPECT_EQ(captureList::thumbnailPath("/x/1.dcm"), "/x/1.png");
}

// --- the list -------------------------------------------------------------------------

// An empty table shows one placeholder row 250 high; a capture replaces it.
// Captures of 1024 x 768 and 768 x 1024 get rows 90 and 170 high.
TEST_F(FavoritesTest, PlaceholderThenCaptureRows)
{
    openScene();
    EXPECT_EQ(kinds(), std::vector<int>{captureList::kPlaceholder});
    EXPECT_EQ(heightOf(0), 250);
    capture(1024, 768, "wide.jpg");
    ASSERT_TRUE(stepUntil([&] { return kinds().back() == captureList::kPicture; }, 50));
    EXPECT_EQ(kinds(), std::vector<int>{captureList::kPicture});
    EXPECT_EQ(heightOf(0), 90);
    capture(768, 1024, "tall.jpg");
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 2; }, 50));
    EXPECT_EQ(heightOf(1), 170);
    EXPECT_EQ(query("select type,image,scale from favorite order by ID"),
              "3||1.0\n1|vo/tmp/capture/wide.jpg|1.33\n1|vo/tmp/capture/tall.jpg|0.75");
    // A notice without a path changes nothing.
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->postString(nullptr, NOTIFY_FAVORITES_CHANGED, "", nullptr, false);
    centre->postString(nullptr, NOTIFY_FAVORITES_CHANGED_2, "", nullptr, false);
    stepFrames(4);
    EXPECT_EQ(rowCount(), 2);
}

// A list destroyed before the store's answer gets no call (AddressSanitizer
// reports a call on the freed list).
TEST_F(FavoritesTest, ListGoneBeforeTheAnswer)
{
    captureList* live = captureList::create();
    live->retain();
    {
        // The worker waits for the lock while the list goes.
        std::lock_guard<std::recursive_mutex> hold(store->getStoreLock());
        captureList* gone = captureList::create();
        gone->retain();
        gone->setContentSize(Size(400, 600));
        gone->initList();
        live->setContentSize(Size(400, 600));
        live->initList();
        gone->cleanup();
        gone->release();
        stepFrames(1);  // the frame's pool lets the list go
    }
    ASSERT_TRUE(stepUntil([&] { return live->getTable()->getRowCount() == 1; }, 100));
    stepFrames(5);
    EXPECT_EQ(live->rowAt(0)->type, captureList::kPlaceholder);
    live->cleanup();
    live->release();
}

// Text notes: a time row and a bubble; a second note 10 s later adds no time
// row, a third 40 s later adds one; quotes are listed back exactly; "btnGo"
// on an empty box posts nothing.
TEST_F(FavoritesTest, TextNotes)
{
    openScene();
    Recorder posted({NOTIFY_FAVORITE_ADD_TEXT});
    NSUI::NSEditBox* box = composer()->getEditBox();
    ASSERT_NE(box, nullptr);
    tap(box);
    ASSERT_TRUE(box->isEditing());
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    view->injectText("hello");
    view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ENTER, true);
    view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ENTER, false);
    ASSERT_TRUE(stepUntil([&] { return kinds().back() == captureList::kText; }, 50));
    EXPECT_STREQ(box->getText(), "");
    EXPECT_EQ(kinds(), (std::vector<int>{captureList::kTime, captureList::kText}));
    EXPECT_EQ(query("select type,message from favorite order by ID"), "3|\n5|aGVsbG8=");

    clockNow += 10 * 1000000LL;
    box->setText("second");
    tapNamed("btnGo");
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 3; }, 50));
    clockNow += 40 * 1000000LL;
    const std::string quoted = "say \"hi\", it's 'done'; --";
    box->setText(quoted.c_str());
    tapNamed("btnGo");
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 5; }, 50));
    EXPECT_EQ(kinds(), (std::vector<int>{3, 5, 5, 3, 5}));
    EXPECT_EQ(query("select count(*) from favorite where type=3"), "2");
    EXPECT_EQ(list->rowAt(4)->message, quoted);
    NSUI::NSTableViewCell* cell = cellOf(4);
    ASSERT_NE(cell, nullptr);
    auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(300));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getString(), quoted);

    // Listed back from the store, decoded, in a scene opened anew.
    cocos2d::Director::getInstance()->popScene(0);
    stepFrames(3);
    openScene();
    EXPECT_EQ(kinds(), (std::vector<int>{3, 5, 5, 3, 5}));
    EXPECT_EQ(list->rowAt(4)->message, quoted);

    const size_t before = posted.all.size();
    box = composer()->getEditBox();
    box->setText("");
    tapNamed("btnGo");
    stepFrames(3);
    EXPECT_EQ(posted.all.size(), before);
    EXPECT_EQ(rowCount(), 5);
}

// The tidy rules: neighbouring time rows collapse to the later one (the
// store loses the earlier once the list is tidied after a deletion), a
// trailing time row is deleted, and the time row a 2045 announces stays.
TEST_F(FavoritesTest, TidyRules)
{
    struct Case {
        const char* name;
        std::vector<int> stored;  // types of IDs 1, 2, ...
        int deleted;              // the item deleted, 0 for none
        std::vector<int> shown;
        const char* left;  // IDs left in the store
    } const cases[] = {
        {"two time rows on load", {3, 3, 5}, 0, {3, 5}, "1,2,3"},
        {"time rows meet after a deletion", {3, 5, 3, 5}, 2, {3, 5}, "3,4"},
        {"trailing time row", {3, 5}, 2, {4}, ""},
        {"note between two notes", {3, 5, 5}, 2, {3, 5}, "1,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqliteWrite(dbPath(), "delete from favorite");
        std::string sql;
        for (size_t i = 0; i < c.stored.size(); ++i)
            sql += "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values (" +
                   std::to_string(i + 1) + "," + std::to_string(c.stored[i]) +
                   ",'bm90ZQ==','','',1,'2026-01-01 00:00:0" + std::to_string(i) + "',1);";
        sqliteWrite(dbPath(), sql);
        openScene();
        if (c.deleted) list->deleteItem(c.deleted);
        EXPECT_EQ(kinds(), c.shown);
        EXPECT_EQ(query("select group_concat(ID) from (select ID from favorite order by ID)"), c.left);
        cocos2d::Director::getInstance()->popScene(0);
        stepFrames(3);
    }
    // The time row a 2045 announces stays while its note is still to come.
    sqliteWrite(dbPath(), "delete from favorite");
    openScene();
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_FAVORITE_ADDED, 7, nullptr, true);
    stepFrames(3);
    EXPECT_EQ(kinds(), std::vector<int>{captureList::kTime});
    EXPECT_EQ(list->rowAt(0)->ID, 7);
}

// A favourite DICOM image: a 120-high row whose PNG a thread writes before
// the row is reloaded; a PNG deleted outside is made again once, one thread
// for two builds; a list that goes while its thread works gets nothing.
TEST_F(FavoritesTest, DicomFavouriteThumbnails)
{
    openScene();
    const int threads = captureList::thumbnailThreadsStarted();
    const std::string dcm = favouriteDicom("CT_small.dcm");
    ASSERT_TRUE(stepUntil([&] { return kinds().back() == captureList::kDicom; }, 100));
    EXPECT_EQ(heightOf(rowCount() - 1), 120);
    const std::string png = captureList::thumbnailPath(dcm);
    ASSERT_TRUE(stepUntil([&] { return fs::exists(png); }, 2000));
    EXPECT_EQ(captureList::thumbnailThreadsStarted(), threads + 1);
    {
        std::ifstream in(png, std::ios::binary);
        char magic[8] = {};
        in.read(magic, 8);
        EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
    // No half-written file is left beside it.
    for (const auto& entry : fs::directory_iterator(fs::path(dcm).parent_path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();

    // Deleted outside: the next build makes it again, once for two builds.
    fs::remove(png);
    const int64_t row = rowCount() - 1;
    list->getTable()->reloadRow(row);
    list->getTable()->reloadRow(row);
    ASSERT_TRUE(stepUntil([&] { return fs::exists(png); }, 2000));
    stepFrames(3);
    EXPECT_EQ(captureList::thumbnailThreadsStarted(), threads + 2);

    // A list that goes while its thread works.
    fs::remove(png);
    list->getTable()->reloadRow(row);
    cocos2d::Director::getInstance()->popScene(0);
    stepFrames(3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(png); }, 20000));
    stepFrames(5);
}

// The thumbnail of a DICOM favourite has the image's shape in the patient:
// a sagittal or coronal capture (pixels 0.5 mm wide and 2.5 mm high here)
// is drawn five times as high as wide, not flattened.
TEST_F(FavoritesTest, ADicomThumbnailKeepsThePatientsProportions)
{
    openScene();
    const std::string source = storetest::writeVariant(samplePath("CT_small.dcm"), writable + "src/tall.dcm",
                                                       {{"PixelSpacing", "2.5\\0.5"}});
    ASSERT_FALSE(source.empty());
    const std::string dcm = viewerFavorite::saveFavoriteDicom(requestFrom(source), store->getDataFolder());
    ASSERT_FALSE(dcm.empty());
    clockNow += 1000000;
    ASSERT_TRUE(stepUntil([&] { return kinds().back() == captureList::kDicom; }, 100));
    ASSERT_TRUE(stepUntil([&] { return fs::exists(captureList::thumbnailPath(dcm)); }, 2000));
    auto* cache = cocos2d::TextureCache::getInstance();
    cocos2d::Sprite* thumb = nullptr;
    ASSERT_TRUE(stepUntil(
        [&] {
            NSUI::NSTableViewCell* cell = cellOf(rowCount() - 1);
            thumb = cell ? dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(100)) : nullptr;
            return thumb && thumb->getTexture() && cache->getPendingAsyncCount() == 0 &&
                   thumb->getName() != "";
        },
        2000));
    stepFrames(2);
    const float drawnWide = thumb->getTextureRect().size.width * thumb->getScaleX();
    const float drawnHigh = thumb->getTextureRect().size.height * thumb->getScaleY();
    ASSERT_GT(drawnHigh, 0);
    // 128 x 0.5 mm across, 128 x 2.5 mm down.
    EXPECT_NEAR(drawnWide / drawnHigh, 0.2, 0.02) << drawnWide << " x " << drawnHigh;
}

// A DICOM favourite deleted while its thumbnail is being written, by the
// swipe menu or ticked and removed, leaves neither a PNG nor the temporary
// file behind once its thread ends.
TEST_F(FavoritesTest, DeletedWhileItsThumbnailIsMadeLeavesNoPng)
{
    openScene();
    for (bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "ticked and removed" : "swipe menu");
        ThumbnailHold hold;
        const std::string dcm = favouriteDicom("CT_small.dcm");
        ASSERT_TRUE(stepUntil([&] { return kinds().back() == captureList::kDicom; }, 100)) << kindText();
        ASSERT_TRUE(hold.waitEntered(1)) << "no thumbnail thread";
        captureList::listObject* row = list->rowAt(rowCount() - 1);
        ASSERT_EQ(row->image, dcm);
        const int id = row->ID;
        if (ticked) {
            row->selected = true;
            list->removeSelected();
        } else {
            list->deleteItem(id);
        }
        EXPECT_FALSE(fs::exists(dcm));
        EXPECT_EQ(query("select count(*) from favorite where ID=" + std::to_string(id)), "0");
        hold.release();
        ASSERT_TRUE(testsupport::waitUntil([] { return captureList::thumbnailsInWork() == 0; }, 20000));
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(fs::path(dcm).parent_path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

// Temporary thumbnail files of a program that ended while writing them go
// when a list loads; other files stay, and so does the temporary file a
// thread is writing now, which then becomes the PNG.
TEST_F(FavoritesTest, LeftOverThumbnailFilesGoWhenAListLoads)
{
    ThumbnailHold hold;
    openScene();
    const std::string dcm = favouriteDicom("CT_small.dcm");
    ASSERT_TRUE(stepUntil([&] { return kinds().back() == captureList::kDicom; }, 100)) << kindText();
    ASSERT_TRUE(hold.waitEntered(1)) << "no thumbnail thread";
    const std::string folder = fs::path(dcm).parent_path().string() + "/";
    const std::string png = captureList::thumbnailPath(dcm);
    std::string writing;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().string().rfind(png + ".part", 0) == 0) writing = entry.path().string();
    ASSERT_FALSE(writing.empty()) << "no temporary file";
    // No process has such a number (they end below 2^22).
    const std::vector<std::string> stale = {folder + "1700000000000001.png.part99999999",
                                            folder + "1700000000000002.png.part4194399"};
    const std::vector<std::string> kept = {folder + "notes.txt", folder + "1700000000000003.png.partial",
                                           folder + "1700000000000004.png", writing};
    for (const std::string& file : stale) std::ofstream(file) << "half";
    for (size_t i = 0; i + 1 < kept.size(); ++i) std::ofstream(kept[i]) << "mine";

    cocos2d::Scene* first = scene;
    openScene();
    ASSERT_NE(scene, first);
    for (const std::string& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const std::string& file : kept) EXPECT_TRUE(fs::exists(file)) << file;

    hold.release();
    ASSERT_TRUE(testsupport::waitUntil([] { return captureList::thumbnailsInWork() == 0; }, 20000));
    EXPECT_TRUE(fs::exists(png));
    EXPECT_FALSE(fs::exists(writing));
}

// The program's final clean-up takes the notification centre down while a
// thumbnail thread ends: the thread posts only while the centre cannot go.
// Here the clean-up holds the centre from the moment the PNG is in place,
// takes it down and a new centre comes; the notice reaches the new one, never
// the centre that went (nor freed memory).
TEST_F(FavoritesTest, ThumbnailPostsOnlyWhileTheCentreCannotGo)
{
    const std::string folder = store->getDataFolder() + "favorite/";
    fs::create_directories(folder);
    const std::string dcm = folder + "1700000000000009.dcm";
    fs::copy_file(samplePath("CT_small.dcm"), dcm);
    const std::string png = captureList::thumbnailPath(dcm);
    std::string json;
    NSUI::UIJson::setJsonValue(json, "file", dcm);
    NSUI::UIJson::setJsonInt(json, "id", 77);
    std::thread worker;
    std::unique_ptr<Recorder> ready;
    NSUI::NSNotificationCenter::withExistingInstance([&](NSUI::NSNotificationCenter*) {
        worker = std::thread([json] { captureList::makeThumbnail(0, json); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(png); }, 20000));
        NSUI::NSNotificationCenter::destroyInstance();
        ready = std::make_unique<Recorder>(std::vector<int>{NOTIFY_FAVORITE_THUMB_READY});
    });
    worker.join();
    ASSERT_NE(ready, nullptr);
    ASSERT_TRUE(stepUntil([&] { return ready->count(NOTIFY_FAVORITE_THUMB_READY) == 1; }, 200))
        << "the notice went to the centre that was taken down";
    EXPECT_EQ(ready->last(NOTIFY_FAVORITE_THUMB_READY)->text, "77");
}

// A long list of captured pictures scrolled from its end to its start: each
// cell shows a thumbnail of the size it draws, not the picture, and the
// texture cache holds only the thumbnails of the cells in use (a recycled
// cell's texture goes); once the scene has gone, none of them.
TEST_F(FavoritesTest, ScrolledPicturesKeepOnlyThumbnailsOfShownCells)
{
    openScene();
    auto* cache = cocos2d::TextureCache::getInstance();
    stepFrames(3);
    const size_t baseline = cache->getTextureCount();
    // 60 real 1024 x 768 PNG captures (a gradient), each a file of its own.
    const std::string folder = writable + "vo/tmp/capture/";
    fs::create_directories(folder);
    std::vector<unsigned char> rgb(size_t(1024) * 768 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (unsigned char)((i / 3) % 1024 / 4);
    ASSERT_TRUE(NSUI::saveRgbToPng(1024, 768, rgb.data(), folder + "first.png"));
    std::vector<std::string> pictures;
    for (int i = 0; i < 60; ++i) {
        const std::string path = folder + "shot" + std::to_string(i) + ".png";
        fs::copy_file(folder + "first.png", path);
        pictures.push_back(path);
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CAPTURE_SAVED, path, nullptr, false);
        clockNow += 1000000;
    }
    auto pictureRows = [&] {
        int n = 0;
        for (int kind : kinds()) n += kind == captureList::kPicture;
        return n;
    };
    ASSERT_TRUE(stepUntil([&] { return pictureRows() == 60; }, 2000)) << kindText();
    stepFrames(30);  // the animated scroll to the last row ends
    NSUI::NSListView* table = list->getTable();
    auto settle = [&] {
        stepUntil([&] { return cache->getPendingAsyncCount() == 0; }, 2000);
        stepFrames(2);
    };
    // Cells in use that show a picture row.
    auto pictureCells = [&] {
        size_t n = 0;
        for (NSUI::NSTableViewCell* cell : table->getUsedCells())
            if (list->rowAt(cell->getIndex()) && list->rowAt(cell->getIndex())->type == captureList::kPicture) ++n;
        return n;
    };
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    const float k = std::max(view->getScaleX(), view->getScaleY());
    size_t most = 0;
    for (int64_t row = rowCount() - 1; row >= 0; row -= 3) {
        ASSERT_NE(cellOf(row), nullptr) << row << " of " << rowCount() << ", visible " << table->getVisibleFirst()
                                        << ".." << table->getVisibleLast();
        settle();
        const size_t held = cache->getTextureCount() - baseline;
        EXPECT_LE(held, pictureCells()) << "row " << row;
        most = std::max(most, held);
    }
    EXPECT_GT(most, 0u);
    EXPECT_LT(most, 20u);
    for (const std::string& path : pictures) EXPECT_EQ(cache->getTextureForKey(path), nullptr) << path;

    // A shown cell: the texture has the size the sprite draws (fitted into
    // the row's 80-high box, in screen pixels), the drawn size is unchanged.
    NSUI::NSTableViewCell* cell = cellOf(rowCount() - 1);
    ASSERT_NE(cell, nullptr);
    settle();
    auto* thumb = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(100));
    ASSERT_NE(thumb, nullptr);
    ASSERT_NE(thumb->getTexture(), nullptr);
    EXPECT_EQ(thumb->getTexture()->getPixelsHigh(), int(std::ceil(80 * k)));
    EXPECT_NEAR(thumb->getTexture()->getPixelsWide(), 1024.0 / 768 * std::ceil(80 * k), 1.0);
    EXPECT_NEAR(thumb->getTextureRect().size.height * thumb->getScaleY(), 80, 0.5);
    EXPECT_NEAR(thumb->getTextureRect().size.width * thumb->getScaleX(), 1024.0 / 768 * 80, 1.0);

    // The scene goes: so do its thumbnails.
    cocos2d::Director::getInstance()->popScene(0);
    stepFrames(3);
    list = nullptr;
    EXPECT_EQ(cache->getTextureCount(), baseline);
}

// Cells are reused from row to row while the list scrolls, keeping their
// nodes: every cell in use shows its own row (texts, bubble, badge, tick,
// thumbnail) and nothing of a row it showed before, ticked or not.
TEST_F(FavoritesTest, ReusedCellsShowTheirOwnRow)
{
    const std::string captures = writable + "vo/tmp/capture/";
    const std::string favourites = store->getDataFolder() + "favorite/";
    fs::create_directories(captures);
    fs::create_directories(favourites);
    std::vector<unsigned char> rgb(size_t(64) * 48 * 3, 120);
    ASSERT_TRUE(NSUI::saveRgbToPng(64, 48, rgb.data(), captures + "one.png"));
    for (int i = 0; i < 48; ++i) {
        clockNow += (i % 5 == 0) ? int64_t(3600) * 1000000 : 1000000;
        const std::string name = "item" + std::to_string(i);
        switch (i % 4) {
        case 0:
            fs::copy_file(captures + "one.png", captures + name + ".png");
            ASSERT_GT(store->addPictureFavorite(captures + name + ".png", i % 8 ? 0.75f : 1.33f), 0);
            break;
        case 1:
            fs::copy_file(samplePath(i % 8 == 1 ? "CT_small.dcm" : "MR_small.dcm"), favourites + name + ".dcm");
            ASSERT_GT(store->addImageFavorite(favourites + name + ".dcm", 1.0f), 0);
            break;
        case 2:
            ASSERT_GT(store->addTextFavorite("note " + std::to_string(i) + std::string(size_t(i * 4), 'x')), 0);
            break;
        default: ASSERT_GT(store->addVoiceFavorite(i % 7, "vo/favorite/voice/" + name + ".aac"), 0); break;
        }
    }
    stepFrames(3);
    openScene();
    ASSERT_GT(rowCount(), 48);
    NSUI::NSListView* table = list->getTable();

    // The tags of a kind's nodes, and what each must show.
    auto check = [&](NSUI::NSTableViewCell* cell) {
        captureList::listObject* row = list->rowAt(cell->getIndex());
        ASSERT_NE(row, nullptr);
        const std::string where = "row " + std::to_string(cell->getIndex()) + " kind " + std::to_string(row->type);
        std::set<int> tags;
        for (cocos2d::Node* child : cell->getChildren()) tags.insert(child->getTag());
        auto labelText = [&] {
            auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(300));
            return label ? label->getString() : std::string("(none)");
        };
        switch (row->type) {
        case captureList::kPicture:
        case captureList::kDicom: {
            EXPECT_EQ(tags, (std::set<int>{100, 101, 200})) << where;
            cocos2d::Node* badge = cell->getChildByTag(101);
            ASSERT_NE(badge, nullptr) << where;
            EXPECT_EQ(badge->isVisible(), row->type == captureList::kDicom) << where;
            auto* tick = dynamic_cast<cocos2d::ui::CheckBox*>(cell->getChildByTag(200));
            ASSERT_NE(tick, nullptr) << where;
            EXPECT_EQ(tick->isSelected(), row->selected) << where;
            EXPECT_EQ(tick->getUserObject(), row) << where;
            // The thumbnail is this row's picture (or still the placeholder).
            const std::string picture =
                row->type == captureList::kPicture ? row->image : captureList::thumbnailPath(row->image);
            const std::string shown = cell->getChildByTag(100)->getName();
            EXPECT_TRUE(shown.empty() || shown.rfind(picture + "#", 0) == 0) << where << ": " << shown;
            break;
        }
        case captureList::kTime:
            EXPECT_EQ(tags, (std::set<int>{300, 301})) << where;
            EXPECT_EQ(labelText(), row->updateTime) << where;
            break;
        case captureList::kText:
            EXPECT_EQ(tags, (std::set<int>{300, 301})) << where;
            EXPECT_EQ(labelText(), row->message) << where;
            EXPECT_EQ(cell->getChildByTag(301)->getContentSize().width, row->textSize.width + 40) << where;
            break;
        case captureList::kVoice:
            EXPECT_EQ(tags, (std::set<int>{300, 301, 302})) << where;
            EXPECT_EQ(labelText(), row->message + "\"") << where;
            EXPECT_EQ(cell->getChildByTag(301)->getContentSize().width,
                      captureList::voiceBubbleWidth(std::atoi(row->message.c_str())))
                << where;
            EXPECT_EQ(cell->getChildByTag(302)->getUserString(), "1") << where;
            break;
        default: ADD_FAILURE() << where;
        }
    };
    // From the end to the start, from the start to the end ticked, and back
    // unticked: cells move between rows of every kind.
    std::set<NSUI::NSTableViewCell*> seen;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) list->selectAll(pass == 1);
        for (int64_t step = 0; step < rowCount(); step += 3) {
            const int64_t row = pass == 1 ? step : rowCount() - 1 - step;
            ASSERT_NE(cellOf(row), nullptr) << row;
            stepFrames(1);
            for (NSUI::NSTableViewCell* cell : table->getUsedCells()) {
                check(cell);
                seen.insert(cell);
            }
            if (HasFailure()) return;
        }
    }
    // The same few cells served every row.
    EXPECT_LT(seen.size(), size_t(rowCount() / 2));
}

// Tick all, export into a folder (a same-named file is kept, the copy gets
// "_1", PNG thumbnails stay behind), then remove everything: files, PNGs,
// voice files, rows and records go and the placeholder returns. A record
// whose path leads outside the favourites folders loses its record and row
// but its file is left alone.
TEST_F(FavoritesTest, TickExportAndRemove)
{
    openScene();
    const std::string wide = capture(1024, 768, "shot.jpg");
    const std::string dcm = favouriteDicom("CT_small.dcm");
    // Captures announce no time row: the list shows the two items.
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 2; }, 100)) << kindText();
    const std::string png = captureList::thumbnailPath(dcm);
    ASSERT_TRUE(stepUntil([&] { return fs::exists(png); }, 2000));
    // A voice note already on disk, and a record pointing outside.
    const std::string voice = writable + "vo/favorite/voice/1.aac";
    fs::create_directories(writable + "vo/favorite/voice/");
    std::ofstream(voice) << "voice";
    const std::string outside = writable + "outside.jpg";
    std::ofstream(outside) << "keep me";
    store->addVoiceFavorite(2, "vo/favorite/voice/1.aac");
    const std::string away = "../" + fs::path(writable).parent_path().filename().string() + "/outside.jpg";
    sqliteWrite(dbPath(),
                "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) select max(ID)+1,1,"
                "'','','" +
                    away + "',1,'2099-01-01 00:00:00',1.0 from favorite");
    cocos2d::Director::getInstance()->popScene(0);
    stepFrames(3);
    openScene();
    ASSERT_EQ(rowCount(), 5);

    // Nothing ticked.
    for (bool exporting : {true, false}) {
        if (exporting)
            list->exportSelected();
        else
            list->removeSelected();
        EXPECT_EQ(messageShown(), AppConfig::getInstance()->getText("favorite_status1"));
        EXPECT_NEAR(secondsShown(), 2.0, 0.3);
    }
    EXPECT_EQ(rowCount(), 5);

    auto* all = dynamic_cast<cocos2d::ui::CheckBox*>(layer->getChildByNameDeep("chkAll"));
    ASSERT_NE(all, nullptr);
    tap(all);
    ASSERT_TRUE(all->isSelected());
    ASSERT_TRUE(list->hasSelection());
    const std::string target = writable + "export/";
    fs::create_directories(target);
    std::ofstream(target + "shot.jpg") << "mine";
    std::ofstream(writable + "answer") << target << "\n";
    tapNamed("btnShare");
    EXPECT_EQ(testsupport::runProcess({"cmp", wide, target + "shot_1.jpg"}).status, 0);
    EXPECT_EQ(testsupport::runProcess({"cat", target + "shot.jpg"}).output, "mine");
    EXPECT_EQ(testsupport::runProcess({"cmp", dcm, target + fs::path(dcm).filename().string()}).status, 0);
    EXPECT_FALSE(fs::exists(target + fs::path(png).filename().string()));
    EXPECT_FALSE(fs::exists(target + "outside.jpg"));
    size_t copied = 0;
    for (const auto& entry : fs::directory_iterator(target)) copied += entry.is_regular_file();
    EXPECT_EQ(copied, 3u);
    // The record naming a file outside was ticked and not copied.
    EXPECT_EQ(messageShown(), AppConfig::getInstance()->getText("favorite_copyFail"));
    EXPECT_NEAR(secondsShown(), 2.0, 0.3);

    tapNamed("btnRemove");
    EXPECT_EQ(kinds(), std::vector<int>{captureList::kPlaceholder});
    EXPECT_EQ(query("select count(*) from favorite"), "0");
    for (const std::string& gone : {wide, dcm, png, voice}) EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(target + "shot.jpg"));
}

// An export that copies every ticked item says nothing; one that leaves a
// ticked item behind (its file gone from the disk meanwhile) says so.
TEST_F(FavoritesTest, AnExportThatLeavesATickedItemBehindSaysSo)
{
    openScene();
    const std::string shot = capture(640, 480, "kept.jpg");
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 1; }, 100)) << kindText();
    // Ticks are offered on the rows read when the scene opens.
    cocos2d::Director::getInstance()->popScene(0);
    stepFrames(3);
    openScene();
    stepFrames(5);
    auto* all = dynamic_cast<cocos2d::ui::CheckBox*>(layer->getChildByNameDeep("chkAll"));
    ASSERT_NE(all, nullptr);
    tap(all);
    ASSERT_TRUE(list->hasSelection());
    const std::string target = writable + "export/";
    fs::create_directories(target);
    std::ofstream(writable + "answer") << target << "\n";
    tapNamed("btnShare");
    EXPECT_EQ(testsupport::runProcess({"cmp", shot, target + "kept.jpg"}).status, 0);
    EXPECT_EQ(messageShown(), "");

    fs::remove(shot);
    tapNamed("btnShare");
    EXPECT_FALSE(fs::exists(target + "kept_1.jpg"));
    EXPECT_EQ(messageShown(), AppConfig::getInstance()->getText("favorite_copyFail"));
    EXPECT_NEAR(secondsShown(), 2.0, 0.3);
}

// The viewing pane: a picture, then a DICOM favourite, then a picture; the
// capture count resets on entering; "goBack" pops; events 13 and 14.
TEST_F(FavoritesTest, PaneBadgesAndLeaving)
{
    store->setCaptureCount(3);
    openScene();
    EXPECT_EQ(store->getCaptureCount(), 0);
    EXPECT_EQ(events, std::vector<std::string>{"13:"});
    const std::string picture = capture(1024, 768, "pane.jpg");
    const std::string dcm = favouriteDicom("CT_small.dcm");
    // Captures announce no time row: the list shows the two items.
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 2; }, 100)) << kindText();
    ASSERT_TRUE(stepUntil([&] { return fs::exists(captureList::thumbnailPath(dcm)); }, 2000));
    stepFrames(3);
    favoriteView* viewer = layer->getFavoriteView();
    NSUI::NSSpriteView* pictureView = layer->getPictureView();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(pictureView, nullptr);
    ASSERT_NE(layer->getBackground(), nullptr);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_TRUE(layer->getBackground()->isVisible());

    tapThumb(0);
    EXPECT_TRUE(pictureView->isVisible());
    EXPECT_TRUE(layer->getBackground()->isVisible());
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_EQ(pictureView->getPicturePath(), picture);
    tapThumb(1);
    EXPECT_FALSE(pictureView->isVisible());
    EXPECT_FALSE(layer->getBackground()->isVisible());
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->getFilePath(), dcm);
    tapThumb(0);
    EXPECT_TRUE(pictureView->isVisible());
    EXPECT_TRUE(layer->getBackground()->isVisible());
    EXPECT_FALSE(viewer->isVisible());

    // Captures made while the scene lives count again.
    EXPECT_EQ(store->getCaptureCount(), 2);
    tapNamed("goBack");
    stepFrames(3);
    EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), base);
    stepFrames(3);
    EXPECT_EQ(events, (std::vector<std::string>{"13:", "14:", "14:", "14:"}));
}

// The return key leaves the favourites scene, as "goBack" does; a dialog
// opened in it (the favourite viewer's window/level dialog) takes the key
// first.
TEST_F(FavoritesTest, ReturnKeyLeavesTheScene)
{
    openScene();
    auto* director = cocos2d::Director::getInstance();
    layer->onOpenItem(samplePath("CT_small.dcm"), 2);
    isImageSDK::isViewerMulti* view = layer->getFavoriteView()->getView();
    ASSERT_NE(view, nullptr);
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_WL_INPUT, nullptr, view, false);
    ASSERT_TRUE(stepUntil([&] { return scene->getChildByName(editWW::kWindowName) != nullptr; }, 50));
    EXPECT_TRUE(director->dispatchReturnKey());
    stepFrames(3);
    EXPECT_EQ(scene->getChildByName(editWW::kWindowName), nullptr);
    ASSERT_EQ(director->getRunningScene(), scene);
    EXPECT_TRUE(director->dispatchReturnKey());
    stepFrames(3);
    EXPECT_EQ(director->getRunningScene(), base);
}

// The picture pane with captures larger than the pane: a touched picture is
// asked of the texture cache's loader thread (never made whole into a
// texture on the engine thread), the spinner turns until it comes, and it
// comes shrunk to the pane's pixels. A slow load of an earlier touch never
// replaces a later choice that showed at once.
TEST_F(FavoritesTest, PicturePaneLoadsShrunkAndLastTouchWins)
{
    openScene();
    const std::string wide = capture(2400, 1800, "wide.png");
    const std::string tall = capture(1800, 2400, "tall.png");
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 2; }, 100)) << kindText();
    auto* cache = cocos2d::TextureCache::getInstance();
    auto settle = [&] { ASSERT_TRUE(stepUntil([&] { return cache->getPendingAsyncCount() == 0; }, 2000)); };
    settle();
    stepFrames(30);  // the animated scroll to the last row ends
    NSUI::NSSpriteView* pane = layer->getPictureView();
    ASSERT_NE(pane, nullptr);
    auto spinning = [&] {
        cocos2d::Node* spinner = NSUI::UIControlGenerater::getWaitNode(pane);
        return spinner && spinner->isVisible();
    };
    auto shownTexture = [&]() -> cocos2d::Texture2D* {
        const std::string key = pane->getImageView()->getTextureFile();
        return key.empty() ? nullptr : cache->getTextureForKey(key);
    };
    const float k = captureList::pixelsPerPoint();
    const Size paneSize = pane->getContentSize();
    ASSERT_GT(paneSize.width, 0);
    // The picture as the pane draws it: within the pane, touching two sides.
    auto expectFitted = [&](const std::string& path) {
        EXPECT_EQ(pane->getPicturePath(), path);
        cocos2d::Texture2D* texture = shownTexture();
        ASSERT_NE(texture, nullptr) << pane->getImageView()->getTextureFile();
        EXPECT_LE(texture->getPixelsWide(), int(std::ceil(paneSize.width * k)));
        EXPECT_LE(texture->getPixelsHigh(), int(std::ceil(paneSize.height * k)));
        const Size drawn = pane->getImageView()->getVirtualRendererSize() * pane->getImageView()->getScaleX();
        EXPECT_TRUE(std::fabs(drawn.width - paneSize.width) < 1 || std::fabs(drawn.height - paneSize.height) < 1)
            << drawn.width << " x " << drawn.height;
        EXPECT_LE(drawn.width, paneSize.width + 1);
        EXPECT_LE(drawn.height, paneSize.height + 1);
    };

    // The tall picture: asked of the loader, the spinner turning meanwhile.
    cache->setAsyncCompletionsHeld(true);
    tapThumb(1);
    EXPECT_EQ(cache->getPendingAsyncCount(), 1u);
    EXPECT_TRUE(spinning());
    cache->setAsyncCompletionsHeld(false);
    settle();
    EXPECT_FALSE(spinning());
    expectFitted(tall);

    // The wide picture is touched and, while it loads, the tall one again,
    // which shows at once; the wide picture's load finishes afterwards.
    cache->setAsyncCompletionsHeld(true);
    tapThumb(0);
    EXPECT_EQ(cache->getPendingAsyncCount(), 1u);
    tapThumb(1);
    EXPECT_EQ(pane->getPicturePath(), tall);
    cache->setAsyncCompletionsHeld(false);
    settle();
    stepFrames(2);
    expectFitted(tall);
    EXPECT_FALSE(spinning());

    // Then the wide one, left to load.
    tapThumb(0);
    settle();
    expectFitted(wide);
    // Neither picture was ever made whole into a texture.
    EXPECT_EQ(cache->getTextureForKey(wide), nullptr);
    EXPECT_EQ(cache->getTextureForKey(tall), nullptr);
}

// The window resized with the scene on show: the title bar stays at the
// window's top, the list runs from the composer to under it, and the pane
// takes the rest, the picture on show fitted to it again and, after a DICOM
// favourite is touched, the favourite viewer with its tool bar at the top
// and its view under it.
TEST_F(FavoritesTest, AResizedWindowLaysTheSceneOutAgain)
{
    const testsupport::KeptWindowSize kept;
    auto resize = [](float w, float h) {
        testsupport::resizeWindow(w, h);
        stepFrames(2);
    };

    openScene();
    const std::string picture = capture(1024, 768, "resize.png");
    const std::string dcm = favouriteDicom("CT_small.dcm");
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 2; }, 100)) << kindText();
    auto* cache = cocos2d::TextureCache::getInstance();
    auto settle = [&] { ASSERT_TRUE(stepUntil([&] { return cache->getPendingAsyncCount() == 0; }, 2000)); };
    settle();
    stepFrames(30);
    tapThumb(0);
    settle();
    NSUI::NSSpriteView* pane = layer->getPictureView();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->getPicturePath(), picture);

    const float left = favoriteList::kLeftWidth;
    auto topOf = [](cocos2d::Node* node) {
        return node->getParent()->convertToWorldSpace(Vec2(0, node->getBoundingBox().getMaxY())).y;
    };
    auto expectLaidOut = [&](float w, float h) {
        EXPECT_EQ(layer->getContentSize(), Size(w, h));
        cocos2d::Node* back = layer->getChildByNameDeep("goBack");
        ASSERT_NE(back, nullptr);
        EXPECT_LE(topOf(back), h);
        EXPECT_GE(topOf(back), h - 80) << "the title bar is not at the window's top";
        EXPECT_EQ(list->getTable()->getContentSize(), Size(left, h - 180));
        EXPECT_EQ(pane->getContentSize(), Size(w - left, h));
        EXPECT_EQ(layer->getFavoriteView()->getContentSize(), Size(w - left, h));
        cocos2d::Sprite* background = layer->getBackground();
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->getPosition(), Vec2(left + (w - left) / 2, h / 2));
        EXPECT_GE(background->getBoundingBox().size.width, w - left - 1);
        EXPECT_GE(background->getBoundingBox().size.height, h - 1);
    };

    // The picture: made again for the pane's new size and fitted to it.
    resize(1000, 600);
    settle();
    stepFrames(2);
    expectLaidOut(1000, 600);
    EXPECT_EQ(pane->getPicturePath(), picture);
    const Size drawn = pane->getImageView()->getVirtualRendererSize() * pane->getImageView()->getScaleX();
    EXPECT_NEAR(drawn.width, 600, 1) << "a 4:3 picture fills the 600 x 600 pane's width";
    EXPECT_NEAR(drawn.height, 450, 1);
    EXPECT_EQ(pane->getImageView()->getPosition(), Vec2(300, 300));

    // The DICOM favourite (opened as its row's touch does: the injected
    // touches take window pixels, which no longer match the points here):
    // the tool bar and the view follow the pane.
    layer->onOpenItem(dcm, 2);
    stepFrames(2);
    favoriteView* viewer = layer->getFavoriteView();
    ASSERT_TRUE(viewer->isVisible());
    ASSERT_NE(viewer->getView(), nullptr);
    cocos2d::Node* tools = viewer->getToolBar();
    ASSERT_NE(tools, nullptr);
    cocos2d::Node* opacityButton = tools->getChildByNameDeep("btnCmdWLOpaticy");
    ASSERT_NE(opacityButton, nullptr);
    auto openOpacityMenu = [&]() -> cocos2d::Node* {
        viewer->onButton(opacityButton);
        stepFrames(2);
        return viewer->getChildByNameDeep("opacityMenu");
    };
    for (const Size& size : {Size(1280, 800), Size(900, 560)}) {
        SCOPED_TRACE(size.width);
        // The opacity menu, open when the window changes, closes with the
        // change: it was placed for the old width (at 1280 it stands under
        // its button, past the right edge of the narrower pane).
        cocos2d::Node* menu = openOpacityMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->isVisible());
        resize(size.width, size.height);
        expectLaidOut(size.width, size.height);
        const float paneWidth = size.width - left;
        EXPECT_FALSE(menu->isVisible()) << "the menu stayed open where the old width put it";
        // Opened again, it stands just below the tool bar inside the pane.
        ASSERT_EQ(openOpacityMenu(), menu);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_LE(menu->getBoundingBox().getMaxX(), paneWidth);
        EXPECT_EQ(menu->getPositionY(), -menu->getContentSize().height);
        menu->setVisible(false);
        EXPECT_EQ(tools->getBoundingBox(), cocos2d::Rect(0, size.height - favoriteView::kToolBarHeight, paneWidth,
                                                         favoriteView::kToolBarHeight));
        EXPECT_EQ(viewer->getView()->getContentSize(), Size(paneWidth, size.height - favoriteView::kToolBarHeight));
        EXPECT_EQ(viewer->getView()->getPosition(), Vec2::ZERO);
    }
}

// --- voice notes ------------------------------------------------------------------------

class VoiceTest : public FavoritesTest {
protected:
    void SetUp() override
    {
        FavoritesTest::SetUp();
        // The recorder reads its source once per process: one 3 s source.
        static testsupport::ScratchDir sources("fav-voice-src");
        static const std::string wav = [] {
            const std::string path = sources.path() + "/source.wav";
            audiotest::makeWav(path, 44100, {{3, 0.5}});
            return path;
        }();
        setenv("ORVEXA_AUDIO_TEST_SOURCE", wav.c_str(), 1);
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(std::make_unique<LoggingBackend>(&played));
    }
    void TearDown() override
    {
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(nullptr);
        FavoritesTest::TearDown();
    }
    cocos2d::ui::Button* speakButton()
    {
        tapNamed("btnVoice");
        auto* speak = dynamic_cast<cocos2d::ui::Button*>(layer->getChildByNameDeep("btnTouchSpeak"));
        EXPECT_NE(speak, nullptr);
        EXPECT_TRUE(speak && speak->isVisible());
        return speak;
    }
    void press(cocos2d::ui::Button* button, cocos2d::GLView::TouchPhase phase)
    {
        const Vec2 at =
            button->convertToWorldSpace(Vec2(button->getContentSize().width / 2, button->getContentSize().height / 2));
        const float height = cocos2d::Director::getInstance()->getWinSize().height;
        cocos2d::Director::getInstance()->getOpenGLView()->injectTouch(phase, 0, at.x, height - at.y);
    }
    // Moves the stopped clock to the next whole second plus micros.
    void clockTo(int64_t micros)
    {
        struct timeval now {};
        cocos2d::gettimeofday(&now, nullptr);
        cocos2d::advanceClock((1000000 - now.tv_usec) + micros);
    }
    // Holds for the real and the clock's time.
    void hold(int64_t micros)
    {
        cocos2d::advanceClock(micros);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
        while (std::chrono::steady_clock::now() < until) {
            stepFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> voiceFiles() const
    {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(writable + "vo/favorite/voice/", error))
            out.push_back(entry.path().string());
        return out;
    }
    std::vector<std::string> played;
    TestApp app;
};

// Held for 3 s: an AAC file of 3 s, a row of type 6 with "3", a bubble at
// the minimum width; touching it plays the file and the speaker cycles
// until 4 whole seconds have passed; a second note resets the first icon.
TEST_F(VoiceTest, RecordPlayAndAnimate)
{
    openScene();
    cocos2d::ui::Button* speak = speakButton();
    ASSERT_NE(speak, nullptr);
    cocos2d::setManualClock(true);
    clockTo(100000);
    press(speak, cocos2d::GLView::TouchPhase::BEGAN);
    stepFrames(1);
    auto* level = dynamic_cast<cocos2d::Sprite*>(scene->getChildByTag(editMsg::kLevelTag));
    ASSERT_NE(level, nullptr);
    hold(3000000);
    press(speak, cocos2d::GLView::TouchPhase::ENDED);
    ASSERT_TRUE(stepUntil([&] { return kinds().back() == captureList::kVoice; }, 50));
    EXPECT_EQ(scene->getChildByTag(editMsg::kLevelTag), nullptr);
    const std::vector<std::string> files = voiceFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".aac");
    const audiotest::Probe probe = audiotest::probe(files[0]);
    EXPECT_EQ(probe.codec, "aac");
    EXPECT_NEAR(probe.seconds, 3.0, 0.1);
    EXPECT_EQ(query("select type,message,image from favorite where type=6"),
              "6|3|vo/favorite/voice/" + fs::path(files[0]).filename().string());
    NSUI::NSTableViewCell* cell = cellOf(rowCount() - 1);
    ASSERT_NE(cell, nullptr);
    auto* bubble = cell->getChildByTag(301);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->getContentSize().width, 70);

    // A second note, then touch the first, then the second.
    clockTo(100000);
    press(speak, cocos2d::GLView::TouchPhase::BEGAN);
    stepFrames(1);
    hold(1200000);
    press(speak, cocos2d::GLView::TouchPhase::ENDED);
    ASSERT_TRUE(stepUntil([&] { return rowCount() == 3; }, 50));
    ASSERT_EQ(kinds(), (std::vector<int>{3, 6, 6}));

    NSUI::NSTableViewCell* first = cellOf(1);
    ASSERT_NE(first, nullptr);
    cocos2d::Node* icon = first->getChildByTag(302);
    ASSERT_NE(icon, nullptr);
    played.clear();
    touch(first, Vec2(first->getCellSize().width - 40, first->getCellSize().height / 2));
    EXPECT_EQ(list->getPlayingIcon(), icon);
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played.back(), "play " + fs::path(files[0]).filename().string());
    // Frames 1, 2, 3, 1, ... one step per 0.2 s.
    std::string previous = icon->getUserString();
    for (int step = 0; step < 4; ++step) {
        cocos2d::advanceClock(200000);
        stepFrames(2);
        const std::string now = icon->getUserString();
        EXPECT_EQ(now, std::to_string(std::stoi(previous) % 3 + 1)) << step;
        previous = now;
    }
    cocos2d::advanceClock(3300000);  // 4.1 s since the touch
    stepFrames(3);
    EXPECT_EQ(icon->getUserString(), "1");
    EXPECT_EQ(list->getPlayingIcon(), nullptr);

    // Playing the first again, then the second: the first icon is reset.
    touch(first, Vec2(first->getCellSize().width - 40, first->getCellSize().height / 2));
    cocos2d::advanceClock(200000);
    stepFrames(2);
    EXPECT_NE(icon->getUserString(), "1");
    NSUI::NSTableViewCell* second = cellOf(2);
    ASSERT_NE(second, nullptr);
    touch(second, Vec2(second->getCellSize().width - 40, second->getCellSize().height / 2));
    EXPECT_EQ(icon->getUserString(), "1");
    EXPECT_EQ(list->getPlayingIcon(), second->getChildByTag(302));
    // Its cell rebuilt: the animation stops and never touches the old icon.
    list->getTable()->reloadRow(2);
    EXPECT_EQ(list->getPlayingIcon(), nullptr);
    cocos2d::advanceClock(400000);
    stepFrames(3);

    // The note still playing is deleted: its sound stops with it.
    const std::string secondFile = list->rowAt(2)->image;
    played.clear();
    list->deleteItem(list->rowAt(2)->ID);
    stepFrames(3);
    EXPECT_FALSE(fs::exists(secondFile));
    ASSERT_FALSE(played.empty()) << "the deleted note still plays";
    EXPECT_EQ(played.back().rfind("stop", 0), 0u) << played.back();

    // At exit the audio engine ends before the scenes are cleaned up: the
    // list that played notes makes no new engine.
    CocosDenshion::SimpleAudioEngine::end();
    cocos2d::Director::getInstance()->popScene(0);
    stepFrames(3);
    EXPECT_EQ(CocosDenshion::SimpleAudioEngine::existingInstance(), nullptr);
}

// A press shorter than one whole second of the clock is refused, one that
// crosses a second is kept; a recorder that cannot start and a composer
// destroyed during a recording leave nothing.
TEST_F(VoiceTest, ShortPressesAndFailures)
{
    openScene();
    Recorder posted({NOTIFY_FAVORITE_ADD_VOICE});
    cocos2d::ui::Button* speak = speakButton();
    ASSERT_NE(speak, nullptr);
    cocos2d::setManualClock(true);

    clockTo(0);  // 10.00 s
    press(speak, cocos2d::GLView::TouchPhase::BEGAN);
    hold(990000);  // 10.99 s
    press(speak, cocos2d::GLView::TouchPhase::ENDED);
    EXPECT_EQ(messageShown(), "Failed to access the microphone");
    EXPECT_NEAR(secondsShown(), 1.5, 0.3);
    EXPECT_TRUE(voiceFiles().empty());
    EXPECT_EQ(posted.all.size(), 0u);

    clockTo(950000);  // 10.95 s
    press(speak, cocos2d::GLView::TouchPhase::BEGAN);
    hold(100000);  // 11.05 s
    press(speak, cocos2d::GLView::TouchPhase::ENDED);
    ASSERT_TRUE(stepUntil([&] { return posted.all.size() == 1; }, 20));
    EXPECT_EQ(posted.all[0].intValue, 1);
    EXPECT_EQ(posted.all[0].text.rfind("vo/favorite/voice/", 0), 0u);
    EXPECT_EQ(voiceFiles().size(), 1u);

    // The composer goes during a recording.
    press(speak, cocos2d::GLView::TouchPhase::BEGAN);
    hold(1500000);
    ASSERT_FALSE(composer()->getVoicePath().empty());
    const std::string partial = composer()->getVoicePath();
    composer()->removeFromParent();
    stepFrames(3);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(voiceFiles().size(), 1u);
    EXPECT_EQ(posted.all.size(), 1u);
    EXPECT_EQ(scene->getChildByTag(editMsg::kLevelTag), nullptr);
}

TEST_F(FavoritesTest, RecorderThatCannotStart)
{
    // No application object: nothing can record.
    ASSERT_EQ(cocos2d::Application::getInstance(), nullptr);
    openScene();
    tapNamed("btnVoice");
    auto* speak = dynamic_cast<cocos2d::ui::Button*>(layer->getChildByNameDeep("btnTouchSpeak"));
    ASSERT_NE(speak, nullptr);
    tap(speak);
    EXPECT_EQ(messageShown(), "Failed to startup recoder");
    EXPECT_NEAR(secondsShown(), 5.0, 0.5);
    EXPECT_TRUE(composer()->getVoicePath().empty());
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(writable + "vo/favorite/voice/", error));
}

}  // namespace
