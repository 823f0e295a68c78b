// Drawing under a real GL context (Mesa under Xvfb): frames read back and
// compared with pictures computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "cocos2d.h"
#include "gl_env.h"
#include "test_util.h"

USING_NS_CC;

namespace {

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vktest::makeTempDir("render");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { testsupport::removeTree(dir); }
    std::string dir;
};

// Sprite picture: 8 x 4, pixel (x, y from the top) = (x*30, y*60, 200).
std::vector<unsigned char> spritePixels()
{
    std::vector<unsigned char> p;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            p.insert(p.end(), {(unsigned char)(x * 30), (unsigned char)(y * 60), 200, 255});
    return p;
}

TEST_F(RenderTest, SceneOfLayerSpriteSheetFrameLabelAndLineMatchesComputedPicture)
{
    // Fixtures: a picture and a sheet with two 8 x 8 frames (green, blue).
    ASSERT_TRUE(vktest::writePngWithPython(dir + "pic.png", 8, 4, spritePixels()));
    std::vector<unsigned char> sheet;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            sheet.insert(sheet.end(), {0, (unsigned char)(x < 8 ? 255 : 0), (unsigned char)(x < 8 ? 0 : 255), 255});
    ASSERT_TRUE(vktest::writePngWithPython(dir + "sheet.png", 16, 8, sheet));
    vktest::writeFile(dir + "sheet.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>frames</key><dict>"
        "<key>green.png</key><dict><key>frame</key><string>{{0,0},{8,8}}</string><key>offset</key><string>{0,0}</string>"
        "<key>rotated</key><false/><key>sourceSize</key><string>{8,8}</string></dict>"
        "<key>blue.png</key><dict><key>frame</key><string>{{8,0},{8,8}}</string><key>offset</key><string>{0,0}</string>"
        "<key>rotated</key><false/><key>sourceSize</key><string>{8,8}</string></dict>"
        "</dict><key>metadata</key><dict><key>format</key><integer>2</integer>"
        "<key>textureFileName</key><string>sheet.png</string></dict></dict></plist>\n");
    SpriteFrameCache::getInstance()->addSpriteFramesWithFile(dir + "sheet.plist");

    auto* scene = Scene::create();
    auto* bg = LayerColor::create(Color4B(40, 50, 60, 255));
    scene->addChild(bg);
    auto* sprite = Sprite::create(dir + "pic.png");
    ASSERT_NE(sprite, nullptr);
    sprite->setAnchorPoint(Vec2::ZERO);
    sprite->setPosition(100, 200);
    scene->addChild(sprite);
    auto* framed = Sprite::createWithSpriteFrameName("blue.png");
    ASSERT_NE(framed, nullptr);
    framed->setAnchorPoint(Vec2::ZERO);
    framed->setPosition(300, 300);
    scene->addChild(framed);
    auto* line = DrawNode::create();
    line->drawLine(Vec2(600, 100.5f), Vec2(800, 100.5f), Color4F(1, 1, 0, 1));
    scene->addChild(line);
    auto* label = Label::createWithSystemFont("HH", "", 40);
    label->setTextColor(Color4B(255, 200, 0, 255));
    label->setAnchorPoint(Vec2::ZERO);
    label->setPosition(500, 400);
    scene->addChild(label);
    vktest::show(scene);

    vktest::Frame f = vktest::readFrame();
    ASSERT_EQ(f.width, 960);
    ASSERT_EQ(f.height, 640);

    // The picture computed here: background, the sprite, the frame, the line.
    auto expected = [&](int x, int y, int* rgb) {
        rgb[0] = 40, rgb[1] = 50, rgb[2] = 60;
        if (x >= 100 && x < 108 && y >= 200 && y < 204) {
            int sx = x - 100, syTop = 3 - (y - 200);
            rgb[0] = sx * 30, rgb[1] = syTop * 60, rgb[2] = 200;
        }
        if (x >= 300 && x < 308 && y >= 300 && y < 308)
            rgb[0] = 0, rgb[1] = 0, rgb[2] = 255;
        if (x >= 601 && x < 800 && y == 100)
            rgb[0] = 255, rgb[1] = 255, rgb[2] = 0;
    };
    Size labelSize = label->getContentSize();
    ASSERT_GT(labelSize.width, 20);
    ASSERT_GT(labelSize.height, 20);
    int mismatches = 0;
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 960; ++x) {
            bool inLabel = x >= 500 && x < 500 + labelSize.width && y >= 400 && y < 400 + labelSize.height;
            bool lineEnds = y == 100 && (x == 600 || x == 800);
            if (inLabel || lineEnds)
                continue;
            int rgb[3];
            expected(x, y, rgb);
            if (!vktest::near(f.at(x, y), rgb[0], rgb[1], rgb[2]) && ++mismatches < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(f.at(x, y)[0]) << " "
                              << int(f.at(x, y)[1]) << " " << int(f.at(x, y)[2]) << ", expected " << rgb[0] << " "
                              << rgb[1] << " " << rgb[2];
        }
    }
    EXPECT_EQ(mismatches, 0);

    // The label: some glyph pixels in its box, the fullest of the label's colour.
    int inked = 0, best = 0;
    const unsigned char* bestPx = nullptr;
    for (int y = 400; y < 400 + int(labelSize.height); ++y) {
        for (int x = 500; x < 500 + int(labelSize.width); ++x) {
            const unsigned char* p = f.at(x, y);
            int d = std::abs(p[0] - 40) + std::abs(p[1] - 50) + std::abs(p[2] - 60);
            if (d > 30)
                ++inked;
            if (d > best) {
                best = d;
                bestPx = p;
            }
        }
    }
    EXPECT_GT(inked, 50);
    ASSERT_NE(bestPx, nullptr);
    EXPECT_TRUE(vktest::near(bestPx, 255, 200, 0, 3)) << int(bestPx[0]) << " " << int(bestPx[1]) << " " << int(bestPx[2]);
}

