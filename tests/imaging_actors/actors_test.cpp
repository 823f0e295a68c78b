// The actor contract and the actor manager against a real render window,
// and the image sprite nodes: placement by a world matrix, the processor
// textures, not-loaded slices and cine playback (windowless view: the
// commands are recorded, the textures keep their pixels in memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/actors/isActorObject.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "imaging/measure/isActorROI.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using cocos2d::Mat4;
using cocos2d::Node;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

class ViewingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::headlessDirectorWithView(960, 640, 1.0f / 60);
        viewing::addResourcePaths();
        NSUI::NSNotificationCenter::getInstance();
        testsupport::stepFrames(40);  // past the centre's first dispatch (0.5 s)
    }
    void SetUp() override
    {
        scene = cocos2d::Scene::create();
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        testsupport::stepFrames(2);
    }
    void TearDown() override
    {
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
    }
    cocos2d::Scene* scene = nullptr;
};

// Records what reaches the observers it registers.
class Listener : public cocos2d::Ref {
public:
    void listen(cocos2d::Ref* filter, std::initializer_list<int> ids)
    {
        for (int id : ids)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, filter,
                [this](cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* d) {
                    got.emplace_back(int(id), d ? d->intValue : -1);
                },
                id);
    }
    ~Listener() override { NSUI::NSNotificationCenter::getInstance()->removeObserver(this); }
    std::vector<std::pair<int, int>> got;
};

// Actor contract

TEST_F(ViewingTest, ActorContractEdgeCases)
{
    auto* window = TestWindow::create();
    auto* second = TestWindow::create();
    ASSERT_TRUE(window && second);
    scene->addChild(window);
    scene->addChild(second);
    auto* a = Node::create();
    auto* b = Node::create();
    auto* c = Node::create();
    auto* stranger = Node::create();
    for (Node* n : {a, b, c, stranger})
        n->retain();
    testsupport::stepFrame();  // the autorelease pool lets go
    const unsigned start = a->getReferenceCount();

    auto* actor = isActorObject::create();
    actor->retain();
    // Same node twice: one entry, one reference, tagged with the actor.
    actor->addSceneNode(a);
    actor->addSceneNode(a);
    EXPECT_EQ(actor->getSceneNodes().size(), 1u);
    EXPECT_EQ(a->getReferenceCount(), start + 1);
    EXPECT_EQ(a->getTag(), int(actor->getRefID()));
    // setVisible before attachment changes nothing, also not later.
    actor->setVisible(false);
    EXPECT_TRUE(a->isVisible());
    // Attachment hands over the nodes held so far.
    actor->addChildNode(b);
    actor->setInput(window);
    EXPECT_EQ(a->getParent(), window);
    EXPECT_EQ(b->getParent(), window);
    EXPECT_TRUE(a->isVisible());
    // A second window is ignored; later nodes go to the first.
    actor->setInput(second);
    EXPECT_EQ(actor->getWindow(), window);
    actor->addSceneNode(c);
    EXPECT_EQ(c->getParent(), window);
    ASSERT_EQ(window->getSceneNodes().size(), 3u);  // background, a, c
    // Removing a node the actor never held still asks the window.
    window->addSceneNode(stranger);
    actor->removeSceneNode(stranger);
    EXPECT_EQ(stranger->getParent(), nullptr);
    EXPECT_EQ(actor->getSceneNodes().size(), 2u);
    // setVisible once attached reaches every node.
    actor->setVisible(false);
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
    actor->setVisible(true);
    // detachNodes: gone from the window, still held.
    actor->detachNodes();
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(actor->getSceneNodes().size(), 2u);
    EXPECT_EQ(a->getReferenceCount(), start + 1);
    // Attach once more to a fresh actor, then cleanup: nodes stay children.
    auto* other = isActorObject::create();
    other->retain();
    other->addSceneNode(a);
    other->setInput(window);
    other->cleanup();
    EXPECT_EQ(a->getParent(), window);
    EXPECT_EQ(other->getWindow(), nullptr);
    EXPECT_TRUE(other->getSceneNodes().empty());
    window->removeSceneNode(a);

    other->release();
    actor->release();
    window->removeFromParent();
    second->removeFromParent();
    testsupport::stepFrames(2);
    for (Node* n : {a, b, c, stranger})
        EXPECT_EQ(n->getReferenceCount(), start) << "a node kept a reference";
    for (Node* n : {a, b, c, stranger})
        n->release();
}

