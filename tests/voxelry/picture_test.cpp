// Rendered pictures against values computed in closed form from the
// analytic volumes: chords, maxima along rays, silhouettes, orientation.
#include "vr_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace vrtest;

namespace {

constexpr int kW = 64, kH = 64;

Camera axisCamera(const Volume& v, double ps) { return {v.centre() + V3{0, 0, 100}, v.centre(), {0, 1, 0}, ps}; }

// View direction turned 30 degrees about y, then 20 degrees about x.
Camera rotatedCamera(const Volume& v, double ps) {
    double a = 30 * M_PI / 180, b = 20 * M_PI / 180;
    V3 dir{std::sin(a), 0, std::cos(a)};
    dir = {dir.x, dir.y * std::cos(b) - dir.z * std::sin(b), dir.y * std::sin(b) + dir.z * std::cos(b)};
    V3 up{0, std::cos(b), std::sin(b)};
    return {v.centre() + dir * 100, v.centre(), up, ps};
}

Volume uniformCube() {
    Volume v;
    v.origin = {-10, 5, 20};
    v.fill([](V3) { return 1000; });
    return v;
}

// Whether pixel (i, j) lies within one pixel of the silhouette.
bool nearSilhouette(const Volume& v, const Camera& cam, int i, int j) {
    bool inside = chord(v, cam.pixel(i, j, kW, kH), cam.z() * -1.0) > 0;
    for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di)
            if ((chord(v, cam.pixel(i + di, j + dj, kW, kH), cam.z() * -1.0) > 0) != inside) return true;
    return false;
}

} // namespace

TEST(VoxelryPicture, UniformCubeAlphaFollowsTheChord) {
    const double alpha = 0.04; // per millimetre
    Volume v = uniformCube();
    for (const Camera& cam : {axisCamera(v, 24), rotatedCamera(v, 30)}) {
        ViewSession s(kW, kH);
        s.c->SetViewData(s.view, makeSeries(v));
        auto cfg = makeConfig({{0, alpha, 200, 100, 50}, {2000, alpha, 200, 100, 50}});
        s.c->SetVRConfig(s.view, 0, cfg.get());
        auto rec = cam.record();
        s.c->SetCamera(s.view, &rec);
        Picture p = s.render();
        ASSERT_EQ(p.width, kW);
        ASSERT_EQ(p.height, kH);
        int checked = 0;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                if (nearSilhouette(v, cam, i, j)) continue;
                double L = chord(v, cam.pixel(i, j, kW, kH), cam.z() * -1.0);
                double expected = 255 * (1 - std::pow(1 - alpha, L));
                double slope = 255 * std::pow(1 - alpha, L) * -std::log(1 - alpha); // per mm of chord
                double tol = slope * std::max({v.sx, v.sy, v.sz}) + 1;
                ASSERT_NEAR(p.alpha(i, j), expected, tol) << "pixel " << i << "," << j << " chord " << L;
                if (p.alpha(i, j) >= 16) {
                    EXPECT_NEAR(p.at(i, j)[0], 200, 1);
                    EXPECT_NEAR(p.at(i, j)[1], 100, 1);
                    EXPECT_NEAR(p.at(i, j)[2], 50, 1);
                }
                ++checked;
            }
        EXPECT_GT(checked, kW * kH / 4);
    }
}

