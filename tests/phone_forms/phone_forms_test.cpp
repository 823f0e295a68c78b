// The phone layout's forms with the phone-layout flag set by the test, in an
// offscreen window of 720 x 1280 (xvfb-run), against a real study store: the
// picture scene, the phone favourites scene (its composer, its flip into the
// picture scene and its favourite viewer), the login scene and the account
// page's phone buttons, the network pages as scenes, and every opener's two
// forms (flag clear: the desktop form; flag set: the phone form). Buttons
// are pressed with real touches; named screenshots go to
// ORVEXA_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../browse/browse_test_support.h"
#include "../store/store_test_support.h"
#include "CCTransition.h"
#include "browse/browseSites.h"
#include "browse/captureList.h"
#include "browse/editMsg.h"
#include "browse/favoriteList.h"
#include "browse/favoriteListPhone.h"
#include "browse/favoriteView.h"
#include "browse/favoriteViewPhone.h"
#include "browse/spriteViewScene.h"
#include "child_process.h"
#include "cloud/pages/login.h"
#include "cloud/pages/loginScene.h"
#include "cloud/pages/myaccount.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSSpriteView.h"
#include "phone_layout.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/pages/dcmConfig.h"
#include "store/pages/dcmFinder.h"
#include "store/pages/dcmInfoList.h"
#include "store/pages/dcmSend.h"
#include "store/pages/dcmTaskList.h"
#include "store/pages/pageKit.h"
#include "store/pages/pageScenes.h"
#include "store/pages/pageSupport.h"
#include "ui/CocosGUI.h"
#include "viewer/editWW.h"
#include "viewer/editWWScene.h"
#include "viewer/imageViewer.h"
#include "viewer/toolDisk.h"
#include "viewer/viewerSites.h"

using namespace storetest;
using cocos2d::Size;
using cocos2d::Vec2;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 720, kH = 1280;

// The first node of type T at or under the root.
template <class T>
T* findNode(cocos2d::Node* root)
{
    if (!root) return nullptr;
    if (auto* hit = dynamic_cast<T*>(root)) return hit;
    for (cocos2d::Node* child : root->getChildren())
        if (T* hit = findNode<T>(child)) return hit;
    return nullptr;
}

cocos2d::Scene* running() { return cocos2d::Director::getInstance()->getRunningScene(); }

// The engine joins a finished capture thread at the next capture or when
// the director goes: it goes once every case has run.
class DirectorEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (cocos2d::Director::hasInstance()) cocos2d::Director::getInstance()->purgeDirector();
    }
};
const auto* const kDirectorEnvironment = ::testing::AddGlobalTestEnvironment(new DirectorEnvironment);

const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// A node's bounding box in window points.
cocos2d::Rect worldBox(cocos2d::Node* node)
{
    const cocos2d::Rect box = node->getBoundingBox();
    cocos2d::Node* parent = node->getParent();
    const Vec2 low = parent ? parent->convertToWorldSpace(box.origin) : box.origin;
    const Vec2 high =
        parent ? parent->convertToWorldSpace(Vec2(box.getMaxX(), box.getMaxY())) : Vec2(box.getMaxX(), box.getMaxY());
    return cocos2d::Rect(low.x, low.y, high.x - low.x, high.y - low.y);
}
bool inside(const cocos2d::Rect& inner, const cocos2d::Rect& outer)
{
    constexpr float e = 0.01f;
    return inner.getMinX() >= outer.getMinX() - e && inner.getMaxX() <= outer.getMaxX() + e &&
           inner.getMinY() >= outer.getMinY() - e && inner.getMaxY() <= outer.getMaxY() + e;
}
// Whether two boxes share more than an edge.
bool overlap(const cocos2d::Rect& a, const cocos2d::Rect& b)
{
    constexpr float e = 0.01f;
    return a.getMinX() < b.getMaxX() - e && b.getMinX() < a.getMaxX() - e && a.getMinY() < b.getMaxY() - e &&
           b.getMinY() < a.getMaxY() - e;
}
std::string boxText(const cocos2d::Rect& r)
{
    return "(" + std::to_string(r.getMinX()) + ", " + std::to_string(r.getMinY()) + ") - (" +
           std::to_string(r.getMaxX()) + ", " + std::to_string(r.getMaxY()) + ")";
}

class PhoneFormsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        auto* director = cocos2d::Director::getInstance();
        if (!director->getOpenGLView()) {
            cocos2d::Device::setDPIOverride(96);
            auto* view = cocos2d::GLViewImpl::createWithMode("phone-forms", cocos2d::Rect(0, 0, kW, kH),
                                                             cocos2d::RenderMode::Offscreen);
            ASSERT_NE(view, nullptr) << "run under xvfb-run";
            director->setOpenGLView(view);
            view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        }
        StoreFixture::SetUp();
        director->setFixedDeltaTime(1.0f / 60);
        NSUI::UISecretConfig::setSecretKeyFolder(writable + "config/orvexa");
        browsetest::useProgramResources(
            {"uitool/uitool.plist", "res/chat.plist", "res/res.plist", "res/dcmNode.plist"});
        AppConfig::getInstance()->loadTables();
        AppConfig::getInstance()->setWinSize(Size(kW, kH));
        openStore();
        store->setClock([this] { return clockNow; });
        browseSites::studyStore() = [this] { return store; };
        usageEvents::setSink([this](int type, const std::string&) { events.push_back(type); });
        base = cocos2d::Scene::create();
        if (director->getRunningScene())
            director->replaceScene(base);
        else
            director->runWithScene(base);
        stepFrames(2);
    }
    void TearDown() override
    {
        NSUI::setPhoneLayoutFlag(false);
        auto* director = cocos2d::Director::getInstance();
        for (int i = 0; i < 20 && running() && running() != base; ++i) {
            director->popScene();
            stepFrames(3);
        }
        director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);
        browseSites::resetSites();
        viewerSites::resetSites();
        usageEvents::setSink(nullptr);
        StoreFixture::TearDown();
    }

    // A real touch in the middle of a node.
    void tap(cocos2d::Node* node)
    {
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->isVisible()) << node->getName();
        const Size size = node->getContentSize();
        touchAt(node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2)));
    }
    void touchAt(Vec2 at)
    {
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
        stepFrames(2);
    }
    void tapNamed(cocos2d::Node* root, const char* name)
    {
        ASSERT_NE(root, nullptr);
        cocos2d::Node* node = root->getChildByNameDeep(name);
        ASSERT_NE(node, nullptr) << name;
        tap(node);
    }
    // The frame drawn now, saved under the name when ORVEXA_SCREENSHOT_DIR
    // is set; RGBA rows from the top.
    std::vector<unsigned char> shot(const std::string& name)
    {
        stepFrames(1);
        std::vector<unsigned char> rgba;
        cocos2d::Image* image = cocos2d::Director::getInstance()->readFramePixels();
        if (!image) return rgba;
        rgba.assign(image->getData(), image->getData() + image->getDataLen());
        frameWidth = image->getWidth();
        frameHeight = image->getHeight();
        if (const char* dir = std::getenv("ORVEXA_SCREENSHOT_DIR"); dir && !name.empty())
            image->saveToFile(std::string(dir) + "/" + name, false);
        delete image;
        return rgba;
    }
    // The colour at (x, y) of a shot, y from the bottom, in points.
    cocos2d::Color3B pixel(const std::vector<unsigned char>& rgba, float x, float y) const
    {
        const int px = int(x * frameWidth / kW), py = frameHeight - 1 - int(y * frameHeight / kH);
        const size_t at = (size_t(py) * size_t(frameWidth) + size_t(px)) * 4;
        if (at + 2 >= rgba.size()) return cocos2d::Color3B(0, 0, 0);
        return cocos2d::Color3B(rgba[at], rgba[at + 1], rgba[at + 2]);
    }
    static bool near(cocos2d::Color3B a, cocos2d::Color3B b)
    {
        return std::abs(a.r - b.r) <= 6 && std::abs(a.g - b.g) <= 6 && std::abs(a.b - b.b) <= 6;
    }
    // A picture of one colour in the capture folder, announced as a capture.
    std::string capture(int width, int height, const std::string& name, unsigned char r, unsigned char g,
                        unsigned char b)
    {
        const std::string folder = writable + "vo/tmp/capture/";
        fs::create_directories(folder);
        const std::string path = folder + name;
        std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
            rgb[i] = r;
            rgb[i + 1] = g;
            rgb[i + 2] = b;
        }
        EXPECT_TRUE(NSUI::saveRgbToPng(width, height, rgb.data(), path));
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CAPTURE_SAVED, path, nullptr, false);
        clockNow += 1000000;
        return path;
    }
    favoriteListPhone* openPhoneFavourites()
    {
        cocos2d::Scene* scene = favoriteListPhone::createScene();
        EXPECT_NE(scene, nullptr);
        if (!scene) return nullptr;
        cocos2d::Director::getInstance()->pushScene(scene);
        stepFrames(3);
        return findNode<favoriteListPhone>(scene);
    }
    // Scrolls the row into view and answers its cell.
    NSUI::NSTableViewCell* cellOf(captureList* list, int64_t row)
    {
        NSUI::NSListView* table = list->getTable();
        const Vec2 offset = table->offsetFromIndex(row);
        const float viewHeight = table->getContentSize().height;
        const float contentHeight = table->getInnerContainerSize().height;
        float y = -offset.y;
        y = std::min(0.0f, std::max(viewHeight - contentHeight, y));
        table->setInnerContainerPosition(Vec2(0, std::min(0.0f, y)));
        stepFrames(1);
        return table->cellAtIndex(row);
    }

    cocos2d::Scene* base = nullptr;
    std::vector<int> events;
    uint32_t clockNow = 1700000000;
    int frameWidth = 0, frameHeight = 0;
};

// --- the picture scene -------------------------------------------------------------

// A file that is gone shows the fallback picture; the export button sits at
// the right of the title bar, at the height of "goBack", and changes
// nothing; "goBack" and the return key both leave.
TEST_F(PhoneFormsTest, PictureSceneFallbackExportAndLeaving)
{
    PhoneLayoutOn phone;
    spriteViewScene* scene = spriteViewScene::create();
    ASSERT_NE(scene, nullptr);
    auto* view = dynamic_cast<NSUI::NSSpriteView*>(scene->getChildByTagDeep(spriteViewScene::kPictureViewTag));
    ASSERT_NE(view, nullptr);
    const std::string gone = writable + "gone.png";
    view->setPicture(gone, 0);
    cocos2d::Director::getInstance()->pushScene(scene);
    stepFrames(3);
    ASSERT_EQ(running(), scene);
    EXPECT_EQ(view->getContentSize(), Size(kW, kH - 100));
    EXPECT_NE(view->getImageView()->getTextureFile().find("noPicture.png"), std::string::npos)
        << view->getImageView()->getTextureFile();
    auto* title = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getString(), "");

    cocos2d::ui::Button* exportButton = scene->getExportButton();
    cocos2d::Node* back = scene->getChildByNameDeep("goBack");
    ASSERT_NE(exportButton, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(exportButton->isVisible());
    EXPECT_EQ(exportButton->getParent(), back->getParent());
    EXPECT_EQ(exportButton->getLocalZOrder(), back->getLocalZOrder());
    const Vec2 exportAt = exportButton->getParent()->convertToWorldSpace(exportButton->getPosition());
    const Vec2 backAt = back->getParent()->convertToWorldSpace(back->getPosition());
    EXPECT_FLOAT_EQ(exportAt.x, kW - 15);
    EXPECT_FLOAT_EQ(exportAt.y, backAt.y);
    EXPECT_EQ(exportButton->getAnchorPoint(), Vec2(1, 0.5f));

    const std::string textureBefore = view->getImageView()->getTextureFile();
    tap(exportButton);
    stepFrames(3);
    EXPECT_EQ(running(), scene);
    EXPECT_EQ(view->getPicturePath(), gone);
    EXPECT_EQ(view->getImageView()->getTextureFile(), textureBefore);

    tap(back);
    stepFrames(2);
    EXPECT_EQ(running(), base);

    spriteViewScene* again = spriteViewScene::create();
    ASSERT_NE(again, nullptr);
    cocos2d::Director::getInstance()->pushScene(again);
    stepFrames(3);
    ASSERT_EQ(running(), again);
    EXPECT_TRUE(cocos2d::Director::getInstance()->dispatchReturnKey());
    stepFrames(2);
    EXPECT_EQ(running(), base);
}

