// Text at table speed, drawn offscreen (960 x 640; needs an X display:
// xvfb-run). In one run:
// - the frame that gives 300 table-cell labels (about 20 characters each)
//   new text, against the frame that draws them unchanged;
// - creating 200 ui::Text nodes, against creating 200 ui::ImageView nodes
//   (and 200 ui::Button nodes) of one cached picture.
// TEXT_BENCH_CAPTURE=file.png writes the table of labels once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "ui/CocosGUI.h"

USING_NS_CC;

namespace {

constexpr int kLabels = 300;
constexpr int kNodes = 200;

// Cell texts of about 20 characters: names, ids, dates, a few CJK names.
const std::vector<std::string>& texts()
{
    static const std::vector<std::string> pool = [] {
        static const char* names[] = {"ANDERSON^JOHN",  "MILLER^ANNA",      "Chest CT 1.25mm", "Series 4 of 96",
                                      "王小明 CT 4/96", "佐藤花子 MR 2/12", "KNEE LEFT SAG",   "BRAIN T2 FLAIR"};
        std::vector<std::string> v;
        for (int i = 0; i < 600; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, " %05d", (i * 7919) % 100000);
            v.push_back(std::string(names[i % 8]) + id);
        }
        return v;
    }();
    return pool;
}

bool setUpDirector(benchmark::State& state)
{
    Director* d = Director::getInstance();
    if (d->getOpenGLView()) return true;
    auto* view = GLViewImpl::createWithMode("bench", Rect(0, 0, 960, 640), RenderMode::Offscreen);
    if (!view) {
        state.SkipWithError("no offscreen GL view (run under xvfb-run)");
        return false;
    }
    d->setOpenGLView(view);
    view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
    d->setFixedDeltaTime(1.0f / 60);
    return true;
}

void run(Scene* scene)
{
    Director* d = Director::getInstance();
    if (d->getRunningScene())
        d->replaceScene(scene);
    else
        d->runWithScene(scene);
    d->stepFrames(3);
}

// 300 one-line cells of 10 columns and 30 rows.
void BM_TableFrame(benchmark::State& state)
{
    if (!setUpDirector(state)) return;
    const bool retext = state.range(0) != 0;
    auto* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B(245, 245, 245, 255)));
    std::vector<Label*> labels;
    for (int i = 0; i < kLabels; ++i) {
        auto* l = Label::createWithSystemFont(texts()[size_t(i)], "", 12, Size(94, 18));
        l->setOverflow(Label::Overflow::ELLIPSIS);
        l->setTextColor(Color4B(30, 30, 30, 255));
        l->setAnchorPoint(Vec2(0, 1));
        l->setPosition(float(i % 10) * 96 + 2, 640 - float(i / 10) * 21 - 2);
        scene->addChild(l);
        labels.push_back(l);
    }
    run(scene);
    // Every glyph of the text pool seen once, as a table that is scrolled.
    for (size_t k = 0; k < texts().size(); k += kLabels) {
        for (int i = 0; i < kLabels; ++i) labels[size_t(i)]->setString(texts()[(k + size_t(i)) % texts().size()]);
        Director::getInstance()->stepFrames(1);
    }
    if (const char* capture = std::getenv("TEXT_BENCH_CAPTURE")) {
        if (Image* img = Director::getInstance()->readFramePixels()) {
            img->saveToFile(capture, false);
            delete img;
        }
    }
    size_t k = 0;
    for (auto _ : state) {
        if (retext) {
            k += 7;
            for (int i = 0; i < kLabels; ++i) labels[size_t(i)]->setString(texts()[(k + size_t(i)) % texts().size()]);
        }
        Director::getInstance()->stepFrames(1);
        glFinish();  // count the GPU work of the frame too
    }
    state.counters["batches"] = double(Director::getInstance()->getRenderer()->getDrawnBatches());
}

std::string picturePath()
{
    static std::string path;
    if (path.empty()) {
        path = "/tmp/viewkit_text_bench_cell.png";
        std::vector<unsigned char> px(16 * 16 * 4, 200);
        Image img;
        img.initWithRawData(px.data(), ssize_t(px.size()), 16, 16, 8);
        img.saveToFile(path, false);
    }
    return path;
}

// Creating nodes; the kind is 0 Text, 1 ImageView, 2 Button.
void BM_Create(benchmark::State& state)
{
    if (!setUpDirector(state)) return;
    run(Scene::create());
    const int kind = int(state.range(0));
    const std::string picture = picturePath();
    Node* parent = Node::create();
    parent->retain();
    size_t k = 0;
    // Glyphs and picture seen once (a table that has been shown).
    for (size_t i = 0; i < texts().size(); ++i) ui::Text::create(texts()[i], "", 14);
    ui::ImageView::create(picture);
    for (auto _ : state) {
        k += 13;
        for (int i = 0; i < kNodes; ++i) {
            Node* n = nullptr;
            if (kind == 0)
                n = ui::Text::create(texts()[(k + size_t(i)) % texts().size()], "", 14);
            else if (kind == 1)
                n = ui::ImageView::create(picture);
            else
                n = ui::Button::create(picture);
            n->setPosition(float(i % 20) * 48, float(i / 20) * 60);
            parent->addChild(n);
        }
        state.PauseTiming();
        parent->removeAllChildren();
        PoolManager::getInstance()->getCurrentPool()->clear();
        state.ResumeTiming();
    }
    parent->release();
}

BENCHMARK(BM_TableFrame)->Arg(0)->Arg(1)->ArgName("retext")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Create)->Arg(0)->Arg(1)->Arg(2)->ArgName("kind")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