class ManagerProbe : public isActorManager {
public:
    static ManagerProbe* create()
    {
        auto* m = new ManagerProbe();
        m->init();
        m->autorelease();
        return m;
    }
    void fill(isActorObject* image, isActorObject* overlayActor)
    {
        image->retain();
        overlayActor->retain();
        imageActor = image;
        overlay = overlayActor;
    }
    // The slots as they are, without making anything.
    isActorObject* overlaySlot() const { return overlay; }
    isActorObject* crossLineSlot() const { return crossLine; }
};

TEST_F(ViewingTest, ActorManagerGettersNeedAWindowAndActorsGoTogether)
{
    auto* manager = ManagerProbe::create();
    manager->retain();
    auto* image = isActorObject::create();
    auto* overlay = isActorObject::create();
    auto* vr = isActorObject::create();
    image->retain();
    overlay->retain();
    vr->retain();
    manager->fill(image, overlay);
    manager->setVRActor(vr);
    testsupport::stepFrame();  // the autorelease pool lets go
    EXPECT_EQ(manager->getImageActor(), nullptr);
    EXPECT_EQ(manager->getOverlay(), nullptr);
    EXPECT_EQ(manager->getCrossLine(), nullptr);
    EXPECT_EQ(manager->getROIActor(), nullptr);
    EXPECT_EQ(manager->getVRActor(), nullptr);
    manager->removeAllActors();  // no window: the slots stay
    EXPECT_EQ(image->getReferenceCount(), 2u);
    EXPECT_EQ(vr->getReferenceCount(), 2u);

    auto* window = TestWindow::create();
    scene->addChild(window);
    const unsigned windowRefs = window->getReferenceCount();
    manager->setWindow(window);
    EXPECT_EQ(window->getReferenceCount(), windowRefs + 1);
    EXPECT_EQ(manager->getImageActor(), image);
    EXPECT_EQ(manager->getVRActor(), vr);
    // The overlay is cleared (its nodes leave the window) and released.
    auto* corner = Node::create();
    overlay->addChildNode(corner);
    overlay->setInput(window);
    EXPECT_EQ(corner->getParent(), window);
    manager->removeOverlay();
    EXPECT_EQ(corner->getParent(), nullptr);
    EXPECT_EQ(manager->overlaySlot(), nullptr);
    EXPECT_EQ(overlay->getReferenceCount(), 1u);
    manager->cleanup();
    EXPECT_EQ(image->getReferenceCount(), 1u);
    EXPECT_EQ(vr->getReferenceCount(), 1u);
    EXPECT_EQ(window->getReferenceCount(), windowRefs + 1);  // the overlay's own link
    EXPECT_EQ(manager->getWindow(), nullptr);
    overlay->cleanup();
    EXPECT_EQ(window->getReferenceCount(), windowRefs);
    manager->release();
    image->release();
    overlay->release();
    vr->release();
    window->removeFromParent();
}

TEST_F(ViewingTest, ActorManagerMakesTheMeasurementContainerOnFirstUse)
{
    auto* manager = ManagerProbe::create();
    manager->retain();
    EXPECT_EQ(manager->getROIActor(), nullptr) << "no window, no container";
    auto* window = TestWindow::create();
    scene->addChild(window);
    manager->setWindow(window);
    auto* container = dynamic_cast<isActorROI*>(manager->getROIActor());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->getWindow(), window);
    EXPECT_EQ(manager->getROIActor(), container) << "made once";
    container->retain();
    const unsigned refs = container->getReferenceCount();
    manager->removeAllActors();
    EXPECT_EQ(container->getReferenceCount(), refs - 1) << "released with the window's actors";
    isActorObject* fresh = manager->getROIActor();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, container);
    container->cleanup();
    container->release();
    manager->cleanup();
    manager->release();
    window->removeFromParent();
}