TEST_F(RenderTest, RotatedSheetFrameShowsThePictureUpright)
{
    // The sheet stores the 8 x 4 picture turned clockwise, as a 4 x 8 block.
    std::vector<unsigned char> pic = spritePixels();
    std::vector<unsigned char> sheet(4 * 8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            int rx = 3 - y, ry = x; // clockwise
            std::copy(&pic[(size_t(y) * 8 + x) * 4], &pic[(size_t(y) * 8 + x) * 4] + 4, &sheet[(size_t(ry) * 4 + rx) * 4]);
        }
    ASSERT_TRUE(vktest::writePngWithPython(dir + "rot.png", 4, 8, sheet));
    vktest::writeFile(dir + "rot.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>frames</key><dict>"
        "<key>turned.png</key><dict><key>textureRect</key><string>{{0,0},{8,4}}</string>"
        "<key>textureRotated</key><true/><key>spriteOffset</key><string>{0,0}</string>"
        "<key>spriteSize</key><string>{8,4}</string><key>spriteSourceSize</key><string>{8,4}</string></dict>"
        "<key>outside.png</key><dict><key>textureRect</key><string>{{2,2},{8,4}}</string>"
        "<key>textureRotated</key><true/><key>spriteSize</key><string>{8,4}</string></dict>"
        "</dict><key>metadata</key><dict><key>format</key><integer>3</integer></dict></dict></plist>\n");
    SpriteFrameCache::getInstance()->addSpriteFramesWithFile(dir + "rot.plist");
    EXPECT_EQ(SpriteFrameCache::getInstance()->getSpriteFrameByName("outside.png"), nullptr);
    auto* scene = Scene::create();
    auto* s = Sprite::createWithSpriteFrameName("turned.png");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getContentSize().width, 8);
    s->setAnchorPoint(Vec2::ZERO);
    s->setPosition(50, 60);
    scene->addChild(s);
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    ASSERT_EQ(f.width, 960);
    int wrong = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            if (!vktest::near(f.at(50 + x, 60 + 3 - y), x * 30, y * 60, 200))
                ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST_F(RenderTest, DeviceReportsScreenDpiAndClipboardRoundTrips)
{
    int dpi = Device::getDPI();
    EXPECT_GE(dpi, 60);
    EXPECT_LE(dpi, 400);
    Device::setDPIOverride(144);
    EXPECT_EQ(Device::getDPI(), 144);
    Device::setDPIOverride(0);
    EXPECT_FALSE(Device::getDeviceInfo().empty());
    Device::setClipBoardText("series 1.2.840");
    EXPECT_EQ(Device::getClipBoardText(), "series 1.2.840");
}

// A node that draws a quad with a shader of ours: a 16-bit value texture
// (luminance-alpha) looked up in a 256 x 1 colour table on unit 1.
class ValueLookupNode : public Node
{
public:
    static ValueLookupNode* create()
    {
        auto* n = new ValueLookupNode();
        n->init();
        n->autorelease();
        return n;
    }
    bool init() override
    {
        Node::init();
        // Two texels: 0 and 65535, as low byte (L) and high byte (A).
        unsigned char values[4] = {0x00, 0x00, 0xFF, 0xFF};
        _values = new Texture2D();
        _values->initWithData(values, 4, Texture2D::PixelFormat::AI88, 2, 1, Size(2, 1));
        _values->setAliasTexParameters();
        unsigned char table[256 * 3];
        for (int i = 0; i < 256; ++i) {
            table[i * 3] = (unsigned char)i;
            table[i * 3 + 1] = (unsigned char)(255 - i);
            table[i * 3 + 2] = 128;
        }
        _table = new Texture2D();
        _table->initWithData(table, sizeof table, Texture2D::PixelFormat::RGB888, 256, 1, Size(256, 1));
        _table->setAliasTexParameters();
        const char* vs = "#version 120\n"
                         "attribute vec4 a_position; attribute vec2 a_texCoord; uniform mat4 CC_MVPMatrix;\n"
                         "varying vec2 v_tex;\n"
                         "void main() { gl_Position = CC_MVPMatrix * a_position; v_tex = a_texCoord; }\n";
        const char* fs = "#version 120\n"
                         "uniform sampler2D CC_Texture0; uniform sampler2D CC_Texture1; varying vec2 v_tex;\n"
                         "void main() {\n"
                         "  vec4 t = texture2D(CC_Texture0, v_tex);\n"
                         "  float value = t.r * 255.0 + 256.0 * t.a * 255.0;\n"
                         "  float i = floor(value / 65535.0 * 255.0 + 0.5);\n"
                         "  gl_FragColor = vec4(texture2D(CC_Texture1, vec2((i + 0.5) / 256.0, 0.5)).rgb, 1.0);\n"
                         "}\n";
        _state = GLProgramState::create(GLProgram::createWithByteArrays(vs, fs));
        _state->retain();
        _state->setUniformTexture("CC_Texture0", _values, 0);
        _state->setUniformTexture("CC_Texture1", _table, 1);
        setContentSize(Size(200, 100));
        return true;
    }
    ~ValueLookupNode() override
    {
        _state->release();
        _values->release();
        _table->release();
    }
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override
    {
        _cmd.init(_globalZOrder, transform, flags);
        _cmd.func = [this, transform] {
            float v[] = {0, 0, 0, 0, 200, 0, 1, 0, 0, 100, 0, 1, 200, 100, 1, 1};
            _state->apply(transform);
            GL::blendFunc(GL_ONE, GL_ZERO);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
            glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_TEX_COORD);
            glDisableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
            glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), v);
            glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), v + 2);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        };
        renderer->addCommand(&_cmd);
    }

private:
    Texture2D* _values = nullptr;
    Texture2D* _table = nullptr;
    GLProgramState* _state = nullptr;
    CustomCommand _cmd;
};

TEST_F(RenderTest, SixteenBitValuesThroughColourTableOnUnitOneGiveBothEndsOfTheRamp)
{
    auto* scene = Scene::create();
    auto* node = ValueLookupNode::create();
    node->setPosition(100, 100);
    scene->addChild(node);
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    ASSERT_EQ(f.width, 960);
    // Left half: value 0 -> table entry 0; right half: 65535 -> entry 255.
    EXPECT_TRUE(vktest::near(f.at(120, 150), 0, 255, 128, 1));
    EXPECT_TRUE(vktest::near(f.at(180, 120), 0, 255, 128, 1));
    EXPECT_TRUE(vktest::near(f.at(220, 150), 255, 0, 128, 1));
    EXPECT_TRUE(vktest::near(f.at(290, 190), 255, 0, 128, 1));
    EXPECT_TRUE(vktest::near(f.at(90, 150), 0, 0, 0, 0)); // nothing outside
}

