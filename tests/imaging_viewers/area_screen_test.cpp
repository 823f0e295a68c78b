// A grid of two viewer areas drawn by real GL: "mpr" of the orientation
// phantom on the left, an empty area with its add-series button on the
// right. Scrolling the axial cell moves the cursor of the other two cells
// to the same 3-D point. In every layout the planes drawn are compared with
// numpy's sections of the phantom (area_reference.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/appManager.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/viewers/winManager.h"
#include "imaging/volume/isVRPresets.h"
#include "overlay_text.h"
#include "scratch.h"
#include "screen_support.h"

using namespace isImageSDK;

namespace {

constexpr int kWidth = 1000, kHeight = 600;
const char* const kAreaScript = ORVEXA_SOURCE_DIR "/tests/imaging_viewers/area_reference.py";

void step(int frames)
{
    testsupport::stepFrames(frames);
}

cocos2d::Vec3 cursorOf(KeyViewProperty* cell)
{
    float p[3] = {0, 0, 0};
    cell->browser()->getCursorPosition(p);
    return cocos2d::Vec3(p[0], p[1], p[2]);
}

// How much a rectangle of the frame varies: the number of distinct grey
// levels of its red channel.
int levels(const viewing::Frame& f, const cocos2d::Rect& r)
{
    bool seen[256] = {};
    int n = 0;
    for (int y = int(r.getMinY()) + 2; y < int(r.getMaxY()) - 2; ++y)
        for (int x = int(r.getMinX()) + 2; x < int(r.getMaxX()) - 2; ++x) {
            const unsigned char v = f.at(x, y)[0];
            n += seen[v] ? 0 : 1;
            seen[v] = true;
        }
    return n;
}

// The cross lines of every 2-D cell pass through the picture of the one
// point p: coloured pixels on the horizontal and the vertical line through
// it, on both sides of the gap the lines leave around it.
void expectCrossLinesThrough(const viewing::Frame& frame, const std::vector<KeyViewProperty*>& cells,
                             const cocos2d::Vec3& p)
{
    auto coloured = [&](int x, int y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const unsigned char* px = frame.at(x + dx, y + dy);
                if (std::abs(int(px[0]) - int(px[1])) > 60 || std::abs(int(px[1]) - int(px[2])) > 60)
                    return true;
            }
        return false;
    };
    int checked = 0;
    for (KeyViewProperty* c : cells) {
        if (!c->browser())
            continue;
        isViewerImage* tile = c->browser()->getTiles().front();
        const cocos2d::Vec2 at = tile->convertToWorldSpace(tile->worldToWindow(p));
        const cocos2d::Rect box(tile->convertToWorldSpace(cocos2d::Vec2::ZERO), tile->getContentSize());
        ASSERT_TRUE(box.containsPoint(at)) << c->getViewType();
        const int x = int(std::lround(at.x)), y = int(std::lround(at.y));
        for (int d : {-60, 60}) {
            EXPECT_TRUE(coloured(x, y + d)) << c->getViewType() << " vertical line, " << d;
            EXPECT_TRUE(coloured(x + d, y)) << c->getViewType() << " horizontal line, " << d;
        }
        // Away from the lines the picture has no colour.
        EXPECT_FALSE(coloured(x + 40, y + 40)) << c->getViewType();
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// A DICOM file of patient sex and age written by DCMTK's dump2dcm.
std::string writePatientFile(const std::string& folder)
{
    const std::string dump = folder + "/patient.dump", out = folder + "/patient.dcm";
    std::ofstream f(dump);
    f << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.826.0.1.3680043.2.1143.9]\n"
         "(0008,0060) CS [OT]\n(0010,0040) CS [F]\n(0010,1010) AS [045Y]\n";
    f.close();
    const auto result =
        testsupport::runShell("dump2dcm " + testsupport::shellQuote(dump) + " " + testsupport::shellQuote(out) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return out;
}

// The window every compared cell is given: each value of the phantom gets
// a grey of its own, its background too (15).
constexpr float kCompareWidth = 1600, kCompareLevel = -300;

// Sets the window of a 2-D cell and hides its tiles' texts and cross lines,
// so that only the image is drawn (but for the edge letters).
void showImageOnly(KeyViewProperty* c)
{
    c->browser()->setWindowLevel(kCompareWidth, kCompareLevel);
    for (isViewerImage* tile : c->browser()->getTiles()) {
        if (auto* overlay = dynamic_cast<isActorOverlay*>(tile->getActorManager()->getOverlay()))
            overlay->setOverlayVisible(false);
        tile->setLocatorVisible(false);
    }
}

// The first tile of a 2-D cell against the numpy section of the phantom
// through p (area_reference.py): the pixels compared, those more than 2
// grey levels off, and the distinct greys expected among them.
struct PlaneMatch {
    int compared = -1, differing = -1, kinds = -1;
};

PlaneMatch matchPlane(const viewing::Frame& frame, KeyViewProperty* c, const cocos2d::Vec3& p)
{
    static const char* const kViews[] = {"", "axial", "sagittal", "coronal"};
    PlaneMatch m;
    const uint32_t type = c->getViewType();
    EXPECT_TRUE(type >= 1 && type <= 3 && c->browser()) << type;
    if (type < 1 || type > 3 || !c->browser())
        return m;
    testsupport::ScratchDir scratch{"area_plane"};
    const std::string grey = scratch / "frame.grey";
    {
        std::ofstream out(grey, std::ios::binary);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                out.put(char(frame.at(x, y)[0]));
    }
    isViewerImage* tile = c->browser()->getTiles().front();
    const cocos2d::Vec2 origin = tile->convertToWorldSpace(cocos2d::Vec2::ZERO);
    const cocos2d::Size size = tile->getContentSize();
    auto text = [](double v) {
        char b[32];
        std::snprintf(b, sizeof(b), "%.4f", v);
        return std::string(b);
    };
    const auto run = testsupport::runProcess(
        {testsupport::dataPython(), kAreaScript, "plane", grey, std::to_string(frame.width), std::to_string(frame.height),
         text(origin.x), text(origin.y), text(size.width), text(size.height), kViews[type], text(p.x), text(p.y),
         text(p.z), text(kCompareWidth), text(kCompareLevel)});
    EXPECT_EQ(run.status, 0) << run.output;
    std::sscanf(run.output.c_str(), "compared %d differing %d kinds %d", &m.compared, &m.differing, &m.kinds);
    return m;
}

// Every cell matches the numpy section through its cursor point: most of
// its picture compared, at most one pixel in a thousand off, and the
// phantom's values seen (near the centre an axial plane holds the sphere
// and the background, a sagittal or coronal one also two of the cubes).
void expectPlanesMatch(const viewing::Frame& frame, const std::vector<KeyViewProperty*>& cells)
{
    for (KeyViewProperty* c : cells) {
        const PlaneMatch m = matchPlane(frame, c, cursorOf(c));
        SCOPED_TRACE("view type " + std::to_string(c->getViewType()) + ": compared " + std::to_string(m.compared) +
                     ", differing " + std::to_string(m.differing) + ", kinds " + std::to_string(m.kinds));
        EXPECT_GT(m.compared, 5000);
        EXPECT_GE(m.differing, 0);
        EXPECT_LE(m.differing, m.compared / 1000);
        EXPECT_GE(m.kinds, c->getViewType() == 1 ? 2 : 4);
    }
}

// The MIP preset of two points, as the scene sends it.
void sendMipPreset(isViewerMulti* multi)
{
    isVRPresetData preset;
    preset.vrtype = 2;
    preset.num = 2;
    const float values[2] = {50, 550};
    for (int k = 0; k < 2; ++k) {
        preset.points[k][0] = preset.points[k][1] = preset.points[k][2] = preset.points[k][3] = float(k);
        preset.points[k][4] = values[k];
    }
    std::snprintf(preset.name, sizeof(preset.name), "%s", "MIP");
    auto* data = NSUI::NSNotificationData::create();
    data->setBuffer(&preset);
    multi->sendCommand(NOTIFY_VR_PRESET_SELECTED, data);
    data->setBuffer(nullptr);
}

TEST(AreaScreen, MprAreaBesideAnEmptyAreaWithItsButton)
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = cocos2d::Scene::create();
    if (director->getRunningScene())
        director->replaceScene(scene);
    else
        director->runWithScene(scene);
    step(40);
    isImageData* phantom = viewing::makeOrientationPhantom(false);
    winManager* grid = winManager::create();
    grid->retain();
    scene->addChild(grid->getCurrentManager()->getViewerMulti());
    grid->setScene(scene);
    grid->setKey(3, nullptr);
    grid->setGridRect(cocos2d::Rect(0, 0, kWidth, kHeight));
    grid->setLayout("1x2");
    grid->updateLayout();
    appManager* left = grid->getManagers()[0];
    left->setImage(phantom, left->getViewRect(), appManager::kMpr);
    ASSERT_EQ(left->getDisplayMode(), appManager::kMpr);
    isViewerMulti* multi = left->getViewerMulti();
    std::vector<KeyViewProperty*> cells = multi->allCells();
    ASSERT_EQ(cells.size(), 3u);
    KeyViewProperty *axial = nullptr, *sagittal = nullptr, *coronal = nullptr;
    for (KeyViewProperty* c : cells)
        (c->getViewType() == 1 ? axial : c->getViewType() == 2 ? sagittal : coronal) = c;
    ASSERT_TRUE(axial && sagittal && coronal);
    step(10);

    const cocos2d::Vec3 start = cursorOf(axial);
    for (int i = 0; i < 6; ++i)
        multi->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
    step(10);
    const cocos2d::Vec3 p = cursorOf(axial);
    // Six slices of 1 mm along the axial normal, the other two following.
    EXPECT_NEAR(start.distance(p), 6.0f, 1e-3f);
    EXPECT_LT(cursorOf(sagittal).distance(p), 1e-3);
    EXPECT_LT(cursorOf(coronal).distance(p), 1e-3);

    const viewing::Frame frame = viewing::readFrame("area_mpr.png");
    ASSERT_EQ(frame.width, kWidth);
    // Each of the three cells shows an image; the right area is the dark
    // background with the light button in its middle.
    for (KeyViewProperty* c : cells) {
        auto* node = dynamic_cast<cocos2d::Node*>(c->getViewer());
        const cocos2d::Rect r(node->getPosition() + multi->getPosition(), node->getContentSize());
        EXPECT_GT(levels(frame, r), 3) << c->getViewType();
    }
    expectCrossLinesThrough(frame, cells, p);
    const cocos2d::Rect right = grid->getManagers()[1]->getViewRect();
    const unsigned char* middle = frame.at(int(right.getMidX()), int(right.getMidY() + 27));
    EXPECT_GT(middle[0], 150);
    const unsigned char* corner = frame.at(int(right.getMinX()) + 20, int(right.getMinY()) + 20);
    EXPECT_LT(corner[0], 90);

    // Each plane against numpy's section of the phantom through the point.
    for (KeyViewProperty* c : cells)
        showImageOnly(c);
    step(4);
    expectPlanesMatch(viewing::readFrame("area_mpr_planes.png"), cells);

    grid->release();
    director->replaceScene(cocos2d::Scene::create());
    step(3);
    phantom->release();
}

TEST(AreaScreen, Mpr3dShowsFourQuartersWithARenderedVolume)
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = cocos2d::Scene::create();
    director->replaceScene(scene);
    step(40);
    isImageData* phantom = viewing::makeOrientationPhantom(false);
    appManager* area = appManager::create();
    area->retain();
    scene->addChild(area->getViewerMulti());
    area->setImage(phantom, cocos2d::Rect(0, 0, kWidth, kHeight), appManager::kMpr3D);
    isViewerMulti* multi = area->getViewerMulti();
    ASSERT_EQ(multi->allCells().size(), 4u);
    KeyViewProperty *axial = nullptr, *sagittal = nullptr, *coronal = nullptr, *volume = nullptr;
    for (KeyViewProperty* c : multi->allCells()) {
        switch (c->getViewType()) {
        case 1: axial = c; break;
        case 2: sagittal = c; break;
        case 3: coronal = c; break;
        case 5: volume = c; break;
        default: break;
        }
    }
    ASSERT_TRUE(axial && sagittal && coronal && volume);
    const cocos2d::Vec3 start = cursorOf(axial);
    for (int i = 0; i < 4; ++i)
        multi->sendCommand(NOTIFY_SLICE_NEXT, nullptr);
    const cocos2d::Vec3 p = cursorOf(axial);
    EXPECT_NEAR(start.distance(p), 4.0f, 1e-3f);
    EXPECT_LT(cursorOf(sagittal).distance(p), 1e-3);
    EXPECT_LT(cursorOf(coronal).distance(p), 1e-3);
    step(10);
    expectCrossLinesThrough(viewing::readFrame("area_mpr3d_lines.png"), multi->allCells(), p);

