// One published picture (rows flipped and alpha dropped in one pass, PNG
// encoding, written under a hidden name and renamed), timed on frames of a
// real scene read back by viewkit, beside ImageMagick's convert writing the
// same raw RGB frame as a PNG. Interleaved rounds, medians.
//   nsui_publish_bench ROUNDS OUTPUT_FOLDER
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cocos2d.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/capture/httpServerNode.h"

USING_NS_CC;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long fileSize(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// A scene like the program's: panels, text, a gradient-like image area.
Scene* busyScene(int width, int height)
{
    auto* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B(236, 242, 248, 255)));
    auto* image = LayerColor::create(Color4B(10, 10, 10, 255), width * 0.7f, height * 0.8f);
    image->setPosition(Vec2(width * 0.25f, height * 0.1f));
    scene->addChild(image);
    for (int i = 0; i < 40; ++i) {
        auto* band = LayerColor::create(Color4B(uint8_t(40 + i * 5), uint8_t(40 + i * 4), uint8_t(40 + i * 3), 255),
                                        width * 0.7f, height * 0.8f / 40);
        band->setPosition(Vec2(width * 0.25f, height * 0.1f + i * height * 0.8f / 40));
        scene->addChild(band);
    }
    for (int i = 0; i < 30; ++i) {
        auto* label = Label::createWithSystemFont("Patient " + std::to_string(i) + "  CT  2026-12-12  512 images",
                                                  "sans", 14);
        label->setTextColor(Color4B(40, 40, 40, 255));
        label->setAnchorPoint(Vec2(0, 0.5f));
        label->setPosition(Vec2(10, height - 20 - i * 24));
        scene->addChild(label);
    }
    return scene;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const std::string out = argc > 2 ? std::string(argv[2]) + "/" : std::string("/tmp/");
    // convert's own start-up, timed alone, so that the encoding can be
    // compared without it as well.
    std::vector<double> startTimes;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = now();
        if (system("convert -size 1x1 xc:black png:/dev/null") != 0) return 1;
        startTimes.push_back((now() - t0) * 1000);
    }
    const double startup = median(startTimes);
    std::printf("convert's start-up alone: %.1f ms (median of %d)\n\n", startup, rounds);
    std::printf("| frame | ours (ms) | share of 100 ms | convert (ms) | ours / convert | ours / (convert - start-up) "
                "| our file | convert's file |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (auto size : std::vector<std::pair<int, int>>{{1280, 800}, {1920, 1080}}) {
        const int w = size.first, h = size.second;
        Director* director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("bench", Rect(0, 0, w, h), RenderMode::Offscreen);
        if (!view) {
            std::fprintf(stderr, "no offscreen view (run under xvfb-run)\n");
            return 1;
        }
        director->setOpenGLView(view);
        view->setDesignResolutionSize(w, h, ResolutionPolicy::SHOW_ALL);
        Director::screenBufferEnabled = true;
        Director::screenBufferInterval = 0;
        director->runWithScene(busyScene(w, h));
        director->stepFrames(3);
        int bw = 0, bh = 0;
        auto buffer = director->getScreenBuffer(bw, bh);
        if (!buffer || bw != w || bh != h) {
            std::fprintf(stderr, "no screen buffer of %dx%d\n", w, h);
            return 1;
        }
        // convert's input: the same frame, flipped, as raw RGB.
        std::vector<unsigned char> rgb;
        NSUI::httpServerNode::flipToRgb(buffer->data(), w, h, rgb);
        const std::string raw = out + "frame.raw";
        if (FILE* f = fopen(raw.c_str(), "wb")) {
            fwrite(rgb.data(), 1, rgb.size(), f);
            fclose(f);
        }
        const std::string ours = out + "ours.png", theirs = out + "convert.png";
        const std::string command = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                    " -depth 8 rgb:'" + raw + "' '" + theirs + "'";
        std::vector<double> oursTimes, convertTimes;
        for (int r = 0; r < rounds; ++r) {
            for (int side = 0; side < 2; ++side) {
                const bool oursFirst = (r % 2 == 0);
                if ((side == 0) == oursFirst) {
                    const double t0 = now();
                    std::vector<unsigned char> pixels;
                    NSUI::httpServerNode::flipToRgb(buffer->data(), w, h, pixels);
                    const std::string partial = out + ".ours.png.part";
                    if (!NSUI::saveRgbToPng(w, h, pixels.data(), partial, true) || rename(partial.c_str(), ours.c_str()) != 0)
                        return 1;
                    oursTimes.push_back((now() - t0) * 1000);
                } else {
                    const double t0 = now();
                    if (system(command.c_str()) != 0) return 1;
                    convertTimes.push_back((now() - t0) * 1000);
                }
            }
        }
        const double o = median(oursTimes), c = median(convertTimes);
        std::printf("| %dx%d | %.1f | %.0f %% | %.1f | %.2f | %.2f | %ld | %ld |\n", w, h, o, o, c, o / c,
                    o / std::max(0.1, c - startup), fileSize(ours), fileSize(theirs));
        std::fflush(stdout);
        director->purgeDirector();
    }
    return 0;
}
