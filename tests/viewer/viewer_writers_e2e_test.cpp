// The viewer's two DICOM writers end to end, as the program runs them: the
// data service started by the program's start-up sequence, the patient list
// as the first scene, the desktop viewer scene pushed over it on a study
// store holding a generated 40-slice CT (160 x 160 pixels, so that a view
// zoomed in shows a part of each slice), the real quick toolbar in the
// scene's toolbar call sites, and every step driven by injected input in an
// offscreen window (xvfb-run). What is written is read back by dcmdump,
// dciodvfy, pydicom and the sqlite3 shell. Named screenshots go to
// ORVEXA_SCREENSHOT_DIR (this test's build folder when unset).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browse/patientList.h"
#include "child_process.h"
#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "scratch.h"
#include "screen_support.h"
#include "shell/ShellServices.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "store_test_support.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"
#include "viewer/quickTool.h"
#include "viewer/viewerSites.h"
#include "viewer_scene_support.h"
#include "written_dicom.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr int kWidth = 1280, kHeight = 800;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("viewer writers", kWidth, kHeight));

const std::regex kRandomUid("2\\.25\\.[1-9][0-9]*");

// The attributes of a file as dcmdump prints them: tag "(gggg,eeee)" ->
// the value ("[...]" texts without brackets).
std::map<std::string, std::string> dump(const std::string& path)
{
    const testsupport::ProcessResult r = testsupport::runProcess({"dcmdump", "-q", "-Un", path});
    std::map<std::string, std::string> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] != '(' || line.size() < start + 15) continue;
        const std::string tag = line.substr(start, 11);
        std::string rest = line.substr(start + 15);  // after "(gggg,eeee) VR "
        const size_t hash = rest.find('#');
        if (hash != std::string::npos) rest = rest.substr(0, hash);
        const size_t open = rest.find('['), close = rest.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            rest = rest.substr(open + 1, close - open - 1);
        else
            rest = rest.substr(0, rest.find_last_not_of(' ') + 1);
        out[tag] = rest;
    }
    return out;
}

// Where match_cut.py found a written image in the source series.
struct Cut {
    std::string path;
    bool found = false;
    int slice = -1, x0 = -1, y0 = -1;
    double deviation = 1e9;  // Image Position against the cut's place, mm
    int rows = 0, columns = 0;
    std::string study, series, instance, modality, patient;
};

std::vector<Cut> matchCuts(const std::string& sourceFolder, const std::vector<std::string>& files)
{
    std::vector<std::string> argv = {testsupport::dataPython(), ORVEXA_SOURCE_DIR "/tests/viewer/match_cut.py", sourceFolder};
    argv.insert(argv.end(), files.begin(), files.end());
    const testsupport::ProcessResult r = testsupport::runProcess(argv);
    EXPECT_TRUE(r.ok()) << r.output;
    std::vector<Cut> cuts;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Cut c;
        std::string second;
        words >> c.path >> second;
        if (second != "none") {
            c.slice = std::stoi(second);
            c.found = bool(words >> c.x0 >> c.y0 >> c.deviation >> c.rows >> c.columns >> c.study >> c.series >>
                           c.instance >> c.modality >> c.patient);
        }
        cuts.push_back(c);
    }
    return cuts;
}