    auto* node = dynamic_cast<cocos2d::Node*>(volume->getViewer());
    const cocos2d::Rect quarter(node->getPosition(), node->getContentSize());
    EXPECT_EQ(quarter, cocos2d::Rect(500.5f, 0, 499.5f, 299.5f));
    // The scene picks a preset for the focused volume cell.
    multi->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, volume->volumeViewer());
    sendMipPreset(multi);
    // The volume picture arrives from the renderer's thread: frames until it
    // is shown (bounded by a minute, never by a frame count).
    viewing::Frame frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (levels(frame = viewing::readFrame(), quarter) <= 3 && std::chrono::steady_clock::now() < deadline) {
        step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(levels(frame, quarter), 3) << "no volume picture";
    frame = viewing::readFrame("area_mpr3d.png");
    for (KeyViewProperty* c : {axial, sagittal, coronal}) {
        auto* n = dynamic_cast<cocos2d::Node*>(c->getViewer());
        EXPECT_GT(levels(frame, cocos2d::Rect(n->getPosition(), n->getContentSize())), 3) << c->getViewType();
    }
    for (KeyViewProperty* c : {axial, sagittal, coronal})
        showImageOnly(c);
    step(4);
    expectPlanesMatch(viewing::readFrame("area_mpr3d_planes.png"), {axial, sagittal, coronal});
    area->release();
    director->replaceScene(cocos2d::Scene::create());
    step(3);
    phantom->release();
}