TEST(VoxelryPicture, MaximumIntensityOfALinearRamp) {
    Volume v;
    v.nx = v.ny = v.nz = 48;
    v.pixelCode = 2;
    v.sx = 1.0;
    v.sy = 0.8;
    v.sz = 1.2;
    v.origin = {3, -7, 11};
    const V3 g{3, 2, 1}; // f = 3x + 2y + z over local millimetres
    v.fill([&](V3 p) { return dot(p - V3{3, -7, 11}, g); });
    double fmax = dot(v.world(v.nx - 1, v.ny - 1, v.nz - 1) - v.origin, g);
    for (const Camera& cam : {axisCamera(v, 30), rotatedCamera(v, 40)}) {
        ViewSession s(kW, kH);
        s.c->SetViewData(s.view, makeSeries(v));
        auto cfg = makeConfig({{0, 1, 0, 0, 0}, {fmax, 1, 255, 255, 255}}, 0);
        s.c->SetVRConfig(s.view, 0, cfg.get());
        auto rec = cam.record();
        s.c->SetCamera(s.view, &rec);
        Picture p = s.render();
        int checked = 0;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                double t0, t1;
                V3 o = cam.pixel(i, j, kW, kH), d = cam.z() * -1.0;
                double L = chord(v, o, d, &t0, &t1);
                if (L <= 0) {
                    if (!nearSilhouette(v, cam, i, j)) {
                        EXPECT_EQ(p.alpha(i, j), 0);
                    }
                    continue;
                }
                if (nearSilhouette(v, cam, i, j)) continue;
                double best = std::max(dot(o + d * t0 - v.origin, g), dot(o + d * t1 - v.origin, g));
                double index = std::clamp(best / fmax * 255, 0.0, 255.0);
                ASSERT_EQ(p.alpha(i, j), 255);
                ASSERT_NEAR(p.at(i, j)[0], index, 1.0) << "pixel " << i << "," << j;
                ++checked;
            }
        EXPECT_GT(checked, kW * kH / 4);
    }
}

// A bright structure one voxel thick along the line of sight keeps its
// value in a maximum-intensity picture (a small vessel, a small hot spot):
// rays through voxel centres must sample those centres, not only points
// between them, where the value is interpolated down.
TEST(VoxelryPicture, MaximumIntensityKeepsOneVoxelThickStructures) {
    const struct {
        const char* what;
        int slices;
        std::function<double(V3)> value;
    } cases[] = {
        {"a plate one slice thick", 32, [](V3 p) { return std::fabs(p.z - 10) < 0.1 ? 1000 : 0; }},
        {"two slices, 0 then 1000", 2, [](V3 p) { return p.z > 0.5 ? 1000 : 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        v.nx = v.ny = 32;
        v.nz = c.slices;
        v.fill(c.value);
        // 1 mm pixels over the 1 mm grid: each ray runs down one column of
        // voxel centres.
        ViewSession s(v.nx, v.ny);
        s.c->SetViewData(s.view, makeSeries(v));
        auto cfg = makeConfig({{0, 1, 0, 0, 0}, {1000, 1, 255, 255, 255}}, 0);
        s.c->SetVRConfig(s.view, 0, cfg.get());
        Camera cam{v.centre() + V3{0, 0, 100}, v.centre(), {0, 1, 0}, v.ny * v.sy / 2.0};
        auto rec = cam.record();
        s.c->SetCamera(s.view, &rec);
        Picture p = s.render();
        ASSERT_EQ(p.width, 32);
        for (int j = 2; j < 30; ++j)
            for (int i = 2; i < 30; ++i) ASSERT_NEAR(p.at(i, j)[0], 255, 2) << "pixel " << i << "," << j;
    }
}

// Without a colour table a maximum-intensity picture takes its colours from
// the configuration, spread over its values: a white-to-black ramp gives the
// grey of the maximum inverted.
TEST(VoxelryPicture, MaximumIntensityColoursComeFromTheConfiguration) {
    Volume v;
    v.nx = v.ny = v.nz = 32;
    v.pixelCode = 2;
    const V3 g{3, 2, 1};
    v.fill([&](V3 p) { return dot(p - v.origin, g); });
    const double fmax = dot(v.world(v.nx - 1, v.ny - 1, v.nz - 1) - v.origin, g);
    const Camera cam = axisCamera(v, 20);
    struct Case {
        const char* name;
        int low, high;  // the colour at the first and at the last value
    };
    for (const Case& c : {Case{"grey ramp", 0, 255}, Case{"inverted ramp", 255, 0}, Case{"half ramp", 255, 128}}) {
        SCOPED_TRACE(c.name);
        ViewSession s(kW, kH);
        s.c->SetViewData(s.view, makeSeries(v));
        auto cfg = makeConfig({{0, 1, c.low, c.low, c.low}, {fmax, 1, c.high, c.high, c.high}}, 0);
        s.c->SetVRConfig(s.view, 0, cfg.get());
        auto rec = cam.record();
        s.c->SetCamera(s.view, &rec);
        Picture p = s.render();
        int checked = 0;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                double t0, t1;
                V3 o = cam.pixel(i, j, kW, kH), d = cam.z() * -1.0;
                if (chord(v, o, d, &t0, &t1) <= 0 || nearSilhouette(v, cam, i, j)) continue;
                double best = std::max(dot(o + d * t0 - v.origin, g), dot(o + d * t1 - v.origin, g));
                double f = std::clamp(best / fmax, 0.0, 1.0);
                ASSERT_EQ(p.alpha(i, j), 255);
                ASSERT_NEAR(p.at(i, j)[0], c.low + (c.high - c.low) * f, 1.5) << "pixel " << i << "," << j;
                ++checked;
            }
        EXPECT_GT(checked, kW * kH / 4);
    }
}

TEST(VoxelryPicture, OpaqueSphereSilhouette) {
    Volume v;
    v.nx = v.ny = v.nz = 40;
    const double R = 12;
    V3 c = v.centre();
    v.fill([&](V3 p) { return std::sqrt(dot(p - c, p - c)) < R ? 1000 : 0; });
    const double ps = 25;
    ViewSession s(kW, kH);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = makeConfig({{0, 0, 255, 255, 255}, {499, 0, 255, 255, 255}, {501, 1, 255, 255, 255}, {1000, 1, 255, 255, 255}});
    s.c->SetVRConfig(s.view, 0, cfg.get());
    auto rec = rotatedCamera(v, ps).record();
    s.c->SetCamera(s.view, &rec);
    Picture p = s.render();
    const double radius = R * kH / (2 * ps);
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            double r = std::hypot(i + 0.5 - kW / 2.0, j + 0.5 - kH / 2.0);
            if (r < radius - 1) {
                EXPECT_GE(p.alpha(i, j), 128) << i << "," << j;
            }
            if (r > radius + 1) {
                EXPECT_LT(p.alpha(i, j), 128) << i << "," << j;
            }
        }
}