class ViewerWriters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("ORVEXA_SCREENSHOT_DIR")) setenv("ORVEXA_SCREENSHOT_DIR", ORVEXA_BINARY_DIR "/tests/viewer", 1);
        writable = new testsupport::ScratchDir("viewer-writers");
        cocos2d::FileUtils::getInstance()->setWritablePath(writable->path() + "/");
        setenv("ORVEXA_WRITABLE_PATH", (writable->path() + "/").c_str(), 1);
        auto* files = cocos2d::FileUtils::getInstance();
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        files->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
        auto* frames = cocos2d::SpriteFrameCache::getInstance();
        frames->addSpriteFramesWithFile("uitool/uitool.plist");
        frames->addSpriteFramesWithFile("res/viewerTools.plist");
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
        NSUI::UILocalConfig::setLocalConfig("app_init_db", "0");
        AppConfig::getInstance()->loadTables();
        AppConfig::getInstance()->setWinSize(Size(kWidth, kHeight));

        // The data service as the program's start-up starts it (its
        // messages in the running scene's box), on an OS-picked port.
        services = new ShellServices();
        services->startDataService("0");
        root = dataService::getInstance()->getDicomDB()->getDicomFolder();
        std::filesystem::create_directories(root + "ct40");
        const testsupport::ProcessResult made = testsupport::runProcess(
            {testsupport::dataPython(), ORVEXA_SOURCE_DIR "/bench/imaging_series/make_ct.py", root + "ct40", "40", "160"});
        ASSERT_TRUE(made.ok()) << made.output;

        // The patient list is the program's first scene; the viewer goes
        // over it and it keeps importing what is announced.
        base = patientList::createScene();
        base->retain();
        cocos2d::Director::getInstance()->runWithScene(base);
        testsupport::stepFrames(5);
    }
    static void TearDownTestSuite()
    {
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(3);
        base->release();
        services->stopDataService();
        testsupport::stepFrames(3);
        delete services;
        delete writable;
    }

    void SetUp() override
    {
        viewerSites::resetSites();
        viewerSites::Sites& s = viewerSites::sites();
        // The real quick toolbar: made over the scene on the first selected
        // view, then moved to each view selected.
        s.quickToolbarShow = [](imageViewerPC* scene, cocos2d::Ref* view) {
            auto* tool = dynamic_cast<quickTool*>(scene->getQuickToolbar());
            if (!tool) {
                tool = quickTool::create();
                tool->setKey(scene->getKey(), nullptr);
                scene->addChild(tool, 600);
                scene->setQuickToolbar(tool);
            }
            auto* cell = dynamic_cast<cocos2d::Node*>(view);
            if (!cell) return;
            tool->build(dynamic_cast<isImageSDK::isViewerImage*>(view) ? quickTool::kModeFlat : quickTool::kModeVolume);
            tool->showFor(cell, false);
        };
        s.quickToolbarHideFor = [](imageViewerPC* scene, int refId) {
            if (auto* tool = dynamic_cast<quickTool*>(scene->getQuickToolbar())) tool->hideFor(unsigned(refId));
        };
        s.quickToolbarHide = [](imageViewerPC* scene) {
            if (cocos2d::Node* tool = scene->getQuickToolbar()) tool->setVisible(false);
        };
        s.playCaptureSound = [this] { ++sounds; };
    }
    void TearDown() override
    {
        closeViewer();
        viewerSites::resetSites();
    }

    imageViewerPC* openViewer(const std::string& argument)
    {
        viewer = viewertest::pushViewer(argument, "mpr");
        if (!viewer) return nullptr;
        const bool loaded =
            testsupport::stepUntil([&] { return !viewer->isLoading() && !NSUI::NSActivity::current(); }, 3000) &&
            testsupport::stepUntil([&] { return !viewer->isAwaitingFinalLayout(); }, 3000);
        EXPECT_TRUE(loaded) << argument;
        testsupport::stepFrames(20);
        return loaded ? viewer : nullptr;
    }
    void closeViewer()
    {
        if (!viewer) return;
        viewertest::popViewer(base);
        viewer = nullptr;
    }

    // Window pixels have y down; the design points of this window y up.
    static void touch(cocos2d::GLView::TouchPhase phase, Vec2 at)
    {
        cocos2d::Director::getInstance()->getOpenGLView()->injectTouch(phase, 0, at.x, kHeight - at.y);
    }
    static void tap(Vec2 at)
    {
        touch(cocos2d::GLView::TouchPhase::BEGAN, at);
        touch(cocos2d::GLView::TouchPhase::ENDED, at);
        testsupport::stepFrames(3);
    }
    static Vec2 middleOf(cocos2d::Node* node)
    {
        return node->convertToWorldSpace(Vec2(node->getContentSize().width / 2, node->getContentSize().height / 2));
    }

    // Touches the focused cell, as a user selects it; answers the 2-D view
    // that the quick toolbar then sits on.
    isImageSDK::isViewerImage* selectFocusedView()
    {
        isImageSDK::isViewerMulti* grid = viewer->currentGrid();
        EXPECT_NE(grid, nullptr);
        if (!grid || !grid->getFocusedCell()) return nullptr;
        auto* cell = dynamic_cast<cocos2d::Node*>(grid->getFocusedCell()->getViewer());
        EXPECT_NE(cell, nullptr);
        if (!cell) return nullptr;
        tap(middleOf(cell));
        const bool shown = testsupport::stepUntil([&] { return toolbar() && toolbar()->getTarget(); }, 300);
        EXPECT_TRUE(shown) << "no quick toolbar on the touched cell";
        if (!shown) return nullptr;
        EXPECT_TRUE(toolbar()->isVisible());
        EXPECT_EQ(toolbar()->getMode(), quickTool::kModeFlat);
        return dynamic_cast<isImageSDK::isViewerImage*>(toolbar()->getTarget());
    }
    quickTool* toolbar() const { return viewer ? dynamic_cast<quickTool*>(viewer->getQuickToolbar()) : nullptr; }
    void click(const std::string& button)
    {
        cocos2d::ui::Button* b = toolbar() ? toolbar()->findButton(button) : nullptr;
        ASSERT_NE(b, nullptr) << button;
        tap(middleOf(b));
    }
    // Zooms the view in with a right-button drag upwards, as a user does,
    // until the largest magnification.
    static void zoomIn(isImageSDK::isViewerImage* view)
    {
        const float before = view->getZoomFactor();
        auto* glView = cocos2d::Director::getInstance()->getOpenGLView();
        const Vec2 at = middleOf(view);
        float y = kHeight - at.y;
        glView->injectMouse(1, cocos2d::GLView::TouchPhase::BEGAN, at.x, y);
        testsupport::stepFrame();
        for (int i = 0; i < 60; ++i) {
            y -= 3;
            glView->injectMouse(1, cocos2d::GLView::TouchPhase::MOVED, at.x, y);
            testsupport::stepFrame();
        }
        glView->injectMouse(1, cocos2d::GLView::TouchPhase::ENDED, at.x, y);
        testsupport::stepFrames(5);
        EXPECT_GT(view->getZoomFactor(), 2 * before);
    }
    static std::string sql(const std::string& statement) { return storetest::sqlite(root + "dicomDB", statement); }

    static testsupport::ScratchDir* writable;
    static std::string root;
    static cocos2d::Scene* base;
    static ShellServices* services;
    imageViewerPC* viewer = nullptr;
    int sounds = 0;
};