// A real picture fills the area under the title bar (screenshot
// phone-picture.png).
TEST_F(PhoneFormsTest, PictureSceneShowsThePicture)
{
    PhoneLayoutOn phone;
    const std::string path = capture(600, 400, "shown.png", 200, 40, 40);
    spriteViewScene* scene = spriteViewScene::create();
    ASSERT_NE(scene, nullptr);
    scene->getPictureView()->setPicture(path, 0);
    cocos2d::Director::getInstance()->pushScene(scene);
    std::vector<unsigned char> frame;
    ASSERT_TRUE(testsupport::stepUntil(
        [&] {
            frame = shot("");
            return near(pixel(frame, kW / 2, (kH - 100) / 2), cocos2d::Color3B(200, 40, 40));
        },
        300))
        << "the picture never showed";
    stepFrames(30);
    frame = shot("phone-picture.png");
    EXPECT_TRUE(near(pixel(frame, kW - 20, 800), cocos2d::Color3B(200, 40, 40))) << "something over the picture";
    EXPECT_TRUE(near(pixel(frame, kW / 2, kH - 50), cocos2d::Color3B(236, 242, 248))) << "title bar";
    EXPECT_TRUE(near(pixel(frame, 20, (kH - 100) / 2), cocos2d::Color3B(200, 40, 40))) << "fitted to the width";
}

// --- the phone favourites --------------------------------------------------------------

// The list fills the screen over an 80-high composer; a touched picture
// comes in through a 0.5 s flip as the picture scene with that picture;
// "goBack" leaves both; the scene's statistics events (screenshot
// phone-favorites.png).
TEST_F(PhoneFormsTest, FavouritesListFlipsIntoThePicture)
{
    PhoneLayoutOn phone;
    favoriteListPhone* layer = openPhoneFavourites();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(events, std::vector<int>{13});
    captureList* list = layer->getCaptureList();
    editMsg* composer = layer->getComposer();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(list->getPosition(), Vec2(0, 80));
    EXPECT_EQ(list->getContentSize(), Size(kW, kH - 180));
    EXPECT_EQ(composer->getPosition(), Vec2(0, 0));
    EXPECT_EQ(composer->getContentSize(), Size(kW, 80));
    EXPECT_EQ(composer->getLocalZOrder(), 1000);

    const std::string picture = capture(800, 600, "fav.png", 30, 160, 60);
    ASSERT_TRUE(stepUntil([&] { return list->getTable()->getRowCount() == 1; }, 200));
    stepFrames(5);
    shot("phone-favorites.png");

    NSUI::NSTableViewCell* cell = cellOf(list, 0);
    ASSERT_NE(cell, nullptr);
    cocos2d::Node* thumb = cell->getChildByTag(100);
    ASSERT_NE(thumb, nullptr);
    touchAt(cell->convertToWorldSpace(thumb->getPosition() - Vec2(10, 10)));
    auto* flip = dynamic_cast<cocos2d::TransitionFlipX*>(running());
    ASSERT_NE(flip, nullptr) << "no flip transition";
    EXPECT_FLOAT_EQ(flip->getDuration(), 0.5f);
    auto* pictureScene = dynamic_cast<spriteViewScene*>(flip->getInScene());
    ASSERT_NE(pictureScene, nullptr);
    EXPECT_EQ(pictureScene->getPictureView()->getPicturePath(), picture);
    // Two frames have run since the touch; the flip takes 30 at 1/60 s.
    stepFrames(27);
    EXPECT_NE(running(), pictureScene);
    stepFrames(3);
    EXPECT_EQ(running(), pictureScene);

    tapNamed(pictureScene, "goBack");
    stepFrames(2);
    ASSERT_EQ(running(), layer->getScene());
    tapNamed(layer, "goBack");
    stepFrames(3);
    EXPECT_EQ(running(), base);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::count(events.begin(), events.end(), 13), 1);
    EXPECT_GE(std::count(events.begin(), events.end(), 14), 2);
}

