// Director::warmUpDrawing: the engine's drawing states drawn once off screen.
//
// Some GL drivers build the machine code of a shader for each combination of
// state it is drawn with, at the first drawing in that combination: Mesa's
// llvmpipe compiles a fragment, setup and vertex variant (tens of
// milliseconds each) for every program, blend, texture format, texture size
// class (power of two or not) and framebuffer format. A new scene drawing
// five or six such combinations for the first time takes a quarter of a
// second more than its later frames. Drawing each combination once,
// earlier, into a framebuffer of a few pixels, moves that work to a moment
// when nothing waits for the screen.
//
// The drawings go through the nodes and the director's renderer themselves,
// between two frames, so that the states are those of a frame. The next
// frame is drawn whole (the renderer's record of the screen no longer
// matches), which changes nothing that shows.
#include <map>
#include <tuple>
#include <vector>
#include "CCDirector.h"
#include "CCGLProgram.h"
#include "CCGLView.h"
#include "CCLabel.h"
#include "CCLayer.h"
#include "CCRenderer.h"
#include "CCSprite.h"
#include "CCTexture2D.h"

NS_CC_BEGIN

namespace {

// The target's side in pixels.
const int kWarmUpSide = 4;

// The GL state the drawings change, as it was before them.
struct WarmUpSavedState {
    GLint program = 0, framebuffer = 0, renderbuffer = 0, arrayBuffer = 0, elementBuffer = 0;
    GLint activeTexture = GL_TEXTURE0, texture0 = 0;
    GLint viewport[4] = {0, 0, 0, 0}, scissorBox[4] = {0, 0, 0, 0};
    GLboolean blend = GL_FALSE, scissor = GL_FALSE, depthTest = GL_FALSE, depthMask = GL_TRUE;
    GLint blendSrcRGB = GL_ONE, blendDstRGB = GL_ZERO, blendSrcAlpha = GL_ONE, blendDstAlpha = GL_ZERO;
    GLint attribEnabled[3] = {0, 0, 0};

    void save()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture0);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
        blend = glIsEnabled(GL_BLEND);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        depthTest = glIsEnabled(GL_DEPTH_TEST);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
        for (GLuint i = 0; i < 3; ++i) glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attribEnabled[i]);
    }

    void restore() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
        glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
        glUseProgram(GLuint(program));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(elementBuffer));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture0));
        glActiveTexture(GLenum(activeTexture));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
        blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
        depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        glDepthMask(depthMask);
        glBlendFuncSeparate(GLenum(blendSrcRGB), GLenum(blendDstRGB), GLenum(blendSrcAlpha), GLenum(blendDstAlpha));
        for (GLuint i = 0; i < 3; ++i) attribEnabled[i] ? glEnableVertexAttribArray(i) : glDisableVertexAttribArray(i);
    }
};

// A framebuffer of a few pixels whose colour and depth formats are those of
// the frame's target (the driver's code depends on them).
struct WarmUpTarget {
    GLuint framebuffer = 0, color = 0, depth = 0;
    bool colorIsTexture = false;

    bool make(bool windowTarget, bool withAlpha)
    {
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (windowTarget) {
            // A window's buffer is BGRA in memory; a texture given BGRA
            // pixels is stored that way.
            std::vector<unsigned char> zero(size_t(kWarmUpSide) * kWarmUpSide * 4, 0);
            glGenTextures(1, &color);
            colorIsTexture = true;
            glBindTexture(GL_TEXTURE_2D, color);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, withAlpha ? GL_RGBA : GL_RGB, kWarmUpSide, kWarmUpSide, 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, zero.data());
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        } else {
            // The view's own framebuffer (no window): the same storage.
            glGenRenderbuffers(1, &color);
            glBindRenderbuffer(GL_RENDERBUFFER, color);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWarmUpSide, kWarmUpSide);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        }
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWarmUpSide, kWarmUpSide);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    ~WarmUpTarget()
    {
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        if (colorIsTexture)
            GL::deleteTexture(color);
        else if (color)
            glDeleteRenderbuffers(1, &color);
        if (depth) glDeleteRenderbuffers(1, &depth);
    }
};

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// One texture of each kind the driver tells apart: pixel format, and
// whether each side is a power of two.
std::vector<Texture2D*> warmUpTextureKinds(const std::vector<Texture2D*>& textures)
{
    std::map<std::tuple<int, bool, bool>, Texture2D*> kinds;
    for (Texture2D* t : textures) {
        if (!t || !t->getName()) continue;
        auto key = std::make_tuple(int(t->getPixelFormat()), isPowerOfTwo(t->getPixelsWide()),
                                   isPowerOfTwo(t->getPixelsHigh()));
        kinds.emplace(key, t);
    }
    std::vector<Texture2D*> out;
    for (auto& kv : kinds) out.push_back(kv.second);
    return out;
}