testsupport::ScratchDir* ViewerWriters::writable = nullptr;
std::string ViewerWriters::root;
cocos2d::Scene* ViewerWriters::base = nullptr;
ShellServices* ViewerWriters::services = nullptr;

}  // namespace

// "favorite" on the quick toolbar of a zoomed 2-D cell: a Secondary Capture
// of the region the cell shows, recorded by the store as a type-2 favourite
// and counted by the scene's badge; a second capture is a study of its own.
TEST_F(ViewerWriters, FavouriteOfAZoomedCellIsAStoredSecondaryCapture)
{
    ASSERT_NE(openViewer("ct40"), nullptr);
    isImageSDK::isViewerImage* view = selectFocusedView();
    ASSERT_NE(view, nullptr);
    zoomIn(view);
    float width = 0, level = 0;
    ASSERT_TRUE(viewer->currentGrid()->getWindowLevel(width, level));

    storetest::Recorder saved({NOTIFY_FAVORITE_SAVED, NOTIFY_FAVORITES_CHANGED_2});
    click("favorite");
    ASSERT_TRUE(testsupport::stepUntil([&] { return saved.count(NOTIFY_FAVORITES_CHANGED_2) >= 1; }, 1200));
    EXPECT_EQ(sounds, 1);
    ASSERT_EQ(saved.count(NOTIFY_FAVORITE_SAVED), 1u);
    const std::string path = saved.last(NOTIFY_FAVORITE_SAVED)->text;
    const std::string folder = writable->path() + "/vo/favorite/";
    ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
    EXPECT_TRUE(std::regex_match(path.substr(folder.size()), std::regex("[0-9]+\\.dcm"))) << path;
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    testsupport::stepFrames(5);
    const viewing::Frame frame = viewing::readFrame("viewer-e2e-favorite.png");

    // The badge counts the favourite, its white number on a plain red
    // ground: beside the number the badge is red through and through.
    auto* badge = dynamic_cast<cocos2d::Label*>(viewer->getChildByNameDeep("favoriteNodes"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->getString(), "1");
    EXPECT_TRUE(badge->isVisible());
    cocos2d::Node* ground = viewer->getChildByNameDeep("favoriteNodesBK");
    ASSERT_NE(ground, nullptr);
    EXPECT_TRUE(ground->isVisible());
    const cocos2d::Rect pill = ground->getBoundingBox();
    const cocos2d::Rect number = badge->getBoundingBox();
    const Vec2 pillAt = ground->getParent()->convertToWorldSpace(pill.origin);
    const Vec2 numberAt = badge->getParent()->convertToWorldSpace(number.origin);
    // Every pixel well inside the red ground and outside the number's box.
    const Vec2 mid(pillAt.x + pill.size.width / 2, pillAt.y + pill.size.height / 2);
    const float inner = 0.4f * std::min(pill.size.width, pill.size.height);
    int red = 0, samples = 0;
    for (int y = int(mid.y - inner); y <= int(mid.y + inner); ++y)
        for (int x = int(mid.x - inner); x <= int(mid.x + inner); ++x) {
            if (Vec2(float(x), float(y)).distance(mid) > inner) continue;
            if (x >= int(numberAt.x) - 1 && x <= int(numberAt.x + number.size.width) + 1 &&
                y >= int(numberAt.y) - 1 && y <= int(numberAt.y + number.size.height) + 1)
                continue;
            const unsigned char* px = frame.at(x, y);
            ++samples;
            red += px[0] > 180 && px[1] < 90 && px[2] < 90;
        }
    EXPECT_GT(samples, 6);
    EXPECT_EQ(red, samples) << "something is drawn on the badge beside its number";

    // The file: the region the zoomed cell shows, cut from the shown slice.
    std::map<std::string, std::string> tags = dump(path);
    const std::vector<Cut> cuts = matchCuts(root + "ct40", {path});
    ASSERT_EQ(cuts.size(), 1u);
    ASSERT_TRUE(cuts[0].found) << "the favourite's pixels are not a region of a CT slice";
    const int rows = std::stoi(tags["(0028,0010)"]), columns = std::stoi(tags["(0028,0011)"]);
    EXPECT_LT(rows, 160) << "the zoomed cell shows part of the slice only";
    EXPECT_LT(columns, 160);
    EXPECT_GT(rows, 4);
    EXPECT_GT(columns, 4);
    EXPECT_LT(cuts[0].deviation, 1e-3);
    EXPECT_EQ(tags["(0028,0030)"], "0.7\\0.7");  // "y\x"
    EXPECT_EQ(std::stod(tags["(0028,1050)"]), double(level));
    EXPECT_EQ(std::stod(tags["(0028,1051)"]), double(width));
    EXPECT_EQ(tags["(0028,1053)"], "1");
    EXPECT_EQ(tags["(0028,0100)"], "16");
    EXPECT_EQ(tags["(0010,0010)"], "Bench^Series");
    EXPECT_EQ(tags["(0010,0020)"], "B1");
    EXPECT_EQ(tags["(0008,0060)"], "CT");
    EXPECT_EQ(tags["(0008,0016)"], "1.2.840.10008.5.1.4.1.1.7");
    for (const char* uid : {"(0020,000d)", "(0020,000e)", "(0008,0018)"})
        EXPECT_TRUE(std::regex_match(tags[uid], kRandomUid)) << uid << " " << tags[uid];
    EXPECT_EQ(testsupport::dciodvfyErrors(path), "");

    // The store: one favourite of type 2, its scale spacing x / spacing y.
    EXPECT_EQ(sql("select type || '|' || image || '|' || scale from favorite where type = 2;"),
              "2|" + path.substr(writable->path().size() + 1) + "|1.0");

    // A second capture: a study and a series of its own.
    click("favorite");
    ASSERT_TRUE(testsupport::stepUntil([&] { return saved.count(NOTIFY_FAVORITES_CHANGED_2) >= 2; }, 1200));
    const std::string second = saved.last(NOTIFY_FAVORITE_SAVED)->text;
    ASSERT_NE(second, path);
    const std::map<std::string, std::string> again = dump(second);
    for (const char* uid : {"(0020,000d)", "(0020,000e)", "(0008,0018)"}) {
        EXPECT_TRUE(std::regex_match(again.at(uid), kRandomUid)) << uid;
        EXPECT_NE(again.at(uid), tags[uid]) << uid;
    }
    EXPECT_EQ(sql("select count(*) from favorite where type = 2;"), "2");
    EXPECT_EQ(badge->getString(), "2");
}

// "reformat" on a zoomed 2-D cell: the region it shows is cut from all 40
// slices, written into "reformat/", announced and imported by the patient
// list as one new series of the same patient, which the viewer opens as a
// volume; a second run is another series.
TEST_F(ViewerWriters, ReformatOfAZoomedCellBecomesANewSeriesInTheStore)
{
    const std::string seriesBefore = sql("select count(*) from series;");
    std::vector<std::string> runSeries;
    std::set<std::string> runStudies;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NE(openViewer("ct40"), nullptr);
        isImageSDK::isViewerImage* view = selectFocusedView();
        ASSERT_NE(view, nullptr);
        zoomIn(view);

        storetest::Recorder announced({NOTIFY_LOCAL_FILES_ADDED});
        // The scene's badge as each cut slice reaches it: this observer is
        // served after the scene's. The cuts may all arrive in one dispatch,
        // so the badge is read there, not from a drawn frame.
        struct BadgeWatch : cocos2d::Ref {
            std::vector<std::string> shown;
        } badge;
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        centre->addObserver(
            &badge, nullptr,
            [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData* data) {
                if (data->getKey() != viewer->getKey()) return;
                auto* label = dynamic_cast<cocos2d::Label*>(viewer->getChildByName("reformatStatus"));
                const bool back = viewer->getChildByName("reformatStatusBK") != nullptr;
                badge.shown.push_back(label && label->isVisible() && back ? label->getString() : "-");
            },
            NOTIFY_REFORMAT_DATA);
        click("reformat");
        EXPECT_EQ(viewing::messageBoxText(), quickTool::kReformatMessage);
        if (run == 0) viewing::readFrame("viewer-e2e-reformat.png");
        ASSERT_TRUE(testsupport::stepUntil([&] { return announced.count(NOTIFY_LOCAL_FILES_ADDED) >= 40; }, 6000));
        centre->removeObserver(&badge);
        std::vector<std::string> counted;
        for (int left = 39; left >= 1; --left) counted.push_back(std::to_string(left));
        counted.push_back("-");
        EXPECT_EQ(badge.shown, counted) << "the badge counts the slices still to come, then goes";
        EXPECT_EQ(viewer->getChildByName("reformatStatus"), nullptr);
        std::set<std::string> written;
        for (const auto& item : announced.all) {
            EXPECT_EQ(item.intValue3, 1) << "the import deletes the written file";
            EXPECT_EQ(item.text.rfind(root + "reformat/", 0), 0u) << item.text;
            written.insert(item.text);
        }
        EXPECT_EQ(written.size(), 40u);

        // The patient list imports them: one new series of 40 images of the
        // patient of the CT, and "reformat/" empty again.
        const std::string expectedSeries = std::to_string(std::stoi(seriesBefore) + run + 1);
        int frame = 0;
        ASSERT_TRUE(testsupport::stepUntil(
            [&] {
                // The sqlite3 shell is asked every 15 frames.
                return ++frame % 15 == 0 && sql("select count(*) from series;") == expectedSeries &&
                       sql("select count(*) from image where seriesID = (select max(ID) from series);") == "40";
            },
            6000));
        EXPECT_TRUE(testsupport::stepUntil([&] { return testsupport::folderEntries(root + "reformat").empty(); }, 600));
        const std::string seriesUid = sql("select seriesUID from series where ID = (select max(ID) from series);");
        EXPECT_EQ(sql("select p.name || '|' || p.patientIDHospital from patient p join study st on st.patientID = p.ID "
                      "join series se on se.studyID = st.ID where se.seriesUID = '" + seriesUid + "';"),
                  "Bench^Series|B1");
        std::vector<std::string> files;
        for (const std::string& file :
             testsupport::folderEntries(root + sql("select path from series where seriesUID = '" + seriesUid + "';")))
            files.push_back(root + sql("select path from series where seriesUID = '" + seriesUid + "';") + file);
        ASSERT_EQ(files.size(), 40u);

        // Each file is the cut of one slice at one place; its Image Position
        // is that place within 1e-3 mm; one study and one series UID.
        std::set<int> slices;
        std::set<std::pair<int, int>> places;
        std::set<std::string> studies, series, instances;
        std::set<std::pair<int, int>> sizes;
        for (const Cut& cut : matchCuts(root + "ct40", files)) {
            SCOPED_TRACE(cut.path);
            ASSERT_TRUE(cut.found) << "not a region of a CT slice";
            EXPECT_LT(cut.deviation, 1e-3);
            slices.insert(cut.slice);
            places.insert({cut.x0, cut.y0});
            studies.insert(cut.study);
            series.insert(cut.series);
            instances.insert(cut.instance);
            EXPECT_TRUE(std::regex_match(cut.instance, kRandomUid));
            EXPECT_EQ(cut.patient, "Bench^Series");
            EXPECT_EQ(cut.modality, "CT");
            sizes.insert({cut.rows, cut.columns});
        }
        EXPECT_EQ(slices.size(), 40u);
        EXPECT_EQ(places.size(), 1u) << "every slice is cut at the same place";
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_LT(sizes.begin()->first, 160) << "the zoomed cell shows part of the slice only";
        EXPECT_LT(sizes.begin()->second, 160);
        ASSERT_EQ(studies.size(), 1u);
        ASSERT_EQ(series.size(), 1u);
        EXPECT_EQ(instances.size(), 40u);
        EXPECT_TRUE(std::regex_match(*studies.begin(), kRandomUid));
        EXPECT_TRUE(std::regex_match(*series.begin(), kRandomUid));
        EXPECT_EQ(*series.begin(), seriesUid);
        runStudies.insert(*studies.begin());
        runSeries.push_back(seriesUid);
        for (size_t k = 0; k < files.size(); k += 13) EXPECT_EQ(testsupport::dciodvfyErrors(files[k]), "") << files[k];
        closeViewer();
    }
    EXPECT_EQ(runStudies.size(), 2u) << "a second run is a study of its own";
    ASSERT_EQ(runSeries.size(), 2u);
    EXPECT_NE(runSeries[0], runSeries[1]);

    // The new series opens in the viewer as a volume of 40 slices.
    std::string seriesPath = sql("select path from series where seriesUID = '" + runSeries[0] + "';");
    if (!seriesPath.empty() && seriesPath.back() == '/') seriesPath.pop_back();
    ASSERT_NE(openViewer(seriesPath), nullptr);
    isImageSDK::isImageData* volume = viewer->currentGrid()->getCurrentImage();
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->isVolume());
    EXPECT_EQ(volume->getSliceCount(), 40);
    viewing::readFrame("viewer-e2e-reformat-opened.png");

    // A message of the data service shows in the box over the viewer.
    const std::string status = NSUI::getLanguageText("dataserver_status2");
    ASSERT_FALSE(status.empty());
    dataService::onSdkMessage(6, "");
    EXPECT_TRUE(testsupport::stepUntil([&] { return viewing::messageBoxText() == status; }, 300)) << viewing::messageBoxText();
}

