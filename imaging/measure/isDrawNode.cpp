#include "imaging/measure/isDrawNode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CCDirector.h"
#include "CCGL.h"
#include "CCGLProgram.h"

using cocos2d::Color4B;
using cocos2d::Color4F;
using cocos2d::Vec3;

namespace isImageSDK {

namespace {

constexpr int32_t kInitialDots = 64;
constexpr int32_t kInitialLineVertices = 256;
// One step of the 50 round a circle (2π/50 as a 32-bit float).
constexpr float kCircleStep = 0.12566371f;

isDrawNode::Vertex vertex(const Vec3& p, const Color4F& c, float u, float v)
{
    isDrawNode::Vertex out;
    out.position = p;
    out.color = Color4B(c);
    out.u = u;
    out.v = v;
    return out;
}

void appendBytes(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }

}  // namespace

isDrawNode* isDrawNode::create()
{
    isDrawNode* n = new (std::nothrow) isDrawNode();
    if (n && n->init()) {
        n->autorelease();
        return n;
    }
    delete n;
    return nullptr;
}

bool isDrawNode::init()
{
    if (!Node::init()) return false;
    blendFunc = cocos2d::BlendFunc::ALPHA_PREMULTIPLIED;
    setGLProgramState(cocos2d::GLProgramState::getOrCreateWithGLProgramName(
        cocos2d::GLProgram::SHADER_NAME_POSITION_LENGTH_TEXTURE_COLOR));
    if (!ensureCapacity(dots, kInitialDots) || !ensureCapacity(lines, kInitialLineVertices)) return false;
    createBuffer(dots);
    createBuffer(lines);
    dots.uploadPending = true;
    lines.uploadPending = true;
    // Only the window's own camera draws measurements.
    removeCameraMask(1, true);
    return true;
}

isDrawNode::~isDrawNode()
{
    for (Batch* b : {&dots, &lines}) {
        std::free(b->vertices);
        b->vertices = nullptr;
        if (b->buffer && cocos2d::hasGLContext()) glDeleteBuffers(1, &b->buffer);
        b->buffer = 0;
    }
}

bool isDrawNode::ensureCapacity(Batch& batch, int32_t k)
{
    if (batch.count + k <= batch.capacity) return true;
    const int32_t grown = batch.capacity + std::max(k, batch.capacity);
    void* p = std::realloc(batch.vertices, size_t(grown) * sizeof(Vertex));
    if (!p) return false;
    batch.vertices = static_cast<Vertex*>(p);
    batch.capacity = grown;
    // The buffer is sized from the capacity at the next upload.
    batch.uploadPending = true;
    return true;
}

void isDrawNode::createBuffer(Batch& batch)
{
    if (!cocos2d::hasGLContext()) return;
    glGenBuffers(1, &batch.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, batch.buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(Vertex)) * batch.capacity, batch.vertices, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The renderer counts the command as one batch.
    cocos2d::Director::getInstance()->getRenderer()->addDrawnVertices(size_t(batch.count));
}

void isDrawNode::clear()
{
    dots.count = 0;
    lines.count = 0;
    dots.uploadPending = true;
    lines.uploadPending = true;
    lineWidth = 4;
}

void isDrawNode::drawDot(const Vec3& position, float size, const Color4F& color)
{
    if (!ensureCapacity(dots, 1)) return;
    dots.vertices[dots.count++] = vertex(position, color, size, 0);
    dots.uploadPending = true;
}

void isDrawNode::drawLine(const Vec3& from, const Vec3& to, const Color4F& color)
{
    if (!ensureCapacity(lines, 2)) return;
    lines.vertices[lines.count++] = vertex(from, color, 0, 0);
    lines.vertices[lines.count++] = vertex(to, color, 0, 0);
    lines.uploadPending = true;
}

void isDrawNode::drawPoly(const Vec3* points, int count, const Color4F& color)
{
    if (!points || count <= 0 || !ensureCapacity(lines, 2 * count)) return;
    for (int i = 0; i < count; ++i) {
        lines.vertices[lines.count++] = vertex(points[i], color, 0, 0);
        lines.vertices[lines.count++] = vertex(points[(i + 1) % count], color, 0, 0);
    }
    lines.uploadPending = true;
}

void isDrawNode::drawCircle(const Vec3& centre, const Vec3& axisX, const Vec3& axisY, float radius, float startAngle,
                            float scaleX, float scaleY, const Color4F& color)
{
    constexpr int kPoints = 51;
    Vec3 points[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        const float a = startAngle + float(i) * kCircleStep;
        points[i] = centre + axisX * (radius * scaleX * std::cos(a)) + axisY * (radius * scaleY * std::sin(a));
    }
    drawPoly(points, kPoints, color);
}

void isDrawNode::draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags)
{
    // An empty clipping rectangle means the node is not clipped.
    const bool clip = isClippingEnabled() && getClippingRect().size.width > 0 && getClippingRect().size.height > 0;
    if (clip) beginScissor(renderer, transform, _globalZOrder);
    if (dots.count > 0) queue(renderer, dots, false, transform, flags);
    if (lines.count > 0) queue(renderer, lines, true, transform, flags);
    if (clip) endScissor(renderer, _globalZOrder);
}