TEST_F(ViewingTest, ActorManagerMakesTheOverlayAndTheCrossLineOnFirstUse)
{
    auto* manager = ManagerProbe::create();
    manager->retain();
    EXPECT_EQ(manager->getOverlay(), nullptr) << "no window, no overlay";
    EXPECT_EQ(manager->getCrossLine(), nullptr) << "no window, no cross line";
    EXPECT_EQ(manager->overlaySlot(), nullptr);
    EXPECT_EQ(manager->crossLineSlot(), nullptr);
    auto* window = TestWindow::create();
    scene->addChild(window);
    manager->setWindow(window);
    auto* overlay = dynamic_cast<isActorOverlay*>(manager->getOverlay());
    auto* crossLine = dynamic_cast<isActorCrossLine*>(manager->getCrossLine());
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(crossLine, nullptr);
    EXPECT_EQ(overlay->getWindow(), window);
    EXPECT_EQ(crossLine->getWindow(), window);
    EXPECT_EQ(manager->getOverlay(), overlay) << "made once";
    EXPECT_EQ(manager->getCrossLine(), crossLine) << "made once";
    manager->removeAllActors();
    EXPECT_EQ(manager->overlaySlot(), nullptr);
    EXPECT_EQ(manager->crossLineSlot(), nullptr);
    EXPECT_NE(manager->getOverlay(), nullptr) << "made again after the actors went";
    manager->cleanup();
    manager->release();
    window->removeFromParent();
}

// The image actor comes from the manager's getter: made once per window,
// attached, keyed, and hiding its placeholder picture until data comes. The
// focus frame and the overlay's clearing also go through the manager.
TEST_F(ViewingTest, ActorManagerMakesTheImageActorOnFirstUse)
{
    auto* manager = ManagerProbe::create();
    manager->retain();
    manager->setKey(77, nullptr);
    EXPECT_EQ(manager->getImageActor(), nullptr) << "no window, no image actor";
    auto* window = TestWindow::create();
    scene->addChild(window);
    manager->setWindow(window);

    auto* image = dynamic_cast<isActorFusionImage*>(manager->getImageActor());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWindow(), window);
    EXPECT_EQ(image->getKey(), 77);
    EXPECT_EQ(image->getState(), 0);
    ASSERT_NE(image->getNode(), nullptr);
    EXPECT_FALSE(image->getNode()->isVisible()) << "the placeholder picture shows before any data";
    const auto& sceneNodes = window->getSceneNodes();
    EXPECT_NE(std::find(sceneNodes.begin(), sceneNodes.end(), image->getNode()), sceneNodes.end())
        << "its node went to the window";
    EXPECT_EQ(manager->getImageActor(), image) << "made once";
    manager->removeAllActors();
    EXPECT_NE(manager->getImageActor(), image) << "made again after the actors went";

    // Focus frame: shown with flag 1 for true, hidden for false.
    std::vector<std::string> frames;
    auto* listener = Node::create();
    for (int id : {NOTIFY_IMAGE_BOX, NOTIFY_IMAGE_BOX_HIDE})
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            listener, nullptr,
            [&frames](cocos2d::Ref*, unsigned int got, NSUI::NSNotificationData* data) {
                frames.push_back(got == NOTIFY_IMAGE_BOX_HIDE
                                     ? std::string("hide")
                                     : "show f=" + NSUI::UIJson::getJsonValue(data ? data->text : "", "f"));
            },
            id);
    EXPECT_EQ(manager->crossLineSlot(), nullptr);
    manager->setFocused(true);
    EXPECT_NE(manager->crossLineSlot(), nullptr) << "the cross line is made for the frame";
    testsupport::stepFrames(3);
    manager->setFocused(false);
    testsupport::stepFrames(3);
    NSUI::NSNotificationCenter::getInstance()->removeObserver(listener);
    EXPECT_EQ(frames, (std::vector<std::string>{"show f=1", "hide"}));

    // Removing the overlay clears it: items, columns and letters leave the
    // window and the actor forgets them.
    auto* overlay = dynamic_cast<isActorOverlay*>(manager->getOverlay());
    ASSERT_NE(overlay, nullptr);
    overlay->retain();
    overlay->addTopLeftText("Axial");
    overlay->setEdgeTexts("A", "P", "R", "L");
    cocos2d::Node* letter = overlay->getEdgeText(0);
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(letter->getParent(), window);
    manager->removeOverlay();
    EXPECT_EQ(manager->overlaySlot(), nullptr);
    EXPECT_EQ(letter->getParent(), nullptr);
    EXPECT_TRUE(overlay->getItems().empty());
    EXPECT_EQ(overlay->getEdgeText(0), nullptr);
    EXPECT_EQ(overlay->getColumn(isActorOverlay::kTopLeft), nullptr);
    overlay->cleanup();
    overlay->release();

    manager->cleanup();
    manager->release();
    window->removeFromParent();
}

