// Labels under a real GL context (Mesa under Xvfb): the glyph cache and its
// atlas against FreeType itself, and where text lands in its box, read back
// from offscreen frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "cocos2d.h"
#include "gl_env.h"
#include "test_util.h"

USING_NS_CC;

namespace {

const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

std::vector<std::string> g_calls;
void recordCall(const char* what) { g_calls.push_back(what); }

struct HookGuard {
    HookGuard()
    {
        g_calls.clear();
        Label::setFreeTypeHook(recordCall);
    }
    ~HookGuard() { Label::setFreeTypeHook(nullptr); }
};

class TextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Label::setGlyphCacheLimits(16384, 8, 1024);
        dir = vktest::makeTempDir("text");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { Label::setGlyphCacheLimits(16384, 8, 1024); }

    // A black scene with the nodes, drawn; the frame read back.
    static vktest::Frame draw(const std::vector<Node*>& nodes)
    {
        auto* scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(0, 0, 0, 255)));
        for (Node* n : nodes) scene->addChild(n);
        vktest::show(scene);
        return vktest::readFrame();
    }
    // A white label hung by its top-left corner at (x, y).
    static Label* label(const std::string& text, float size, Size dims = Size::ZERO, float x = 100, float y = 500,
                        const std::string& font = "")
    {
        auto* l = Label::createWithSystemFont(text, font, size, dims);
        l->setAnchorPoint(Vec2(0, 1));
        l->setPosition(x, y);
        return l;
    }
    static float widthOf(const std::string& text, float size)
    {
        auto* l = Label::createWithSystemFont(text, "", size);
        return l->getContentSize().width;
    }
    std::string dir;
};

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive, y from the bottom
    bool empty() const { return x1 < 0; }
};

Box inkBox(const vktest::Frame& f, int fromX = 0, int toX = 1 << 30)
{
    Box b;
    for (int y = 0; y < f.height; ++y)
        for (int x = std::max(0, fromX); x < std::min(f.width, toX); ++x)
            if (f.at(x, y)[0] > 0) {
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

size_t differingPixels(const vktest::Frame& a, const vktest::Frame& b)
{
    if (a.rgba.size() != b.rgba.size()) return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2]) ++n;
    return n;
}

// The bytes of an A8 atlas page.
std::vector<unsigned char> readAtlas(GLuint texture, int size)
{
    std::vector<unsigned char> px(size_t(size) * size_t(size), 0xEE);
    GL::bindTexture2D(texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return px;
}

TEST_F(TextTest, RetextingWithSeenGlyphsMakesNoFreeTypeCall)
{
    // Table cells with Latin, CJK from a fallback face, and ellipsized cells.
    std::vector<Label*> cells;
    std::vector<Node*> nodes;
    const std::vector<std::string> first = {"Patient 0123456789", "CT Chest 中文 。", "Series 42 of 96",
                                            "A very long description that is cut"};
    for (size_t i = 0; i < 40; ++i) {
        Label* l = label(first[i % first.size()], 14, i % 4 == 3 ? Size(120, 20) : Size::ZERO, 20 + float(i % 4) * 220,
                         600 - float(i / 4) * 30);
        if (i % 4 == 3) l->setOverflow(Label::Overflow::ELLIPSIS);
        cells.push_back(l);
        nodes.push_back(l);
    }
    draw(nodes);
    {
        HookGuard hook;
        const std::vector<std::string> second = {"Series 9876543210", "Patient 中文 42。", "CT 96 of 42",
                                                 "Another description that is cut"};
        for (size_t i = 0; i < cells.size(); ++i) cells[i]->setString(second[(i + 1) % second.size()]);
        Director::getInstance()->stepFrames(2);
        for (Label* l : cells) l->getContentSize();
        EXPECT_TRUE(g_calls.empty()) << g_calls.size() << " calls, first " << g_calls.front();

        // The hook sees the calls that a glyph not seen before needs, and
        // a new pixel size is a glyph not seen before.
        cells[0]->setString("Ωmega");
        cells[0]->getContentSize();
        EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "FT_Load_Glyph"), g_calls.end());
        g_calls.clear();
        cells[1]->setSystemFontSize(15);
        cells[1]->getContentSize();
        EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "FT_Load_Glyph"), g_calls.end());
        g_calls.clear();
        cells[2]->setString("Ωmega 中文");
        Director::getInstance()->stepFrames(1);
        EXPECT_TRUE(g_calls.empty()) << g_calls.size() << " calls";
    }
}

