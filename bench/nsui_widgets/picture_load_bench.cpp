// Thumbnails through the toolkit's picture loader into image views, beside
// decoding the same files with libpng in one thread (the floor: what the
// decoding alone costs). Both sides time themselves in-process and print
// "name value" lines; the start-up is not in the figures.
//   picture_load_bench --make FOLDER [COUNT] [SIZE]   writes the thumbnails
//   picture_load_bench --ours FOLDER                  loader into image views
//   picture_load_bench --libpng FOLDER                libpng, one thread
// --ours draws with GL offscreen (needs an X display: xvfb-run).
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "ui/UIImageView.h"

USING_NS_CC;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> pictures(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) out.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Thumbnail-like content: smooth gradients with a little noise, so that
// the files compress as photographs of scans do, not as flat colour.
int make(const std::string& folder, int count, int size)
{
    std::vector<unsigned char> rgba(size_t(size) * size * 4);
    unsigned seed = 29;
    for (int n = 0; n < count; ++n) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int noise = int((seed >> 16) & 15);
                unsigned char* p = &rgba[(size_t(y) * size + x) * 4];
                const int v = (x * 255 / size + y * 128 / size + n * 7 + noise) & 255;
                p[0] = p[1] = p[2] = static_cast<unsigned char>(v);
                p[3] = 255;
            }
        }
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = size;
        image.height = size;
        image.format = PNG_FORMAT_RGBA;
        char name[64];
        std::snprintf(name, sizeof name, "/thumb%03d.png", n);
        if (!png_image_write_to_file(&image, (folder + name).c_str(), 0, rgba.data(), 0, nullptr)) {
            std::fprintf(stderr, "cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}

int decodeWithLibpng(const std::vector<std::string>& files)
{
    const double start = now();
    size_t bytes = 0;
    for (const std::string& file : files) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, file.c_str())) return 1;
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 1;
        bytes += pixels.size();
    }
    const double seconds = now() - start;
    std::printf("pictures %zu\nseconds %.6f\npictures_per_s %.3f\npixel_mb %.1f\n", files.size(), seconds,
                files.size() / seconds, bytes / 1e6);
    return 0;
}

struct Owner : NSUI::UIControlGenerater {};

int loadThroughTheLoader(const std::vector<std::string>& files)
{
    Director* director = Director::getInstance();
    GLView* view = GLViewImpl::createWithMode("bench", Rect(0, 0, 640, 480), RenderMode::Offscreen);
    if (!view) {
        std::fprintf(stderr, "no offscreen view (run under xvfb-run)\n");
        return 1;
    }
    director->setOpenGLView(view);
    director->setFixedDeltaTime(1.0f / 60);
    FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
    SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
    director->runWithScene(Scene::create());
    director->stepFrames(1);

    Owner owner;
    std::vector<ui::ImageView*> views;
    const double start = now();
    for (const std::string& file : files) {
        auto* v = ui::ImageView::create();
        v->retain();
        owner.loadImageFitted(v, file, Size(128, 128));
        views.push_back(v);
    }
    // Frames as fast as they come: the loader hands its jobs to the engine
    // thread and the texture cache answers there.
    size_t frames = 0;
    while (!std::all_of(views.begin(), views.end(), [](ui::ImageView* v) { return v->hasTexture(); })) {
        director->stepFrames(1);
        ++frames;
    }
    const double seconds = now() - start;
    int wrong = 0;
    for (auto* v : views) {
        if (v->getVirtualRendererSize().width != 256) ++wrong;
        v->release();
    }
    NSUI::stopImageLoader();
    director->purgeDirector();
    if (wrong) {
        std::fprintf(stderr, "%d pictures did not load\n", wrong);
        return 1;
    }
    std::printf("pictures %zu\nseconds %.6f\npictures_per_s %.3f\nframes %zu\n", files.size(), seconds,
                files.size() / seconds, frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s --make|--ours|--libpng FOLDER [COUNT] [SIZE]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], folder = argv[2];
    if (mode == "--make") return make(folder, argc > 3 ? std::atoi(argv[3]) : 200, argc > 4 ? std::atoi(argv[4]) : 256);
    const std::vector<std::string> files = pictures(folder);
    if (files.empty()) {
        std::fprintf(stderr, "no pictures in %s\n", folder.c_str());
        return 1;
    }
    if (mode == "--libpng") return decodeWithLibpng(files);
    if (mode == "--ours") return loadThroughTheLoader(files);
    return 2;
}