// The return key leaves each favourites scene of the phone layout, as
// "goBack" does: the favourites, the favourite viewer, and the favourites
// that the viewer's "favorite" button opens over it.
TEST_F(PhoneFormsTest, FavouritesScenesLeaveOnTheReturnKey)
{
    PhoneLayoutOn phone;
    auto* director = cocos2d::Director::getInstance();
    const struct {
        const char* name;
        // Opens the scene and answers the one it covers.
        std::function<cocos2d::Scene*()> open;
    } rows[] = {
        {"favourites",
         [&] {
             openPhoneFavourites();
             return base;
         }},
        {"favourite viewer",
         [&] {
             favoriteViewPhone::createScene();
             stepFrames(3);
             return base;
         }},
        {"favourites over the viewer",
         [&]() -> cocos2d::Scene* {
             favoriteViewPhone* viewer = favoriteViewPhone::createScene();
             if (!viewer) return nullptr;
             stepFrames(3);
             tapNamed(viewer, "favorite");
             stepFrames(3);
             return viewer->getScene();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cocos2d::Scene* below = row.open();
        ASSERT_NE(below, nullptr);
        ASSERT_NE(running(), below) << "nothing pushed";
        EXPECT_TRUE(director->dispatchReturnKey());
        stepFrames(3);
        EXPECT_EQ(running(), below);
        for (int i = 0; i < 5 && running() != base; ++i) {
            director->popScene();
            stepFrames(3);
        }
        ASSERT_EQ(running(), base);
    }
}

// refreshList scrolls to the end only after a capture was added, and
// clears that mark.
TEST_F(PhoneFormsTest, FavouritesRefreshScrollsOnlyAfterACapture)
{
    PhoneLayoutOn phone;
    for (int i = 0; i < 12; ++i) store->addTextFavorite("note " + std::to_string(i) + std::string(200, 'x'));
    favoriteListPhone* layer = openPhoneFavourites();
    ASSERT_NE(layer, nullptr);
    captureList* list = layer->getCaptureList();
    ASSERT_NE(list, nullptr);
    NSUI::NSListView* table = list->getTable();
    ASSERT_TRUE(stepUntil([&] { return table->getRowCount() >= 12; }, 300));
    stepFrames(3);
    ASSERT_GT(table->getInnerContainerSize().height, table->getContentSize().height + 100) << "too few rows";
    const float top = table->getContentSize().height - table->getInnerContainerSize().height;

    list->clearNewCaptureAdded();
    table->setInnerContainerPosition(Vec2(0, top));
    layer->refreshList();
    stepFrames(40);
    EXPECT_FLOAT_EQ(table->getInnerContainer()->getPositionY(), top) << "scrolled without a new capture";

    capture(400, 300, "late.png", 90, 90, 200);
    ASSERT_TRUE(stepUntil([&] { return list->isNewCaptureAdded(); }, 200));
    table->setInnerContainerPosition(Vec2(0, top));
    layer->refreshList();
    EXPECT_FALSE(list->isNewCaptureAdded());
    stepFrames(40);
    EXPECT_NEAR(table->getInnerContainer()->getPositionY(), 0, 0.5f) << "not at the end";
}

// The composer's buttons take its height and lie inside it (and so inside
// the scene) in both modes, none covering another or the text area; the
// hold-to-talk button is W - 200 by 50 (screenshots phone-composer-text.png
// and phone-composer-voice.png).
TEST_F(PhoneFormsTest, ComposerButtonsLieInsideTheScene)
{
    PhoneLayoutOn phone;
    favoriteListPhone* layer = openPhoneFavourites();
    ASSERT_NE(layer, nullptr);
    editMsg* composer = layer->getComposer();
    ASSERT_NE(composer, nullptr);
    const cocos2d::Rect scene(0, 0, kW, kH);
    const cocos2d::Rect bar(0, 0, kW, 80);
    auto check = [&](const char* mode) {
        SCOPED_TRACE(mode);
        std::vector<std::pair<std::string, cocos2d::Rect>> shown;
        for (const char* name : {"btnVoice", "btnTxt", "btnGo", "btnTouchSpeak", "imgTxtBK", "editBox"}) {
            cocos2d::Node* node = composer->getChildByNameDeep(name);
            ASSERT_NE(node, nullptr) << name;
            if (!node->isVisible()) continue;
            const cocos2d::Rect box = worldBox(node);
            EXPECT_TRUE(inside(box, scene)) << name << " " << boxText(box);
            EXPECT_TRUE(inside(box, bar)) << name << " " << boxText(box);
            if (std::string(name) != "btnTouchSpeak" && std::string(name).rfind("btn", 0) == 0) {
                EXPECT_FLOAT_EQ(box.size.height, 80) << name << ": not the composer's height";
            }
            shown.emplace_back(name, box);
        }
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j) {
                // The edit box lies on its own background.
                if (shown[i].first + shown[j].first == "imgTxtBKeditBox") continue;
                EXPECT_FALSE(overlap(shown[i].second, shown[j].second))
                    << shown[i].first << " " << boxText(shown[i].second) << " covers " << shown[j].first << " "
                    << boxText(shown[j].second);
            }
    };
    check("text mode");
    shot("phone-composer-text.png");
    tapNamed(composer, "btnVoice");
    auto* speak = dynamic_cast<cocos2d::ui::Button*>(composer->getChildByNameDeep("btnTouchSpeak"));
    ASSERT_NE(speak, nullptr);
    ASSERT_TRUE(speak->isVisible());
    EXPECT_EQ(speak->getContentSize(), Size(kW - 200, 50));
    check("voice mode");
    shot("phone-composer-voice.png");
}

// --- the login scene and the account page --------------------------------------------

// The phone page adds no login node; its buttons push a login scene whose
// form shows the asked panel centred in its parent (screenshot
// phone-login.png); "goBack" pops it.
TEST_F(PhoneFormsTest, AccountPhoneButtonsPushTheLoginScene)
{
    PhoneLayoutOn phone;
    myaccount* page = myaccount::create();
    ASSERT_NE(page, nullptr);
    page->setContentSize(Size(kW, kH));
    page->buildUI();
    base->addChild(page);
    stepFrames(2);
    EXPECT_EQ(page->getChildByNameDeep("login.view"), nullptr);
    cocos2d::Node* layout = page->getChildByName("my.csb");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->getContentSize(), Size(kW, kH));
    shot("phone-account.png");

    struct Row {
        const char* button;
        bool loggedIn;
        int panel;
    };
    const Row rows[] = {
        {"btnLogin", false, login::PanelLogin},
        {"btnNew", false, login::PanelRegister},
        {"btnUser", false, login::PanelLogin},
        {"btnUser", true, login::PanelLoggedIn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.button) + (row.loggedIn ? " logged in" : ""));
        NSUI::UILocalConfig::setLocalConfig("app_logined", row.loggedIn ? "1" : "0");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", row.loggedIn ? "u7" : "");
        page->refreshLoginState();
        stepFrames(1);
        if (row.loggedIn) {
            // The button hides with the login; press it in code.
            page->onButton(layout->getChildByNameDeep(row.button));
            stepFrames(2);
        } else {
            tapNamed(layout, row.button);
        }
        auto* scene = dynamic_cast<loginScene*>(running());
        ASSERT_NE(scene, nullptr);
        login* form = scene->getLoginNode();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->getPanelMode(), row.panel);
        cocos2d::Node* parent = form->getParent();
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->getTag(), loginScene::kBackgroundTag);
        EXPECT_EQ(form->getAnchorPoint(), Vec2(0.5f, 0.5f));
        EXPECT_EQ(form->getPosition(), Vec2(parent->getContentSize().width / 2, parent->getContentSize().height / 2));
        if (row.panel == login::PanelLogin && !row.loggedIn && std::string(row.button) == "btnLogin")
            shot("phone-login.png");
        tapNamed(scene, "goBack");
        stepFrames(2);
        ASSERT_EQ(running(), base);
    }
    NSUI::UILocalConfig::setLocalConfig("app_logined", "0");
}

// --- the network pages as scenes ----------------------------------------------------------