// A quad of 400 x 100 showing one channel of a texture read by a shader of
// ours: the channel's value v (0..65535) as red = low byte, green = high byte.
class ChannelBytesNode : public Node
{
public:
    static ChannelBytesNode* create(Texture2D* texture, const char* channel)
    {
        auto* n = new ChannelBytesNode();
        n->init();
        n->_texture = texture;
        texture->retain();
        const char* vs = "#version 120\n"
                         "attribute vec4 a_position; attribute vec2 a_texCoord; uniform mat4 CC_MVPMatrix;\n"
                         "varying vec2 v_tex;\n"
                         "void main() { gl_Position = CC_MVPMatrix * a_position; v_tex = a_texCoord; }\n";
        const std::string fs = std::string("#version 120\n"
                                           "uniform sampler2D CC_Texture0; varying vec2 v_tex;\n"
                                           "void main() {\n"
                                           "  float v = floor(texture2D(CC_Texture0, v_tex).") +
                               channel +
                               " * 65535.0 + 0.5);\n"
                               "  float high = floor(v / 256.0);\n"
                               "  gl_FragColor = vec4((v - high * 256.0) / 255.0, high / 255.0, 0.0, 1.0);\n"
                               "}\n";
        n->_state = GLProgramState::create(GLProgram::createWithByteArrays(vs, fs.c_str()));
        n->_state->retain();
        n->_state->setUniformTexture("CC_Texture0", texture, 0);
        n->setContentSize(Size(400, 100));
        n->autorelease();
        return n;
    }
    ~ChannelBytesNode() override
    {
        if (_state)
            _state->release();
        if (_texture)
            _texture->release();
    }
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override
    {
        _cmd.init(_globalZOrder, transform, flags);
        _cmd.func = [this, transform] {
            float v[] = {0, 0, 0, 0, 400, 0, 1, 0, 0, 100, 0, 1, 400, 100, 1, 1};
            _state->apply(transform);
            GL::blendFunc(GL_ONE, GL_ZERO);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
            glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_TEX_COORD);
            glDisableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
            glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), v);
            glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), v + 2);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        };
        renderer->addCommand(&_cmd);
    }

private:
    Texture2D* _texture = nullptr;
    GLProgramState* _state = nullptr;
    CustomCommand _cmd;
};

TEST_F(RenderTest, SixteenBitLuminanceAlphaTextureKeepsEveryBitOfBothChannels)
{
    EXPECT_EQ(Texture2D::bytesPerPixel(Texture2D::PixelFormat::AI1616), 4);
    // Four texels (luminance, alpha); values whose bytes differ, so that a
    // texture kept at 8 bits or read with swapped bytes shows.
    const uint16_t texels[8] = {0x1234, 0xABCD, 0xFFFF, 0x0001, 0x00FF, 0x0100, 0x8001, 0x7FFE};
    auto* texture = new Texture2D();
    Texture2D tooShort;
    EXPECT_FALSE(tooShort.initWithData(texels, 15, Texture2D::PixelFormat::AI1616, 4, 1, Size(4, 1)));
    ASSERT_TRUE(texture->initWithData(texels, sizeof texels, Texture2D::PixelFormat::AI1616, 4, 1, Size(4, 1)));
    texture->setAliasTexParameters();
    auto* scene = Scene::create();
    auto* luminance = ChannelBytesNode::create(texture, "r");
    auto* alpha = ChannelBytesNode::create(texture, "a");
    texture->release();
    luminance->setPosition(100, 100);
    alpha->setPosition(100, 300);
    scene->addChild(luminance);
    scene->addChild(alpha);
    auto expectTexels = [&](const uint16_t* want) {
        vktest::Frame f = vktest::readFrame();
        ASSERT_EQ(f.width, 960);
        for (int i = 0; i < 4; ++i) {
            const int x = 100 + i * 100 + 50;
            EXPECT_TRUE(vktest::near(f.at(x, 150), want[2 * i] & 0xFF, want[2 * i] >> 8, 0, 0)) << "luminance " << i;
            EXPECT_TRUE(vktest::near(f.at(x, 350), want[2 * i + 1] & 0xFF, want[2 * i + 1] >> 8, 0, 0))
                << "alpha " << i;
        }
    };
    vktest::show(scene);
    expectTexels(texels);
    // Replacing the middle two texels keeps the format too.
    const uint16_t middle[4] = {0x0102, 0xFEFD, 0x4000, 0x00C0};
    ASSERT_TRUE(texture->updateWithData(middle, 1, 0, 2, 1));
    Director::getInstance()->stepFrames(2);
    const uint16_t after[8] = {0x1234, 0xABCD, 0x0102, 0xFEFD, 0x4000, 0x00C0, 0x8001, 0x7FFE};
    expectTexels(after);
}

// An update that the driver refuses says so, whatever error an earlier call
// left behind, so that callers make a new texture instead of showing the
// old pixels.
TEST_F(RenderTest, TextureUpdateReportsWhatTheDriverRefused)
{
    const unsigned char pixels[4 * 2 * 2] = {};
    Texture2D texture;
    ASSERT_TRUE(texture.initWithData(pixels, sizeof pixels, Texture2D::PixelFormat::RGBA8888, 2, 2, Size(2, 2)));
    // A stale error from someone else's call is not the update's.
    glBindTexture(0x1234, 0);
    ASSERT_NE(glGetError(), GLenum(GL_NO_ERROR));
    glBindTexture(0x1234, 0);
    EXPECT_TRUE(texture.updateWithData(pixels, 0, 0, 2, 2));
    // The texture's storage gone behind its back: the name, bound again,
    // is a new texture without storage and the update is refused.
    GLuint name = texture.getName();
    glDeleteTextures(1, &name);
    EXPECT_FALSE(texture.updateWithData(pixels, 0, 0, 2, 2));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "the update's own error was left for the next caller";
}

// Clips its children to its content rectangle.
class ClipNode : public Node, public ClippingProtocol
{
public:
    static ClipNode* create(const Rect& r)
    {
        auto* n = new ClipNode();
        n->init();
        n->setClippingRect(r);
        n->autorelease();
        return n;
    }
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t flags) override
    {
        beginScissor(renderer, parentTransform * getNodeToParentTransform());
        Node::visit(renderer, parentTransform, flags);
        endScissor(renderer);
    }
};

