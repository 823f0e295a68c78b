// Frames, generations, levels of detail, ownership and threads.
#include "vr_fixture.h"

#include <thread>

using namespace vrtest;

namespace {

Volume smallBall(int n = 32) {
    Volume v;
    v.nx = v.ny = v.nz = n;
    V3 c = v.centre();
    v.fill([&](V3 p) { return dot(p - c, p - c) < 100 ? 1000 : 0; });
    return v;
}

std::unique_ptr<KIS_VOLRENDER_CONFIG> opaqueConfig() {
    return makeConfig({{0, 0, 255, 255, 255}, {499, 0, 255, 255, 255}, {501, 1, 255, 255, 255}, {1000, 1, 255, 255, 255}});
}

void renderIdle(ViewSession& s, int calls) {
    for (int k = 0; k < calls; ++k) {
        s.c->Render(s.view);
        s.c->executeEvent();
    }
}

} // namespace

TEST(VoxelryBehaviour, IdleViewGivesNoPictureAndOneChangeGivesOne) {
    Volume v = smallBall();
    ViewSession s(48, 48);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = opaqueConfig();
    s.c->SetVRConfig(s.view, 0, cfg.get());
    s.render();
    size_t n = s.collector.size();
    renderIdle(s, 1000);
    EXPECT_EQ(s.collector.size(), n);

    Camera cam{v.centre() + V3{0, 0, 50}, v.centre(), {0, 1, 0}, 20};
    auto rec = cam.record();
    s.c->SetCamera(s.view, &rec);
    Picture p = s.render();
    EXPECT_EQ(p.generation, s.c->GetRenderGeneration(s.view));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    renderIdle(s, 200);
    EXPECT_EQ(s.collector.size(), n + 1);
    for (int c : s.collector.codes) EXPECT_EQ(c, 0);
    for (size_t k = 0; k < s.collector.counts.size(); ++k) EXPECT_EQ(s.collector.counts[k], 48 * 48);
}

TEST(VoxelryBehaviour, ChangeWhileAFrameRunsGivesOnePictureOfTheNewest) {
    Volume v = smallBall(48);
    ViewSession s(160, 160);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = makeConfig({{0, 0.02, 255, 0, 0}, {1000, 0.02, 255, 0, 0}}); // every voxel seen
    s.c->SetVRConfig(s.view, 0, cfg.get());
    s.render();
    size_t n = s.collector.size();

    Camera a{v.centre() + V3{0, 0, 50}, v.centre(), {0, 1, 0}, 30};
    Camera b{v.centre() + V3{50, 0, 0}, v.centre(), {0, 1, 0}, 60};
    auto ra = a.record(), rb = b.record();
    s.c->SetCamera(s.view, &ra);
    s.c->Render(s.view); // starts a frame for camera a
    s.c->SetCamera(s.view, &rb);
    const uint32_t newest = s.c->GetRenderGeneration(s.view);
    Picture p = s.render();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    renderIdle(s, 100);
    ASSERT_EQ(s.collector.size(), n + 1);
    EXPECT_EQ(p.generation, newest);
    // The whole 47-mm cube is seen: 47 mm over camera b's 120 mm picture
    // height (camera a's would be 60 mm).
    int across = 0;
    for (int i = 0; i < p.width; ++i) across += p.alpha(i, p.height / 2) > 0;
    EXPECT_NEAR(across, 47.0 * 160 / 120, 2);
}

TEST(VoxelryBehaviour, SeriesAndConfigurationWithoutCameraGiveACentredPicture) {
    Volume v = smallBall();
    v.origin = {100, -40, 7};
    ViewSession s(100, 100);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = opaqueConfig();
    s.c->SetVRConfig(s.view, 0, cfg.get());
    Picture p = s.render();
    renderIdle(s, 50);
    ASSERT_EQ(s.collector.size(), 1u); // size, series and configuration coalesce
    ASSERT_EQ(p.width, 100);
    ASSERT_EQ(p.height, 100);
    double si = 0, sj = 0, n = 0;
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 100; ++i)
            if (p.alpha(i, j) > 0) {
                si += i + 0.5;
                sj += j + 0.5;
                ++n;
            }
    ASSERT_GT(n, 100);
    EXPECT_NEAR(si / n, 50, 1);
    EXPECT_NEAR(sj / n, 50, 1);
}