// Each factory's scene: the background with its title, "goBack" popping it,
// "dcmUISending" where the page opens the task list (it pushes the task
// list scene), and the page at (W, H - 100) at the origin (screenshots
// phone-page-*.png).
TEST_F(PhoneFormsTest, NetworkPageScenes)
{
    PhoneLayoutOn phone;
    struct Row {
        const char* name;
        std::function<cocos2d::Scene*()> make;
        const char* titleKey;
        const char* page;
        bool taskButton;
    };
    const Row rows[] = {
        {"config", [] { return dcmConfigScene::create(); }, "", "dcmConfig", true},
        {"send", [] { return dcmSendScene::create(); }, "dcm_send_title", "dcmSend", true},
        {"tasks", [] { return dcmTaskListScene::create(); }, "dcm_task_title", "dcmTask", false},
        {"tags", [] { return dcmInfoList::createScene(); }, "dcmInfo_title", "dcmInfo", false},
        {"finder", [] { return dcmFinder::createScene(); }, "dcm_find_title", nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cocos2d::Scene* scene = row.make();
        ASSERT_NE(scene, nullptr);
        cocos2d::Director::getInstance()->pushScene(scene);
        stepFrames(3);
        ASSERT_EQ(running(), scene);
        auto* pages = dynamic_cast<storePages::pageScene*>(scene);
        ASSERT_NE(pages, nullptr);
        ASSERT_NE(pages->getBackground(), nullptr);
        EXPECT_EQ(pages->getBackground()->getContentSize(), Size(kW, kH));
        auto* title = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("title"));
        ASSERT_NE(title, nullptr);
        if (*row.titleKey) {
            EXPECT_FALSE(title->getString().empty());
            EXPECT_EQ(title->getString(), storePages::text(row.titleKey));
        }
        cocos2d::Node* page = row.page ? scene->getChildByNameDeep(row.page) : findNode<dcmFinder>(scene);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->getContentSize(), Size(kW, kH - 100));
        EXPECT_EQ(page->getPosition(), Vec2(0, 0));
        EXPECT_EQ(page->getAnchorPoint(), Vec2(0, 0));
        shot(std::string("phone-page-") + row.name + ".png");
        cocos2d::Node* tasks = pages->getBackground()->getChildByNameDeep("dcmUISending");
        if (row.taskButton) {
            ASSERT_NE(tasks, nullptr);
            EXPECT_TRUE(tasks->isVisible());
            auto* taskButton = dynamic_cast<cocos2d::ui::Button*>(tasks);
            ASSERT_NE(taskButton, nullptr);
            EXPECT_EQ(taskButton->getTitleText(), storePages::text("dcm_task_title"));
            EXPECT_FALSE(taskButton->getTitleText().empty());
            tap(tasks);
            stepFrames(2);
            EXPECT_NE(dynamic_cast<dcmTaskListScene*>(running()), nullptr) << "no task list scene";
            cocos2d::Director::getInstance()->popScene();
            stepFrames(3);
            ASSERT_EQ(running(), scene);
        } else {
            EXPECT_TRUE(tasks == nullptr || !tasks->isVisible());
        }
        tapNamed(pages->getBackground(), "goBack");
        stepFrames(3);
        ASSERT_EQ(running(), base);
    }
}

// The PACS page's search row fits the phone: every control lies inside the
// 720-wide scene, above the table and under the page's top, none covering
// another; on the desktop the row keeps its one line (screenshot
// phone-pacs-search.png).
TEST_F(PhoneFormsTest, PacsSearchRowFitsThePhone)
{
    const char* const row[] = {"lblIP",     "editIP",     "lblPort",     "editPort",  "lblTitle",
                               "editTitle", "lblPatient", "editPatient", "btnSearch", "lblResults"};
    {
        PhoneLayoutOn phone;
        cocos2d::Scene* scene = dcmFinder::createScene();
        ASSERT_NE(scene, nullptr);
        cocos2d::Director::getInstance()->pushScene(scene);
        stepFrames(3);
        auto* page = findNode<dcmFinder>(scene);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->getTableView(), nullptr);
        const cocos2d::Rect table = worldBox(page->getTableView());
        const cocos2d::Rect pageBox = worldBox(page);
        std::vector<std::pair<std::string, cocos2d::Rect>> boxes;
        for (const char* name : row) {
            cocos2d::Node* node = page->getChildByNameDeep(name);
            ASSERT_NE(node, nullptr) << name;
            EXPECT_TRUE(node->isVisible()) << name;
            const cocos2d::Rect box = worldBox(node);
            EXPECT_TRUE(inside(box, cocos2d::Rect(0, 0, kW, kH))) << name << " " << boxText(box);
            EXPECT_TRUE(inside(box, pageBox)) << name << " " << boxText(box);
            EXPECT_GE(box.getMinY(), table.getMaxY()) << name << " over the table " << boxText(box);
            EXPECT_GT(box.size.width, 0) << name;
            for (const auto& [other, otherBox] : boxes)
                EXPECT_FALSE(overlap(box, otherBox)) << name << " " << boxText(box) << " covers " << other;
            boxes.emplace_back(name, box);
        }
        shot("phone-pacs-search.png");
        cocos2d::Director::getInstance()->popScene();
        stepFrames(3);
    }
    // The desktop page keeps the designed row: one line, the button at the
    // right edge.
    NSUI::NSResponseWindow* window = dcmFinder::createWindow();
    ASSERT_NE(window, nullptr);
    base->addChild(window);
    stepFrames(2);
    auto* page = findNode<dcmFinder>(window);
    ASSERT_NE(page, nullptr);
    const cocos2d::Rect ip = worldBox(page->getChildByNameDeep("editIP"));
    const cocos2d::Rect patient = worldBox(page->getChildByNameDeep("editPatient"));
    const cocos2d::Rect search = worldBox(page->getChildByNameDeep("btnSearch"));
    EXPECT_FLOAT_EQ(patient.getMidY(), ip.getMidY());
    EXPECT_FLOAT_EQ(search.getMidY() + 2, ip.getMidY()) << "fields sit 2 points higher than the layout's";
    EXPECT_FLOAT_EQ(search.getMaxX(), worldBox(page).getMaxX() - 10);
    window->removeFromParent();
}

// --- the phone viewer's pushed scenes -------------------------------------------------------

