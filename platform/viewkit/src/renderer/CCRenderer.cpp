#include "CCRenderer.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "CCConsole.h"
#include "CCGLProgram.h"

NS_CC_BEGIN

void TrianglesCommand::init(float globalOrder, GLuint textureID, GLProgramState* programState, BlendFunc blendType,
    const Triangles& triangles, const Mat4& mv, uint32_t flags)
{
    _globalOrder = globalOrder;
    _textureID = textureID;
    _programState = programState;
    _blendType = blendType;
    _triangles = triangles;
    _mv = mv;
    _flags = flags;
}

void CustomCommand::init(float globalZOrder, const Mat4& modelViewTransform, uint32_t flags)
{
    _globalOrder = globalZOrder;
    _mv = modelViewTransform;
    _flags = flags;
    _content.clear();
    _hasContent = false;
}

void CustomCommand::init(float globalZOrder)
{
    init(globalZOrder, Mat4::IDENTITY, 0);
}

namespace {
std::atomic<uint64_t> s_contentGeneration{1};

template <typename T>
void put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
}

void Renderer::markContentChanged()
{
    s_contentGeneration.fetch_add(1, std::memory_order_relaxed);
}

void Renderer::buildSignature(std::string& out) const
{
    out.clear();
    put(out, _ptToPxX);
    put(out, _ptToPxY);
    put(out, _queue.size());
    for (const Entry& e : _queue) {
        put(out, int(e.kind));
        put(out, e.z);
        put(out, e.depth);
        switch (e.kind) {
        case Kind::TRIANGLES:
            out.append(reinterpret_cast<const char*>(e.projection.m), sizeof e.projection.m);
            put(out, e.vOffset);
            put(out, e.vCount);
            put(out, e.iOffset);
            put(out, e.iCount);
            put(out, e.texture);
            put(out, e.blend.src);
            put(out, e.blend.dst);
            put(out, reinterpret_cast<uintptr_t>(e.state));
            if (e.state)
                e.state->appendSignature(out);
            break;
        case Kind::CUSTOM:
            out.append(reinterpret_cast<const char*>(e.projection.m), sizeof e.projection.m);
            put(out, reinterpret_cast<uintptr_t>(e.custom));
            put(out, e.custom->getContent().size());
            out += e.custom->getContent();
            break;
        case Kind::SCISSOR_PUSH:
            put(out, e.rect.origin.x);
            put(out, e.rect.origin.y);
            put(out, e.rect.size.width);
            put(out, e.rect.size.height);
            break;
        case Kind::SCISSOR_POP:
            break;
        case Kind::PASS_BOUNDARY:
            put(out, e.clearDepth);
            break;
        }
    }
}

bool Renderer::isSameAsLastRender() const
{
    if (!_lastValid || _lastGeneration != s_contentGeneration.load(std::memory_order_relaxed))
        return false;
    for (const Entry& e : _queue)
        if (e.kind == Kind::CUSTOM && !e.custom->hasContent())
            return false;
    if (_verts.size() != _lastVerts.size() || _indices.size() != _lastIndices.size())
        return false;
    if (!_verts.empty() && std::memcmp(_verts.data(), _lastVerts.data(), _verts.size() * sizeof(V3F_C4B_T2F)) != 0)
        return false;
    if (!_indices.empty()
        && std::memcmp(_indices.data(), _lastIndices.data(), _indices.size() * sizeof(unsigned short)) != 0)
        return false;
    buildSignature(_signature);
    return _signature == _lastSignature;
}

void Renderer::discard()
{
    _queue.clear();
    _verts.clear();
    _indices.clear();
}

Renderer::Renderer() = default;

Renderer::~Renderer()
{
    if (hasGLContext()) {
        if (_vbo)
            glDeleteBuffers(1, &_vbo);
        if (_ibo)
            glDeleteBuffers(1, &_ibo);
    }
}

void Renderer::addCommand(RenderCommand* command)
{
    if (!command)
        return;
    Entry e;
    e.z = command->getGlobalOrder();
    e.depth = command->is3D();
    e.projection = _projection;
    if (command->getType() == RenderCommand::Type::TRIANGLES_COMMAND) {
        auto* t = static_cast<TrianglesCommand*>(command);
        const auto& tris = t->getTriangles();
        if (!tris.verts || !tris.indices || tris.vertCount <= 0 || tris.indexCount <= 0)
            return;
        if (tris.vertCount > VBO_SIZE) {
            log("Renderer: a triangles command of %d vertices is too large", tris.vertCount);
            return;
        }
        e.kind = Kind::TRIANGLES;
        e.texture = t->getTextureID();
        e.state = t->getGLProgramState();
        e.blend = t->getBlendType();
        e.vOffset = _verts.size();
        e.vCount = size_t(tris.vertCount);
        e.iOffset = _indices.size();
        e.iCount = size_t(tris.indexCount);
        const Mat4& mv = t->getModelView();
        for (int i = 0; i < tris.vertCount; ++i) {
            V3F_C4B_T2F v = tris.verts[i];
            mv.transformPoint(&v.vertices);
            _verts.push_back(v);
        }
        for (int i = 0; i < tris.indexCount; ++i) {
            unsigned short idx = tris.indices[i];
            _indices.push_back(idx < tris.vertCount ? idx : 0);
        }
    } else if (command->getType() == RenderCommand::Type::CUSTOM_COMMAND) {
        e.kind = Kind::CUSTOM;
        e.custom = static_cast<CustomCommand*>(command);
    } else {
        return;
    }
    _queue.push_back(e);
}