// Sprite placement

TEST_F(ViewingTest, SpriteTransformFromEulerAnglesEqualsTheLookAtFrame)
{
    auto* sprite = isNodeSprite::create();
    ASSERT_NE(sprite, nullptr);
    EXPECT_FALSE(sprite->hasCameraFlag(1));
    EXPECT_TRUE(sprite->isDepthTestEnabled());
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-200, 200);
    int checked = 0;
    for (int i = 0; i < 200; ++i) {
        const Vec3 eye(u(rng), u(rng), u(rng)), target(u(rng), u(rng), u(rng)), up(u(rng), u(rng), u(rng));
        Vec3 sight = target - eye;
        if (sight.length() < 1 || Vec3::cross(up, sight).length() < 1e-2f * up.length() * sight.length())
            continue;
        Mat4 m;
        lookAtMatrix(eye, target, up, m);
        sprite->setMatrix(m);
        const Mat4 t = sprite->getNodeToParentTransform();
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(t.m[k], m.m[k], 1e-5f * (k >= 12 ? 200 : 1)) << "element " << k << " frame " << i;
        ++checked;
    }
    EXPECT_GT(checked, 150);
    // Either form places the sprite where the frame says, and it is drawn
    // there: the matrix, or its Euler angles and position through the node's
    // own setters; under a moved parent the world transform is the parent's
    // times the frame.
    Mat4 m;
    lookAtMatrix(Vec3(10, 20, 30), Vec3(-5, 7, 1), Vec3(0.3f, -1, 0.2f), m);
    double x, y, z;
    matrixToEulerAngles(m, x, y, z);
    auto* parent = Node::create();
    parent->setPosition3D(Vec3(100, -40, 7));
    auto* byAngles = isNodeSprite::create();
    byAngles->setRotation3D(Vec3(float(x), float(y), float(z)));
    byAngles->setPosition3D(Vec3(10, 20, 30));
    parent->addChild(byAngles);
    auto* byMatrix = isNodeSprite::create();
    byMatrix->setMatrix(m);
    parent->addChild(byMatrix);
    const Mat4 world = parent->getNodeToParentTransform() * m;
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(byAngles->getNodeToParentTransform().m[k], m.m[k], 1e-5f * (k >= 12 ? 200 : 1)) << k;
        EXPECT_NEAR(byAngles->getNodeToWorldTransform().m[k], world.m[k], 1e-5f * (k >= 12 ? 200 : 1)) << k;
        EXPECT_NEAR(byMatrix->getNodeToWorldTransform().m[k], world.m[k], 1e-5f * (k >= 12 ? 200 : 1)) << k;
    }
}

TEST(MatrixLayoutTest, GetElementReadsRowAndColumnOfColumnMajorStorage)
{
    Mat4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = float(i);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(m.getElement(row, column), float(column * 4 + row));
    Mat4 t;
    Mat4::createTranslation(7, 8, 9, &t);
    EXPECT_EQ(t.getElement(0, 3), 7);
    EXPECT_EQ(t.m[13], 8);
}

// Image node textures

struct ImageNodeFixture {
    isNodeImage* node = isNodeImage::create();
    isClut* clut = isClut::create();
    ImageNodeFixture()
    {
        node->retain();
        node->setClut(clut);
    }
    ~ImageNodeFixture() { node->release(); }
    // Grey level of texel (column, row) of an RGB texture.
    static int at(cocos2d::Texture2D* t, int column, int row)
    {
        const auto& px = t->getCpuPixels();
        return px[(size_t(row) * size_t(t->getPixelsWide()) + size_t(column)) * 3];
    }
};