// The window/level dialog as a scene, as the phone viewer opens it: filled
// with the window and the opener's key, its fields at the phone font size,
// under the title bar; "btnCmd" commits and pops with the answer, "goBack"
// pops without one (screenshot phone-window-level.png).
TEST_F(PhoneFormsTest, WindowLevelDialogScene)
{
    PhoneLayoutOn phone;
    auto* scene = dynamic_cast<editWWScene*>(imageViewer::windowLevelScene(4242, true, 400, 40));
    ASSERT_NE(scene, nullptr);
    editWW* dialog = scene->getDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->sceneForm);
    EXPECT_EQ(dialog->getKey(), 4242);
    NSUI::NSTextField* widthField = dialog->getField("editWW");
    ASSERT_NE(widthField, nullptr);
    EXPECT_EQ(widthField->getString(), "400");
    EXPECT_GE(widthField->getContentSize().height, 34) << "font 30 (15 makes fields 19 high)";
    EXPECT_FLOAT_EQ(dialog->getPosition().y + dialog->getContentSize().height, kH - 100);
    cocos2d::Node* command = scene->getChildByNameDeep("btnCmd");
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isVisible());

    std::vector<std::pair<float, float>> answers;
    cocos2d::Node* listener = cocos2d::Node::create();
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        listener, nullptr,
        [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
            float width = 0, level = 0;
            if (editWW::readAnswer(data, 4242, width, level)) answers.emplace_back(width, level);
        },
        NOTIFY_WL_INPUT_DONE);
    cocos2d::Director::getInstance()->pushScene(scene);
    stepFrames(3);
    shot("phone-window-level.png");
    tap(command);
    stepFrames(3);
    EXPECT_EQ(running(), base);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(400.0f, 40.0f));

    auto* again = dynamic_cast<editWWScene*>(imageViewer::windowLevelScene(4242, false, 0, 0));
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->getDialog(), nullptr);
    EXPECT_EQ(again->getDialog()->getField("editWW")->getString(), "") << "no focused cell: its own fields";
    cocos2d::Director::getInstance()->pushScene(again);
    stepFrames(3);
    tapNamed(again, "goBack");
    stepFrames(3);
    EXPECT_EQ(running(), base);
    EXPECT_EQ(answers.size(), 1u);
    NSUI::NSNotificationCenter::getInstance()->removeObserver(listener);
}