TEST_F(RenderTest, NestedScissorClipsIntersectAndNothingIsDrawnOutside)
{
    auto* scene = Scene::create();
    auto* outer = ClipNode::create(Rect(100, 100, 300, 200)); // x 100..400, y 100..300
    auto* inner = ClipNode::create(Rect(250, 50, 300, 200));  // x 250..550, y 50..250
    auto* fill = LayerColor::create(Color4B(255, 0, 0, 255));
    inner->addChild(fill);
    outer->addChild(inner);
    scene->addChild(outer);
    // A sibling after the clip draws unclipped.
    auto* after = LayerColor::create(Color4B(0, 0, 255, 255), 20, 20);
    after->setPosition(900, 600);
    scene->addChild(after);
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    ASSERT_EQ(f.width, 960);
    int wrong = 0;
    for (int y = 0; y < 600; y += 3) {
        for (int x = 0; x < 900; x += 3) {
            bool inside = x >= 250 && x < 400 && y >= 100 && y < 250;
            const unsigned char* p = f.at(x, y);
            bool red = vktest::near(p, 255, 0, 0, 0);
            bool black = vktest::near(p, 0, 0, 0, 0);
            if ((inside && !red) || (!inside && !black))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(vktest::near(f.at(910, 610), 0, 0, 255, 0));
}

// Colour layers over an opaque base of (0, 0, 200): an opaque colour under
// the usual blend shows as itself, a translucent one, or one made
// translucent by its parent's opacity, mixes with the base, and a blend of
// the node's own (additive here) is kept even for an opaque colour.
TEST_F(RenderTest, ColourLayersMixWithWhatLiesUnderOnlyWhenTranslucentOrTheirBlendSaysSo)
{
    struct Case
    {
        const char* what;
        uint8_t alpha, parentOpacity;
        BlendFunc blend;
        int r, g, b;
    } cases[] = {
        {"opaque", 255, 255, BlendFunc::ALPHA_NON_PREMULTIPLIED, 200, 40, 0},
        {"opaque, premultiplied blend", 255, 255, BlendFunc::ALPHA_PREMULTIPLIED, 200, 40, 0},
        {"alpha 100", 100, 255, BlendFunc::ALPHA_NON_PREMULTIPLIED, 78, 16, 122},
        {"opaque in a parent of opacity 128", 255, 128, BlendFunc::ALPHA_NON_PREMULTIPLIED, 100, 20, 100},
        {"opaque, additive blend", 255, 255, {GL_ONE, GL_ONE}, 200, 40, 200},
    };
    auto* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B(0, 0, 200, 255)));
    int column = 0;
    for (const Case& c : cases) {
        auto* parent = Node::create();
        parent->setCascadeOpacityEnabled(true);
        parent->setOpacity(c.parentOpacity);
        auto* layer = LayerColor::create(Color4B(200, 40, 0, c.alpha), 100, 100);
        layer->setBlendFunc(c.blend);
        layer->setPosition(20 + column++ * 150, 20);
        parent->addChild(layer);
        scene->addChild(parent);
    }
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    ASSERT_EQ(f.width, 960);
    column = 0;
    for (const Case& c : cases) {
        const int x0 = 20 + column++ * 150;
        int wrong = 0;
        for (int y = 25; y < 115; y += 5)
            for (int x = x0 + 5; x < x0 + 95; x += 5)
                wrong += !vktest::near(f.at(x, y), c.r, c.g, c.b);
        const unsigned char* p = f.at(x0 + 50, 70);
        EXPECT_EQ(wrong, 0) << c.what << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        EXPECT_TRUE(vktest::near(f.at(x0 + 120, 70), 0, 0, 200)) << c.what << ": beside the layer";
    }
}

// Runs a function of its own as a custom command, as drawing nodes do.
class CustomNode : public Node
{
public:
    static CustomNode* create(std::function<void()> body)
    {
        auto* n = new CustomNode();
        n->init();
        n->body = std::move(body);
        n->autorelease();
        return n;
    }
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override
    {
        command.init(_globalZOrder, transform, flags);
        command.func = body;
        renderer->addCommand(&command);
    }
    std::function<void()> body;
    CustomCommand command;
};

TEST_F(RenderTest, CustomCommandsCountAsBatchesWithTheVerticesTheyReport)
{
    auto* scene = Scene::create();
    Renderer* renderer = Director::getInstance()->getRenderer();
    scene->addChild(CustomNode::create([renderer] { renderer->addDrawnVertices(102); }));
    scene->addChild(CustomNode::create([renderer] { renderer->addDrawnVertices(7); }));
    scene->addChild(CustomNode::create([] {}));
    vktest::show(scene);
    EXPECT_EQ(renderer->getDrawnBatches(), 3u);
    EXPECT_EQ(renderer->getDrawnVertices(), 109u);
    // Counted afresh for every frame.
    Director::getInstance()->stepFrames(1);
    EXPECT_EQ(renderer->getDrawnVertices(), 109u);
}

TEST_F(RenderTest, CaptureWritesTopFirstFilesAndScreenBufferIsBottomFirst)
{
    auto* scene = Scene::create();
    auto* bottom = LayerColor::create(Color4B(0, 0, 255, 255), 960, 320);
    auto* top = LayerColor::create(Color4B(255, 0, 0, 255), 960, 320);
    top->setPosition(0, 320);
    scene->addChild(bottom);
    scene->addChild(top);
    Director::screenBufferEnabled = true;
    vktest::show(scene);

    int w = 0, h = 0;
    auto buffer = Director::getInstance()->getScreenBuffer(w, h);
    Director::screenBufferEnabled = false;
    int offWidth = -1, offHeight = -1;
    EXPECT_FALSE(Director::getInstance()->getScreenBuffer(offWidth, offHeight)) << "none while switched off";
    EXPECT_EQ(offWidth + offHeight, 0);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 640);
    ASSERT_EQ(buffer->size(), size_t(960 * 640 * 4));
    EXPECT_TRUE(vktest::near(buffer->data(), 0, 0, 255, 0)) << "first row is the bottom (blue)";
    EXPECT_TRUE(vktest::near(buffer->data() + size_t(639) * 960 * 4, 255, 0, 0, 0));

    // Whole window to JPEG, and a rectangle across the border to PNG.
    std::vector<std::pair<bool, std::string>> results;
    auto done = [&](bool ok, const std::string& path) { results.push_back({ok, path}); };
    utils::captureScreen(done, dir + "whole.jpg", 0, 0, 0, 0);
    utils::captureScreen(done, dir + "part.png", 100, 300, 50, 40);
    for (int i = 0; i < 200 && results.size() < 2; ++i) {
        Director::getInstance()->stepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The two are encoded on workers; either may finish first.
    ASSERT_EQ(results.size(), 2u);
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(results[0], std::make_pair(true, dir + "part.png"));
    EXPECT_EQ(results[1], std::make_pair(true, dir + "whole.jpg"));

    std::string id = vktest::run("identify -format '%m %w %h' '" + dir + "whole.jpg'");
    EXPECT_EQ(id, "JPEG 960 640");
    // Top row of the JPEG is red, bottom row blue (decoded by ImageMagick).
    std::string topPx = vktest::run("convert '" + dir + "whole.jpg' -crop 1x1+480+5 -depth 8 txt:- | tail -1");
    std::string bottomPx = vktest::run("convert '" + dir + "whole.jpg' -crop 1x1+480+634 -depth 8 txt:- | tail -1");
    auto redish = [](const std::string& s) { return s.find("#FF0000") != std::string::npos || s.find("#FE0000") != std::string::npos; };
    auto blueish = [](const std::string& s) { return s.find("#0000FF") != std::string::npos || s.find("#0000FE") != std::string::npos; };
    EXPECT_TRUE(redish(topPx)) << topPx;
    EXPECT_TRUE(blueish(bottomPx)) << bottomPx;

    // The rectangle: 50 x 40 points from y 300 to 340: top 20 rows red,
    // bottom 20 rows blue, rows from the top in the file.
    EXPECT_EQ(vktest::run("identify -format '%m %w %h' '" + dir + "part.png'"), "PNG 50 40");
    Image part;
    ASSERT_TRUE(part.initWithImageFile(dir + "part.png"));
    ASSERT_EQ(part.getWidth(), 50);
    int bpp = part.hasAlpha() ? 4 : 3;
    const unsigned char* first = part.getData();
    const unsigned char* last = part.getData() + size_t(39) * 50 * bpp;
    EXPECT_TRUE(vktest::near(first, 255, 0, 0, 0));
    EXPECT_TRUE(vktest::near(last, 0, 0, 255, 0));
}

