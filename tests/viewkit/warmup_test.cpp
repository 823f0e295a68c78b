// Director::warmUpDrawing under a real GL context (Mesa under Xvfb): it draws
// off screen only, leaves the GL state the frames rely on as it found it,
// leaves no texture's storage held by the driver, and works before any scene
// has run (that case in a fresh process of its own, where no scene has run
// yet).
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "fresh_process.h"
#include "gl_env.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WARMUP_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WARMUP_TEST_SANITIZED 1
#endif
#ifdef WARMUP_TEST_SANITIZED
#include <sanitizer/allocator_interface.h>
#endif

USING_NS_CC;

namespace {

// The frame target's pixels (RGBA, rows from the bottom).
std::vector<unsigned char> frameTargetPixels(int width, int height)
{
    Director::getInstance()->getOpenGLView()->bindFrameTarget();
    std::vector<unsigned char> out(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
}

// An RGBA texture of the given size in the texture cache, opaque grey 200.
Texture2D* cachedTexture(int width, int height, const std::string& key)
{
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4, 200);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    auto* image = new Image();
    image->initWithRawData(pixels.data(), ssize_t(pixels.size()), width, height, 8);
    Texture2D* texture = TextureCache::getInstance()->addImage(image, key);
    image->release();
    return texture;
}

// Bytes the process's allocator has handed out and not taken back; Mesa's
// software driver keeps a texture's pixels in such memory.
size_t allocatedBytes()
{
#ifdef WARMUP_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(DrawWarmUp, WorksBeforeAnySceneAndTheFirstSceneThenDrawsAsUsual)
{
    testsupport::inFreshProcess([] {
        Director* director = Director::getInstance();
        ASSERT_EQ(director->getRunningScene(), nullptr);
        // Textures of two kinds (a power-of-two side and not) and no glyph atlas
        // page yet: the warm-up makes what it draws with.
        ASSERT_NE(cachedTexture(30, 20, "warm-npot"), nullptr);
        ASSERT_NE(cachedTexture(32, 32, "warm-pot"), nullptr);
        while (glGetError() != GL_NO_ERROR) {
        }
        EXPECT_TRUE(director->warmUpDrawing());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(director->getRunningScene(), nullptr);

        auto* scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(40, 50, 60, 255)));
        auto* sprite = Sprite::createWithTexture(TextureCache::getInstance()->getTextureForKey("warm-npot"));
        ASSERT_NE(sprite, nullptr);
        sprite->setAnchorPoint(Vec2::ZERO);
        sprite->setPosition(100, 100);
        scene->addChild(sprite);
        vktest::show(scene);
        vktest::Frame frame = vktest::readFrame();
        ASSERT_EQ(frame.width, 960);
        EXPECT_TRUE(vktest::near(frame.at(10, 10), 40, 50, 60)) << int(frame.at(10, 10)[0]);
        EXPECT_TRUE(vktest::near(frame.at(110, 110), 200, 200, 200, 3)) << int(frame.at(110, 110)[0]);
    });
}

// The program warms up right after the splash picture's first frame in its
// window and drops that picture once the first scene shows: its storage
// (4 MB here) must then be given back. In a process of its own, drawing into
// a window as the program does, with the software driver's rasterizer
// threads (the test run turns them off; the storage is held only with them).
TEST(DrawWarmUp, ATextureDrawnJustBeforeGivesBackItsStorageOnceDeleted)
{
    const char* threads = getenv("LP_NUM_THREADS");
    const std::string wasThreads = threads ? threads : "";
    setenv("LP_NUM_THREADS", "2", 1);
    testsupport::inFreshProcess([] {
        Director* director = Director::getInstance();
        auto* window = GLViewImpl::createWithMode("warm-up", Rect(0, 0, 960, 640), RenderMode::Window);
        ASSERT_NE(window, nullptr);
        director->setOpenGLView(window);
        window->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        Texture2D* picture = cachedTexture(1024, 1024, "warm-splash");
        ASSERT_NE(picture, nullptr);
        auto* scene = Scene::create();
        auto* sprite = Sprite::createWithTexture(picture);
        ASSERT_NE(sprite, nullptr);
        sprite->setAnchorPoint(Vec2::ZERO);
        scene->addChild(sprite);
        vktest::show(scene);
        ASSERT_TRUE(director->warmUpDrawing());
        // The frame after the warm-up draws the picture again, as the
        // splash's does.
        director->stepFrames(2);
        glFinish();
        const size_t held = allocatedBytes();
        sprite->removeFromParent();
        TextureCache::getInstance()->removeTexture(picture);
        scene->addChild(LayerColor::create(Color4B(30, 60, 90, 255)));
        director->stepFrames(3);
        glFinish();
        const size_t after = allocatedBytes();
        const size_t pictureBytes = size_t(1024) * 1024 * 4;
        EXPECT_GE(held, after + pictureBytes * 9 / 10);
    });
    if (threads)
        setenv("LP_NUM_THREADS", wasThreads.c_str(), 1);
    else
        unsetenv("LP_NUM_THREADS");
}