// The tag list as a scene, as the phone viewer opens it: the page under the
// title bar lists a real file's tags in rows of 20 (screenshot
// phone-tags.png).
TEST_F(PhoneFormsTest, TagListScene)
{
    PhoneLayoutOn phone;
    const std::string file = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
    ASSERT_TRUE(fs::exists(file));
    cocos2d::Scene* scene = imageViewer::tagListScene(file);
    ASSERT_NE(scene, nullptr);
    auto* page = dynamic_cast<dcmInfoList*>(scene->getChildByNameDeep("dcmInfo"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getFilePath(), file);
    cocos2d::Director::getInstance()->pushScene(scene);
    ASSERT_TRUE(stepUntil([&] { return page->isFilled(); }, 600));
    ASSERT_NE(page->getTable(), nullptr);
    EXPECT_GT(page->getTable()->getRowCount(), 20);
    EXPECT_EQ(page->getTable()->getContentSize(), Size(kW, kH - 100));
    EXPECT_FLOAT_EQ(page->tableCellSizeForRow(page->getTable(), 0, nullptr).height, 20);
    stepFrames(3);
    shot("phone-tags.png");
    tapNamed(scene, "goBack");
    stepFrames(3);
    EXPECT_EQ(running(), base);
}

// --- the phone favourite viewer ----------------------------------------------------------

// The file shows in one cell between the bands (screenshot
// phone-favorite-view.png); a second file reuses the view with the presets
// of its modality; a path that is no file, or a file without an image,
// shows nothing and no message; "goBack" leaves.
TEST_F(PhoneFormsTest, FavouriteViewerShowsTheFile)
{
    PhoneLayoutOn phone;
    const std::string ct = kSamples + "CT_small.dcm", mr = kSamples + "MR_small.dcm";
    const std::string note = writable + "note.dcm";
    {
        std::ofstream(note) << "not a DICOM file\n";
    }
    favoriteViewPhone* viewer = favoriteViewPhone::createScene();
    ASSERT_NE(viewer, nullptr);
    stepFrames(3);
    ASSERT_EQ(running(), viewer->getScene());
    EXPECT_EQ(viewer->getContentSize(), Size(kW, kH));
    auto showsNothing = [&](const std::string& path) {
        SCOPED_TRACE(path);
        viewer->showFile(path);
        EXPECT_TRUE(viewer->getFilePath().empty());
        EXPECT_TRUE(viewer->getView() == nullptr || !viewer->getView()->isVisible());
        EXPECT_EQ(viewer->getChildByName(favoriteViewPhone::kMessageName), nullptr);
    };
    for (const std::string& path : {std::string(), writable + "gone.dcm", note}) showsNothing(path);
    EXPECT_EQ(viewer->getView(), nullptr);

    viewer->showFile(ct);
    isImageSDK::isViewerMulti* view = viewer->getView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(viewer->getFilePath(), ct);
    EXPECT_TRUE(view->isVisible());
    cocos2d::Rect cell;
    ASSERT_TRUE(view->getCurrentViewRect(cell));
    EXPECT_EQ(cell, cocos2d::Rect(0, 81, kW, kH - 180));
    isImageSDK::isWindowPresetList ctPresets;
    isImageSDK::getWindowPresets(0, ctPresets);
    auto names = [](const isImageSDK::isWindowPresetList& list) {
        std::vector<std::string> out;
        for (const auto& preset : list) out.push_back(preset.name);
        return out;
    };
    EXPECT_EQ(names(viewer->getWindowPresets()), names(ctPresets));
    stepFrames(5);
    const std::vector<unsigned char> frame = shot("phone-favorite-view.png");
    EXPECT_TRUE(near(pixel(frame, 300, kH - 10), cocos2d::Color3B(34, 40, 49))) << "top band";
    EXPECT_TRUE(near(pixel(frame, 300, 5), cocos2d::Color3B(34, 40, 49))) << "bottom band";

    viewer->showFile(mr);
    EXPECT_EQ(viewer->getView(), view) << "the view is reused";
    EXPECT_EQ(viewer->getFilePath(), mr);
    EXPECT_FALSE(viewer->getWindowPresets().empty());
    EXPECT_NE(names(viewer->getWindowPresets()), names(ctPresets)) << "presets of the MR";
    showsNothing(note);
    viewer->showFile(ct);
    EXPECT_TRUE(view->isVisible());

    tapNamed(viewer, "goBack");
    stepFrames(3);
    EXPECT_EQ(running(), base);
}

// The buttons: the tag list, the send page and the favourites as pushed
// scenes; the tool menu's window/level and measurement pages aimed at the
// view with the file's presets; the window/level dialog scene for a 9029 to
// the grid, whose answer sets the grid's window.
TEST_F(PhoneFormsTest, FavouriteViewerButtonsAndDialog)
{
    PhoneLayoutOn phone;
    const std::string ct = kSamples + "CT_small.dcm";
    favoriteViewPhone* viewer = favoriteViewPhone::createScene();
    ASSERT_NE(viewer, nullptr);
    stepFrames(3);
    cocos2d::Scene* own = running();
    ASSERT_EQ(own, viewer->getScene());
    tapNamed(viewer, "btnCmdSend");
    EXPECT_EQ(running(), own) << "nothing to send before a file";
    viewer->showFile(ct);
    stepFrames(2);

    struct Row {
        const char* button;
        std::function<bool(cocos2d::Scene*)> made;
    };
    const Row rows[] = {
        {"dcmInfo",
         [&](cocos2d::Scene* scene) {
             auto* page = dynamic_cast<dcmInfoList*>(scene->getChildByNameDeep("dcmInfo"));
             return page && page->getFilePath() == ct;
         }},
        {"btnCmdSend",
         [&](cocos2d::Scene* scene) {
             cocos2d::Node* send = scene->getChildByNameDeep("dcmNode_send");
             return dynamic_cast<dcmSendScene*>(scene) && send && send->isVisible();
         }},
        {"favorite", [&](cocos2d::Scene* scene) { return findNode<favoriteListPhone>(scene) != nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        tapNamed(viewer, row.button);
        stepFrames(2);
        ASSERT_NE(running(), own) << "nothing pushed";
        EXPECT_TRUE(row.made(running()));
        cocos2d::Director::getInstance()->popScene();
        stepFrames(3);
        ASSERT_EQ(running(), own);
    }

    for (const char* button : {"wwwl", "roi"}) {
        SCOPED_TRACE(button);
        tapNamed(viewer, button);
        auto* disk = dynamic_cast<toolDisk*>(own->getChildByNameDeep(toolDisk::kName));
        ASSERT_NE(disk, nullptr);
        EXPECT_TRUE(disk->isVisible());
        EXPECT_EQ(disk->target, viewer->getView());
        EXPECT_EQ(disk->windowPresets.size(), viewer->getWindowPresets().size());
        disk->setVisible(false);
    }

    isImageSDK::isViewerMulti* view = viewer->getView();
    float width = 0, level = 0;
    ASSERT_TRUE(view->getWindowLevel(width, level));
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_WL_INPUT, nullptr, view, false);
    ASSERT_TRUE(stepUntil([] { return dynamic_cast<editWWScene*>(running()) != nullptr; }, 200));
    auto* dialogScene = dynamic_cast<editWWScene*>(running());
    editWW* dialog = dialogScene->getDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getKey(), viewer->getKey());
    EXPECT_FALSE(dialog->getField("editWW")->getString().empty());
    dialog->setWindow(321, 45);
    tapNamed(dialogScene, "btnCmd");
    ASSERT_TRUE(stepUntil(
        [&] {
            float w = 0, l = 0;
            return view->getWindowLevel(w, l) && w == 321 && l == 45;
        },
        200))
        << "the answer did not set the window";
    EXPECT_EQ(running(), own);
}

// "captureScreen" writes a JPEG of the area between the bands and chimes;
// "favoriteDicom" asks any cell of the viewer (0) before a window change,
// and the cell's image is stored as a favourite DICOM file; after a window
// change the request names that cell.
TEST_F(PhoneFormsTest, FavouriteViewerCaptures)
{
    PhoneLayoutOn phone;
    int chimes = 0;
    viewerSites::sites().playCaptureSound = [&] { ++chimes; };
    std::vector<std::pair<int, int>> requests;  // key, cell
    std::string captured, favourite;
    cocos2d::Node* listener = cocos2d::Node::create();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->addObserver(
        listener, nullptr,
        [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
            if (data) requests.emplace_back(data->getKey(), data->intValue3);
        },
        NOTIFY_FAVORITE_CAPTURE);
    centre->addObserver(
        listener, nullptr, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) { captured = data->text; },
        NOTIFY_CAPTURE_SAVED);
    centre->addObserver(
        listener, nullptr, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) { favourite = data->text; },
        NOTIFY_FAVORITE_SAVED);

    favoriteViewPhone* viewer = favoriteViewPhone::createScene();
    ASSERT_NE(viewer, nullptr);
    viewer->showFile(kSamples + "CT_small.dcm");
    stepFrames(5);

    tapNamed(viewer, "captureScreen");
    ASSERT_TRUE(stepUntil([&] { return !captured.empty(); }, 300)) << "no capture";
    EXPECT_EQ(chimes, 1);
    const testsupport::ProcessResult size = testsupport::runProcess({"identify", "-format", "%m %w %h", captured});
    EXPECT_EQ(size.output, "JPEG " + std::to_string(kW) + " " + std::to_string(kH - 180)) << captured;

    tapNamed(viewer, "favoriteDicom");
    ASSERT_TRUE(stepUntil([&] { return !favourite.empty(); }, 600)) << "no favourite stored";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::make_pair(viewer->getKey(), 0));
    EXPECT_NE(favourite.find("/favorite/"), std::string::npos) << favourite;
    EXPECT_EQ(testsupport::runProcess({"dcmdump", "-q", favourite}).status, 0) << favourite;

    // A window change of this viewer's cell names the cell; another viewer's
    // does not.
    isImageSDK::isViewerMulti* view = viewer->getView();
    ASSERT_NE(view, nullptr);
    for (int key : {viewer->getKey() + 1, viewer->getKey()}) {
        auto* change = NSUI::NSNotificationData::create();
        change->setKey(key, nullptr);
        change->setObject(view);
        centre->postNotification(nullptr, NOTIFY_WINDOW_CHANGED, change, 0, false);
        stepFrames(40);
        EXPECT_EQ(viewer->getWindowCell(), key == viewer->getKey() ? view->getRefID() : 0u);
    }
    tapNamed(viewer, "favoriteDicom");
    ASSERT_TRUE(stepUntil([&] { return requests.size() == 2; }, 300));
    EXPECT_EQ(requests[1], std::make_pair(viewer->getKey(), int(view->getRefID())));
    centre->removeObserver(listener);
}