namespace {

// An axial stack (row = patient left, column = posterior, slices toward the
// head) with a bright superior marker and a dimmer left marker in a faint body.
Volume orientationPhantom() {
    Volume v;
    v.nx = v.ny = v.nz = 32;
    v.origin = {-15.5, -15.5, -15.5};
    v.fill([](V3 p) {
        auto blob = [&](V3 c) { return dot(p - c, p - c) < 16; };
        if (blob({0, 0, 11})) return 2000;  // superior
        if (blob({11, 0, 0})) return 1000;  // left
        return 100;
    });
    return v;
}

V3 centroid(const Picture& p, int lo, int hi) {
    double si = 0, sj = 0, n = 0;
    for (int j = 0; j < p.height; ++j)
        for (int i = 0; i < p.width; ++i)
            if (p.at(i, j)[0] >= lo && p.at(i, j)[0] <= hi) {
                si += i + 0.5;
                sj += j + 0.5;
                n += 1;
            }
    return {n ? si / n : -1, n ? sj / n : -1, n};
}

Picture renderMip(const Volume& v, const Camera* cam) {
    ViewSession s(kW, kH);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = makeConfig({{0, 1, 0, 0, 0}, {2000, 1, 255, 255, 255}}, 0);
    s.c->SetVRConfig(s.view, 0, cfg.get());
    if (cam) {
        auto rec = cam->record();
        s.c->SetCamera(s.view, &rec);
    }
    return s.render();
}

} // namespace