TEST(VoxelryBehaviour, ViewWithoutSeriesGivesTransparentPictures) {
    ViewSession s(40, 30);
    Picture first = s.render(); // the size change
    Camera cam{{0, 0, 10}, {0, 0, 0}, {0, 1, 0}, 5};
    auto rec = cam.record();
    s.c->SetCamera(s.view, &rec);
    Picture p = s.render();
    renderIdle(s, 100);
    EXPECT_EQ(s.collector.size(), 2u);
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 30);
    for (uint8_t b : p.rgba) ASSERT_EQ(b, 0);
}

TEST(VoxelryBehaviour, LevelOfDetailSetsInternalSizeAndStep) {
    Volume v = smallBall();
    v.sx = 0.8;
    v.sy = 0.8;
    v.sz = 1.5; // smallest spacing 0.8
    v.fill([&](V3 p) { V3 c = v.centre(); return dot(p - c, p - c) < 100 ? 1000 : 0; });
    ViewSession s(120, 96);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = opaqueConfig();
    s.c->SetVRConfig(s.view, 0, cfg.get());
    struct Case {
        double lod;
        int w, h;
        double step;
    };
    // A final-quality frame before each interaction frame resets the slow-frame safeguard.
    const Case cases[] = {{0.1, 120, 96, 0.4}, {1, 60, 48, 0.8}, {0.1, 120, 96, 0.4}, {5, 20, 16, 1.6}, {0.5, 120, 96, 0.4}};
    for (const Case& c : cases) {
        s.c->SetVRLOD(s.view, c.lod);
        Picture p = s.render();
        EXPECT_EQ(p.width, 120);
        EXPECT_EQ(p.height, 96);
        VRFrameInfo info;
        ASSERT_TRUE(s.c->GetLastFrameInfo(s.view, &info));
        EXPECT_EQ(info.internalWidth, c.w) << "lod " << c.lod;
        EXPECT_EQ(info.internalHeight, c.h) << "lod " << c.lod;
        EXPECT_NEAR(info.stepMm, c.step, 1e-5) << "lod " << c.lod;
    }
}

TEST(VoxelryBehaviour, ReplacedAndRemovedSeriesAreFreed) {
    // AddressSanitizer reports a double free, LeakSanitizer a record never freed.
    Volume a = smallBall(), b = smallBall(24);
    ViewSession s(32, 32);
    s.c->SetViewData(s.view, makeSeries(a));
    s.render();
    s.c->SetViewData(s.view, makeSeries(b));
    s.render();
    s.c->SetViewData(s.view, nullptr);
    Picture empty = s.render();
    for (uint8_t x : empty.rgba) ASSERT_EQ(x, 0);
    MED_STRUCT_SERIES* head = makeSeries(a);
    s.c->SetViewData(s.view, head);
    s.c->SetViewData(s.view, head); // the same head again is not a replacement
    s.render();
    // Broken records are owned and freed all the same, and show nothing.
    MED_STRUCT_SERIES* broken = makeSeries(a);
    broken->pixelCode = 7;
    s.c->SetViewData(s.view, broken);
    Picture none = s.render();
    for (uint8_t x : none.rgba) ASSERT_EQ(x, 0);
    s.c->SetViewData(s.view, makeSeries(a)); // freed by RemoveView
    s.c->Render(s.view);                     // a frame may still be running
}