// --- the openers: desktop form with the flag clear, phone form with it set -----------------

// One row per opener; each is walked with the flag clear and with it set.
TEST_F(PhoneFormsTest, OpenersFollowTheFlag)
{
    struct Outcome {
        std::string desktop, phone;
    };
    // What the opener made: the running scene's kind, or what it added.
    auto favouritesKind = [](cocos2d::Scene* scene) -> std::string {
        if (findNode<favoriteListPhone>(scene)) return "phone favourites";
        if (findNode<favoriteList>(scene)) return "favourites";
        return "other";
    };
    struct Row {
        const char* opener;
        std::function<std::string()> walk;
        const char* desktop;
        const char* phone;
    };
    auto accountPage = [this]() -> myaccount* {
        if (NSUI::isPhoneLayout()) {
            myaccount* page = myaccount::create();
            page->setContentSize(Size(kW, kH));
            page->buildUI();
            base->addChild(page);
            return page;
        }
        return myaccount::createWindow(base);
    };
    auto pressOnAccount = [this, accountPage, favouritesKind](const char* button) -> std::string {
        myaccount* page = accountPage();
        if (!page) return "no page";
        stepFrames(2);
        cocos2d::Node* node = page->getChildByNameDeep(button);
        if (!node) return "no button";
        tap(node);
        stepFrames(2);
        std::string made;
        if (running() == base) {
            if (auto* form = dynamic_cast<login*>(page->getChildByNameDeep("login.view")))
                made = "login form panel " + std::to_string(form->getPanelMode());
            if (page->getChildByNameDeep("dcmConfig")) made = "server window";
        } else if (auto* scene = dynamic_cast<loginScene*>(running())) {
            made = "login scene panel " + std::to_string(scene->getLoginNode()->getPanelMode());
        } else if (dynamic_cast<dcmConfigScene*>(running())) {
            made = "server scene";
        } else {
            made = favouritesKind(running());
        }
        if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(page->getParent()))
            window->removeFromParent();
        else
            page->removeFromParent();
        return made;
    };
    // The one favourite: a DICOM image.
    const std::string dicomFavourite = store->getDataFolder() + "favorite/ct.dcm";
    fs::create_directories(fs::path(dicomFavourite).parent_path());
    fs::copy_file(kSamples + "CT_small.dcm", dicomFavourite);
    ASSERT_GT(store->addImageFavorite(dicomFavourite, 1.0f), 0);
    const Row rows[] = {
        {"patient and study list favourites",
         [&] {
             cocos2d::Scene* scene = browseSites::pages().favoritesScene();
             cocos2d::Director::getInstance()->pushScene(scene);
             stepFrames(2);
             return favouritesKind(running());
         },
         "favourites", "phone favourites"},
        {"account btnFavorite", [&] { return pressOnAccount("btnFavorite"); }, "favourites", "phone favourites"},
        {"account btnLogin", [&] { return pressOnAccount("btnLogin"); }, "login form panel 0", "login scene panel 0"},
        {"account btnNew", [&] { return pressOnAccount("btnNew"); }, "login form panel 3", "login scene panel 3"},
        {"account btnUser", [&] { return pressOnAccount("btnUser"); }, "login form panel 0", "login scene panel 0"},
        {"account btnNet", [&] { return pressOnAccount("btnNet"); }, "server window", "server scene"},
        {"DICOM favourite touched",
         [&] {
             cocos2d::Director::getInstance()->pushScene(browseSites::pages().favoritesScene());
             stepFrames(2);
             auto* list = findNode<captureList>(running());
             if (!list || !stepUntil([&] { return list->getTable()->getRowCount() > 0; }, 300))
                 return std::string("no row");
             int64_t row = 0;
             while (row + 1 < list->getTable()->getRowCount() && list->rowAt(row)->type != captureList::kDicom) ++row;
             NSUI::NSTableViewCell* cell = cellOf(list, row);
             cocos2d::Node* thumb = cell ? cell->getChildByTag(100) : nullptr;
             if (!thumb) return std::string("no picture");
             touchAt(cell->convertToWorldSpace(thumb->getPosition() - Vec2(10, 10)));
             stepFrames(2);
             if (auto* viewer = findNode<favoriteViewPhone>(running()))
                 return std::string(viewer->getFilePath() == dicomFavourite ? "phone viewer" : "phone viewer, no file");
             if (auto* panel = findNode<favoriteView>(running()))
                 return std::string(panel->isVisible() && panel->getFilePath() == dicomFavourite ? "panel"
                                                                                                 : "panel, no file");
             return std::string("other");
         },
         "panel", "phone viewer"},
        {"network pages' task list",
         [&] {
             cocos2d::Node* holder = cocos2d::Node::create();
             base->addChild(holder);
             dcmPages::openTaskList(holder);
             stepFrames(2);
             std::string made = dynamic_cast<dcmTaskListScene*>(running()) ? "task scene" : "other";
             if (running() == base && base->getChildByNameDeep("dcmTask")) made = "task window";
             if (cocos2d::Node* page = base->getChildByNameDeep("dcmTask"))
                 if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(page->getParent()))
                     window->removeFromParent();
             holder->removeFromParent();
             return made;
         },
         "task window", "task scene"},
    };
    for (const Row& row : rows) {
        for (bool phone : {false, true}) {
            SCOPED_TRACE(std::string(row.opener) + (phone ? " (phone)" : " (desktop)"));
            NSUI::setPhoneLayoutFlag(phone);
            EXPECT_EQ(row.walk(), phone ? row.phone : row.desktop);
            NSUI::setPhoneLayoutFlag(false);
            for (int i = 0; i < 5 && running() != base; ++i) {
                cocos2d::Director::getInstance()->popScene();
                stepFrames(3);
            }
            ASSERT_EQ(running(), base);
        }
    }
}

}  // namespace