TEST_F(TextTest, AtlasBitmapsAreByteIdenticalToFreeTypesOwnRender)
{
    Label::purgeGlyphCache();
    const std::string text = "Agj,Ω中。」";
    std::vector<Node*> nodes;
    for (int size : {11, 22, 40}) nodes.push_back(label(text, float(size), Size::ZERO, 40, 120 + float(size) * 10));
    draw(nodes);

    FT_Library ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    const unsigned int cps[] = {'A', 'g', 'j', ',', 0x3A9, 0x4E2D, 0x3002, 0x300D};
    int compared = 0;
    for (unsigned int size : {11u, 22u, 40u}) {
        for (unsigned int cp : cps) {
            SCOPED_TRACE("size " + std::to_string(size) + " code point " + std::to_string(cp));
            Label::CachedGlyph g;
            ASSERT_TRUE(Label::getCachedGlyph("", size, cp, &g));
            FT_Face face = nullptr;
            ASSERT_EQ(FT_New_Face(ft, g.fontFile.c_str(), 0, &face), 0) << g.fontFile;
            FT_Set_Pixel_Sizes(face, 0, size);
            ASSERT_EQ(FT_Load_Char(face, cp, FT_LOAD_RENDER), 0);
            const FT_Bitmap& bm = face->glyph->bitmap;
            EXPECT_EQ(g.advance, float(face->glyph->advance.x) / 64.0f);
            EXPECT_EQ(g.left, face->glyph->bitmap_left);
            EXPECT_EQ(g.top, face->glyph->bitmap_top);
            ASSERT_EQ(g.width, int(bm.width));
            ASSERT_EQ(g.height, int(bm.rows));
            ASSERT_NE(g.atlasTexture, 0u);
            std::vector<unsigned char> atlas = readAtlas(g.atlasTexture, g.atlasSize);
            for (int r = 0; r < g.height; ++r) {
                const unsigned char* want = bm.buffer + long(r) * bm.pitch;
                const unsigned char* got = &atlas[size_t(g.atlasY + r) * size_t(g.atlasSize) + size_t(g.atlasX)];
                ASSERT_EQ(std::vector<unsigned char>(got, got + g.width),
                          std::vector<unsigned char>(want, want + g.width))
                    << "row " << r;
            }
            // The blank border keeps neighbours out of filtered samples.
            if (g.atlasY > 0) {
                for (int c = 0; c < g.width; ++c)
                    ASSERT_EQ(atlas[size_t(g.atlasY - 1) * size_t(g.atlasSize) + size_t(g.atlasX + c)], 0);
            }
            FT_Done_Face(face);
            ++compared;
        }
    }
    FT_Done_FreeType(ft);
    EXPECT_EQ(compared, 24);
    // The CJK glyphs came from a fallback face, not the Latin one.
    Label::CachedGlyph latin, cjk;
    ASSERT_TRUE(Label::getCachedGlyph("", 22, 'A', &latin));
    ASSERT_TRUE(Label::getCachedGlyph("", 22, 0x4E2D, &cjk));
    EXPECT_NE(latin.fontFile, cjk.fontFile);
}

TEST_F(TextTest, BoundedCacheAndAtlasStillDrawEveryLabelRight)
{
    // References drawn from a cache that holds everything.
    auto churnText = [](int frame, int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            unsigned int cp = 0x4E00 + unsigned(frame * count + i);
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
            if (i % 20 == 19) s += "\n";
        }
        return s;
    };
    const std::string steady = "Glyph atlas 0123 AVW";
    vktest::Frame ref = draw({label(steady, 18)});
    std::vector<vktest::Frame> churnRefs;
    for (int f = 0; f < 6; ++f) churnRefs.push_back(draw({label(churnText(f, 40), 14, Size::ZERO, 100, 300)}));
    vktest::Frame bigRef = draw({label(churnText(9, 200), 14, Size::ZERO, 100, 300)});

    // 48 glyphs and two pages of 128 x 128 (about 60 glyphs of 14 pixels each).
    Label::setGlyphCacheLimits(48, 2, 128);
    Label* kept = label(steady, 18);
    kept->retain();
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        Label* churn = label(churnText(f, 40), 14, Size::ZERO, 100, 300);
        vktest::Frame both = draw({kept, churn});
        kept->removeFromParent();
        vktest::Frame churnOnly = draw({label(churnText(f, 40), 14, Size::ZERO, 100, 300)});
        EXPECT_EQ(differingPixels(churnOnly, churnRefs[size_t(f)]), 0u);
        vktest::Frame keptOnly = draw({kept});
        kept->removeFromParent();
        EXPECT_EQ(differingPixels(keptOnly, ref), 0u);
        EXPECT_LE(Label::getGlyphCacheCount(), 48u);
        EXPECT_LE(Label::getGlyphAtlasPageCount(), 2u);
        (void)both;
    }
    // One frame that needs more than the atlas holds is still drawn right;
    // the pages it made past the bound go in the frames after it.
    EXPECT_EQ(differingPixels(draw({label(churnText(9, 200), 14, Size::ZERO, 100, 300)}), bigRef), 0u);
    EXPECT_GT(Label::getGlyphAtlasPageCount(), 2u);
    vktest::Frame after = draw({kept});
    kept->removeFromParent();
    EXPECT_EQ(differingPixels(after, ref), 0u);
    EXPECT_LE(Label::getGlyphAtlasPageCount(), 2u);
    kept->release();
}