TEST(VoxelryPicture, DefaultCameraShowsSuperiorUpAndLeftRight) {
    Volume v = orientationPhantom();
    // Default scale 0.55 x 31 mm: the markers 11 mm off centre land about
    // 20.6 pixels from the middle.
    const double off = 11 / (2 * 0.55 * 31 / kH);
    const int near = int(kW / 2.0 - off), far = int(kW / 2.0 + off), mid = kW / 2;
    for (const Volume& stack : {v, v.reversedStack()}) {
        Picture p = renderMip(stack, nullptr);
        EXPECT_EQ(p.at(mid, far)[0], 255) << "superior marker in the upper half";
        EXPECT_LT(p.at(mid, near)[0], 20);
        EXPECT_NEAR(p.at(far, mid)[0], 1000 * 255 / 2000.0, 2) << "left marker in the right half";
        EXPECT_LT(p.at(near, mid)[0], 20);
        V3 sup = centroid(p, 250, 255);
        EXPECT_GT(sup.y, kH / 2.0 + 4);
        EXPECT_NEAR(sup.x, kW / 2.0, 1);
    }
    // The reversed stack is the same body: the same picture.
    Picture a = renderMip(v, nullptr), b = renderMip(v.reversedStack(), nullptr);
    for (size_t k = 0; k < a.rgba.size(); ++k) ASSERT_NEAR(a.rgba[k], b.rgba[k], 1) << k;
}

TEST(VoxelryPicture, OrbitBy180MirrorsTheMaximumIntensityPicture) {
    Volume v = orientationPhantom();
    V3 c = v.centre();
    Camera front{c + V3{0, -100, 0}, c, {0, 0, 1}, 20};
    Camera back{c + V3{0, 100, 0}, c, {0, 0, 1}, 20};
    Picture a = renderMip(v, &front), b = renderMip(v, &back);
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i)
            for (int q = 0; q < 4; ++q) ASSERT_NEAR(a.at(i, j)[q], b.at(kW - 1 - i, j)[q], 1) << i << "," << j;
    // And the front view is not symmetric to begin with.
    EXPECT_GT(centroid(a, 100, 150).x, kW / 2.0 + 4);
}

namespace {

// f = 10 x over local millimetres, so an opacity step at value s stands at x = s / 10.
Volume ramp() {
    Volume v;
    v.pixelCode = 2;
    v.fill([](V3 p) { return 10 * p.x; });
    return v;
}

// Columns whose middle row is opaque: the first one from the left.
int firstOpaqueColumn(const Picture& p) {
    for (int i = 0; i < p.width; ++i)
        if (p.alpha(i, p.height / 2) >= 128) return i;
    return -1;
}

} // namespace

TEST(VoxelryPicture, WindowAndColourTableOverrides) {
    Volume v = ramp();
    Camera cam = axisCamera(v, 16); // 32 pixels across 31 mm: 0.5 mm per pixel
    ViewSession s(kW, kH);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = makeConfig({{0, 0, 10, 20, 30}, {200, 0, 10, 20, 30}, {201, 1, 10, 20, 30}, {400, 1, 10, 20, 30}});
    s.c->SetVRConfig(s.view, 0, cfg.get());
    auto rec = cam.record();
    s.c->SetCamera(s.view, &rec);
    Picture base = s.render();

    int w = 0, l = 0;
    s.c->GetWWWL(s.view, &w, &l);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(l, 200);

    // Pixel column of a world x on the focal plane.
    auto column = [&](double x) { return (x - cam.focal.x) / (2 * cam.parallelScale / kH) + kW / 2.0 - 0.5; };
    EXPECT_NEAR(firstOpaqueColumn(base), column(20.05), 1.5);

    // The colour table gives each sample the entry of its window index; alpha stays.
    unsigned char table[768];
    for (int i = 0; i < 256; ++i) {
        table[i * 3] = uint8_t(255 - i);
        table[i * 3 + 1] = uint8_t(i);
        table[i * 3 + 2] = 128;
    }
    s.c->SetVRClut(s.view, table);
    Picture clut = s.render();
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            ASSERT_EQ(clut.alpha(i, j), base.alpha(i, j));
            if (clut.alpha(i, j) == 255) {
                // Every ray sees one value, 10 x; window 400 / 200 starts at 0.
                double value = 10 * (cam.pixel(i, j, kW, kH).x - v.origin.x);
                double index = std::round(value / 400 * 255);
                EXPECT_NEAR(clut.at(i, j)[1], index, 1) << i << "," << j;
                EXPECT_NEAR(clut.at(i, j)[0], 255 - index, 1);
                EXPECT_EQ(clut.at(i, j)[2], 128);
            }
        }
    EXPECT_NE(clut.rgba, base.rgba);

    // SetWWWL remaps the function: v' = L + (v - 200) * W / 400.
    s.c->SetWWWL(s.view, 200, 150);
    Picture moved = s.render();
    s.c->GetWWWL(s.view, &w, &l);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(l, 150);
    double threshold = 150 + (200.5 - 200) * 200 / 400.0;
    EXPECT_NEAR(firstOpaqueColumn(moved), column(threshold / 10), 1.5);

    // ClearRenderStatus restores the picture of the configuration.
    s.c->ClearRenderStatus(s.view);
    Picture cleared = s.render();
    EXPECT_EQ(cleared.rgba, base.rgba);
    s.c->GetWWWL(s.view, &w, &l);
    EXPECT_EQ(w, 400);
}

