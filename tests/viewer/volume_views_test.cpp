// The desktop viewer scene's 3-D views in the PET-CT fusion grid and of an
// MR series, and the slice slider of the oblique view (offscreen under
// xvfb-run, the study store of viewer_scene_fixture.h plus one study of a CT
// and a PT series over the same planes: an oval body with a ball,
// tests/shell/walk_study.py; and an MR series of pydicom's MR slice
// stacked, tests/viewer/mr_stack.py).
// The frames are read back and checked pixel by pixel; named screenshots go
// to ORVEXA_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "child_process.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/volume/isActorVR.h"
#include "viewer_scene_fixture.h"

using namespace scenetest;
using cocos2d::Vec3;

namespace {

Rect worldRect(cocos2d::Node* node)
{
    const Size s = node->getContentSize();
    const Vec2 a = node->convertToWorldSpace(Vec2::ZERO);
    const Vec2 b = node->convertToWorldSpace(Vec2(s.width, s.height));
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

float luminance(const unsigned char* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

// The pixels of a view (inset by two, clear of its border lines).
struct ViewPixels {
    const viewing::Frame* frame;
    int x0, y0, x1, y1;  // window pixels, y from the bottom, [x0, x1) × [y0, y1)
    ViewPixels(const viewing::Frame& f, const Rect& r)
        : frame(&f),
          x0(std::max(0, int(std::ceil(r.getMinX())) + 2)),
          y0(std::max(0, int(std::ceil(r.getMinY())) + 2)),
          x1(std::min(f.width, int(std::floor(r.getMaxX())) - 2)),
          y1(std::min(f.height, int(std::floor(r.getMaxY())) - 2))
    {
    }
    float lum(int x, int y) const { return luminance(frame->at(x, y)); }
};

struct Shown {
    isViewerVR* ct = nullptr;
    isViewerVR* pet = nullptr;
};

class VolumeViews : public ViewerSceneFixture {
protected:
    static void SetUpTestSuite()
    {
        ViewerSceneFixture::SetUpTestSuite();
        testsupport::ProcessOptions options;
        options.mergeStderr = true;
        const testsupport::ProcessResult made = testsupport::runProcess(
            {testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/shell/walk_study.py", root + "walk", "40"},
            options);
        ASSERT_TRUE(made.ok()) << made.output;
        const testsupport::ProcessResult stacked = testsupport::runProcess(
            {testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/viewer/mr_stack.py", root + "mrstack",
             "8"},
            options);
        ASSERT_TRUE(stacked.ok()) << stacked.output;
    }

    bool open(const std::vector<std::string>& ids, const std::string& protocol)
    {
        if (!openViewer(ids.size() == 1 ? ids[0] : json(ids), protocol)) return false;
        if (!waitLoaded() || !waitFinal()) return false;
        settle();
        testsupport::stepFrames(5);
        return viewer->currentGrid() != nullptr;
    }

    Shown volumeViews()
    {
        Shown out;
        for (KeyViewProperty* cell : viewer->currentGrid()->allCells()) {
            isViewerVR* v = cell->volumeViewer();
            if (!v || !v->getActor() || !v->getActor()->getImageData()) continue;
            (v->getActor()->getImageData()->getModality() == 1 ? out.pet : out.ct) = v;
        }
        return out;
    }

    // The 3-D view showing a series of the modality, or null.
    isViewerVR* volumeViewOf(int32_t modality)
    {
        for (KeyViewProperty* cell : viewer->currentGrid()->allCells()) {
            isViewerVR* v = cell->volumeViewer();
            if (v && v->getActor() && v->getActor()->getImageData() &&
                v->getActor()->getImageData()->getModality() == modality)
                return v;
        }
        return nullptr;
    }

    // Where the volume lies in the window (window pixels, y from the
    // bottom): the box around its eight corners as the view's camera
    // projects them.
    static Rect footprint(isViewerVR* v)
    {
        isImageData* image = v->getImageData();
        isSliceInfo* first = image->getSlice(0);
        isSliceInfo* last = image->getSlice(image->getSliceCount() - 1);
        const float* m = first->imageMatrix.m;
        const Vec3 across = Vec3(m[0], m[1], m[2]) * (float(first->width - 1) * first->spacingX);
        const Vec3 down = Vec3(m[4], m[5], m[6]) * (float(first->height - 1) * first->spacingY);
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (isSliceInfo* slice : {first, last})
            for (float a : {0.0f, 1.0f})
                for (float b : {0.0f, 1.0f}) {
                    const Vec2 at =
                        v->convertToWorldSpace(v->worldToWindow(slice->getPosition() + across * a + down * b));
                    x0 = std::min(x0, at.x), x1 = std::max(x1, at.x);
                    y0 = std::min(y0, at.y), y1 = std::max(y1, at.y);
                }
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }

    static bool pictureShown(isViewerVR* v)
    {
        cocos2d::Sprite* s = v && v->getActor() ? v->getActor()->getSprite() : nullptr;
        return s && s->isVisible() && s->getTexture();
    }

    // The slice slider of the tool panel.
    cocos2d::ui::Slider* slider() const
    {
        cocos2d::Node* panel = viewer->getToolPanel();
        return panel ? dynamic_cast<cocos2d::ui::Slider*>(panel->getChildByNameDeep("sliderSlice")) : nullptr;
    }
};

}  // namespace

// Both 3-D views of the full fusion grid show their volume: the CT body as a
// smoothly shaded block (no column of it much darker or lighter than its
// neighbours: a stripe), the PET volume as shapes darker than the white
// background, its hot ball the darkest.
TEST_F(VolumeViews, TheFusionGridsVolumeViewsShowTheirVolumes)
{
    ASSERT_TRUE(open({"walk/CT", "walk/PT"}, "petctfusion"));
    Shown views = volumeViews();
    ASSERT_NE(views.ct, nullptr);
    ASSERT_NE(views.pet, nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return pictureShown(views.ct) && pictureShown(views.pet); }, 3000, 5))
        << "no rendered picture";
    // Later pictures (a camera set after the first one) have come in.
    testsupport::stepUntil([] { return false; }, 60, 10);
    const viewing::Frame frame = viewing::readFrame("volume-views-fusion.png");
    ASSERT_GT(frame.width, 0);

    {
        SCOPED_TRACE("CT volume view");
        const ViewPixels view(frame, worldRect(views.ct));
        ASSERT_GT(view.x1 - view.x0, 50);
        // The body: the pixels clearly lighter than the black background.
        int bx0 = view.x1, bx1 = -1, by0 = view.y1, by1 = -1;
        for (int y = view.y0; y < view.y1; ++y)
            for (int x = view.x0; x < view.x1; ++x)
                if (view.lum(x, y) > 40) {
                    bx0 = std::min(bx0, x), bx1 = std::max(bx1, x);
                    by0 = std::min(by0, y), by1 = std::max(by1, y);
                }
        ASSERT_GT(bx1 - bx0, 60) << "no body drawn";
        ASSERT_GT(by1 - by0, 30) << "no body drawn";
        // Mean of each column over the body's middle rows, the two columns
        // at each side left out.
        const int ry0 = by0 + (by1 - by0) / 4, ry1 = by1 - (by1 - by0) / 4;
        std::vector<float> column;
        for (int x = bx0 + 2; x <= bx1 - 2; ++x) {
            float sum = 0;
            for (int y = ry0; y <= ry1; ++y) sum += view.lum(x, y);
            column.push_back(sum / float(ry1 - ry0 + 1));
        }
        // A stripe: a column that differs from the mean of its two
        // neighbours by more than an eighth of the grey range (the stepped
        // edges of the voxels still leave a faint banding).
        float worst = 0;
        int worstAt = 0, stripes = 0;
        for (size_t i = 1; i + 1 < column.size(); ++i) {
            const float d = std::fabs(column[i] - 0.5f * (column[i - 1] + column[i + 1]));
            if (d > 32) ++stripes;
            if (d > worst) worst = d, worstAt = bx0 + 2 + int(i);
        }
        EXPECT_EQ(stripes, 0) << "largest step " << worst << " at x " << worstAt;
    }
    {
        SCOPED_TRACE("PET volume view");
        const ViewPixels view(frame, worldRect(views.pet));
        ASSERT_GT(view.x1 - view.x0, 50);
        int white = 0, shaded = 0, dark = 0, total = 0;
        for (int y = view.y0; y < view.y1; ++y)
            for (int x = view.x0; x < view.x1; ++x, ++total) {
                const float l = view.lum(x, y);
                white += l > 252;
                shaded += l < 250;
                dark += l < 100;
            }
        EXPECT_GT(white, total / 4) << "the background is white";
        EXPECT_GT(shaded, total / 20) << "the body is drawn";
        EXPECT_GT(dark, 20) << "the hot ball is drawn";
    }
    closeViewer();
}

// An MR series (neither CT nor PET) opened in the volume-rendering layout
// shows its volume at once, before any preset is chosen: the middle of the
// volume's footprint is drawn (dark red of the colour table's low end
// counts), not left black.
TEST_F(VolumeViews, AnMrVolumeViewShowsItsVolumeWithoutAPreset)
{
    ASSERT_TRUE(open({"mrstack"}, "vr"));
    isViewerVR* mr = volumeViewOf(3);
    ASSERT_NE(mr, nullptr);
    // The first picture is cast at full detail through fine voxels: under the
    // sanitizers it takes several hundred frames.
    ASSERT_TRUE(testsupport::stepUntil([&] { return pictureShown(mr); }, 10000, 5)) << "no rendered picture";
    testsupport::stepUntil([] { return false; }, 60, 10);
    const viewing::Frame frame = viewing::readFrame("volume-views-mr.png");
    ASSERT_GT(frame.width, 0);
    const ViewPixels view(frame, worldRect(mr));
    const Rect box = footprint(mr);
    ASSERT_GT(box.size.width, 40) << "the volume is framed";
    ASSERT_GT(box.size.height, 40) << "the volume is framed";
    // The middle half of the footprint, clear of its edges.
    const int fx0 = std::max(view.x0, int(box.getMinX() + box.size.width / 4));
    const int fx1 = std::min(view.x1, int(box.getMaxX() - box.size.width / 4));
    const int fy0 = std::max(view.y0, int(box.getMinY() + box.size.height / 4));
    const int fy1 = std::min(view.y1, int(box.getMaxY() - box.size.height / 4));
    ASSERT_GT(fx1 - fx0, 20);
    ASSERT_GT(fy1 - fy0, 20);
    int drawn = 0, total = 0;
    float lowest = 255, highest = 0;
    for (int y = fy0; y < fy1; ++y)
        for (int x = fx0; x < fx1; ++x, ++total) {
            const float l = view.lum(x, y);
            drawn += l > 8;
            lowest = std::min(lowest, l), highest = std::max(highest, l);
        }
    EXPECT_GT(drawn, total / 2) << "the volume is drawn (of " << total << " pixels)";
    EXPECT_GT(highest - lowest, 20) << "the picture shows structure, not one flat grey";
    closeViewer();
}

// Choosing Oblique keeps the slice slider where the view's plane lies: the
// plane of the view it was made from, at that view's slice.
TEST_F(VolumeViews, TheObliqueViewsSliderShowsItsPlanesPosition)
{
    struct Case {
        const char* name;
        const char* viewButton;  // "" : the axial view the protocol opens
        int percent;             // the slider moved there first; -1 : not moved
    };
    const Case cases[] = {
        {"axial, middle slice", "", -1},
        {"axial, near the feet", "", 10},
        {"axial, near the head", "", 90},
        {"coronal, near the front", "btnViewCoronal", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open({"walk/CT"}, "2dview"));
        isViewerMulti* grid = viewer->currentGrid();
        if (*c.viewButton) {
            cocos2d::ui::Button* b = button(c.viewButton);
            ASSERT_NE(b, nullptr);
            viewer->onButton(b);
            settle();
            testsupport::stepFrames(3);
            settle();
        }
        ASSERT_NE(slider(), nullptr);
        if (c.percent >= 0) {
            slider()->setPercent(c.percent);
            viewer->onSliderEvent(slider(), 0);
            testsupport::stepFrames(2);
            settle();
        }
        int slice[2] = {0, 0};
        ASSERT_TRUE(grid->getCurrentSlice(slice));
        ASSERT_GT(slice[1], 1);
        const int expected = int(std::lround(double(slice[0]) / double(slice[1] - 1) * 100.0));
        viewer->updateSliceSlider();
        EXPECT_EQ(slider()->getPercent(), expected) << "the 2-D view's slider";

        cocos2d::ui::Button* oblique = button("btnOblique");
        ASSERT_NE(oblique, nullptr);
        viewer->onButton(oblique);
        settle();
        testsupport::stepFrames(3);
        settle();
        ASSERT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelOblique);
        ASSERT_NE(slider(), nullptr);
        EXPECT_NEAR(slider()->getPercent(), expected, 1) << "slice " << slice[0] << " of " << slice[1];
        viewing::readFrame(std::string("volume-views-oblique-") + std::to_string(expected) + ".png");
        closeViewer();
    }
}
