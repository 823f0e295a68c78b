// Cameras of the scene drawing their parent's subtree in place inside the
// default camera's pass, culling under such a camera, and the largest
// texture size set smaller for tests. Real GL (Mesa under Xvfb).
#include <gtest/gtest.h>

#include <vector>

#include "cocos2d.h"
#include "gl_env.h"

USING_NS_CC;

namespace {

// A white 2 x 2 texture, tinted by the sprite's colour.
Texture2D* whiteTexture()
{
    static Texture2D* tex = nullptr;
    if (!tex) {
        std::vector<unsigned char> px(2 * 2 * 4, 255);
        tex = new Texture2D();
        tex->initWithData(px.data(), ssize_t(px.size()), Texture2D::PixelFormat::RGBA8888, 2, 2, Size(2, 2));
    }
    return tex;
}

// A sprite whose command draws with the depth test.
class DepthSprite : public Sprite
{
public:
    static DepthSprite* create(const Color3B& colour, float w, float h)
    {
        auto* s = new DepthSprite();
        s->initWithTexture(whiteTexture());
        s->setAnchorPoint(Vec2(0, 0));
        s->setScale(w / 2, h / 2);
        s->setColor(colour);
        s->autorelease();
        return s;
    }
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override
    {
        _command.set3D(true);
        Sprite::draw(renderer, transform, flags);
    }
};

// A holder node with a camera child of the given flag that looks at the
// box (x0, y0)-(x0 + 96, y0 + 64) of its parent's space, magnified ten
// times onto the 960 x 640 frame.
Node* holderWithCamera(unsigned short flag, float x0, float y0)
{
    auto* holder = Node::create();
    auto* cam = Camera::createOrthographic(96, 64, -100, 100);
    cam->setCameraFlag(flag);
    cam->setPosition3D(Vec3(x0, y0, 0));
    holder->addChild(cam);
    return holder;
}

bool isColour(const vktest::Frame& f, int x, int y, int r, int g, int b)
{
    return vktest::near(f.at(x, y), r, g, b, 2);
}

TEST(CameraPassTest, ACameraDrawsItsFlaggedNodesWithItsProjectionAndTheDefaultCameraDoesNot)
{
    auto* scene = Scene::create();
    auto* holder = holderWithCamera(2, 0, 0);
    // Parent space (10..20, 10..20): screen pixels 100..200 under the camera,
    // 10..20 if the default camera drew it.
    auto* quad = LayerColor::create(Color4B(255, 0, 0, 255), 10, 10);
    quad->setPosition(10, 10);
    quad->setCameraMask(2);
    holder->addChild(quad);
    // An unflagged node of the same subtree: default camera only.
    auto* plain = LayerColor::create(Color4B(0, 255, 0, 255), 10, 10);
    plain->setPosition(500, 500);
    holder->addChild(plain);
    scene->addChild(holder);
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    ASSERT_EQ(f.width, 960);
    EXPECT_TRUE(isColour(f, 150, 150, 255, 0, 0));
    EXPECT_TRUE(isColour(f, 105, 195, 255, 0, 0));
    EXPECT_TRUE(isColour(f, 95, 150, 0, 0, 0));
    EXPECT_TRUE(isColour(f, 205, 150, 0, 0, 0));
    EXPECT_TRUE(isColour(f, 15, 15, 0, 0, 0)) << "the default camera drew a node of flag 2";
    // The default camera is back for the rest of the subtree.
    EXPECT_TRUE(isColour(f, 505, 505, 0, 255, 0));
}

TEST(CameraPassTest, WhatWasQueuedBeforeDrawsUnderThePassAndLaterSiblingsDrawOnTop)
{
    auto* scene = Scene::create();
    // Before the camera and with a higher global Z: queued before the pass,
    // so it runs before it and the pass covers it.
    auto* before = LayerColor::create(Color4B(0, 0, 255, 255), 400, 400);
    before->setGlobalZOrder(5);
    scene->addChild(before);
    auto* holder = holderWithCamera(2, 0, 0);
    auto* quad = DepthSprite::create(Color3B(255, 0, 0), 20, 20); // screen 0..200
    quad->setCameraMask(2);
    holder->addChild(quad);
    scene->addChild(holder);
    // After the camera's holder, a plain 2-D layer over part of it.
    auto* after = LayerColor::create(Color4B(0, 255, 0, 255), 50, 50);
    after->setPosition(150, 150);
    scene->addChild(after);
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    EXPECT_TRUE(isColour(f, 50, 50, 255, 0, 0)) << "the earlier node of higher Z covered the pass";
    EXPECT_TRUE(isColour(f, 175, 175, 0, 255, 0)) << "the later sibling is not on top";
    EXPECT_TRUE(isColour(f, 300, 300, 0, 0, 255));
}

TEST(CameraPassTest, EachPassClearsDepthSoAFarQuadOfALaterPassStillDraws)
{
    auto* scene = Scene::create();
    // First pass: a near quad (z 50 towards the eye).
    auto* a = holderWithCamera(2, 0, 0);
    auto* nearQuad = DepthSprite::create(Color3B(255, 0, 0), 20, 20);
    nearQuad->setPositionZ(50);
    nearQuad->setCameraMask(2);
    a->addChild(nearQuad);
    scene->addChild(a);
    // Second pass over the same pixels: a far quad (z -50).
    auto* b = holderWithCamera(3, 0, 0);
    auto* farQuad = DepthSprite::create(Color3B(0, 255, 0), 10, 10);
    farQuad->setPositionZ(-50);
    farQuad->setCameraMask(3);
    b->addChild(farQuad);
    scene->addChild(b);
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    EXPECT_TRUE(isColour(f, 50, 50, 0, 255, 0)) << "depth of the first pass hid the second";
    EXPECT_TRUE(isColour(f, 150, 150, 255, 0, 0));

    // Inside one pass the depth test holds: the far quad behind the near one.
    auto* scene2 = Scene::create();
    auto* c = holderWithCamera(2, 0, 0);
    auto* n2 = DepthSprite::create(Color3B(255, 0, 0), 20, 20);
    n2->setPositionZ(50);
    n2->setCameraMask(2);
    auto* f2 = DepthSprite::create(Color3B(0, 255, 0), 10, 10);
    f2->setPositionZ(-50);
    f2->setCameraMask(2);
    c->addChild(n2);
    c->addChild(f2);
    scene2->addChild(c);
    vktest::show(scene2);
    vktest::Frame g = vktest::readFrame();
    EXPECT_TRUE(isColour(g, 50, 50, 255, 0, 0));
}

TEST(CameraPassTest, SpritesOutsideTheDesignAreaButInsideTheCameraViewAreDrawn)
{
    auto* scene = Scene::create();
    // The camera looks at (2000..2096, -500..-436): far outside 0..960 x 0..640.
    auto* holder = holderWithCamera(2, 2000, -500);
    auto* quad = DepthSprite::create(Color3B(255, 255, 0), 10, 10);
    quad->setPosition(2010, -490); // screen 100..200
    quad->setCameraMask(2);
    holder->addChild(quad);
    // And one inside the design area but outside the camera's view.
    auto* hidden = DepthSprite::create(Color3B(0, 255, 255), 10, 10);
    hidden->setPosition(100, 100);
    hidden->setCameraMask(2);
    holder->addChild(hidden);
    scene->addChild(holder);
    vktest::show(scene);
    vktest::Frame f = vktest::readFrame();
    EXPECT_TRUE(isColour(f, 150, 150, 255, 255, 0));
    // The culled sprite queued nothing.
    int drawn = 0;
    for (const auto& r : Director::getInstance()->getRenderer()->getRecords())
        if (r.type == RenderCommand::Type::TRIANGLES_COMMAND)
            drawn += r.vertexCount;
    EXPECT_EQ(drawn, 4);
}

TEST(CameraPassTest, RendererCullsInClipSpaceOnlyInsideACameraPass)
{
    Renderer r;
    r.setVisibleRect(Rect(0, 0, 960, 640));
    Mat4 far;
    Mat4::createTranslation(5000, 0, 0, &far);
    EXPECT_FALSE(r.checkVisibility(far, Size(10, 10)));
    Mat4 vp;
    Mat4::createOrthographicOffCenter(4990, 5100, -10, 10, -1, 1, &vp);
    r.beginCameraPass(vp);
    EXPECT_TRUE(r.isInCameraPass());
    EXPECT_TRUE(r.checkVisibility(far, Size(10, 10)));
    Mat4 beyond;
    Mat4::createTranslation(5200, 0, 0, &beyond);
    EXPECT_FALSE(r.checkVisibility(beyond, Size(10, 10)));
    r.endCameraPass(Mat4::IDENTITY);
    EXPECT_FALSE(r.isInCameraPass());
    EXPECT_FALSE(r.checkVisibility(far, Size(10, 10)));
    r.discard();
}

TEST(CameraPassTest, TheLargestTextureSizeCanBeSetSmallerAndBack)
{
    Configuration* c = Configuration::getInstance();
    int real = c->getMaxTextureSize();
    EXPECT_GE(real, 4096);
    c->setMaxTextureSizeOverride(64);
    EXPECT_EQ(c->getMaxTextureSize(), 64);
    std::vector<unsigned char> px(128 * 2 * 4, 255);
    Texture2D t;
    EXPECT_FALSE(t.initWithData(px.data(), ssize_t(px.size()), Texture2D::PixelFormat::RGBA8888, 128, 2, Size(128, 2)));
    c->setMaxTextureSizeOverride(0);
    EXPECT_EQ(c->getMaxTextureSize(), real);
    EXPECT_TRUE(t.initWithData(px.data(), ssize_t(px.size()), Texture2D::PixelFormat::RGBA8888, 128, 2, Size(128, 2)));
}

} // namespace
