// A list in an offscreen window (under xvfb-run): rows drawn where their
// cells lie, cut at the list's edges when scrolled part way into a row, the
// selected row's highlight, and an open swipe strip.
#include <cmath>
#include <memory>

#include "table_fixture.h"

namespace tablepixeltest {

using namespace tabletest;

// Rows of alternating colours with their number as text; the left strip is
// red.
class ColourRows : public Recorder {
public:
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size size) override
    {
        NSUI::NSTableViewCell* cell = Recorder::tableCellAtIndex(table, row, size);
        if (!cell->getChildByTag(1)) {
            auto* back = LayerColor::create(Color4B::WHITE, size.width, size.height);
            cell->addChild(back, -2, 1);
            auto* label = Label::createWithSystemFont("", "", 16);
            label->setAnchorPoint(Vec2(0, 0.5f));
            label->setPosition(Vec2(10, size.height / 2));
            label->setTextColor(Color4B(20, 20, 20, 255));
            cell->addChild(label, 1, 2);
        }
        static_cast<LayerColor*>(cell->getChildByTag(1))
            ->setColor(row % 2 ? Color3B(230, 236, 244) : Color3B(250, 250, 250));
        static_cast<Label*>(cell->getChildByTag(2))->setString("Patient " + std::to_string(row));
        return cell;
    }
    void tableLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override
    {
        Recorder::tableLeftMenu(table, menu);
        menu->addChild(LayerColor::create(Color4B(200, 40, 40, 255), menu->getContentSize().width,
                                          menu->getContentSize().height));
    }
};

class TablePixelTest : public TableTest {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("table", Rect(0, 0, kW, kH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 64);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
        scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(40, 90, 140, 255)), -100);
        director->runWithScene(scene);
        director->stepFrames(1);
    }
    std::vector<int> pixel(int x, int y)
    {
        director->stepFrames(1);
        std::unique_ptr<Image> frame(director->readFramePixels());
        if (!frame) return {};
        const unsigned char* p = frame->getData() + (size_t(kH - 1 - y) * kW + x) * 4;
        return {p[0], p[1], p[2]};
    }
};

TEST_F(TablePixelTest, RowsAreDrawnInsideTheListOnly)
{
    ColourRows& rec = newRecorder<ColourRows>();
    rec.leftStrip = 120;
    rec.setCellHighlightColor(Color4B(0, 0, 255, 255));
    auto* list = makeList(&rec);
    fill(list, 40);
    scrollTo(list, 100);  // rows 2 (half shown) .. 12
    director->stepFrames(2);
    const std::vector<int> scene = {40, 90, 140};
    EXPECT_EQ(pixel(250, 502), scene) << "above the list, where row 2's upper half would be";
    EXPECT_EQ(pixel(250, 98), scene) << "below the list";
    // Left of the scroll bar.
    EXPECT_EQ(pixel(370, 490), (std::vector<int>{250, 250, 250})) << "row 2, even";
    EXPECT_EQ(pixel(370, 470), (std::vector<int>{230, 236, 244})) << "row 3, odd";
    // A selected row is covered by the highlight; a swiped row shows its strip.
    tap(370, 430);  // row 4
    EXPECT_EQ(pixel(370, 430), (std::vector<int>{0, 0, 255}));
    touch(GLView::TouchPhase::BEGAN, 130, 350);  // row 6, from the left
    drag(Vec2(130, 350), Vec2(280, 350), 6);
    touch(GLView::TouchPhase::ENDED, 280, 350);
    director->stepFrames(20);
    EXPECT_EQ(pixel(150, 350), (std::vector<int>{200, 40, 40})) << "the open strip";
    EXPECT_EQ(pixel(380, 350), (std::vector<int>{0, 0, 255})) << "the row, now selected, moved right";
    EXPECT_EQ(pixel(370, 430), (std::vector<int>{250, 250, 250})) << "row 4 no longer selected";
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) {
        std::unique_ptr<Image> frame(director->readFramePixels());
        if (frame) frame->saveToFile(std::string(shots) + "/list.png", true);
    }
}

}  // namespace tablepixeltest
