// The cloud pages' two popups in a real window (run under xvfb-run): the
// patient search box and the share-link popup. What reaches which page, what
// closes them, what the clipboard holds, what the link field shows, and
// named screenshots whose pixels are checked where the layout places things.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CCDevice.h"
#include "CCUserDefault.h"
#include "base64.h"
#include "cloud/pages/cloudLink.h"
#include "cloud/pages/searchUI.h"
#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "scratch.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/appNotificationIds.h"
#include "ui/CocosGUI.h"

namespace {

using cocos2d::Node;
using cocos2d::Vec2;

constexpr int kW = 1280;
constexpr int kH = 800;
const char* const kBase = "http://127.0.0.1:8080";

std::string base64Of(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

// One delivery an observer saw.
struct Seen {
    std::string who;
    unsigned int id;
    std::string text;
};

class PopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testsupport::makeScratchDir("cloud-popups");
        cocos2d::UserDefault::destroyInstance();
        auto* files = cocos2d::FileUtils::getInstance();
        files->setWritablePath(home);
        director = cocos2d::Director::getInstance();
        if (!director->getOpenGLView()) {
            auto* view = cocos2d::GLViewImpl::createWithMode("popups", cocos2d::Rect(0, 0, kW, kH),
                                                             cocos2d::RenderMode::Offscreen);
            ASSERT_NE(view, nullptr) << "run under xvfb-run";
            director->setOpenGLView(view);
            view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        }
        director->setFixedDeltaTime(1.0f / 60);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        files->setSearchPaths({resources + "res/pad/", resources, resources + "uitool/"});
        cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        AppConfig::destroyInstance();
        AppConfig::getInstance()->loadTables();
        setServerUrl(kBase);
        scene = cocos2d::Scene::create();
        scene->addChild(cocos2d::LayerColor::create(cocos2d::Color4B(255, 255, 255, 255)));
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        step(2);
        // Two pages, and observers of both ids: one per page (filtered on
        // it) and one without a filter.
        for (Node** page : {&pageA, &pageB, &listener}) {
            *page = Node::create();
            (*page)->retain();
        }
        auto* center = NSUI::NSNotificationCenter::getInstance();
        for (int id : {int(NOTIFY_FILTER_TEXT_CHANGED), int(NOTIFY_CLOUD_LINK_ACTION)}) {
            observe(pageA, pageA, "A", id);
            observe(pageB, pageB, "B", id);
            observe(listener, nullptr, "any", id);
        }
        // The centre's first dispatch comes half a second after it is made.
        (void)center;
        step(40);
    }
    void TearDown() override
    {
        if (scene) scene->removeAllChildren();
        step(2);
        auto* center = NSUI::NSNotificationCenter::getInstance();
        for (Node* page : {pageA, pageB, listener})
            if (page) {
                center->removeObserver(page);
                page->release();
            }
        cocos2d::UserDefault::destroyInstance();
        testsupport::removeTree(home);
    }
    void observe(Node* target, Node* filter, const std::string& who, int id)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            target, filter,
            [this, who](cocos2d::Ref*, unsigned int key, NSUI::NSNotificationData* data) {
                seen.push_back({who, key, data ? data->text : std::string()});
            },
            id);
    }
    void step(int frames = 1) { director->stepFrames(frames); }
    void touchAt(const Vec2& at)
    {
        auto* view = director->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
        step();
    }
    void click(Node* node)
    {
        ASSERT_NE(node, nullptr);
        const cocos2d::Size size = node->getContentSize();
        touchAt(node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2)));
    }
    int windows()
    {
        int count = 0;
        for (Node* child : scene->getChildren()) count += dynamic_cast<NSUI::NSResponseWindow*>(child) != nullptr;
        return count;
    }
    std::string messageText()
    {
        auto* label = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("messageBox.text"));
        if (!label) return std::string();
        for (Node* node = label; node; node = node->getParent())
            if (!node->isVisible()) return std::string();
        return label->getString();
    }
    static std::string text(const char* key) { return NSUI::getLanguageText(key); }
    static std::string buttonTitle(Node* root, const char* name)
    {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(root->getChildByNameDeep(name));
        return button ? button->getTitleText() : "<none>";
    }
    // The shown characters of a text field.
    static std::string shown(NSUI::NSTextField* field)
    {
        std::string out;
        for (size_t i = 0; i < field->getElementCount(); ++i) out += field->getElement(i)->text;
        return out;
    }
    std::unique_ptr<cocos2d::Image> frame(const std::string& name)
    {
        step(3);
        std::unique_ptr<cocos2d::Image> image(director->readFramePixels());
        if (image) {
            const std::string folder = std::string(ORVEXA_BINARY_DIR) + "/tests/cloud/shots";
            std::filesystem::create_directories(folder);
            image->saveToFile(folder + "/" + name, true);
        }
        return image;
    }
    // The pixel at window point (x, y), y up; magenta outside the frame.
    static cocos2d::Color3B pixel(const cocos2d::Image& image, int x, int y)
    {
        if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight() || image.getHeight() != kH)
            return cocos2d::Color3B(255, 0, 255);
        const unsigned char* p = image.getData() + (size_t(kH - 1 - y) * image.getWidth() + size_t(x)) * 4;
        return cocos2d::Color3B(p[0], p[1], p[2]);
    }
    static void expectColour(const cocos2d::Image& image, int x, int y, cocos2d::Color3B want, const char* what)
    {
        const cocos2d::Color3B got = pixel(image, x, y);
        EXPECT_TRUE(std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
            << what << " at " << x << "," << y << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b)
            << " instead of " << int(want.r) << "," << int(want.g) << "," << int(want.b);
    }

    std::string home;
    cocos2d::Director* director = nullptr;
    cocos2d::Scene* scene = nullptr;
    Node* pageA = nullptr;
    Node* pageB = nullptr;
    Node* listener = nullptr;
    std::vector<Seen> seen;
};