TEST(DrawWarmUp, LeavesTheScreenAndTheGLStateTheFramesRelyOnAsTheyWere)
{
    Director* director = Director::getInstance();
    auto* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B(90, 20, 160, 255)));
    auto* corner = LayerColor::create(Color4B(10, 220, 30, 255), 6, 6);
    scene->addChild(corner);
    vktest::show(scene);
    const Size frameSize = director->getOpenGLView()->getFrameSize();
    const int w = int(frameSize.width), h = int(frameSize.height);
    const std::vector<unsigned char> before = frameTargetPixels(w, h);

    // A state unlike the warm-up's own, set through GL directly.
    GLuint texture0 = 0, texture1 = 0, arrayBuffer = 0, elementBuffer = 0, renderbuffer = 0;
    glGenTextures(1, &texture0);
    glGenTextures(1, &texture1);
    glGenBuffers(1, &arrayBuffer);
    glGenBuffers(1, &elementBuffer);
    glGenRenderbuffers(1, &renderbuffer);
    GLProgram* program = GLProgramCache::getInstance()->getGLProgram(GLProgram::SHADER_NAME_POSITION_U_COLOR);
    ASSERT_NE(program, nullptr);
    director->getOpenGLView()->bindFrameTarget();
    glUseProgram(program->getProgram());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture0);
    glActiveTexture(GL_TEXTURE1);
    glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_COLOR, GL_ONE_MINUS_DST_COLOR, GL_DST_ALPHA, GL_ONE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(3, 5, 70, 90);
    glViewport(7, 9, 300, 200);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
    glDisableVertexAttribArray(GLProgram::VERTEX_ATTRIB_TEX_COORD);

    struct Item
    {
        const char* name;
        std::function<std::vector<GLint>()> read;
    };
    auto integers = [](GLenum what, int count) {
        return [what, count] {
            std::vector<GLint> v(size_t(count), -1);
            glGetIntegerv(what, v.data());
            return v;
        };
    };
    auto enabled = [](GLenum what) { return [what] { return std::vector<GLint>{GLint(glIsEnabled(what))}; }; };
    auto attrib = [](GLuint index) {
        return [index] {
            GLint on = -1;
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
            return std::vector<GLint>{on};
        };
    };
    auto boundOnUnit = [](GLenum unit) {
        return [unit] {
            GLint active = 0, bound = -1;
            glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            glActiveTexture(unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            glActiveTexture(GLenum(active));
            return std::vector<GLint>{bound};
        };
    };
    const std::vector<Item> items = {
        {"program", integers(GL_CURRENT_PROGRAM, 1)},
        {"framebuffer", integers(GL_FRAMEBUFFER_BINDING, 1)},
        {"renderbuffer", integers(GL_RENDERBUFFER_BINDING, 1)},
        {"array buffer", integers(GL_ARRAY_BUFFER_BINDING, 1)},
        {"element buffer", integers(GL_ELEMENT_ARRAY_BUFFER_BINDING, 1)},
        {"active texture unit", integers(GL_ACTIVE_TEXTURE, 1)},
        {"texture on unit 0", boundOnUnit(GL_TEXTURE0)},
        {"texture on unit 1", boundOnUnit(GL_TEXTURE1)},
        {"blend", enabled(GL_BLEND)},
        {"blend source RGB", integers(GL_BLEND_SRC_RGB, 1)},
        {"blend destination RGB", integers(GL_BLEND_DST_RGB, 1)},
        {"blend source alpha", integers(GL_BLEND_SRC_ALPHA, 1)},
        {"blend destination alpha", integers(GL_BLEND_DST_ALPHA, 1)},
        {"scissor test", enabled(GL_SCISSOR_TEST)},
        {"scissor box", integers(GL_SCISSOR_BOX, 4)},
        {"viewport", integers(GL_VIEWPORT, 4)},
        {"depth test", enabled(GL_DEPTH_TEST)},
        {"depth mask", integers(GL_DEPTH_WRITEMASK, 1)},
        {"position array", attrib(GLProgram::VERTEX_ATTRIB_POSITION)},
        {"colour array", attrib(GLProgram::VERTEX_ATTRIB_COLOR)},
        {"texture coordinate array", attrib(GLProgram::VERTEX_ATTRIB_TEX_COORD)},
    };
    std::vector<std::vector<GLint>> was;
    for (const Item& item : items)
        was.push_back(item.read());

    while (glGetError() != GL_NO_ERROR) {
    }
    ASSERT_TRUE(director->warmUpDrawing());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].read(), was[i]) << items[i].name;

    // Back to the engine's own state before reading the screen.
    glDisable(GL_SCISSOR_TEST);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteTextures(1, &texture0);
    glDeleteTextures(1, &texture1);
    glDeleteBuffers(1, &arrayBuffer);
    glDeleteBuffers(1, &elementBuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    const std::vector<unsigned char> after = frameTargetPixels(w, h);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i)
        changed += after[i] != before[i];
    EXPECT_EQ(changed, 0u) << "bytes of the screen changed by the warm-up";
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glViewport(0, 0, w, h);
    GL::invalidateStateCache();

    // The next frames draw as before.
    corner->setColor(Color3B(250, 240, 10));
    director->stepFrames(2);
    vktest::Frame frame = vktest::readFrame();
    EXPECT_TRUE(vktest::near(frame.at(2, 2), 250, 240, 10)) << int(frame.at(2, 2)[0]);
    EXPECT_TRUE(vktest::near(frame.at(20, 20), 90, 20, 160)) << int(frame.at(20, 20)[0]);
}

} // namespace
