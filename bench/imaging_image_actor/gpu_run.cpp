// The image actor with a GL context (the engine's offscreen mode, under
// xvfb-run), run_bench.py's second program: a 512 x 512 x 400 signed 16-bit
// volume shown by one actor on the shader path and one on the processor
// path, in a render window filling a WIDTH x HEIGHT frame. Prints "name
// value" lines:
//   shader_ok         1 when the shader path ran all the way (no fallback);
//   step_shader_ms    median slice step on the shader path (plane cut, slice
//                     filter, the 16-bit texture built and uploaded, posts);
//   step_cpu_ms       the same on the processor path (RGB texture through
//                     the window, uploaded);
//   window_shader_ms  median window change on the shader path;
//   window_rebuilds   textures the shader node built during those changes
//                     (0: the window reaches the GPU as uniforms only);
//   window_cpu_ms     median window change on the processor path, with the
//                     texture rebuilt and uploaded;
//   frame_ms          median wall time of one frame of the shader node
//                     magnified to cover the whole frame (cubic sampling),
//                     finished with glFinish;
//   reference_frame_ms  the same frame drawn instead by a plain 16-fetch
//                     bicubic program (one RGBA8 texture of the slice's size,
//                     no window, no colour table) over the same area: the
//                     yardstick that makes frame_ms a ratio the machine's
//                     load moves little;
//   empty_frame_ms    the same frame with the node hidden.
// The three frames take turns, one of each per round, so that a change of
// load falls on all of them alike.
// usage: imaging_image_actor_gpu_run WIDTH HEIGHT updates
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base64.h"
#include "bench_volume.h"
#include "cocos2d.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/actors/isNodeSprite.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

using benchvolume::kSide;
using benchvolume::kSpacing;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One frame drawn and finished by the GL implementation.
double frame()
{
    const auto a = Clock::now();
    cocos2d::Director::getInstance()->stepFrames(1);
    glFinish();
    return ms(a, Clock::now());
}

// The yardstick: textbook bicubic (Catmull-Rom) sampling, sixteen nearest
// reads of an RGBA8 texture per pixel, the colour as it is. Its vertex
// stage is the image node's own ("imageSDK/i.v").
const char* const kReferenceFragment = R"(#version 120
uniform sampler2D CC_Texture0;
uniform float u_vw;
uniform float u_vh;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
vec4 weights(float f)
{
    return vec4(((-0.5 * f + 1.0) * f - 0.5) * f,
                (1.5 * f - 2.5) * f * f + 1.0,
                ((-1.5 * f + 2.0) * f + 0.5) * f,
                (0.5 * f - 0.5) * f * f);
}
void main()
{
    vec2 size = vec2(u_vw, u_vh);
    vec2 p = v_texCoord * size - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    vec4 wx = weights(f.x);
    vec4 wy = weights(f.y);
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        float y = (base.y + float(j) - 0.5) / size.y;
        vec4 row = vec4(0.0);
        for (int i = 0; i < 4; ++i)
            row += wx[i] * texture2D(CC_Texture0, vec2((base.x + float(i) - 0.5) / size.x, y));
        sum += wy[j] * row;
    }
    gl_FragColor = vec4(sum.rgb, 1.0) * v_fragmentColor;
}
)";