TEST(VoxelryPicture, ShadingDarkensTheRimOfAnOpaqueSphere) {
    Volume v;
    v.nx = v.ny = v.nz = 40;
    V3 c = v.centre();
    v.fill([&](V3 p) { return std::max(0.0, 1000 - 60 * std::sqrt(dot(p - c, p - c))); }); // smooth ball
    ViewSession s(kW, kH);
    s.c->SetViewData(s.view, makeSeries(v));
    auto cfg = makeConfig({{0, 0, 255, 255, 255}, {299, 0, 255, 255, 255}, {301, 1, 255, 255, 255}, {1000, 1, 255, 255, 255}},
                          2, true);
    s.c->SetVRConfig(s.view, 0, cfg.get());
    Picture p = s.render();
    // Headlight: full diffuse and specular at the centre, grazing at the rim.
    int centre = p.at(kW / 2, kH / 2)[0];
    EXPECT_GE(centre, 250);
    int darkest = 255;
    for (int i = 0; i < kW; ++i)
        if (p.alpha(i, kH / 2) == 255) darkest = std::min(darkest, int(p.at(i, kH / 2)[0]));
    EXPECT_LT(darkest, 140);
}

// Where the gradient vanishes (inside homogeneous tissue) a sample is lit as
// if it faced the light: ambient, full diffuse and full specular, never the
// ambient term alone (which leaves a shaded soft-tissue picture nearly black)
// nor a direction left over from whatever the gradient buffer held before.
TEST(VoxelryPicture, ShadingLightsHomogeneousTissueAsFacingTheLight) {
    const double alpha = 0.04; // per millimetre
    const double ambient = 0.15, diffuse = 0.9, specular = 0.3; // makeConfig's lighting
    const int colour[3] = {200, 100, 50};
    Volume v = uniformCube();
    for (const Camera& cam : {axisCamera(v, 24), rotatedCamera(v, 30)}) {
        SCOPED_TRACE(cam.position.x);
        ViewSession s(kW, kH);
        s.c->SetViewData(s.view, makeSeries(v));
        auto cfg = makeConfig(
            {{0, alpha, colour[0], colour[1], colour[2]}, {2000, alpha, colour[0], colour[1], colour[2]}}, 2, true);
        s.c->SetVRConfig(s.view, 0, cfg.get());
        auto rec = cam.record();
        s.c->SetCamera(s.view, &rec);
        Picture p = s.render();
        ASSERT_EQ(p.width, kW);
        int checked = 0;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                if (nearSilhouette(v, cam, i, j) || p.alpha(i, j) < 16) continue;
                for (int ch = 0; ch < 3; ++ch) {
                    double lit = std::min(255.0, colour[ch] * (ambient + diffuse) + 255 * specular);
                    ASSERT_NEAR(p.at(i, j)[ch], lit, 2) << "pixel " << i << "," << j << " channel " << ch;
                }
                ++checked;
            }
        EXPECT_GT(checked, kW * kH / 4);
    }
}
