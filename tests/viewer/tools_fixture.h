// Shared by the tests of the viewer's tools: one offscreen window of
// 1280 x 800 at 96 DPI with a fixed frame time, a scene holding a stand-in
// of the viewer scene's layer ("imageViewPC") with a real grid of viewer
// areas on generated series, injected touches, and observers that record
// every post they receive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/winManager.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "screen_support.h"
#include "shell/config/AppConfig.h"
#include "ui/UILayout.h"

namespace toolstest {

using namespace cocos2d;

constexpr int kW = 1280, kH = 800;
constexpr float kPanelWidth = 304;

// Modality codes of the slice records.
constexpr int kCT = 0, kPT = 1, kMR = 3;

// A series of n axial slices (this SDK's world has patient A-P along -z
// and head-feet along y), size x size int16 voxels, 1 mm apart: a body disc
// of 40 with a ring of 700 around a dark (-1000) outside, and a small
// bright marker that moves with the slice, so that slices differ.
inline isImageSDK::isImageData* series(int n, int modality, int size = 128)
{
    const int32_t dims[3] = {size, size, n};
    const float spacing[3] = {1, 1, 1};
    isImageSDK::isImageData* v = isImageSDK::isImageData::create();
    Mat4 axial = Mat4::IDENTITY;
    axial.m[5] = 0;
    axial.m[6] = -1;
    axial.m[9] = 1;
    axial.m[10] = 0;
    v->initVolume(dims, spacing, 1, 0, 0, axial);
    const float c = float(size) / 2;
    for (int k = 0; k < n; ++k) {
        isImageSDK::isSliceInfo* s = v->slices[size_t(k)];
        s->modality = modality;
        s->windowWidth = 400;
        s->windowCenter = 40;
        auto* px = static_cast<int16_t*>(s->pixels);
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                const float d = std::hypot(float(i) + 0.5f - c, float(j) + 0.5f - c);
                int16_t value = -1000;
                if (d < c * 0.8f) value = 40;
                if (d >= c * 0.7f && d < c * 0.8f) value = 700;
                const float mx = c * 0.3f + float(k % 20) * c * 0.05f;
                if (std::hypot(float(i) - mx, float(j) - c) < c * 0.08f) value = 300;
                px[size_t(j) * size_t(size) + size_t(i)] = value;
            }
    }
    return v;
}