// White under the dim window (colour 22, 22, 22 at alpha 100).
const cocos2d::Color3B kDimmedWhite(164, 164, 164);

// --- the search box ---------------------------------------------------------------

class SearchBoxTest : public PopupTest {
protected:
    searchUI* open(Node* opener)
    {
        searchUI* box = searchUI::createWindow();
        if (box && opener) box->setTarget(opener);
        step();
        return box;
    }
};

TEST_F(SearchBoxTest, OkPostsTheTypedTextToTheOpenerOnlyAndCloses)
{
    searchUI* box = open(pageA);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->notificationKey, NOTIFY_FILTER_TEXT_CHANGED);
    // The cursor stands in the field from the start: typing reaches it.
    director->getOpenGLView()->injectText("DOE");
    EXPECT_EQ(box->getTextField()->getString(), "DOE");
    click(box->getLayout()->getChildByNameDeep("ok"));
    EXPECT_EQ(windows(), 0) << "the box closed with its window";
    step(2);
    ASSERT_EQ(seen.size(), 1u) << "page B's observer and the unfiltered one get nothing";
    EXPECT_EQ(seen[0].who, "A");
    EXPECT_EQ(seen[0].id, unsigned(NOTIFY_FILTER_TEXT_CHANGED));
    EXPECT_EQ(seen[0].text, "DOE");

    // Opened by page B, the text reaches page B alone.
    seen.clear();
    box = open(pageB);
    director->getOpenGLView()->injectText("\xc3\x89MILE");
    click(box->getLayout()->getChildByNameDeep("ok"));
    step(2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].who, "B");
    EXPECT_EQ(seen[0].text, "\xc3\x89MILE");
}

