// The 2-D cell drawn by real GL in a 512 x 512 offscreen window (xvfb-run):
// the orientation phantom in the three anatomical views against a numpy
// reading of where each shape belongs, the mirror and turn commands against
// numpy's flips and turns of the picture before, and the picture after a
// maximise and its undo.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerImage.h"
#include "scratch.h"
#include "screen_support.h"

using namespace isImageSDK;

namespace {

constexpr int kSize = 512;
const char* const kScript = ORVEXA_SOURCE_DIR "/tests/imaging_viewers/viewer_reference.py";

struct Shape {
    std::string name;
    int value = 0, grey = 0;
    double x = 0, y = 0;
};

struct Reference {
    std::vector<Shape> shapes;
    double scale = 0;
    std::string edges[4];  // top, bottom, left, right
};

Reference reference(bool anisotropic, const std::string& view, int ww, int wl)
{
    Reference r;
    auto run = testsupport::runProcess({testsupport::dataPython(), kScript, "markers", anisotropic ? "1" : "0", view,
                                        std::to_string(kSize), std::to_string(kSize), std::to_string(ww),
                                        std::to_string(wl)});
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream in(run.output);
    std::string word;
    while (in >> word) {
        if (word == "scale") {
            in >> r.scale;
        } else if (word == "edges") {
            for (std::string& e : r.edges)
                in >> e;
        } else {
            Shape s;
            s.name = word;
            in >> s.value >> s.grey >> s.x >> s.y;
            r.shapes.push_back(s);
        }
    }
    return r;
}

void step(int frames)
{
    for (int i = 0; i < frames; ++i)
        cocos2d::Director::getInstance()->mainLoop();
}

isImageData* phantom(bool anisotropic)
{
    isImageData* v = viewing::makeOrientationPhantom(anisotropic);
    for (isSliceInfo* s : v->slices)
        s->modality = 0;
    return v;
}

// Grey (red channel) picture, row 0 at the top.
std::vector<unsigned char> grey(const viewing::Frame& f)
{
    std::vector<unsigned char> g(size_t(f.width) * size_t(f.height));
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            g[size_t(f.height - 1 - y) * size_t(f.width) + size_t(x)] = f.at(x, y)[0];
    return g;
}

class ViewerScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = cocos2d::Scene::create();
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        step(40);  // past the centre's first dispatch
    }
    void TearDown() override
    {
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        step(3);
        for (isImageData* d : data)
            d->release();
    }
    isViewerImage* cell(isImageData* d)
    {
        data.push_back(d);
        auto* c = isViewerImage::create();
        c->setContentSize(cocos2d::Size(kSize, kSize));
        scene->addChild(c);
        c->setImageData(d);
        return c;
    }
    // The overlay's texts and the cross lines are hidden so that only the
    // image is read.
    void hideTexts(isViewerImage* c)
    {
        if (auto* overlay = dynamic_cast<isActorOverlay*>(c->getActorManager()->getOverlay()))
            overlay->setOverlayVisible(false);
        c->setLocatorVisible(false);
    }
    cocos2d::Scene* scene = nullptr;
    std::vector<isImageData*> data;
    testsupport::ScratchDir scratch{"viewer_screen"};
};

}  // namespace

TEST_F(ViewerScreenTest, ThePhantomIsFramedRadiologicallyInTheThreeViews)
{
    const int ww = 1600, wl = -200;
    struct View {
        const char* name;
        int command;
    };
    const View views[] = {{"axial", NOTIFY_VIEW_AXIAL}, {"sagittal", NOTIFY_VIEW_SAGITTAL},
                          {"coronal", NOTIFY_VIEW_CORONAL}};
    for (bool anisotropic : {false, true}) {
        for (const View& v : views) {
            SCOPED_TRACE(std::string(v.name) + (anisotropic ? " anisotropic" : " isotropic"));
            const Reference ref = reference(anisotropic, v.name, ww, wl);
            ASSERT_EQ(ref.shapes.size(), 3u);
            auto* c = cell(phantom(anisotropic));
            c->onCommand(unsigned(v.command), nullptr, nullptr);
            auto* p = NSUI::NSNotificationData::create();
            p->text = "{\"ww\":\"" + std::to_string(ww) + "\",\"wl\":\"" + std::to_string(wl) + "\"}";
            c->onCommand(NOTIFY_WL_SET, p, nullptr);
            step(4);
            hideTexts(c);
            step(2);
            const viewing::Frame f = viewing::readFrame(std::string("orientation_") + v.name +
                                                        (anisotropic ? "_aniso" : "_iso") + ".png");
            ASSERT_EQ(f.width, kSize);

            // Edge letters of the overlay.
            auto* overlay = dynamic_cast<isActorOverlay*>(c->getActorManager()->getOverlay());
            ASSERT_NE(overlay, nullptr);
            for (int e = 0; e < 4; ++e) {
                ASSERT_NE(overlay->getEdgeText(e), nullptr);
                EXPECT_EQ(overlay->getEdgeText(e)->getString(), ref.edges[e]) << "edge " << e;
            }

            for (const Shape& s : ref.shapes) {
                SCOPED_TRACE(s.name);
                // The grey at the shape's centre.
                const unsigned char* centre = f.at(int(s.x), int(s.y));
                EXPECT_NEAR(centre[0], s.grey, 1);
                if (s.name == "sphere")
                    continue;
                // The centroid of the pixels of the cube's grey around the
                // expected place, and the area they cover (the flat part
                // of a cube of 8 mm is at least 6 mm wide).
                const double half = 6 * ref.scale;
                double sx = 0, sy = 0;
                long n = 0;
                for (int y = int(s.y - half); y <= int(s.y + half); ++y)
                    for (int x = int(s.x - half); x <= int(s.x + half); ++x) {
                        if (x < 0 || y < 0 || x >= f.width || y >= f.height)
                            continue;
                        if (std::abs(int(f.at(x, y)[0]) - s.grey) <= 1) {
                            sx += x + 0.5;
                            sy += y + 0.5;
                            ++n;
                        }
                    }
                const double side = 6 * ref.scale;
                EXPECT_GT(n, side * side);
                if (n > 0) {
                    EXPECT_NEAR(sx / n, s.x, 1.0);
                    EXPECT_NEAR(sy / n, s.y, 1.0);
                }
            }
            c->removeFromParent();
            step(2);
        }
    }
}

