// A Text from a layout stays in its area: clipped, or cut with an ellipsis
// on one line (table cells), read back from an offscreen frame.
#include "ui_env.h"

USING_NS_CC;
using namespace cocos2d::ui;

namespace {

struct InkBox {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// White pixels in the columns [fromX, toX), y from the bottom.
InkBox inkBoxIn(const uitest::Frame& f, int fromX, int toX)
{
    InkBox b;
    for (int y = 0; y < f.height; ++y)
        for (int x = fromX; x < toX && x < f.width; ++x)
            if (f.at(x, y)[0] > 40) {
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

TEST(TextBox, LayoutTextsStayInTheirAreas)
{
    const std::string dir = uitest::tempDir("textbox");
    ASSERT_FALSE(dir.empty());
    const std::string text = "Neighbouring columns must never show this long patient name";
    auto field = [&](const char* name, int x, const char* extra) {
        return std::string("{\"type\":\"Text\",\"name\":\"") + name + "\",\"anchor\":[0,0],\"pos\":[" +
               std::to_string(x) + ",300],\"fontSize\":16,\"color\":[255,255,255],\"text\":\"" + text + "\"" + extra +
               "}";
    };
    const std::string layout =
        "{\"viewkitLayout\": 1, \"designSize\": [960, 640], \"root\": {\"type\":\"Layout\","
        "\"size\":[960,640],\"background\":{\"color\":[0,0,0]},\"children\":[" +
        field("cell", 100, ",\"area\":[150,20],\"overflow\":\"ellipsis\"") + "," +
        field("clipped", 400, ",\"area\":[150,40]") + "," +
        field("odd", 700, ",\"area\":[150,20],\"overflow\":\"sideways\"") + "]}}";
    uitest::writeFile(dir + "cells.ui.json", layout);
    Scene* scene = uitest::freshScene();
    Node* root = CSLoader::createNode(dir + "cells.ui.json");
    ASSERT_NE(root, nullptr);
    auto* cell = dynamic_cast<Text*>(root->getChildByName("cell"));
    auto* clipped = dynamic_cast<Text*>(root->getChildByName("clipped"));
    auto* odd = dynamic_cast<Text*>(root->getChildByName("odd"));
    ASSERT_TRUE(cell && clipped && odd);
    EXPECT_EQ(cell->getOverflow(), Label::Overflow::ELLIPSIS);
    EXPECT_EQ(clipped->getOverflow(), Label::Overflow::CLAMP);
    EXPECT_EQ(odd->getOverflow(), Label::Overflow::CLAMP);
    EXPECT_EQ(cell->getLabel()->getStringNumLines(), 1);
    EXPECT_GT(clipped->getLabel()->getStringNumLines(), 2);

    scene->addChild(root);
    uitest::frames(2);
    uitest::Frame f = uitest::readFrame("text_box");
    struct Box {
        const char* name;
        int x, w, h;
    };
    for (const Box& b : {Box{"cell", 100, 150, 20}, Box{"clipped", 400, 150, 40}, Box{"odd", 700, 150, 20}}) {
        SCOPED_TRACE(b.name);
        InkBox ink = inkBoxIn(f, b.x - 50, b.x + 250);
        ASSERT_GE(ink.x1, 0) << "no text drawn";
        EXPECT_GE(ink.x0, b.x);
        EXPECT_LT(ink.x1, b.x + b.w);
        EXPECT_GE(ink.y0, 300);
        EXPECT_LT(ink.y1, 300 + b.h);
        // The ellipsis ends close to the right edge (cut, not shrunk).
        if (std::string(b.name) == "cell") {
            EXPECT_GT(ink.x1, b.x + b.w - 20);
        }
    }
    // A copy keeps the mode.
    auto* copy = dynamic_cast<Text*>(cell->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getOverflow(), Label::Overflow::ELLIPSIS);
}

}  // namespace