TEST_F(SearchBoxTest, OkWithAnEmptyFieldPostsNothingAndCloses)
{
    searchUI* box = open(pageA);
    ASSERT_NE(box, nullptr);
    click(box->getLayout()->getChildByNameDeep("ok"));
    step(3);
    EXPECT_EQ(windows(), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SearchBoxTest, EnterNeitherSubmitsNorCloses)
{
    searchUI* box = open(pageA);
    ASSERT_NE(box, nullptr);
    director->getOpenGLView()->injectText("DOE");
    for (auto key : {cocos2d::EventKeyboard::KeyCode::KEY_ENTER, cocos2d::EventKeyboard::KeyCode::KEY_KP_ENTER}) {
        director->getOpenGLView()->injectKey(key, true);
        director->getOpenGLView()->injectKey(key, false);
    }
    step(3);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(windows(), 1);
    EXPECT_EQ(box->getTextField()->getString(), "DOE");
}

TEST_F(SearchBoxTest, ATouchOnTheDimAreaClosesWithoutPostingOneOnTheBoxDoesNot)
{
    searchUI* box = open(pageA);
    ASSERT_NE(box, nullptr);
    director->getOpenGLView()->injectText("DOE");
    // The box's own background, between the field and the button.
    touchAt(box->convertToWorldSpace(Vec2(388, 100)));
    EXPECT_EQ(windows(), 1);
    touchAt(Vec2(60, 60));
    step(3);
    EXPECT_EQ(windows(), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SearchBoxTest, APageThatWentAwayReceivesNothing)
{
    Node* page = Node::create();
    page->retain();
    bool reached = false;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        page, page, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { reached = true; },
        NOTIFY_FILTER_TEXT_CHANGED);
    searchUI* box = open(page);
    ASSERT_NE(box, nullptr);
    NSUI::NSNotificationCenter::getInstance()->removeObserver(page);
    page->release();
    director->getOpenGLView()->injectText("DOE");
    click(box->getLayout()->getChildByNameDeep("ok"));
    step(3);
    EXPECT_FALSE(reached);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(windows(), 0);
}

TEST_F(SearchBoxTest, TheBoxHangsBelowTheTopWithItsTextsAndIsDrawnThere)
{
    searchUI* box = open(pageA);
    ASSERT_NE(box, nullptr);
    const cocos2d::Size size = box->getContentSize();
    EXPECT_EQ(size, box->getLayout()->getContentSize());
    EXPECT_GT(size.width, 0);
    const Vec2 topCentre = box->convertToWorldSpace(Vec2(size.width / 2, size.height));
    EXPECT_FLOAT_EQ(topCentre.x, kW / 2.0f);
    EXPECT_FLOAT_EQ(topCentre.y, kH - searchUI::kTopMargin);
    EXPECT_EQ(buttonTitle(box, "ok"), text("query_database"));
    NSUI::NSTextField* field = box->getTextField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getName(), "edit");
    EXPECT_TRUE(field->isPlaceHolderShown());
    EXPECT_EQ(shown(field), text("patient_filter"));
    EXPECT_EQ(box->getLayout()->getChildByNameDeep("edit"), field) << "the layout's own field was replaced";

    std::unique_ptr<cocos2d::Image> image = frame("search-box.png");
    ASSERT_TRUE(image);
    const Vec2 origin = box->convertToWorldSpace(Vec2::ZERO);
    const int x0 = int(origin.x), y0 = int(origin.y);
    expectColour(*image, 40, 40, kDimmedWhite, "the dimmed page");
    expectColour(*image, x0 + 388, y0 + 100, cocos2d::Color3B(246, 248, 251), "the box's background");
    expectColour(*image, x0 + 360, y0 + 40, cocos2d::Color3B(255, 255, 255), "the field's frame");
    const cocos2d::Color3B button = pixel(*image, x0 + 410, y0 + 42);
    EXPECT_TRUE(button.b > 150 && button.r < 120) << "the blue button: " << int(button.r) << "," << int(button.b);
    expectColour(*image, x0 + 260, y0 + int(size.height) + 10, kDimmedWhite, "above the box");
    director->getOpenGLView()->injectText("DOE^JOHN");
    EXPECT_EQ(shown(field), "DOE^JOHN");
    EXPECT_TRUE(frame("search-box-typed.png"));
}

TEST_F(SearchBoxTest, TheEditBoxReturnSubmitsLikeOk)
{
    searchUI* box = open(pageA);
    ASSERT_NE(box, nullptr);
    box->getTextField()->setString("DOE");
    box->editBoxReturn(nullptr);
    step(3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].who, "A");
    EXPECT_EQ(windows(), 0);
}

// --- the share-link popup ---------------------------------------------------------