void isDrawNode::queue(cocos2d::Renderer* renderer, Batch& batch, bool isLines, const cocos2d::Mat4& transform,
                       uint32_t flags)
{
    batch.command.init(_globalZOrder, transform, flags);
    batch.command.func = [this, &batch, isLines, transform] { drawBatch(batch, isLines, transform); };
    // What the command draws, so that an unchanged frame is not drawn again.
    std::string content;
    appendBytes(content, transform.m, sizeof transform.m);
    appendBytes(content, &isLines, sizeof isLines);
    appendBytes(content, &batch.count, sizeof batch.count);
    appendBytes(content, batch.vertices, size_t(batch.count) * sizeof(Vertex));
    appendBytes(content, &blendFunc, sizeof blendFunc);
    if (isLines) {
        appendBytes(content, &lineWidth, sizeof lineWidth);
        appendBytes(content, &stippled, sizeof stippled);
    }
    batch.command.setContent(std::move(content));
    renderer->addCommand(&batch.command);
}

void isDrawNode::drawBatch(Batch& batch, bool isLines, const cocos2d::Mat4& transform)
{
    cocos2d::GLProgram* program = cocos2d::GLProgramCache::getInstance()->getGLProgram(
        isLines ? cocos2d::GLProgram::SHADER_NAME_POSITION_LENGTH_TEXTURE_COLOR
                : cocos2d::GLProgram::SHADER_NAME_POSITION_COLOR_TEXASPOINTSIZE);
    if (!program || batch.count <= 0) return;
    program->use();
    program->setUniformsForBuiltins(transform);
    cocos2d::GL::blendFunc(blendFunc.src, blendFunc.dst);

    if (!batch.buffer) createBuffer(batch);
    glBindBuffer(GL_ARRAY_BUFFER, batch.buffer);
    if (batch.uploadPending) {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(Vertex)) * batch.capacity, batch.vertices, GL_STREAM_DRAW);
        batch.uploadPending = false;
    }
    const GLsizei stride = sizeof(Vertex);
    glEnableVertexAttribArray(cocos2d::GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(cocos2d::GLProgram::VERTEX_ATTRIB_COLOR);
    glEnableVertexAttribArray(cocos2d::GLProgram::VERTEX_ATTRIB_TEX_COORD);
    glVertexAttribPointer(cocos2d::GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, position)));
    glVertexAttribPointer(cocos2d::GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, color)));
    glVertexAttribPointer(cocos2d::GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, u)));

    if (isLines) {
        if (stippled) {
            glLineStipple(2, 0x5555);
            glEnable(GL_LINE_STIPPLE);
        }
        glLineWidth(GLfloat(lineWidth));
        glDrawArrays(GL_LINES, 0, batch.count);
        if (stippled) glDisable(GL_LINE_STIPPLE);
        glLineWidth(1.0f);
    } else {
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glDrawArrays(GL_POINTS, 0, batch.count);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The renderer counts the command as one batch.
    cocos2d::Director::getInstance()->getRenderer()->addDrawnVertices(size_t(batch.count));
}

}  // namespace isImageSDK