struct Post {
    Ref* poster = nullptr;
    unsigned int id = 0;
    std::string text;
    int key = 0;
    int intValue = 0;
    int intValue3 = 0;
    unsigned int addressee = 0;  // the observer's filter
    Ref* object = nullptr;       // not retained
    void* context = nullptr;     // the payload key's context
};

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        ASSERT_NE(director->getOpenGLView(), nullptr) << "run under xvfb-run";
        // The program's layouts (the menus' background among them).
        const std::string layouts = std::string(ORVEXA_SOURCE_DIR) + "/resources/res/pad/";
        std::vector<std::string> paths = FileUtils::getInstance()->getSearchPaths();
        if (std::find(paths.begin(), paths.end(), layouts) == paths.end())
            FileUtils::getInstance()->addSearchPath(layouts);
        auto* frames = SpriteFrameCache::getInstance();
        frames->addSpriteFramesWithFile("uitool/uitool.plist");
        frames->addSpriteFramesWithFile("res/viewerTools.plist");
        AppConfig::getInstance()->loadTables();
        centre = NSUI::NSNotificationCenter::getInstance();
        scene = viewing::runNewScene(3);
        viewer = ui::Layout::create();
        viewer->setName("imageViewPC");
        viewer->setContentSize(Size(kW, kH));
        // The backdrop lies under the viewer: the areas' grids sit at
        // negative z-orders inside it.
        scene->addChild(LayerColor::create(Color4B(46, 50, 56, 255)), -1000);
        scene->addChild(viewer);
        sceneKey = int(viewer->getRefID());
        windowGrid = isImageSDK::winManager::create();
        windowGrid->retain();
        windowGrid->setScene(viewer);
        windowGrid->setKey(sceneKey, nullptr);
        windowGrid->setGridRect(Rect(kPanelWidth, 0, kW - kPanelWidth, kH));
        windowGrid->updateLayout();
        addAreas();
        step(40);  // the centre's first dispatch is half a second away
    }
    void TearDown() override
    {
        for (Ref* ref : held) ref->release();
        held.clear();
        centre->removeObserver(recorder());
        if (windowGrid) {
            for (isImageSDK::appManager* m : windowGrid->getManagers())
                if (m->getViewerMulti()) m->getViewerMulti()->removeFromParent();
            windowGrid->release();
            windowGrid = nullptr;
        }
        scene->removeAllChildren();
        viewing::runNewScene(3);
        for (isImageSDK::isImageData* d : images) d->release();
        images.clear();
        isImageSDK::appManager::releaseProtocolList();
        if (recorderObject) {
            recorderObject->release();
            recorderObject = nullptr;
        }
    }
    // Puts the areas' grids into the viewer (as the scene does after loading).
    void addAreas()
    {
        for (isImageSDK::appManager* m : windowGrid->getManagers())
            if (m->getViewerMulti() && !m->getViewerMulti()->getParent()) viewer->addChild(m->getViewerMulti());
    }
    isImageSDK::isImageData* keep(isImageSDK::isImageData* d)
    {
        images.push_back(d);
        return d;
    }
    isImageSDK::appManager* area() { return windowGrid->getCurrentManager(); }
    isImageSDK::isViewerMulti* grid() { return area()->getViewerMulti(); }
    // Shows one series in the current area in the display mode.
    void show(isImageSDK::isImageData* d, int mode)
    {
        area()->setImage(d, area()->getViewRect(), mode);
        addAreas();
        step(5);
    }
    void step(int frames) { director->stepFrames(frames); }

    Ref* recorder()
    {
        if (!recorderObject) {
            recorderObject = Node::create();
            recorderObject->retain();
        }
        return recorderObject;
    }
    // Records the posts of the id addressed to filter (null: unaddressed).
    void observe(Ref* filter, int id)
    {
        const unsigned int filterId = filter ? filter->getRefID() : 0;
        centre->addObserver(
            recorder(), filter,
            [this, filterId](Ref* poster, unsigned int key, NSUI::NSNotificationData* data) {
                Post p;
                p.poster = poster;
                p.id = key;
                p.addressee = filterId;
                if (data) {
                    p.text = data->text;
                    p.key = data->getKey();
                    p.intValue = data->intValue;
                    p.intValue3 = data->intValue3;
                    p.object = data->object;
                    p.context = data->context;
                }
                posts.push_back(p);
            },
            id);
    }
    std::vector<Post> postsOf(unsigned int id) const
    {
        std::vector<Post> out;
        for (const Post& p : posts)
            if (p.id == id) out.push_back(p);
        return out;
    }

    void touch(GLView::TouchPhase phase, Vec2 at)
    {
        director->getOpenGLView()->injectTouch(phase, 0, at.x, kH - at.y);
    }
    void tap(Vec2 at)
    {
        touch(GLView::TouchPhase::BEGAN, at);
        touch(GLView::TouchPhase::ENDED, at);
    }
    // The world centre of a node.
    static Vec2 middleOf(Node* node)
    {
        return node->convertToWorldSpace(Vec2(node->getContentSize().width / 2, node->getContentSize().height / 2));
    }

    Director* director = nullptr;
    Scene* scene = nullptr;
    ui::Layout* viewer = nullptr;
    int sceneKey = 0;
    isImageSDK::winManager* windowGrid = nullptr;
    NSUI::NSNotificationCenter* centre = nullptr;
    std::vector<isImageSDK::isImageData*> images;
    std::vector<Ref*> held;
    std::vector<Post> posts;
    Node* recorderObject = nullptr;
};

// One window for the whole test program.
inline void addOffscreenEnvironment()
{
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("viewer tools", kW, kH));
}

}  // namespace toolstest