// A series whose files have no Pixel Spacing is shown with an assumed 1 mm
// (MR slices made by pydicom without 0028,0030): "favorite" on its cell
// writes a file that claims no calibration, without Pixel Spacing.
TEST_F(ViewerWriters, FavouriteOfASeriesWithoutPixelSpacingHasNone)
{
    const testsupport::ProcessResult made =
        testsupport::runProcess({testsupport::dataPython(), ORVEXA_SOURCE_DIR "/tests/viewer/mr_stack.py",
                                 root + "mrnospacing", "6", "--no-pixel-spacing"});
    ASSERT_TRUE(made.ok()) << made.output;
    ASSERT_NE(openViewer("mrnospacing"), nullptr);
    isImageSDK::isViewerImage* view = selectFocusedView();
    ASSERT_NE(view, nullptr);

    storetest::Recorder saved({NOTIFY_FAVORITE_SAVED, NOTIFY_FAVORITES_CHANGED_2});
    click("favorite");
    ASSERT_TRUE(testsupport::stepUntil([&] { return saved.count(NOTIFY_FAVORITES_CHANGED_2) >= 1; }, 1200));
    ASSERT_EQ(saved.count(NOTIFY_FAVORITE_SAVED), 1u);
    const std::string path = saved.last(NOTIFY_FAVORITE_SAVED)->text;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    std::map<std::string, std::string> tags = dump(path);
    EXPECT_EQ(tags["(0008,0060)"], "MR");  // the capture of the MR series
    EXPECT_EQ(tags["(0028,0010)"], "64");
    EXPECT_EQ(tags.count("(0028,0030)"), 0u) << tags["(0028,0030)"];
    EXPECT_EQ(testsupport::readWrittenDicom(path).count("PixelSpacing"), 0u);
    EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
}