TEST_F(RenderTest, AsyncTextureLoadCallsBackOnceWithTextureOrNull)
{
    ASSERT_TRUE(vktest::writePngWithPython(dir + "async.png", 8, 4, spritePixels()));
    vktest::writeFile(dir + "broken.png", "not a picture");
    std::vector<Texture2D*> got;
    int calls = 0;
    TextureCache::getInstance()->addImageAsync(dir + "async.png", [&](Texture2D* t) { ++calls; got.push_back(t); }, "k1");
    TextureCache::getInstance()->addImageAsync(dir + "broken.png", [&](Texture2D* t) { ++calls; got.push_back(t); }, "k2");
    TextureCache::getInstance()->addImageAsync(dir + "missing.png", [&](Texture2D* t) { ++calls; got.push_back(t); }, "k3");
    TextureCache::getInstance()->addImageAsync(dir + "async.png", [&](Texture2D*) { ++calls; }, "gone");
    TextureCache::getInstance()->unbindImageAsync("gone");
    for (int i = 0; i < 400 && TextureCache::getInstance()->getPendingAsyncCount() > 0; ++i) {
        Director::getInstance()->stepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Director::getInstance()->stepFrames(3);
    ASSERT_EQ(calls, 3);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0]->getPixelsWide(), 8);
    EXPECT_NE(got[0]->getName(), 0u);
    EXPECT_EQ(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
}

TEST_F(RenderTest, HeldAsyncCompletionsWaitUntilTheHoldIsLifted)
{
    ASSERT_TRUE(vktest::writePngWithPython(dir + "held.png", 8, 4, spritePixels()));
    TextureCache* cache = TextureCache::getInstance();
    cache->setAsyncCompletionsHeld(true);
    int calls = 0;
    cache->addImageAsync(dir + "held.png", [&](Texture2D*) { ++calls; }, "held");
    for (int i = 0; i < 100; ++i) {
        Director::getInstance()->stepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cache->getPendingAsyncCount(), 1u);
    cache->setAsyncCompletionsHeld(false);
    Director::getInstance()->stepFrames(2);
    EXPECT_EQ(calls, 1);
}

// Whether the file watched by an inotify descriptor was opened within the
// given time.
bool openedWithin(int watch, double seconds)
{
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, int(seconds * 1000)) <= 0)
        return false;
    alignas(inotify_event) char events[4096];
    return ::read(watch, events, sizeof events) > 0;
}

