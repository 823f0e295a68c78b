// Frame cost of a scrolling list (layout pass, recycling, refilling) at
// 1,000 and 100,000 rows of mixed heights, and the cost of reloadData. The
// row under the view's edges is found by binary search over the prefix sums,
// so the two scroll costs should stay close: the program prints their ratio.
// run_bench.py runs "--rows N" for both sizes interleaved and writes
// RESULTS.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/widgets/NSListView.h"

USING_NS_CC;

namespace {

class Row : public Ref {
public:
    Row() = default;
};

// Cells with one label, refilled on reuse, as a screen's list would.
class Filler : public NSUI::NSTableViewDelegate {
public:
    Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, Ref*) override
    {
        return Size(table->getContentSize().width, 20.0f + float(row % 7) * 5);
    }
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size) override
    {
        NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
        if (!cell) cell = table->dequeueCell();
        if (!cell) {
            cell = NSUI::NSTableViewCell::create();
            auto* label = Label::createWithSystemFont("", "", 14);
            label->setAnchorPoint(Vec2(0, 0.5f));
            label->setPosition(Vec2(8, 10));
            cell->addChild(label, 1, 1);
        }
        static_cast<Label*>(cell->getChildByTag(1))->setString("Row " + std::to_string(row));
        return cell;
    }
};

Filler filler;

// Each frame moves the list on by kStep points, back to the top every kCycle
// frames: 22,200 points, well inside the shorter list (about 35,000 points),
// so that every frame of either list scrolls.
constexpr float kStep = 37;
constexpr int kCycle = 600;

NSUI::NSListView* makeList(int rows)
{
    Director* director = Director::getInstance();
    if (!director->getOpenGLView()) {
        auto* view = GLViewImpl::createWithMode("bench", Rect(0, 0, 960, 640), RenderMode::None);
        director->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
    }
    auto* scene = Scene::create();
    if (director->getRunningScene())
        director->replaceScene(scene);
    else
        director->runWithScene(scene);
    director->stepFrames(2);
    auto* list = NSUI::NSListView::create();
    list->setDelegate(&filler);
    list->setContentSize(Size(400, 400));
    for (int i = 0; i < rows; ++i) {
        auto* row = new Row();
        list->getRowDatas().push_back(row);  // the list takes this reference
    }
    list->reloadData();
    scene->addChild(list);
    director->stepFrames(1);
    return list;
}

void BM_Scroll(benchmark::State& state)
{
    NSUI::NSListView* list = makeList(int(state.range(0)));
    Director* director = Director::getInstance();
    const float lowest = list->getMinContainerOffset().y;
    float y = lowest;
    int frame = 0;
    for (auto _ : state) {
        y = frame++ % kCycle == 0 ? lowest : y + kStep;
        list->setInnerContainerPosition(Vec2(0, y));
        director->stepFrames(1);
    }
    list->removeFromParent();
}

void BM_Reload(benchmark::State& state)
{
    NSUI::NSListView* list = makeList(int(state.range(0)));
    for (auto _ : state) list->reloadData();
    list->removeFromParent();
}

BENCHMARK(BM_Scroll)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reload)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration to print the ratio at the end.
class Keeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0) seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

// "--rows N": one list of N rows timed in-process, for the run script:
// "scroll_us" per frame over 3,000 frames, "reload_us" per reloadData.
int timeOneList(int rows)
{
    using Clock = std::chrono::steady_clock;
    NSUI::NSListView* list = makeList(rows);
    Director* director = Director::getInstance();
    const float lowest = list->getMinContainerOffset().y;
    float y = lowest;
    const int frames = 3000;
    const auto start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        y = frame % kCycle == 0 ? lowest : y + kStep;
        list->setInnerContainerPosition(Vec2(0, y));
        director->stepFrames(1);
    }
    const double scroll = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / frames;
    const int reloads = rows > 10000 ? 20 : 500;
    const auto reloadStart = Clock::now();
    for (int i = 0; i < reloads; ++i) list->reloadData();
    const double reload = std::chrono::duration<double, std::micro>(Clock::now() - reloadStart).count() / reloads;
    std::printf("scroll_us %.3f\nreload_us %.3f\n", scroll, reload);
    list->removeFromParent();
    director->purgeDirector();
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--rows") == 0) return timeOneList(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    Keeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    const auto small = keeper.seconds.find("BM_Scroll/1000");
    const auto large = keeper.seconds.find("BM_Scroll/100000");
    if (small != keeper.seconds.end() && large != keeper.seconds.end() && small->second > 0)
        std::printf("scroll frame cost, 100,000 rows / 1,000 rows: %.2f\n", large->second / small->second);
    Director::getInstance()->purgeDirector();
    return 0;
}