// A sprite placed as the image node places the slice (same size, spacing
// and matrix), drawn by the yardstick program; null when it does not build.
isNodeSprite* referenceSprite(const isSliceInfo* slice)
{
    using namespace cocos2d;
    auto* files = FileUtils::getInstance();
    const std::string encoded = files->getStringFromFile(files->fullPathForFilename("imageSDK/i.v"));
    const std::string vertex = safeBase64DecodeString(reinterpret_cast<const unsigned char*>(encoded.data()),
                                                      static_cast<unsigned int>(encoded.size()));
    GLProgram* program =
        vertex.empty() ? nullptr : GLProgram::createWithByteArrays(vertex.c_str(), kReferenceFragment);
    if (!program)
        return nullptr;
    const int w = slice->width, h = slice->height;
    std::vector<unsigned char> rgba(size_t(w) * size_t(h) * 4);
    const auto* values = static_cast<const int16_t*>(slice->pixels);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const auto grey = static_cast<unsigned char>((values[i] + 32768) >> 8);
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = grey;
        rgba[4 * i + 3] = 255;
    }
    auto* texture = new Texture2D();
    if (!texture->initWithData(rgba.data(), ssize_t(rgba.size()), Texture2D::PixelFormat::RGBA8888, w, h,
                               Size(float(w), float(h)))) {
        texture->release();
        return nullptr;
    }
    texture->autorelease();
    Texture2D::TexParams params{GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
    texture->setTexParameters(params);
    isNodeSprite* sprite = isNodeSprite::create();
    sprite->setTexture(texture);
    sprite->setTextureRect(Rect(0, 0, float(w), float(h)));
    GLProgramState* state = GLProgramState::create(program);
    state->setUniformFloat("u_vw", float(w));
    state->setUniformFloat("u_vh", float(h));
    sprite->setGLProgramState(state);
    sprite->setScale(slice->spacingX, slice->spacingY);
    sprite->setMatrix(slice->imageMatrix);
    return sprite;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: imaging_image_actor_gpu_run WIDTH HEIGHT updates\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int updates = std::max(1, std::atoi(argv[3]));
    using namespace cocos2d;
    Device::setDPIOverride(96);
    Director* d = Director::getInstance();
    auto* view = GLViewImpl::createWithMode("image actor bench", Rect(0, 0, float(width), float(height)),
                                            RenderMode::Offscreen);
    if (!view) {
        std::fprintf(stderr, "no offscreen GL view (is there an X display?)\n");
        return 1;
    }
    d->setOpenGLView(view);
    view->setDesignResolutionSize(float(width), float(height), ResolutionPolicy::FIXED_HEIGHT);
    // Every frame is drawn (a fixed step); its wall time is measured here.
    d->setFixedDeltaTime(1.0f / 60);
    viewing::addResourcePaths();
    NSUI::NSNotificationCenter::getInstance();
    Scene* scene = Scene::create();
    d->runWithScene(scene);
    d->stepFrames(2);

    isImageData* volume = benchvolume::make();

    auto* win = viewing::TestWindow::create();
    win->setContentSize(Size(float(width), float(height)));
    scene->addChild(win);
    isActorImage* gpu = isActorImage::create();
    isActorImage* cpu = isActorImage::create();
    gpu->retain();
    cpu->retain();
    cpu->useCpuNode();
    gpu->setInput(win);
    cpu->setInput(win);
    gpu->setImageData(volume);
    cpu->setImageData(volume);
    auto* shader = dynamic_cast<isNodeImageByShader*>(gpu->getNode());
    isNodeImage* plain = cpu->getNode();
    if (!shader || shader->isFallback()) {
        std::printf("shader_ok 0\n");
        return 1;
    }
    bool shaderOk = true;
    shader->setSliceInfo(gpu->getSliceInfo());
    plain->setSliceInfo(cpu->getSliceInfo());
    d->stepFrames(2);

    std::vector<double> stepShader, stepCpu;
    for (int i = 0; i < updates; ++i) {
        auto a = Clock::now();
        gpu->setSliceIndex(100 + i % 200);
        shader->setSliceInfo(gpu->getSliceInfo());
        glFinish();
        stepShader.push_back(ms(a, Clock::now()));
        a = Clock::now();
        cpu->setSliceIndex(100 + i % 200);
        plain->setSliceInfo(cpu->getSliceInfo());
        glFinish();
        stepCpu.push_back(ms(a, Clock::now()));
        if (i % 20 == 0)
            d->stepFrames(1);  // lets the posts and released textures go
    }

    std::vector<double> windowShader, windowCpu;
    int rebuilds = 0;
    for (int i = 0; i < updates; ++i) {
        Texture2D* before = shader->getTexture();
        auto a = Clock::now();
        gpu->setWindowLevel(float(400 + i % 50), 40);
        windowShader.push_back(ms(a, Clock::now()));
        rebuilds += shader->getTexture() != before;
        a = Clock::now();
        cpu->setWindowLevel(float(400 + i % 50), 40);
        plain->setSliceInfo(plain->getSliceInfo());
        glFinish();
        windowCpu.push_back(ms(a, Clock::now()));
        if (i % 20 == 0)
            d->stepFrames(1);
    }

    // The shader node alone, magnified over the whole frame.
    plain->setVisible(false);
    gpu->setSliceIndex(200);
    shader->setSliceInfo(gpu->getSliceInfo());
    Mat4 centre;
    gpu->getSliceInfo()->getCenterMatrix(centre);
    const Vec3 focal(centre.m[12], centre.m[13], centre.m[14]);
    win->setCameraPosition(focal - Vec3(0, 0, 2550));
    win->setCameraLookAt(focal, Vec3(0, -1, 0));
    win->zoomBy(1.02f * float(std::max(width, height)) / (kSide * kSpacing));
    d->stepFrames(3);
    isNodeSprite* reference = referenceSprite(gpu->getSliceInfo());
    if (!reference) {
        std::fprintf(stderr, "the reference program does not build\n");
        return 1;
    }
    reference->setVisible(false);
    win->addSceneNode(reference);
    d->stepFrames(3);
    const int frames = std::max(10, updates / 2);
    std::vector<double> full, yardstick, empty;
    for (int i = 0; i < frames; ++i) {
        shader->setVisible(true);
        full.push_back(frame());
        shader->setVisible(false);
        reference->setVisible(true);
        yardstick.push_back(frame());
        reference->setVisible(false);
        empty.push_back(frame());
    }
    shaderOk = shaderOk && !shader->isFallback() && isNodeImageByShader::isShaderEnabled();

    std::printf("shader_ok %d\nstep_shader_ms %.6f\nstep_cpu_ms %.6f\nwindow_shader_ms %.6f\n"
                "window_rebuilds %d\nwindow_cpu_ms %.6f\nframe_ms %.6f\nreference_frame_ms %.6f\n"
                "empty_frame_ms %.6f\n",
                shaderOk ? 1 : 0, median(stepShader), median(stepCpu), median(windowShader), rebuilds,
                median(windowCpu), median(full), median(yardstick), median(empty));
    gpu->cleanup();
    cpu->cleanup();
    gpu->release();
    cpu->release();
    volume->release();
    d->purgeDirector();
    return 0;
}