TEST_F(ViewingTest, FloatSlicesFollowTheWindowFormulas)
{
    ImageNodeFixture f;
    auto* slice = viewing::makeRampSlice(viewing::kFloat, 4, 1);
    const float values[4] = {0, 100, 50, 20};
    std::memcpy(slice->pixels, values, sizeof values);
    f.clut->setDataType(2);
    f.clut->setWindow(100, 50);
    struct Case {
        int curve;
        int expected[4];
    } cases[] = {
        {0, {0, 255, 127, 51}},
        // log10: lower edge 0, upper edge 255, 20 -> log10(2.8) * 255
        {1, {0, 255, int(std::log10(5.5) * 255), int(std::log10(20 * 9.0 / 100 + 1) * 255)}},
        {2, {0, 255, int((1 - std::log10(5.5)) * 255), int((1 - std::log10(80 * 9.0 / 100 + 1)) * 255)}},
    };
    f.node->setSliceInfo(slice);
    for (const Case& c : cases) {
        f.clut->windowFunction = c.curve;
        cocos2d::Texture2D* t = f.node->buildRgbTexture();
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ImageNodeFixture::at(t, i, 0), c.expected[i]) << "curve " << c.curve << " value " << values[i];
    }
    isSliceInfo::freeWithPixels(slice);
}

TEST_F(ViewingTest, BlendLayersCarryTheTableAlphaAndRgbPassesUnchanged)
{
    ImageNodeFixture f;
    f.node->blendLayer = true;
    auto* slice = viewing::makeRampSlice(viewing::kUint8, 3, 1);
    const unsigned char values[3] = {0, 128, 255};
    std::memcpy(slice->pixels, values, 3);
    f.node->setSliceInfo(slice);
    cocos2d::Texture2D* t = f.node->getTexture();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->getCpuPixels().size(), 12u);
    for (int i = 0; i < 3; ++i) {
        const unsigned char* p = &t->getCpuPixels()[size_t(i) * 4];
        // The default grey table: entry i is (i, i, i, alpha i); the
        // 8-bit window 255 / 127 maps v to v * 255 / 255.
        EXPECT_EQ(p[0], values[i]);
        EXPECT_EQ(p[3], values[i]) << "alpha of the blend layer";
    }
    auto* rgb = viewing::makeRampSlice(viewing::kRgb, 300, 2);
    f.node->setSliceInfo(rgb);
    const auto& px = f.node->getTexture()->getCpuPixels();
    const unsigned char* p = &px[(size_t(1) * 300 + 299) * 4];
    EXPECT_EQ(p[0], 299 % 256);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 300 % 256);
    EXPECT_EQ(p[3], 255);
    isSliceInfo::freeWithPixels(slice);
    isSliceInfo::freeWithPixels(rgb);
}

TEST_F(ViewingTest, AWindowChangeRefillsTheNodesOwnTextureButNeverThePlaceholder)
{
    ImageNodeFixture f;
    f.node->setTexture("imageSDK/spriteExample.png");
    cocos2d::Texture2D* placeholder = f.node->getTexture();
    ASSERT_NE(placeholder, nullptr);
    const std::vector<unsigned char> placeholderPixels = placeholder->getCpuPixels();
    auto* slice = viewing::makeRampSlice(viewing::kUint8, 64, 64);
    f.node->setSliceInfo(slice);
    cocos2d::Texture2D* first = f.node->getTexture();
    EXPECT_NE(first, placeholder);
    EXPECT_EQ(placeholder->getCpuPixels(), placeholderPixels);
    // Same size and format: the same texture, new pixels.
    f.clut->setWindow(2, 0);  // everything above 1 is white
    f.node->setSliceInfo(slice);
    EXPECT_EQ(f.node->getTexture(), first);
    EXPECT_EQ(ImageNodeFixture::at(first, 40, 0), 255);
    // Another size: a new texture.
    auto* other = viewing::makeRampSlice(viewing::kUint8, 32, 64);
    f.node->setSliceInfo(other);
    EXPECT_NE(f.node->getTexture(), first);
    EXPECT_EQ(f.node->getTexture()->getPixelsWide(), 32);
    // Back to the placeholder, then a slice: the placeholder stays as it was.
    f.node->setTexture("imageSDK/spriteExample.png");
    f.node->setSliceInfo(other);
    EXPECT_NE(f.node->getTexture(), placeholder);
    EXPECT_EQ(placeholder->getCpuPixels(), placeholderPixels);
    isSliceInfo::freeWithPixels(slice);
    isSliceInfo::freeWithPixels(other);
}