class LinkPopupTest : public PopupTest {
protected:
    cloudLink* open(Node* opener)
    {
        cloudLink* popup = cloudLink::createWindow(opener);
        step();
        return popup;
    }
    static std::string link(const std::string& list) { return std::string(kBase) + "/l.php?" + base64Of(list); }
};

TEST_F(LinkPopupTest, ShareModeCopiesAtOnceAndShowsTheLinkShortened)
{
    cocos2d::Device::setClipBoardText("before");
    cloudLink* popup = open(pageA);
    ASSERT_NE(popup, nullptr);
    const std::string shared = link("u7_1234_2048,u7_98_512");
    ASSERT_EQ(shared.size(), 60u);
    popup->setLink(cloudLink::Share, shared);
    EXPECT_EQ(cocos2d::Device::getClipBoardText(), shared) << "before any button";
    ASSERT_NE(popup->getUrlField(), nullptr);
    EXPECT_EQ(popup->getUrlField()->getString(), "http://127.0.0.......zNF8yMDQ4LHU3Xzk4XzUxMg==");
    EXPECT_EQ(buttonTitle(popup, "btnClipboard"), text("cloud_link_clip1"));
    EXPECT_EQ(buttonTitle(popup, "btnCmd"), text("cloud_link_close"));

    // Copy again: the full link, whatever the field shows now.
    cocos2d::Device::setClipBoardText("other");
    popup->getUrlField()->setString("typed over");
    click(popup->getChildByNameDeep("btnClipboard"));
    EXPECT_EQ(cocos2d::Device::getClipBoardText(), shared);
    EXPECT_EQ(windows(), 1);
    click(popup->getChildByNameDeep("btnCmd"));
    step(3);
    EXPECT_EQ(windows(), 0);
    EXPECT_TRUE(seen.empty()) << "share mode posts nothing";
}

TEST_F(LinkPopupTest, LinksUpTo45CharactersShowWholeLongerOnesShortened)
{
    struct Case {
        std::string text, shown;
    } const cases[] = {
        {std::string(45, 'a'), std::string(45, 'a')},
        {std::string(15, 'h') + std::string(6, 'm') + std::string(25, 't'),
         std::string(15, 'h') + "......" + std::string(25, 't')},
        {"short", "short"},
        // 46 characters of two bytes each: cut between characters.
        {[] {
             std::string s;
             for (int i = 0; i < 46; ++i) s += "\xc3\xa9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 15; ++i) s += "\xc3\xa9";
             s += "......";
             for (int i = 0; i < 25; ++i) s += "\xc3\xa9";
             return s;
         }()},
    };
    cloudLink* popup = open(pageA);
    ASSERT_NE(popup, nullptr);
    for (const Case& c : cases) {
        popup->setLink(cloudLink::Share, c.text);
        EXPECT_EQ(popup->getUrlField()->getString(), c.shown) << c.text;
        EXPECT_EQ(popup->getLinkText(), c.text);
    }
}

TEST_F(LinkPopupTest, DownloadModePastesAndHandsTheWholeLinkToTheOpenerOnly)
{
    cloudLink* popup = open(pageA);
    ASSERT_NE(popup, nullptr);
    popup->setLink(cloudLink::Download, "");
    EXPECT_EQ(buttonTitle(popup, "btnClipboard"), text("cloud_link_clip2"));
    EXPECT_EQ(buttonTitle(popup, "btnCmd"), text("cloud_link_download"));
    const std::string pasted = link("u7_1234_2048,bad,u8_5_7");
    cocos2d::Device::setClipBoardText(pasted);
    click(popup->getChildByNameDeep("btnClipboard"));
    EXPECT_EQ(popup->getLinkText(), pasted);
    EXPECT_EQ(popup->getUrlField()->getString(), popup->displayText(pasted));
    EXPECT_NE(popup->getUrlField()->getString(), pasted) << "a long link is shown shortened";
    EXPECT_EQ(cocos2d::Device::getClipBoardText(), pasted) << "download mode leaves the clipboard";
    click(popup->getChildByNameDeep("btnCmd"));
    step(3);
    EXPECT_EQ(windows(), 0);
    ASSERT_EQ(seen.size(), 1u) << "page B's observer and the unfiltered one get nothing";
    EXPECT_EQ(seen[0].who, "A");
    EXPECT_EQ(seen[0].id, unsigned(NOTIFY_CLOUD_LINK_ACTION));
    EXPECT_EQ(seen[0].text, pasted);
    EXPECT_TRUE(messageText().empty());
}