// The scene may focus the volume cell and pick its preset before the first
// frame of a new "mpr3d" layout: each 2-D cell's overlay shows its view
// name and window from that first frame on, and the DICOM texts of the
// first slice once the reader has answered.
TEST(AreaScreen, Mpr3dTwoDimensionalCellsShowTheirTextsWhenAPresetComesFirst)
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = cocos2d::Scene::create();
    director->replaceScene(scene);
    step(40);
    testsupport::ScratchDir scratch{"area_overlay"};
    isImageData* phantom = viewing::makeOrientationPhantom(false);
    phantom->slices.front()->filePath = writePatientFile(scratch.path());
    appManager* area = appManager::create();
    area->retain();
    scene->addChild(area->getViewerMulti());
    area->setImage(phantom, cocos2d::Rect(0, 0, kWidth, kHeight), appManager::kMpr3D);
    isViewerMulti* multi = area->getViewerMulti();
    ASSERT_EQ(multi->allCells().size(), 4u);
    KeyViewProperty* volume = nullptr;
    std::vector<std::pair<isViewerImage*, std::string>> tiles;
    for (KeyViewProperty* c : multi->allCells()) {
        if (c->getViewType() == 5)
            volume = c;
        else if (c->browser())
            tiles.emplace_back(c->browser()->getTiles().front(),
                               c->getViewType() == 1 ? " Axial" : c->getViewType() == 2 ? " Sagittal" : " Coronal");
    }
    ASSERT_TRUE(volume);
    ASSERT_EQ(tiles.size(), 3u);
    multi->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, volume->volumeViewer());
    sendMipPreset(multi);
    for (int i = 0; i < 4; ++i)
        multi->sendCommand(NOTIFY_SLICE_NEXT, nullptr);
    step(1);
    for (const auto& t : tiles) {
        EXPECT_EQ(overlayItemText(t.first, NOTIFY_OVERLAY_VIEW_TEXT), t.second);
        EXPECT_EQ(overlayItemText(t.first, NOTIFY_OVERLAY_WINDOW_LEVEL), "255 128 ") << t.second;
    }
    // The reader's answer comes from its thread: frames until every cell
    // shows it (bounded by time, never by a frame count).
    auto allShown = [&] {
        for (const auto& t : tiles)
            if (overlayItemText(t.first, NOTIFY_OVERLAY_PATIENT_INFO) != "F 045Y ")
                return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allShown() && std::chrono::steady_clock::now() < deadline) {
        step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const auto& t : tiles) {
        EXPECT_EQ(overlayItemText(t.first, NOTIFY_OVERLAY_PATIENT_INFO), "F 045Y ") << t.second;
        // The queued posts that follow change none of the texts.
        EXPECT_EQ(overlayItemText(t.first, NOTIFY_OVERLAY_VIEW_TEXT), t.second);
    }
    step(20);
    for (const auto& t : tiles) {
        EXPECT_EQ(overlayItemText(t.first, NOTIFY_OVERLAY_VIEW_TEXT), t.second);
        EXPECT_EQ(overlayItemText(t.first, NOTIFY_OVERLAY_WINDOW_LEVEL), "255 128 ") << t.second;
    }
    area->release();
    director->replaceScene(cocos2d::Scene::create());
    step(3);
    phantom->release();
}