TEST_F(ViewingTest, LargeSlicesAreDownsampledAndKeepTheirSizeInMillimetres)
{
    cocos2d::Configuration::getInstance()->setMaxTextureSizeOverride(4096);
    ImageNodeFixture f;
    EXPECT_EQ(f.node->getMaxTextureSize(), 4096);
    auto* slice = viewing::makeRampSlice(viewing::kUint8, 4096, 4096, 1, 0.5f, 0.25f);
    f.node->setSliceInfo(slice);
    cocos2d::Texture2D* t = f.node->getTexture();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getPixelsWide(), 2048);
    EXPECT_EQ(t->getPixelsHigh(), 2048);
    EXPECT_FLOAT_EQ(f.node->getScaleX(), 1.0f);  // 4096 x 0.5 / 2048
    EXPECT_FLOAT_EQ(f.node->getScaleY(), 0.5f);
    // Texel (j, i) is source pixel (2j, 2i): grey ramp value (2j + 2i) / 4
    // through the default 8-bit table (identity lookup).
    EXPECT_EQ(ImageNodeFixture::at(t, 100, 30), (200 + 60) / 4);
    EXPECT_EQ(ImageNodeFixture::at(t, 2000, 1000), (4000 + 2000) / 4 % 256);
    // Below the limit nothing is downsampled.
    auto* small = viewing::makeRampSlice(viewing::kUint8, 4095, 2);
    f.node->setSliceInfo(small);
    EXPECT_EQ(f.node->getTexture()->getPixelsWide(), 4095);
    cocos2d::Configuration::getInstance()->setMaxTextureSizeOverride(0);
    isSliceInfo::freeWithPixels(slice);
    isSliceInfo::freeWithPixels(small);
}

TEST_F(ViewingTest, SlicesWithoutPixelsAreHiddenWithAModalityPlaceholder)
{
    ImageNodeFixture f;
    struct Case {
        int modality;
        bool loaded;
        int frames;  // claimed; the buffer holds one frame
        int expectedGrey;
    } cases[] = {
        {1, false, 1, 255},  // PT
        {5, false, 1, 255},  // NM
        {0, false, 1, 0},    // CT
        {3, false, 1, 0},    // MR
        {0, true, 12, 0},    // a frame count the buffer does not hold
    };
    for (const Case& c : cases) {
        auto* slice = viewing::makeRampSlice(viewing::kInt16, 8, 4);
        slice->modality = c.modality;
        slice->loaded = c.loaded;
        slice->frames = int16_t(c.frames);
        f.node->setSliceInfo(slice);
        EXPECT_FLOAT_EQ(f.node->getScaleX(), 0.0001f) << "modality " << c.modality;
        EXPECT_FLOAT_EQ(f.node->getScaleY(), 0.0001f);
        EXPECT_FALSE(isNodeImage::pixelsReadable(slice));
        cocos2d::Texture2D* t = f.node->buildRgbTexture();
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 8 * 4; ++i)
            EXPECT_EQ(ImageNodeFixture::at(t, i % 8, i / 8), c.expectedGrey);
        // Every frame step reads nothing past the buffer.
        f.node->refreshFrame();
        isSliceInfo::freeWithPixels(slice);
    }
    f.node->setSliceInfo(nullptr);
}

// Cine