// The loader thread decodes a picture asked for during a frame only once the
// frame is done (or a modal wait begins), never beside the frame's drawing;
// a picture asked for outside a frame goes to it at once. The loader's
// opening of each file is watched with inotify.
TEST_F(RenderTest, PicturesAskedForDuringAFrameAreDecodedWhenTheFrameIsDone)
{
    for (const char* name : {"frame.png", "modal.png", "outside.png"})
        ASSERT_TRUE(vktest::writePngWithPython(dir + name, 8, 4, spritePixels()));
    TextureCache* cache = TextureCache::getInstance();
    Director* director = Director::getInstance();
    int loaded = 0;
    auto count = [&](Texture2D* texture) { loaded += texture != nullptr; };
    auto watchFile = [&](const char* name) {
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(inotify_add_watch(watch, (dir + name).c_str(), IN_OPEN), 0) << name;
        return watch;
    };
    auto deliver = [&](int want) {
        for (int i = 0; i < 1000 && loaded < want; ++i) {
            director->stepFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(loaded, want);
    };

    // A long frame: nothing is read while it lasts, the file is read after.
    const int frameWatch = watchFile("frame.png");
    bool readInFrame = true;
    director->getScheduler()->performFunctionInCocosThread([&] {
        cache->addImageAsync(dir + "frame.png", count, "frame");
        readInFrame = openedWithin(frameWatch, 0.3);
    });
    director->stepFrames(1);
    EXPECT_FALSE(readInFrame);
    EXPECT_TRUE(openedWithin(frameWatch, 10));
    deliver(1);

    // A frame that waits modally lets its pictures go when the wait begins.
    const int modalWatch = watchFile("modal.png");
    bool readInWait = false;
    director->getScheduler()->performFunctionInCocosThread([&] {
        cache->addImageAsync(dir + "modal.png", count, "modal");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        director->waitModally(
            [&] { return (readInWait = openedWithin(modalWatch, 0)) || std::chrono::steady_clock::now() > until; },
            0.01);
    });
    director->stepFrames(1);
    EXPECT_TRUE(readInWait);
    deliver(2);

    // Outside a frame: read at once, with no frame drawn.
    const int outsideWatch = watchFile("outside.png");
    cache->addImageAsync(dir + "outside.png", count, "outside");
    EXPECT_TRUE(openedWithin(outsideWatch, 10));
    deliver(3);
    for (int watch : {frameWatch, modalWatch, outsideWatch})
        ::close(watch);
}

// Shrinking in place: the size that fits the box (aspect kept, never
// enlarged) and every new pixel the average of the pixels it covers.
TEST_F(RenderTest, ImageScaleToFitKeepsAspectAndAveragesCoveredPixels)
{
    struct Case {
        int w, h, boxW, boxH, wantW, wantH;
    };
    const Case cases[] = {
        {1024, 768, 107, 80, 107, 80},   // a landscape capture in a list cell
        {768, 1024, 367, 160, 120, 160}, // a portrait one, bound by the height
        {64, 64, 107, 80, 64, 64},       // already fits: left as it is
        {4000, 10, 100, 100, 100, 1},    // a sliver keeps at least one pixel
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px(size_t(c.w) * c.h * 3, 90);
        Image image;
        ASSERT_TRUE(image.initWithRGBData(px.data(), ssize_t(px.size()), c.w, c.h));
        ASSERT_TRUE(image.scaleToFit(c.boxW, c.boxH));
        EXPECT_EQ(image.getWidth(), c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(image.getHeight(), c.wantH) << c.w << "x" << c.h;
        EXPECT_EQ(image.getDataLen(), ssize_t(c.wantW) * c.wantH * 3);
        EXPECT_EQ(image.getData()[image.getDataLen() - 1], 90);
    }
    // 4 x 2 RGBA: columns 0,1 black and white (average 128), columns 2,3
    // red over blue in rows 0 and 1 (average (128, 0, 128)). Into 2 x 1.
    std::vector<unsigned char> px = {0, 0, 0, 255,   255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                     0, 0, 0, 255,   255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    Image image;
    ASSERT_TRUE(image.initWithRawData(px.data(), ssize_t(px.size()), 4, 2, 8));
    ASSERT_TRUE(image.scaleToFit(2, 1));
    ASSERT_EQ(image.getWidth(), 2);
    ASSERT_EQ(image.getHeight(), 1);
    const unsigned char* d = image.getData();
    EXPECT_EQ(std::vector<int>(d, d + 8), (std::vector<int>{128, 128, 128, 255, 128, 0, 128, 255}));
    EXPECT_FALSE(image.scaleToFit(0, 5));
    Image empty;
    EXPECT_FALSE(empty.scaleToFit(10, 10));
}

// A picture shown small is cached only as its thumbnail: the texture has the
// box's size, lives under the thumbnail key (one per box), and the full
// picture never enters the cache.
TEST_F(RenderTest, ThumbnailLoadCachesOnlyTheShrunkPicture)
{
    // A real 1024 x 768 PNG: left half red, right half blue.
    vktest::run("convert -size 512x768 xc:red -size 512x768 xc:blue +append '" + dir + "big.png'");
    ASSERT_EQ(vktest::run("identify -format '%m %w %h' '" + dir + "big.png'"), "PNG 1024 768");
    TextureCache* cache = TextureCache::getInstance();
    const size_t before = cache->getTextureCount();
    std::vector<Texture2D*> got;
    cache->addThumbnailAsync(dir + "big.png", Size(107, 80), [&](Texture2D* t) { got.push_back(t); }, "thumbs");
    cache->addThumbnailAsync(dir + "big.png", Size(53.5f, 40), [&](Texture2D* t) { got.push_back(t); }, "thumbs");
    cache->addThumbnailAsync(dir + "missing.png", Size(107, 80), [&](Texture2D* t) { got.push_back(t); }, "thumbs");
    for (int i = 0; i < 400 && cache->getPendingAsyncCount() > 0; ++i) {
        Director::getInstance()->stepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(got.size(), 3u);
    ASSERT_NE(got[0], nullptr);
    ASSERT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_EQ(got[0]->getPixelsWide(), 107);
    EXPECT_EQ(got[0]->getPixelsHigh(), 80);
    EXPECT_EQ(got[1]->getPixelsWide(), 53);  // 54 x 40 bounds it by the height
    EXPECT_EQ(got[1]->getPixelsHigh(), 40);
    EXPECT_EQ(cache->getTextureForKey(cache->thumbnailKey(dir + "big.png", Size(107, 80))), got[0]);
    EXPECT_EQ(cache->getTextureForKey(cache->thumbnailKey(dir + "big.png", Size(53.5f, 40))), got[1]);
    EXPECT_EQ(cache->getTextureForKey(dir + "big.png"), nullptr);
    EXPECT_EQ(cache->getTextureCount(), before + 2);

    // The thumbnail's pixels are the picture's, shrunk: drawn as a sprite,
    // its left part is red and its right part blue.
    auto* scene = Scene::create();
    auto* sprite = Sprite::create();
    sprite->setTexture(got[0]);
    sprite->setTextureRect(Rect(0, 0, 107, 80));
    sprite->setAnchorPoint(Vec2::ZERO);
    sprite->setPosition(100, 100);
    scene->addChild(sprite);
    vktest::show(scene);
    vktest::Frame frame = vktest::readFrame();
    ASSERT_GT(frame.width, 200);
    EXPECT_TRUE(vktest::near(frame.at(120, 140), 255, 0, 0, 2));
    EXPECT_TRUE(vktest::near(frame.at(190, 140), 0, 0, 255, 2));
    cache->removeTextureForKey(cache->thumbnailKey(dir + "big.png", Size(107, 80)));
    cache->removeTextureForKey(cache->thumbnailKey(dir + "big.png", Size(53.5f, 40)));
    EXPECT_EQ(cache->getTextureCount(), before);
}

// A scene of every kind of drawing the engine does: a clear colour with no
// alpha, a half-transparent layer, a label with a shadow (partly transparent
// edges), a sprite and shapes.
Scene* mixedScene(Label** labelOut = nullptr, Sprite** spriteOut = nullptr, LayerColor** layerOut = nullptr,
    DrawNode** shapesOut = nullptr)
{
    auto* scene = Scene::create();
    auto* layer = LayerColor::create(Color4B(30, 60, 200, 120), 500, 300);
    layer->setPosition(40, 40);
    scene->addChild(layer);
    auto* label = Label::createWithSystemFont("Opaque captures", "", 36);
    label->enableShadow(Color4B(0, 0, 0, 160), Size(3, -3));
    label->setPosition(300, 500);
    scene->addChild(label);
    std::vector<unsigned char> px(16 * 16 * 4, 200);
    auto* tex = new Texture2D();
    tex->initWithData(px.data(), ssize_t(px.size()), Texture2D::PixelFormat::RGBA8888, 16, 16, Size(16, 16));
    tex->autorelease();
    auto* sprite = Sprite::createWithTexture(tex);
    sprite->setPosition(700, 300);
    sprite->setScale(4);
    scene->addChild(sprite);
    auto* shapes = DrawNode::create();
    shapes->drawDot(Vec2(800, 550), 20, Color4F(0.9f, 0.2f, 0.6f, 0.5f));
    scene->addChild(shapes);
    if (labelOut)
        *labelOut = label;
    if (spriteOut)
        *spriteOut = sprite;
    if (layerOut)
        *layerOut = layer;
    if (shapesOut)
        *shapesOut = shapes;
    return scene;
}

TEST_F(RenderTest, CapturesAndScreenBufferAreOpaqueWithTheFramebuffersColours)
{
    auto* view = Director::getInstance()->getOpenGLView();
    view->setClearColor(0.1f, 0.2f, 0.3f, 0.0f);
    Director::screenBufferEnabled = true;
    vktest::show(mixedScene());

    // What the framebuffer holds, read here directly: its alpha is not
    // opaque (the clear alpha is 0, blending leaves partial values).
    view->bindFrameTarget();
    std::vector<unsigned char> raw(960 * 640 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 960, 640, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    size_t translucent = 0;
    for (size_t i = 3; i < raw.size(); i += 4)
        translucent += raw[i] != 255;
    ASSERT_GT(translucent, 1000u) << "the scene should leave a non-opaque framebuffer";

    auto sameColoursOpaque = [&](const unsigned char* pixels, bool topFirst, const char* what) {
        size_t badAlpha = 0, badColour = 0;
        for (int y = 0; y < 640; ++y) {
            const unsigned char* got = pixels + size_t(topFirst ? 639 - y : y) * 960 * 4;
            const unsigned char* want = raw.data() + size_t(y) * 960 * 4;
            for (int x = 0; x < 960; ++x) {
                badAlpha += got[x * 4 + 3] != 255;
                badColour += std::memcmp(got + x * 4, want + x * 4, 3) != 0;
            }
        }
        EXPECT_EQ(badAlpha, 0u) << what;
        EXPECT_EQ(badColour, 0u) << what;
    };
    Image* frame = Director::getInstance()->readFramePixels();
    ASSERT_NE(frame, nullptr);
    sameColoursOpaque(frame->getData(), true, "readFramePixels");
    delete frame;
    int w = 0, h = 0;
    auto buffer = Director::getInstance()->getScreenBuffer(w, h);
    Director::screenBufferEnabled = false;
    ASSERT_TRUE(buffer);
    ASSERT_EQ(w * h, 960 * 640);
    sameColoursOpaque(buffer->data(), false, "screen buffer");

    // A capture file, decoded by ImageMagick: opaque everywhere.
    bool written = false;
    utils::captureScreen([&](bool ok, const std::string&) { written = ok; }, dir + "cap.png", 0, 0, 0, 0);
    for (int i = 0; i < 200 && !written; ++i) {
        Director::getInstance()->stepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(written);
    EXPECT_EQ(vktest::run("convert '" + dir + "cap.png' -alpha extract -format '%[fx:minima]' info:"), "1");
    Image file;
    ASSERT_TRUE(file.initWithImageFile(dir + "cap.png"));
    if (file.hasAlpha())
        sameColoursOpaque(file.getData(), true, "capture file");
    view->setClearColor(0, 0, 0, 1);
}

// Frames with real time (not the fixed frame time of frame stepping).
struct RealTimeFrames
{
    RealTimeFrames() { Director::getInstance()->setFixedDeltaTime(0); }
    ~RealTimeFrames() { Director::getInstance()->setFixedDeltaTime(1.0f / 60); }
    // Runs n frames; returns how many of them were drawn.
    static int drawn(int n)
    {
        Director* d = Director::getInstance();
        unsigned int skipped = d->getSkippedFrames();
        d->stepFrames(n);
        return n - int(d->getSkippedFrames() - skipped);
    }
};

TEST_F(RenderTest, UnchangedFramesAreNotDrawnAndEveryKindOfChangeDrawsOneFrame)
{
    Label* label = nullptr;
    Sprite* sprite = nullptr;
    LayerColor* layer = nullptr;
    DrawNode* shapes = nullptr;
    Scene* scene = mixedScene(&label, &sprite, &layer, &shapes);
    vktest::show(scene);
    RealTimeFrames realTime;
    RealTimeFrames::drawn(2);
    ASSERT_EQ(RealTimeFrames::drawn(10), 0) << "a still scene draws nothing";

    auto* state = GLProgramState::create(sprite->getGLProgramState()->getGLProgram());
    sprite->setGLProgramState(state);
    EXPECT_EQ(RealTimeFrames::drawn(3), 1) << "program state";
    ASSERT_EQ(RealTimeFrames::drawn(3), 0);
    int frameCount = 0;
    struct Change
    {
        const char* what;
        std::function<void()> apply;
    };
    std::vector<Change> changes = {
        {"label text", [&] { label->setString("Changed"); }},
        {"label colour", [&] { label->setTextColor(Color4B(255, 0, 0, 255)); }},
        {"layer colour", [&] { layer->setColor(Color3B(200, 10, 10)); }},
        {"layer size", [&] { layer->setContentSize(Size(400, 300)); }},
        {"layer opacity", [&] { layer->setOpacity(30); }},
        {"sprite position", [&] { sprite->setPosition(710, 300); }},
        {"sprite hidden", [&] { sprite->setVisible(false); }},
        {"sprite shown", [&] { sprite->setVisible(true); }},
        {"uniform value", [&] { state->setUniformFloat("u_anything", 0.5f); }},
        {"texture pixels", [&] {
             std::vector<unsigned char> px(4 * 4 * 4, 10);
             sprite->getTexture()->updateWithData(px.data(), 2, 2, 4, 4);
         }},
        {"shape added", [&] { shapes->drawDot(Vec2(100, 600), 5, Color4F(1, 1, 1, 1)); }},
        {"child added", [&] { scene->addChild(LayerColor::create(Color4B(0, 0, 0, 50), 10, 10)); }},
        {"clear colour", [&] { Director::getInstance()->getOpenGLView()->setClearColor(0, 0, 0.1f, 1); }},
        {"frame scheduled work", [&] { scene->scheduleOnce([&](float) { sprite->setRotation(10); }, 0, "turn"); }},
    };
    for (const auto& c : changes) {
        c.apply();
        // (Scheduled work runs in the frame after the one that scheduled it;
        // a label may settle over two frames.)
        EXPECT_GE(RealTimeFrames::drawn(3), 1) << c.what;
        EXPECT_EQ(RealTimeFrames::drawn(3), 0) << c.what << ": drawn again without a change";
        ++frameCount;
    }
    EXPECT_EQ(frameCount, int(changes.size()));
    // Frames not drawn leave the last drawn picture in place.
    Vec2 centre = sprite->getPosition();
    auto before = vktest::readFrame();
    sprite->setColor(Color3B(0, 255, 0));
    RealTimeFrames::drawn(3);
    auto after = vktest::readFrame();
    const unsigned char* was = before.at(int(centre.x), int(centre.y));
    const unsigned char* now = after.at(int(centre.x), int(centre.y));
    EXPECT_GT(int(was[0]), 100);
    EXPECT_LT(int(now[0]), 60) << "the green sprite is on screen";
    EXPECT_GT(int(now[1]), 100);
    Director::getInstance()->getOpenGLView()->setClearColor(0, 0, 0, 1);
}

TEST_F(RenderTest, WhileIdleTimersHandedOverWorkAndActionsRunAndAMovingNodeDrawsEveryFrame)
{
    Sprite* sprite = nullptr;
    Scene* scene = mixedScene(nullptr, &sprite);
    vktest::show(scene);
    RealTimeFrames realTime;
    RealTimeFrames::drawn(2);
    int ticks = 0;
    scene->schedule([&](float) { ++ticks; }, "tick");
    RealTimeFrames::drawn(1);
    ticks = 0;
    ASSERT_EQ(RealTimeFrames::drawn(5), 0);
    EXPECT_EQ(ticks, 5) << "per-frame work runs in frames that are not drawn";
    bool handed = false;
    std::thread([&] {
        Director::getInstance()->getScheduler()->performFunctionInCocosThread([&] { handed = true; });
    }).join();
    RealTimeFrames::drawn(1);
    EXPECT_TRUE(handed) << "work handed over while idle runs in the next frame";

    // An action: every frame moves the sprite and is drawn; two read-backs differ.
    sprite->runAction(RepeatForever::create(RotateBy::create(1, 360)));
    RealTimeFrames::drawn(1); // the action starts
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(RealTimeFrames::drawn(1), 1);
    auto first = vktest::readFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(RealTimeFrames::drawn(1), 1);
    auto second = vktest::readFrame();
    EXPECT_NE(first.rgba, second.rgba);
    sprite->stopAllActions();
    RealTimeFrames::drawn(1);
    EXPECT_EQ(RealTimeFrames::drawn(3), 0);
    scene->unschedule("tick");
}

TEST_F(RenderTest, ScreenBufferSwitchedOnWhileIdleShowsTheScreenAtOnce)
{
    auto* scene = Scene::create();
    auto* layer = LayerColor::create(Color4B(200, 0, 0, 255));
    scene->addChild(layer);
    vktest::show(scene);
    Director::screenBufferEnabled = true;
    Director::screenBufferInterval = 0;
    RealTimeFrames realTime;
    RealTimeFrames::drawn(2);
    Director::screenBufferEnabled = false;
    layer->setColor(Color3B(0, 200, 0)); // drawn, not read back
    RealTimeFrames::drawn(2);
    ASSERT_EQ(RealTimeFrames::drawn(3), 0);
    // Switched on while nothing changes: the next frame is drawn and read.
    Director::screenBufferEnabled = true;
    EXPECT_EQ(RealTimeFrames::drawn(1), 1);
    int w = 0, h = 0;
    auto buffer = Director::getInstance()->getScreenBuffer(w, h);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(vktest::near(buffer->data(), 0, 200, 0)) << "the buffer shows the green screen";
    EXPECT_EQ(RealTimeFrames::drawn(3), 0) << "then idle again";
    Director::screenBufferEnabled = false;
}

TEST_F(RenderTest, FrameSteppingWithAFixedFrameTimeDrawsEveryFrame)
{
    vktest::show(mixedScene());
    unsigned int skipped = Director::getInstance()->getSkippedFrames();
    Director::getInstance()->stepFrames(5);
    EXPECT_EQ(Director::getInstance()->getSkippedFrames(), skipped);
}

class FrameApp : public Application
{
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    void applicationWindowFrameChanged(int l, int t, int w, int h, float x, float y) override
    {
        frames.push_back({l, t, w, h, int(x), int(y)});
    }
    std::vector<std::vector<int>> frames;
};

TEST_F(RenderTest, MovingTheVisibleWindowReportsItsFrameToTheApplication)
{
    FrameApp app;
    auto* window = GLViewImpl::createWithMode("frame", Rect(10, 20, 320, 200), RenderMode::Window);
    ASSERT_NE(window, nullptr);
    window->retain();
    EXPECT_NE(window->getSubView(), nullptr);
    window->setWindowPosition(120, 80);
    for (int i = 0; i < 100 && app.frames.empty(); ++i) {
        window->pollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app.frames.empty());
    EXPECT_EQ(app.frames.back(), (std::vector<int>{120, 80, 320, 200, 120, 80}));
    // Closing this window gives the context back to the director's view.
    window->end();
    window->release();
    vktest::show(Scene::create());
    EXPECT_EQ(vktest::readFrame().width, 960);
}

// A label made, or given a new text, in a frame is placed by its anchor in
// that very frame (its size was taken after its transform before).
TEST_F(RenderTest, ALabelIsCentredOnTheFrameItAppearsOrChanges)
{
    auto* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B::WHITE));
    vktest::show(scene);
    auto inkBox = [](const vktest::Frame& f) {
        int x0 = f.width, x1 = -1;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const unsigned char* p = f.at(x, y);
                if (p[2] > 150 && p[0] < 100) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                }
            }
        return std::make_pair(x0, x1);
    };
    auto* label = Label::createWithSystemFont("Loading series", "", 40);
    label->setTextColor(Color4B::BLUE);
    label->setPosition(Vec2(480, 320));
    scene->addChild(label);
    Director::getInstance()->stepFrames(1);
    auto [left, right] = inkBox(vktest::readFrame());
    ASSERT_GT(right, left);
    EXPECT_NEAR((left + right) / 2.0, 480, 3) << "centred in its first frame";
    label->setString("Loading the whole series now");
    Director::getInstance()->stepFrames(1);
    std::tie(left, right) = inkBox(vktest::readFrame());
    EXPECT_NEAR((left + right) / 2.0, 480, 3) << "centred in the frame of its new text";
}

} // namespace