TEST_F(LinkPopupTest, ALinkOfAnotherBaseShowsTheErrorForThreeSecondsAndPostsNothing)
{
    struct Case {
        std::string clipboard;
    } const cases[] = {
        {"http://127.0.0.1:8081/l.php?" + base64Of("u7_1_2")},
        {"https://127.0.0.1:8080/l.php?" + base64Of("u7_1_2")},
        {std::string(kBase) + "/x.php?" + base64Of("u7_1_2")},
        {"see " + std::string(kBase) + "/l.php?" + base64Of("u7_1_2")},
        {""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipboard);
        seen.clear();
        for (const char* name : {"ns_fun_messageBox", "messageBox"})
            if (Node* node = scene->getChildByName(name)) node->removeFromParent();
        cloudLink* popup = open(pageA);
        ASSERT_NE(popup, nullptr);
        popup->setLink(cloudLink::Download, "");
        cocos2d::Device::setClipBoardText(c.clipboard);
        click(popup->getChildByNameDeep("btnClipboard"));
        click(popup->getChildByNameDeep("btnCmd"));
        EXPECT_EQ(windows(), 0) << "the popup closes";
        EXPECT_EQ(messageText(), text("cloud_invalidurl"));
        step(170);
        EXPECT_EQ(messageText(), text("cloud_invalidurl")) << "still shown before 3 s";
        step(20);
        EXPECT_TRUE(messageText().empty()) << "gone after 3 s";
        EXPECT_TRUE(seen.empty());
    }
}

TEST_F(LinkPopupTest, ATouchOnTheDimAreaClosesThePopup)
{
    cloudLink* popup = open(pageA);
    ASSERT_NE(popup, nullptr);
    popup->setLink(cloudLink::Download, "");
    cocos2d::Device::setClipBoardText(link("u7_1_2"));
    click(popup->getChildByNameDeep("btnClipboard"));
    // The popup's own background keeps it open; the dim area closes it.
    touchAt(popup->convertToWorldSpace(Vec2(280, 160)));
    EXPECT_EQ(windows(), 1);
    touchAt(Vec2(40, 40));
    step(3);
    EXPECT_EQ(windows(), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(LinkPopupTest, ThePopupIsCentredAndDrawn)
{
    cloudLink* popup = open(pageA);
    ASSERT_NE(popup, nullptr);
    popup->setLink(cloudLink::Share, link("u7_1234_2048,u7_98_512"));
    const cocos2d::Size size = popup->getContentSize();
    ASSERT_GT(size.width, 0);
    const Vec2 centre = popup->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
    EXPECT_FLOAT_EQ(centre.x, kW / 2.0f);
    EXPECT_FLOAT_EQ(centre.y, kH / 2.0f);
    NSUI::NSTextField* field = popup->getUrlField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getName(), "url");
    EXPECT_EQ(popup->getChildByNameDeep("url"), field) << "the layout's own field was replaced";

    std::unique_ptr<cocos2d::Image> image = frame("cloud-link.png");
    ASSERT_TRUE(image);
    const Vec2 origin = popup->convertToWorldSpace(Vec2::ZERO);
    const int x0 = int(origin.x), y0 = int(origin.y);
    expectColour(*image, 40, 40, kDimmedWhite, "the dimmed page");
    expectColour(*image, x0 + 10, y0 + 10, cocos2d::Color3B(246, 248, 251), "the popup's background");
    expectColour(*image, x0 + 280, y0 + 10, cocos2d::Color3B(246, 248, 251), "between the buttons");
    for (int x : {x0 + 80, x0 + 480}) {
        const cocos2d::Color3B button = pixel(*image, x, y0 + 30);
        EXPECT_TRUE(button.b > 150 && button.r < 120) << "a blue button at " << x;
    }
    popup->setLink(cloudLink::Download, "");
    EXPECT_TRUE(frame("cloud-link-download.png"));
}

}  // namespace