TEST_F(ViewingTest, CineButtonsPlaybackSpeedAndFrameSteps)
{
    auto* window = TestWindow::create();
    window->setContentSize(cocos2d::Size(400, 300));
    scene->addChild(window);
    Listener listener;
    listener.listen(window, {NOTIFY_CINE_STATE, NOTIFY_CINE_PLAY_ENABLED, NOTIFY_CINE_PREV_ENABLED,
                             NOTIFY_CINE_NEXT_ENABLED});
    ImageNodeFixture f;
    f.node->setNotificationTarget(window);
    window->addSceneNode(f.node);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    // The command arrives at the next dispatch, the node's answer at the one
    // after.
    auto command = [&](int id) {
        centre->postNotificationTo(nullptr, id, nullptr, window, true);
        testsupport::stepFrames(2);
    };

    // One frame: buttons off; toggling only reports "stopped".
    auto* one = viewing::makeFramesSlice(4, 4, 1);
    f.node->setSliceInfo(one);
    testsupport::stepFrame();
    EXPECT_EQ(listener.got, (std::vector<std::pair<int, int>>{{9065, 0}, {9066, 0}, {9067, 0}}));
    listener.got.clear();
    command(NOTIFY_CINE_TOGGLE);
    EXPECT_EQ(listener.got, (std::vector<std::pair<int, int>>{{9062, 0}}));
    EXPECT_FALSE(f.node->isPlaying());
    listener.got.clear();

    // Twelve frames: buttons on.
    auto* twelve = viewing::makeFramesSlice(4, 4, 12);
    f.node->setSliceInfo(twelve);
    testsupport::stepFrame();
    EXPECT_EQ(listener.got, (std::vector<std::pair<int, int>>{{9065, 1}, {9066, 1}, {9067, 1}}));
    listener.got.clear();
    // Stopped: back from frame 0 shows the last frame, on wraps to 0.
    command(NOTIFY_CINE_PREV);
    EXPECT_EQ(f.node->getFrame(), 11);
    EXPECT_EQ(ImageNodeFixture::at(f.node->getTexture(), 0, 0), 11 * 20 + 10);
    command(NOTIFY_CINE_NEXT);
    EXPECT_EQ(f.node->getFrame(), 0);

    // Playing: one frame step every 60 ticks of 0.005 s.
    command(NOTIFY_CINE_TOGGLE);
    EXPECT_TRUE(f.node->isPlaying());
    ASSERT_FALSE(listener.got.empty());
    EXPECT_EQ(listener.got.back(), std::make_pair(9062, 1));
    std::vector<int> stepFrames;
    int last = f.node->getFrame();
    for (int i = 0; i < 120; ++i) {
        testsupport::stepFrame();
        if (f.node->getFrame() != last) {
            stepFrames.push_back(i);
            EXPECT_EQ(f.node->getFrame(), (last + 1) % 12);
            last = f.node->getFrame();
        }
    }
    ASSERT_GE(stepFrames.size(), 5u);
    for (size_t i = 1; i < stepFrames.size(); ++i)
        EXPECT_EQ(stepFrames[i] - stepFrames[i - 1], 18) << "0.3 s at 60 frames per second";
    // One previous-frame command while playing: 80 ticks per frame, so a
    // step every 0.4 s of the engine's clock (24 frames of 1/60 s).
    command(NOTIFY_CINE_PREV);
    EXPECT_TRUE(f.node->isPlaying());
    EXPECT_EQ(f.node->getTicksPerFrame(), 80);
    stepFrames.clear();
    last = f.node->getFrame();
    for (int i = 0; i < 150; ++i) {
        testsupport::stepFrame();
        if (f.node->getFrame() != last) {
            stepFrames.push_back(i);
            EXPECT_EQ(f.node->getFrame(), (last + 1) % 12);
            last = f.node->getFrame();
        }
    }
    ASSERT_GE(stepFrames.size(), 5u);
    for (size_t i = 1; i < stepFrames.size(); ++i)
        EXPECT_EQ(stepFrames[i] - stepFrames[i - 1], 24) << "0.4 s at 60 frames per second";
    // Slower: +20 ticks per frame, never beyond 120; faster: never below 5.
    for (int i = 0; i < 5; ++i)
        command(NOTIFY_CINE_PREV);
    EXPECT_EQ(f.node->getTicksPerFrame(), 120);
    for (int i = 0; i < 8; ++i)
        command(NOTIFY_CINE_NEXT);
    EXPECT_EQ(f.node->getTicksPerFrame(), 5);
    // A new slice stops playback at frame 0.
    listener.got.clear();
    f.node->setSliceInfo(twelve);
    EXPECT_FALSE(f.node->isPlaying());
    EXPECT_EQ(f.node->getFrame(), 0);
    testsupport::stepFrame();
    ASSERT_FALSE(listener.got.empty());
    EXPECT_EQ(listener.got.front(), std::make_pair(9062, 0));

    f.node->setSliceInfo(nullptr);
    window->removeFromParent();
    testsupport::stepFrame();
    isSliceInfo::freeWithPixels(one);
    isSliceInfo::freeWithPixels(twelve);
}

}  // namespace