TEST_F(ViewerScreenTest, MirrorAndTurnCommandsMatchNumpysFlipsAndTurns)
{
    struct Case {
        int command;
        float angle;
        const char* kind;
    };
    const Case cases[] = {{NOTIFY_FLIP_X, 0, "fliplr"},
                          {NOTIFY_FLIP_Y, 0, "flipud"},
                          {NOTIFY_ROTATE_ANGLE, float(M_PI / 2), "rot90:3"},
                          {NOTIFY_ROTATE_ANGLE, float(-M_PI / 2), "rot90:1"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        auto* c = cell(phantom(false));
        c->onCommand(NOTIFY_VIEW_AXIAL, nullptr, nullptr);
        step(4);
        hideTexts(c);
        step(2);
        const auto before = grey(viewing::readFrame());
        auto* p = NSUI::NSNotificationData::create();
        p->floatValue = k.angle;
        c->onCommand(unsigned(k.command), p, nullptr);
        step(3);
        hideTexts(c);
        step(2);
        const auto after = grey(viewing::readFrame(std::string("turn_") + k.kind + ".png"));
        const std::string a = scratch / "before.grey", b = scratch / "after.grey";
        std::ofstream(a, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), long(before.size()));
        std::ofstream(b, std::ios::binary).write(reinterpret_cast<const char*>(after.data()), long(after.size()));
        auto run = testsupport::runProcess({testsupport::dataPython(), kScript, "turns", std::to_string(kSize),
                                            std::to_string(kSize), a, b, k.kind});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_LE(std::stoi(run.output), 1) << k.kind;
        c->removeFromParent();
        step(2);
    }
}

TEST_F(ViewerScreenTest, TheOverlayTextsAreDrawnInTheirCorners)
{
    auto* c = cell(phantom(false));
    c->onCommand(NOTIFY_VIEW_AXIAL, nullptr, nullptr);
    step(6);
    const viewing::Frame f = viewing::readFrame("overlay.png");
    ASSERT_EQ(f.width, kSize);
    // Orange (the view name and position, top left; the thickness, bottom
    // left) and yellow (the window, bottom left) pixels; the top-right
    // texts are of the default colour, the phantom is grey.
    auto count = [&](int x0, int y0, int x1, int y1, bool (*match)(const unsigned char*)) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += match(f.at(x, y)) ? 1 : 0;
        return n;
    };
    auto orange = [](const unsigned char* p) { return p[0] > 200 && p[1] > 100 && p[1] < 200 && p[2] < 60; };
    auto yellow = [](const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] < 60; };
    EXPECT_GT(count(0, kSize - 40, 160, kSize, orange), 10);
    EXPECT_GT(count(0, 0, 160, 40, orange), 10);
    EXPECT_EQ(count(kSize - 160, kSize - 40, kSize, kSize, orange), 0);
    EXPECT_GT(count(0, 0, 200, 40, yellow), 10);
}

TEST_F(ViewerScreenTest, MaximisingAndRestoringGivesBackTheSamePicture)
{
    int area = 0;
    std::vector<isViewerImage*> cells;
    for (int i = 0; i < 2; ++i) {
        auto* c = cell(phantom(false));
        c->setPosition(cocos2d::Vec2(256.0f * i, 128));
        c->setContentSize(cocos2d::Size(256, 256));
        c->setKey(4, &area);
        c->onCommand(NOTIFY_VIEW_AXIAL, nullptr, nullptr);
        c->zoomBy(1.3f);
        cells.push_back(c);
    }
    step(4);
    for (auto* c : cells)
        hideTexts(c);
    step(2);
    const viewing::Frame before = viewing::readFrame("maximise_before.png");
    auto* p = new NSUI::NSNotificationData();
    p->key = 4;
    p->context = &area;
    p->intValue3 = int32_t(cells[0]->getRefID());
    p->text = "{\"w\":\"512\",\"h\":\"512\"}";
    for (auto* c : cells)
        c->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    step(4);
    for (auto* c : cells)
        hideTexts(c);
    step(2);
    const viewing::Frame big = viewing::readFrame("maximise_big.png");
    EXPECT_EQ(cells[1]->getPosition(), cocos2d::Vec2(10000, 10000));
    EXPECT_EQ(cells[0]->getContentSize(), cocos2d::Size(512, 512));
    // The maximised cell keeps its camera: the sphere's centre moves to the
    // window's centre at the same size on screen.
    EXPECT_NEAR(big.at(256, 256)[0], before.at(128, 256)[0], 1);
    for (auto* c : cells)
        c->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    step(4);
    for (auto* c : cells)
        hideTexts(c);
    step(2);
    const viewing::Frame after = viewing::readFrame("maximise_after.png");
    ASSERT_EQ(after.rgba.size(), before.rgba.size());
    int differing = 0;
    for (size_t i = 0; i < after.rgba.size(); ++i)
        differing += after.rgba[i] != before.rgba[i] ? 1 : 0;
    EXPECT_EQ(differing, 0);
    p->release();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("viewer screen", kSize, kSize));
    return RUN_ALL_TESTS();
}