TEST(VoxelryBehaviour, TwoViewsOnTwoRenderThreads) {
    Volume a = smallBall(), b = smallBall(40);
    auto thread = [](const Volume* v, int size, int* pictures) {
        parentViewInfo info{0, 0, size, size};
        CImageViewerController::InitializeView(&info);
        auto* c = CImageViewerController::getInstance();
        int view = c->CreateSingleVRView(&info);
        Collector col;
        c->RegisterVRResultCallBack(view, &col);
        c->MoveView(view, 0, 0, size, size);
        c->SetMouseAction(view, KIE_MOUSE_LEFT, KIE_ACTION_ROTATE);
        c->SetViewData(view, makeSeries(*v));
        auto cfg = opaqueConfig();
        c->SetVRConfig(view, 0, cfg.get());
        for (int k = 0; k < 6; ++k) {
            V3 centre = v->centre();
            double ang = k * 0.5;
            Camera cam{centre + V3{50 * std::sin(ang), 0, 50 * std::cos(ang)}, centre, {0, 1, 0}, 20};
            auto rec = cam.record();
            c->SetCamera(view, &rec);
            c->SetVRLOD(view, k % 2 ? 2.0 : 0.1);
            renderOnce(c, view, col);
            c->executeEvent();
        }
        // Leave with a frame possibly in flight.
        auto rec = Camera{v->centre() + V3{0, 0, 50}, v->centre(), {1, 0, 0}, 20}.record();
        c->SetCamera(view, &rec);
        c->Render(view);
        c->RemoveView(view, true);
        CImageViewerController::destroyInstance();
        *pictures = int(col.size());
    };
    int na = 0, nb = 0;
    std::thread ta(thread, &a, 64, &na), tb(thread, &b, 48, &nb);
    ta.join();
    tb.join();
    EXPECT_GE(na, 6);
    EXPECT_GE(nb, 6);
}

TEST(VoxelryBehaviour, ViewIdsStartAtOneAndUnknownViewsAreIgnored) {
    // Another thread's reference keeps the instance while this one comes and goes.
    auto* c = CImageViewerController::getInstance();
    parentViewInfo info{0, 0, 10, 10};
    c->InitializeView(&info);
    int first = c->CreateSingleVRView(&info);
    EXPECT_GE(first, 1);
    c->Render(first + 100);
    c->SetVRLOD(first + 100, 1);
    EXPECT_EQ(c->GetRenderGeneration(first + 100), 0u);
    c->RemoveView(first, true);
    std::thread([] { CImageViewerController::destroyInstance(); }).join(); // holds no reference
    EXPECT_EQ(CImageViewerController::getInstance(), c);
    CImageViewerController::destroyInstance();
}

TEST(VoxelryBehaviour, InitializeViewHoldsTheInstanceItFinds) {
    // A render thread's getInstance()->InitializeView(...), with another
    // thread's last reference given back in between: the instance the
    // pointer named is gone when InitializeView runs.
    parentViewInfo info{0, 0, 10, 10};
    auto* early = CImageViewerController::getInstance();
    std::thread([&info] {
        CImageViewerController::getInstance()->InitializeView(&info);
        CImageViewerController::destroyInstance();
    }).join();
    early->InitializeView(&info);
    // This thread holds the instance it now finds: another thread coming and
    // going leaves it in place.
    auto* c = CImageViewerController::getInstance();
    std::thread([&info] {
        CImageViewerController::getInstance()->InitializeView(&info);
        CImageViewerController::destroyInstance();
    }).join();
    EXPECT_EQ(CImageViewerController::getInstance(), c);
    const int view = c->CreateSingleVRView(&info);
    EXPECT_GE(view, 1);
    Collector col;
    c->RegisterVRResultCallBack(view, &col);
    c->MoveView(view, 0, 0, 10, 10);
    Picture none = renderOnce(c, view, col);
    EXPECT_EQ(none.width, 10);
    c->RemoveView(view, true);
    CImageViewerController::destroyInstance();
}
