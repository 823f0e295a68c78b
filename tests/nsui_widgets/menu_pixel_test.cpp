// The pixels of a popup menu in an offscreen window (under xvfb-run). A
// process of its own: pictures and glyphs loaded by a windowless run would
// have no textures on the card.
#include "menu_fixture.h"

namespace menupixeltest {

using namespace menutest;

// --- pixels -------------------------------------------------------------------

class MenuPixelTest : public MenuTest {
protected:
    void SetUp() override { start(RenderMode::Offscreen); }
    std::unique_ptr<Image> frame()
    {
        director->stepFrames(1);
        return std::unique_ptr<Image>(director->readFramePixels());
    }
    static std::vector<int> at(const Image& image, int x, int y)
    {
        const unsigned char* p = image.getData() + (size_t(kH - 1 - y) * kW + x) * 4;
        return {p[0], p[1], p[2]};
    }
};

TEST_F(MenuPixelTest, ATouchedRowTurnsYellowAndTitlesAreLightGrey)
{
    ProbeMenu* menu = ProbeMenu::create();
    menu->addItem("IIII HHHH", nullptr, 0, "1");
    menu->addItem("IIII HHHH", nullptr, 0, "2");
    menu->addItem("IIII HHHH", nullptr, 0, "3");
    menu->popup(200, 600);
    show(menu);
    director->stepFrames(2);  // pictures and glyphs are on the card
    std::unique_ptr<Image> before = frame();
    ASSERT_NE(before, nullptr);
    const Vec2 p = rowPoint(menu, 1);
    touch(GLView::TouchPhase::BEGAN, p);
    std::unique_ptr<Image> after = frame();
    for (int dy : {-8, 0, 8}) {
        const std::vector<int> was = at(*before, int(p.x), int(p.y) + dy);
        const std::vector<int> now = at(*after, int(p.x), int(p.y) + dy);
        for (int c = 0; c < 3; ++c) {
            const int yellow[3] = {255, 255, 0};
            const int want = int(std::lround((yellow[c] * 55 + was[c] * (255 - 55)) / 255.0));
            EXPECT_LE(std::abs(now[c] - want), 1) << "channel " << c << " at dy " << dy;
        }
    }
    // Another row keeps its pixels.
    const Vec2 q = rowPoint(menu, 2);
    EXPECT_EQ(at(*after, int(q.x), int(q.y)), at(*before, int(q.x), int(q.y)));
    // The brightest pixel of a title is its colour (a glyph's stem covers
    // a pixel all but fully).
    const Vec2 centre = rowPoint(menu, 0, menu->getListView()->getContentSize().width / 2);
    std::vector<int> brightest{0, 0, 0};
    for (int y = int(centre.y) - 10; y <= int(centre.y) + 10; ++y)
        for (int x = int(centre.x) - 40; x <= int(centre.x) + 40; ++x) {
            const std::vector<int> c = at(*before, x, y);
            if (c[0] + c[1] + c[2] > brightest[0] + brightest[1] + brightest[2]) brightest = c;
        }
    for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(brightest[c] - 220), 4) << "channel " << c;
    touch(GLView::TouchPhase::ENDED, p);
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) {
        std::unique_ptr<Image> shot = frame();
        if (shot) shot->saveToFile(std::string(shots) + "/popup_menu.png", true);
    }
}

TEST_F(MenuPixelTest, IconsAreDrawnBesideTheTitles)
{
    ProbeMenu* menu = ProbeMenu::create();
    menu->addItem("Close the series", nullptr, 0, "1", "uitoolres/close.png", 1);
    menu->addItem("Check all", nullptr, 0, "2", "uitoolres/check.png", 1);
    menu->addItem("No icon here", nullptr, 0, "3");
    menu->popup(24, 600);
    show(menu);
    director->stepFrames(3);
    std::unique_ptr<Image> image = frame();
    ASSERT_NE(image, nullptr);
    // The cross's centre, in the icon column of the first row.
    const Vec2 centre = rowPoint(menu, 0, 5 + 12);
    const std::vector<int> c = at(*image, int(centre.x), int(centre.y));
    EXPECT_LE(std::abs(c[0] - 60), 12);
    EXPECT_LE(std::abs(c[1] - 120), 12);
    EXPECT_LE(std::abs(c[2] - 180), 12);
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) image->saveToFile(std::string(shots) + "/popup_icons.png", true);
}

}  // namespace menupixeltest