void Renderer::pushScissor(const Rect& worldRect, float globalOrder)
{
    Entry e;
    e.kind = Kind::SCISSOR_PUSH;
    e.z = globalOrder;
    e.depth = false;
    e.rect = worldRect;
    _queue.push_back(e);
}

void Renderer::popScissor(float globalOrder)
{
    Entry e;
    e.kind = Kind::SCISSOR_POP;
    e.z = globalOrder;
    e.depth = false;
    _queue.push_back(e);
}

bool Renderer::getCurrentScissor(int out[4]) const
{
    if (_scissorStack.empty())
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = _scissorStack.back()[i];
    return true;
}

void Renderer::beginCameraPass(const Mat4& viewProjection)
{
    Entry e;
    e.kind = Kind::PASS_BOUNDARY;
    e.z = 0;
    e.depth = false;
    e.clearDepth = true;
    _queue.push_back(e);
    _projection = viewProjection;
    ++_cameraPassDepth;
}

void Renderer::endCameraPass(const Mat4& projection)
{
    Entry e;
    e.kind = Kind::PASS_BOUNDARY;
    e.z = 0;
    e.depth = false;
    e.clearDepth = false;
    _queue.push_back(e);
    _projection = projection;
    if (_cameraPassDepth > 0)
        --_cameraPassDepth;
}

bool Renderer::checkVisibility(const Mat4& transform, const Size& size)
{
    if (_cameraPassDepth > 0) {
        // Clip space of the pass: x and y of the corners after the
        // view-projection, each divided by its w.
        Mat4 m = _projection * transform;
        const Vec3 corners[4] = {Vec3(0, 0, 0), Vec3(size.width, 0, 0), Vec3(0, size.height, 0),
            Vec3(size.width, size.height, 0)};
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (int i = 0; i < 4; ++i) {
            Vec4 c;
            m.transformVector(Vec4(corners[i].x, corners[i].y, corners[i].z, 1), &c);
            if (!(c.w > 0))
                return true; // behind a perspective eye: not decided here
            float x = c.x / c.w, y = c.y / c.w;
            if (i == 0 || x < minX)
                minX = x;
            if (i == 0 || x > maxX)
                maxX = x;
            if (i == 0 || y < minY)
                minY = y;
            if (i == 0 || y > maxY)
                maxY = y;
        }
        return !(maxX < -1 || minX > 1 || maxY < -1 || minY > 1);
    }
    if (_visibleRect.size.width <= 0 || _visibleRect.size.height <= 0)
        return true;
    Rect r = RectApplyTransform(Rect(0, 0, size.width, size.height), transform);
    return !(r.getMaxX() < _visibleRect.getMinX() || r.getMinX() > _visibleRect.getMaxX()
        || r.getMaxY() < _visibleRect.getMinY() || r.getMinY() > _visibleRect.getMaxY());
}

void Renderer::clear()
{
    _queue.clear();
    _verts.clear();
    _indices.clear();
    _records.clear();
    _scissorStack.clear();
    _cameraPassDepth = 0;
}

void Renderer::ensureBuffers()
{
    if (!_vbo) {
        glGenBuffers(1, &_vbo);
        glGenBuffers(1, &_ibo);
    }
}

void Renderer::setDepth(bool on)
{
    if (on == _depthOn)
        return;
    _depthOn = on;
    if (!hasGLContext())
        return;
    if (on) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
}

void Renderer::flushBatch()
{
    if (!_batchMaterial || _batchIndices.empty()) {
        _batchMaterial = nullptr;
        _batchVerts.clear();
        _batchIndices.clear();
        return;
    }
    const Entry& m = *_batchMaterial;
    _records.push_back({RenderCommand::Type::TRIANGLES_COMMAND, m.z, m.texture, int(_batchVerts.size())});
    if (hasGLContext() && m.state && m.state->getGLProgram()) {
        ensureBuffers();
        _drawProjection = m.projection;
        setDepth(m.depth);
        GL::bindTexture2D(m.texture);
        GL::blendFunc(m.blend.src, m.blend.dst);
        m.state->apply(Mat4::IDENTITY);
        glBindBuffer(GL_ARRAY_BUFFER, _vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(V3F_C4B_T2F) * _batchVerts.size()), _batchVerts.data(),
            GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(sizeof(unsigned short) * _batchIndices.size()),
            _batchIndices.data(), GL_STREAM_DRAW);
        glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
        glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
        glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_TEX_COORD);
        const GLsizei stride = sizeof(V3F_C4B_T2F);
        glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, stride,
            (void*)offsetof(V3F_C4B_T2F, vertices));
        glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
            (void*)offsetof(V3F_C4B_T2F, colors));
        glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, stride,
            (void*)offsetof(V3F_C4B_T2F, texCoords));
        glDrawElements(GL_TRIANGLES, GLsizei(_batchIndices.size()), GL_UNSIGNED_SHORT, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    ++_drawnBatches;
    _drawnVertices += _batchVerts.size();
    _batchMaterial = nullptr;
    _batchVerts.clear();
    _batchIndices.clear();
}