// A textured quad through the renderer, as a sprite or a nine-slice sprite
// queues it (program, texture, blend).
struct WarmUpQuad {
    V3F_C4B_T2F verts[4];
    unsigned short indices[6] = {0, 1, 2, 2, 1, 3};
    TrianglesCommand command;

    void queue(Renderer& renderer, GLuint texture, GLProgramState* state, const BlendFunc& blend)
    {
        const float side = float(kWarmUpSide);
        const float xy[4][2] = {{0, 0}, {side, 0}, {0, side}, {side, side}};
        for (int i = 0; i < 4; ++i) {
            verts[i].vertices = Vec3(xy[i][0], xy[i][1], 0);
            verts[i].colors = Color4B(255, 255, 255, 128);
            verts[i].texCoords = Tex2F(xy[i][0] / side, xy[i][1] / side);
        }
        TrianglesCommand::Triangles tris;
        tris.verts = verts;
        tris.indices = indices;
        tris.vertCount = 4;
        tris.indexCount = 6;
        command.init(0, texture, state, blend, tris, Mat4::IDENTITY, 0);
        renderer.addCommand(&command);
    }
};

}  // namespace

bool Director::warmUpDrawing()
{
    if (!_openGLView || !_openGLView->getWindow() || !hasGLContext()) return false;
    _openGLView->makeCurrent();
    WarmUpSavedState saved;
    saved.save();
    // The frame's target: its format decides the warm-up target's.
    _openGLView->bindFrameTarget();
    GLint frameTarget = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frameTarget);
    GLint alphaBits = 8;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, frameTarget ? GL_COLOR_ATTACHMENT0 : GL_BACK_LEFT,
                                          GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alphaBits);
    bool drawn = false;
    {
        WarmUpTarget target;
        if (target.make(frameTarget == 0, alphaBits > 0)) {
            glViewport(0, 0, kWarmUpSide, kWarmUpSide);
            GL::invalidateStateCache();

            // What a frame's nodes draw with: coloured rectangles (layers),
            // sprites and nine-slice sprites on each kind of texture the
            // cache holds, labels on the glyph atlas's alpha-only pages.
            std::vector<Texture2D*> textures;
            TextureCache::getInstance()->forEachTexture([&textures](Texture2D* t) { textures.push_back(t); });
            const std::vector<Texture2D*> kinds = warmUpTextureKinds(textures);
            GLProgramState* spriteState =
                GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP);
            GLProgramState* sliceState =
                GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR);
            LayerColor* layer = LayerColor::create(Color4B(255, 255, 255, 128), kWarmUpSide, kWarmUpSide);
            Label* label = Label::createWithSystemFont("0", "", 12);

            // Rounds of layer, quads and label, each drawn as a frame of its
            // own. Under llvmpipe the drawings that follow a layer's (its
            // vertices come from client memory) need other code every other
            // time, and so does the layer's: three rounds meet both; the
            // last round runs inside a scissor rectangle, as clipped lists
            // draw.
            const int kRounds = 4;
            std::vector<WarmUpQuad> quads(kinds.size() * 2 * kRounds);
            size_t next = 0;
            // The director's renderer, between two frames: the programs take
            // their projection from it.
            Renderer& renderer = *_renderer;
            const Mat4 frameProjection = renderer.getProjection();
            Mat4 projection;
            Mat4::createOrthographicOffCenter(0, float(kWarmUpSide), 0, float(kWarmUpSide), -1024, 1024, &projection);
            for (int round = 0; round < kRounds; ++round) {
                const bool clipped = round == kRounds - 1;
                renderer.clear();
                renderer.setProjection(projection);
                if (clipped) renderer.pushScissor(Rect(0, 0, float(kWarmUpSide) / 2, float(kWarmUpSide) / 2));
                if (layer) layer->draw(&renderer, Mat4::IDENTITY, 0);
                for (Texture2D* t : kinds) {
                    quads[next++].queue(renderer, t->getName(), spriteState, BlendFunc::ALPHA_NON_PREMULTIPLIED);
                    quads[next++].queue(renderer, t->getName(), sliceState, BlendFunc::ALPHA_NON_PREMULTIPLIED);
                }
                if (label) label->draw(&renderer, Mat4::IDENTITY, 0);
                if (clipped) renderer.popScissor();
                renderer.render();
            }
            renderer.clear();
            renderer.setProjection(frameProjection);
            // Finished while the target still exists. Left pending, this
            // work keeps the textures that were bound when it began (the
            // frame before's, such as the splash picture's) referenced in
            // Mesa's llvmpipe with its rasterizer threads after the target
            // is gone: deleted later, their storage stayed held for the rest
            // of the run. On a target of a few pixels it is quick.
            glFinish();
            drawn = true;
        }
        _openGLView->bindFrameTarget();
    }
    saved.restore();
    GL::invalidateStateCache();
    return drawn;
}

NS_CC_END