TEST_F(TextTest, FontFileReplacedRemovedOrTruncatedWhileInUse)
{
    const std::string font = dir + "ui.ttf";
    ASSERT_EQ(std::system(("cp " + std::string(kSans) + " " + font).c_str()), 0);
    const vktest::Frame sansRef = draw({label("Hamburg", 30, Size::ZERO, 100, 500, kSans)});
    const vktest::Frame serifRef = draw({label("Hamburg", 30, Size::ZERO, 100, 500, kSerif)});
    const vktest::Frame serifWien = draw({label("Wien", 30, Size::ZERO, 100, 500, kSerif)});
    ASSERT_NE(differingPixels(sansRef, serifRef), 0u);

    Label* l = label("Hamburg", 30, Size::ZERO, 100, 500, font);
    l->retain();
    EXPECT_EQ(differingPixels(draw({l}), sansRef), 0u);
    l->removeFromParent();

    // Replaced by a rename: the label lays out again with the new file.
    ASSERT_EQ(std::system(("cp " + std::string(kSerif) + " " + font + ".new && mv " + font + ".new " + font).c_str()),
              0);
    Director::getInstance()->stepFrames(1);
    EXPECT_EQ(differingPixels(draw({l}), serifRef), 0u);
    l->removeFromParent();

    // Removed: the open face still reads the file it opened.
    ASSERT_EQ(std::remove(font.c_str()), 0);
    l->setString("Wien");
    EXPECT_EQ(differingPixels(draw({l}), serifWien), 0u);
    l->removeFromParent();

    // Written again, then cut short in place while its face is open (in
    // the frame that has checked the files already): the glyphs it can no
    // longer read are left out, without a crash (a mapped file would raise
    // SIGBUS); once the change is seen, a fallback face draws the text.
    ASSERT_EQ(std::system(("cp " + std::string(kSerif) + " " + font).c_str()), 0);
    Director::getInstance()->stepFrames(1);
    l->getContentSize();
    ASSERT_EQ(truncate(font.c_str(), 2000), 0);
    l->setString("Quebec");
    l->getContentSize();
    Director::getInstance()->stepFrames(1);
    vktest::Frame fallback = draw({l});
    l->removeFromParent();
    EXPECT_FALSE(inkBox(fallback).empty());
    l->release();
}