void Renderer::runEntry(const Entry& e)
{
    switch (e.kind) {
    case Kind::TRIANGLES: {
        // States of one program without uniforms of their own draw alike.
        bool sameState = _batchMaterial
            && (_batchMaterial->state == e.state
                || (_batchMaterial->state && e.state
                    && _batchMaterial->state->getGLProgram() == e.state->getGLProgram()
                    && _batchMaterial->state->getUniformCount() == 0 && e.state->getUniformCount() == 0));
        bool same = sameState && _batchMaterial->texture == e.texture && _batchMaterial->blend == e.blend
            && _batchMaterial->depth == e.depth && _batchMaterial->projection == e.projection;
        if (!same || _batchVerts.size() + e.vCount > size_t(VBO_SIZE))
            flushBatch();
        if (!_batchMaterial)
            _batchMaterial = &e;
        unsigned short base = static_cast<unsigned short>(_batchVerts.size());
        _batchVerts.insert(_batchVerts.end(), _verts.begin() + e.vOffset, _verts.begin() + e.vOffset + e.vCount);
        for (size_t i = 0; i < e.iCount; ++i)
            _batchIndices.push_back(static_cast<unsigned short>(base + _indices[e.iOffset + i]));
        break;
    }
    case Kind::CUSTOM:
        flushBatch();
        _records.push_back({RenderCommand::Type::CUSTOM_COMMAND, e.z, 0, 0});
        if (hasGLContext() && e.custom->func) {
            _drawProjection = e.projection;
            setDepth(e.depth);
            e.custom->func();
            // The function may have changed any state.
            GL::invalidateStateCache();
            ++_drawnBatches;
        }
        break;
    case Kind::SCISSOR_PUSH: {
        flushBatch();
        int x0 = int(std::floor(e.rect.getMinX() * _ptToPxX + 0.5f));
        int y0 = int(std::floor(e.rect.getMinY() * _ptToPxY + 0.5f));
        int x1 = int(std::floor(e.rect.getMaxX() * _ptToPxX + 0.5f));
        int y1 = int(std::floor(e.rect.getMaxY() * _ptToPxY + 0.5f));
        if (!_scissorStack.empty()) {
            const auto& top = _scissorStack.back();
            x0 = std::max(x0, top[0]);
            y0 = std::max(y0, top[1]);
            x1 = std::min(x1, top[0] + top[2]);
            y1 = std::min(y1, top[1] + top[3]);
        }
        std::array<int, 4> r = {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
        _scissorStack.push_back(r);
        if (hasGLContext()) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(r[0], r[1], r[2], r[3]);
        }
        break;
    }
    case Kind::PASS_BOUNDARY:
        flushBatch();
        if (e.clearDepth && hasGLContext()) {
            // Cleared inside the scissor in force, so that other windows'
            // depth stays.
            glDepthMask(GL_TRUE);
            glClear(GL_DEPTH_BUFFER_BIT);
        }
        break;
    case Kind::SCISSOR_POP:
        flushBatch();
        if (!_scissorStack.empty())
            _scissorStack.pop_back();
        if (hasGLContext()) {
            if (_scissorStack.empty()) {
                glDisable(GL_SCISSOR_TEST);
            } else {
                const auto& r = _scissorStack.back();
                glScissor(r[0], r[1], r[2], r[3]);
            }
        }
        break;
    }
}

void Renderer::render()
{
    _drawnBatches = 0;
    _drawnVertices = 0;
    // Remember what is drawn (before running: a command that changes
    // pixels behind the renderer's back makes the next frame draw again).
    _lastGeneration = s_contentGeneration.load(std::memory_order_relaxed);
    buildSignature(_lastSignature);
    _lastVerts = _verts;
    _lastIndices = _indices;
    _lastValid = true;
    // Sorted by global Z within each stretch between camera-pass boundaries.
    auto byZ = [](const Entry& a, const Entry& b) { return a.z < b.z; };
    auto from = _queue.begin();
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        if (it->kind == Kind::PASS_BOUNDARY) {
            std::stable_sort(from, it, byZ);
            from = it + 1;
        }
    }
    std::stable_sort(from, _queue.end(), byZ);
    if (hasGLContext()) {
        GL::invalidateStateCache();
        _depthOn = true;
        setDepth(false);
    }
    for (const Entry& e : _queue)
        runEntry(e);
    flushBatch();
    // Unbalanced pushes do not leak into the next pass.
    if (!_scissorStack.empty()) {
        _scissorStack.clear();
        if (hasGLContext())
            glDisable(GL_SCISSOR_TEST);
    }
    setDepth(false);
    _queue.clear();
    _verts.clear();
    _indices.clear();
}

NS_CC_END