TEST(AreaScreen, PetCtFusionShowsElevenCells)
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = cocos2d::Scene::create();
    director->replaceScene(scene);
    step(40);
    isImageData* ct = viewing::makeOrientationPhantom(false);
    isImageData* pet = viewing::makeOrientationPhantom(false);
    for (isSliceInfo* s : pet->slices)
        s->modality = 1;
    for (isSliceInfo* s : ct->slices)
        s->modality = 0;
    appManager* area = appManager::create();
    area->retain();
    scene->addChild(area->getViewerMulti());
    // PET first: the pair is put in order.
    area->setFusionImages(pet, ct, cocos2d::Rect(0, 0, kWidth, kHeight), appManager::kFusion);
    EXPECT_EQ(area->getDisplayMode(), appManager::kFusion);
    isViewerMulti* multi = area->getViewerMulti();
    ASSERT_EQ(multi->allCells().size(), 11u);
    int fused = 0;
    for (KeyViewProperty* c : multi->allCells())
        if (c->secondary) {
            EXPECT_EQ(c->primary, ct);
            EXPECT_EQ(c->secondary, pet);
            ++fused;
        }
    EXPECT_EQ(fused, 3);
    // Every fused tile's second layer shows the plane of its first layer,
    // also after the linked cells have moved.
    auto expectRegistered = [&](const char* when) {
        for (KeyViewProperty* c : multi->allCells()) {
            if (!c->secondary || !c->browser())
                continue;
            for (isViewerImage* tile : c->browser()->getTiles()) {
                isActorFusionImage* actor = tile->getImageActor();
                ASSERT_NE(actor->getSecondLayer(), nullptr) << when;
                cocos2d::Vec3 first[4], second[4];
                ASSERT_TRUE(actor->getSliceCorners(first)) << when;
                ASSERT_TRUE(actor->getSecondLayer()->getSliceCorners(second)) << when;
                for (int k = 0; k < 4; ++k)
                    EXPECT_LT(first[k].distance(second[k]), 1e-3) << when << " " << c->getViewType() << " " << k;
            }
        }
    };
    step(5);
    expectRegistered("at the start");
    for (int i = 0; i < 5; ++i)
        multi->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
    step(30);
    expectRegistered("after five steps");
    const viewing::Frame frame = viewing::readFrame("area_petctfusion.png");
    for (KeyViewProperty* c : multi->allCells()) {
        if (!c->browser())
            continue;
        auto* n = dynamic_cast<cocos2d::Node*>(c->getViewer());
        EXPECT_GT(levels(frame, cocos2d::Rect(n->getPosition(), n->getContentSize())), 3) << c->getViewType();
    }
    // The planes of the CT alone against numpy's sections of the phantom.
    std::vector<KeyViewProperty*> ctPlanes;
    for (KeyViewProperty* c : multi->allCells())
        if (c->primary == ct && !c->secondary && c->browser() && c->getViewType() >= 1 && c->getViewType() <= 3)
            ctPlanes.push_back(c);
    ASSERT_FALSE(ctPlanes.empty());
    for (KeyViewProperty* c : ctPlanes)
        showImageOnly(c);
    step(4);
    expectPlanesMatch(viewing::readFrame("area_petctfusion_planes.png"), ctPlanes);
    area->release();
    director->replaceScene(cocos2d::Scene::create());
    step(3);
    ct->release();
    pet->release();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("area screen", kWidth, kHeight));
    return RUN_ALL_TESTS();
}