// Where text lands in its box: each case draws a label and a reference
// drawn without any box (its lines spelled out), both hung at the same
// corner, and compares the frames; the ink must stay inside the box.
TEST_F(TextTest, TextStaysInItsBoxTable)
{
    struct Case {
        const char* name;
        std::string text;
        float size;
        // Width: the unbounded width of this text plus one pixel (so that
        // it fits and the next character does not), or a fixed width.
        std::string fitting;
        float width;
        float height;
        Label::Overflow overflow;
        std::string expected;  // "" : computed ellipsis
    };
    const std::vector<Case> cases = {
        {"Latin wraps at the space", "Hello world again", 20, "Hello world", 0, 0, Label::Overflow::CLAMP,
         "Hello world\nagain"},
        {"CJK breaks between characters", "一二三四五六", 20, "一二三四", 0, 0, Label::Overflow::CLAMP,
         "一二三四\n五六"},
        {"full stop does not start a line", "一二三四五。", 20, "一二三四五", 0, 0, Label::Overflow::CLAMP,
         "一二三四\n五。"},
        {"comma does not start a line", "一二三四五、六", 20, "一二三四五", 0, 0, Label::Overflow::CLAMP,
         "一二三四\n五、六"},
        {"closing bracket does not start a line", "一二（三四）五", 20, "一二（三四", 0, 0, Label::Overflow::CLAMP,
         "一二（三\n四）五"},
        {"closing quote does not start a line", "「一二三」です", 20, "「一二三", 0, 0, Label::Overflow::CLAMP,
         "「一二\n三」です"},
        {"opening bracket does not end a line", "一二三四「五」", 20, "一二三四「", 0, 0, Label::Overflow::CLAMP,
         "一二三四\n「五」"},
        {"opening parenthesis does not end a line", "一二三（四）", 20, "一二三（", 0, 0, Label::Overflow::CLAMP,
         "一二三\n（四）"},
        {"short text is untouched by the ellipsis", "Short", 20, "", 200, 0, Label::Overflow::ELLIPSIS, "Short"},
        {"one-line cell ends with an ellipsis", "Anonymous^Patient^With^A^Long^Name", 16, "", 150, 0,
         Label::Overflow::ELLIPSIS, ""},
        {"CJK cell ends with an ellipsis", "患者の氏名がとても長い場合の表示", 16, "", 120, 0,
         Label::Overflow::ELLIPSIS, ""},
        {"ellipsis cells do not wrap", "Series description\nsecond line is long too", 16, "", 110, 0,
         Label::Overflow::ELLIPSIS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float width = c.fitting.empty() ? c.width : std::floor(widthOf(c.fitting, c.size)) + 1;
        std::string expected = c.expected;
        if (expected.empty()) {
            // Each line: its longest prefix that fits with the ellipsis.
            std::string rest = c.text;
            while (true) {
                size_t nl = rest.find('\n');
                std::string line = rest.substr(0, nl);
                if (widthOf(line, c.size) > width) {
                    std::string prefix = line;
                    do {
                        do prefix.pop_back();
                        while (!prefix.empty() && (static_cast<unsigned char>(prefix.back()) & 0xC0) == 0x80);
                        if (!prefix.empty() && (static_cast<unsigned char>(prefix.back()) & 0xC0) == 0xC0)
                            prefix.pop_back();
                    } while (!prefix.empty() && widthOf(prefix + "…", c.size) > width);
                    while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
                    line = prefix + "…";
                }
                expected += line;
                if (nl == std::string::npos) break;
                expected += "\n";
                rest = rest.substr(nl + 1);
            }
        }
        Label* boxed = label(c.text, c.size, Size(width, c.height));
        boxed->setOverflow(c.overflow);
        vktest::Frame got = draw({boxed});
        vktest::Frame want = draw({label(expected, c.size)});
        EXPECT_EQ(differingPixels(got, want), 0u) << "expected lines: " << expected;
        Box ink = inkBox(got);
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(ink.x0, 100);
        EXPECT_LT(ink.x1, 100 + int(std::ceil(width)));
        EXPECT_LE(ink.y1, 500);
    }
}

// Control characters that come with outside text (a patient name with ESC,
// BEL, CR, DEL or a C1 control) are drawn as nothing; a line feed still
// breaks the line.
TEST_F(TextTest, ControlCharactersAreDrawnAsNothing)
{
    const vktest::Frame plain = draw({label("Ab Cd", 24)});
    const float plainWidth = widthOf("Ab Cd", 24);
    for (const char* text : {"Ab\x1b\x07 C\rd", "A\tb \x7f" "Cd", "Ab \xc2\x85\xc2\x9b" "Cd", "\x01\x1f" "Ab Cd"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(differingPixels(draw({label(text, 24)}), plain), 0u);
        EXPECT_EQ(widthOf(text, 24), plainWidth);
    }
    auto* two = Label::createWithSystemFont("Ab\nCd", "", 24);
    EXPECT_EQ(two->getStringNumLines(), 2);
}

TEST_F(TextTest, LabelWithDimensionsClipsToThemAndShadowFollows)
{
    struct Case {
        const char* name;
        Size dims;
        Label::Overflow overflow;
        bool shadow;
    };
    const std::vector<Case> cases = {
        {"narrow and short box cuts the wrapped lines", Size(90, 24), Label::Overflow::CLAMP, false},
        {"one-line cell", Size(90, 20), Label::Overflow::ELLIPSIS, false},
        {"box shorter than a line", Size(300, 10), Label::Overflow::CLAMP, false},
        {"shadowed text is clipped before its shadow is offset", Size(90, 24), Label::Overflow::CLAMP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Label* l = label("Neighbouring columns must not show this text gjpqy", 18, c.dims);
        l->setOverflow(c.overflow);
        if (c.shadow) l->enableShadow(Color4B(255, 0, 0, 255), Size(3, -3));
        vktest::Frame f = draw({l});
        Box ink = inkBox(f);
        ASSERT_FALSE(ink.empty());
        const int dx = c.shadow ? 3 : 0, dy = c.shadow ? 3 : 0;
        EXPECT_GE(ink.x0, 100);
        EXPECT_LT(ink.x1, 100 + int(c.dims.width) + dx);
        EXPECT_LE(ink.y1, 500);
        EXPECT_GE(ink.y0, 500 - int(c.dims.height) - dy);
    }
}

}  // namespace
