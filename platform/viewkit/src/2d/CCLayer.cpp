#include "CCLayer.h"
#include <algorithm>
#include <cmath>
#include "CCDirector.h"
#include "CCGLProgram.h"

NS_CC_BEGIN

// Layer

Layer::Layer()
{
    _ignoreAnchorPointForPosition = true;
    _anchorPoint = Vec2(0.5f, 0.5f);
}

Layer::~Layer()
{
    if (_touchListener) {
        _eventDispatcher->removeEventListener(_touchListener);
        _touchListener->release();
    }
}

bool Layer::init()
{
    if (!Node::init())
        return false;
    setContentSize(Director::getInstance()->getWinSize());
    return true;
}

void Layer::setTouchEnabled(bool enabled)
{
    if (enabled == (_touchListener != nullptr))
        return;
    if (!enabled) {
        _eventDispatcher->removeEventListener(_touchListener);
        CC_SAFE_RELEASE_NULL(_touchListener);
        return;
    }
    if (_touchMode == Touch::DispatchMode::ALL_AT_ONCE) {
        auto* l = EventListenerTouchAllAtOnce::create();
        l->onTouchesBegan = [this](const std::vector<Touch*>& t, Event* e) { onTouchesBegan(t, e); };
        l->onTouchesMoved = [this](const std::vector<Touch*>& t, Event* e) { onTouchesMoved(t, e); };
        l->onTouchesEnded = [this](const std::vector<Touch*>& t, Event* e) { onTouchesEnded(t, e); };
        l->onTouchesCancelled = [this](const std::vector<Touch*>& t, Event* e) { onTouchesCancelled(t, e); };
        _touchListener = l;
    } else {
        auto* l = EventListenerTouchOneByOne::create();
        l->setSwallowTouches(_swallowsTouches);
        l->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
        l->onTouchMoved = [this](Touch* t, Event* e) { onTouchMoved(t, e); };
        l->onTouchEnded = [this](Touch* t, Event* e) { onTouchEnded(t, e); };
        l->onTouchCancelled = [this](Touch* t, Event* e) { onTouchCancelled(t, e); };
        _touchListener = l;
    }
    _touchListener->retain();
    _eventDispatcher->addEventListenerWithSceneGraphPriority(_touchListener, this);
}

void Layer::setTouchMode(Touch::DispatchMode mode)
{
    if (mode == _touchMode)
        return;
    _touchMode = mode;
    if (_touchListener) {
        setTouchEnabled(false);
        setTouchEnabled(true);
    }
}

void Layer::setSwallowsTouches(bool swallows)
{
    _swallowsTouches = swallows;
    if (_touchListener && _touchMode == Touch::DispatchMode::ONE_BY_ONE)
        static_cast<EventListenerTouchOneByOne*>(_touchListener)->setSwallowTouches(swallows);
}

// LayerColor

LayerColor* LayerColor::create()
{
    return create(Color4B(0, 0, 0, 0));
}

LayerColor* LayerColor::create(const Color4B& color)
{
    auto* l = new (std::nothrow) LayerColor();
    if (l && l->initWithColor(color)) {
        l->autorelease();
        return l;
    }
    delete l;
    return nullptr;
}

LayerColor* LayerColor::create(const Color4B& color, float width, float height)
{
    auto* l = new (std::nothrow) LayerColor();
    if (l && l->initWithColor(color, width, height)) {
        l->autorelease();
        return l;
    }
    delete l;
    return nullptr;
}

bool LayerColor::init()
{
    return initWithColor(Color4B(0, 0, 0, 0));
}

bool LayerColor::initWithColor(const Color4B& color)
{
    Size s = Director::getInstance()->getWinSize();
    return initWithColor(color, s.width, s.height);
}

bool LayerColor::initWithColor(const Color4B& color, float width, float height)
{
    if (!Layer::init())
        return false;
    _realColor = _displayedColor = Color3B(color.r, color.g, color.b);
    _realOpacity = _displayedOpacity = color.a;
    setContentSize(Size(width, height));
    setGLProgramState(GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_POSITION_COLOR_NO_MVP));
    return true;
}

void LayerColor::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (_contentSize.width <= 0 || _contentSize.height <= 0)
        return;
    Vec3 c[4] = {{0, 0, 0}, {_contentSize.width, 0, 0}, {0, _contentSize.height, 0},
        {_contentSize.width, _contentSize.height, 0}};
    for (int i = 0; i < 4; ++i) {
        transform.transformPoint(&c[i]);
        _corners[i] = c[i];
    }
    _drawColor = Color4B(_displayedColor.r, _displayedColor.g, _displayedColor.b, _displayedOpacity);
    _customCommand.init(_globalZOrder, transform, flags);
    _customCommand.func = [this, transform] { onDraw(transform); };
    std::string content;
    content.append(reinterpret_cast<const char*>(_corners), sizeof _corners);
    content.append(reinterpret_cast<const char*>(&_drawColor), sizeof _drawColor);
    content.append(reinterpret_cast<const char*>(&_blendFunc), sizeof _blendFunc);
    if (_glProgramState)
        _glProgramState->appendSignature(content);
    _customCommand.setContent(std::move(content));
    renderer->addCommand(&_customCommand);
}

void LayerColor::onDraw(const Mat4&)
{
    if (!_glProgramState)
        return;
    struct V
    {
        Vec3 p;
        Color4B c;
    } verts[4];
    for (int i = 0; i < 4; ++i)
        verts[i] = {_corners[i], _drawColor};
    _glProgramState->apply(Mat4::IDENTITY);
    // An opaque colour under either alpha blend writes itself (source times
    // one, destination times zero): drawn without blending, the same pixels
    // come out, and a software renderer need not read what lies under them.
    const bool opaque = _drawColor.a == 255 &&
        (_blendFunc == BlendFunc::ALPHA_NON_PREMULTIPLIED || _blendFunc == BlendFunc::ALPHA_PREMULTIPLIED);
    const BlendFunc blend = opaque ? BlendFunc::DISABLE : _blendFunc;
    GL::blendFunc(blend.src, blend.dst);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
    glDisableVertexAttribArray(GLProgram::VERTEX_ATTRIB_TEX_COORD);
    glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(V), &verts[0].p);
    glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(V), &verts[0].c);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// DrawNode

DrawNode* DrawNode::create()
{
    auto* d = new (std::nothrow) DrawNode();
    if (d && d->init()) {
        d->autorelease();
        return d;
    }
    delete d;
    return nullptr;
}

bool DrawNode::init()
{
    if (!Node::init())
        return false;
    setGLProgramState(
        GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_POSITION_LENGTH_TEXTURE_COLOR));
    return true;
}

namespace {
V2F_C4B_T2F vtx(const Vec2& p, const Color4F& c, float u = 0, float v = 0)
{
    V2F_C4B_T2F r;
    r.vertices = p;
    r.colors = Color4B(c);
    r.texCoords = Tex2F(u, v);
    return r;
}
}

void DrawNode::drawLine(const Vec2& a, const Vec2& b, const Color4F& color)
{
    _lines.push_back(vtx(a, color));
    _lines.push_back(vtx(b, color));
}

void DrawNode::drawRect(const Vec2& origin, const Vec2& dest, const Color4F& color)
{
    Vec2 p[4] = {origin, Vec2(dest.x, origin.y), dest, Vec2(origin.x, dest.y)};
    drawPoly(p, 4, true, color);
}

void DrawNode::drawPoly(const Vec2* poli, unsigned int n, bool closePolygon, const Color4F& color)
{
    if (!poli || n < 2)
        return;
    for (unsigned int i = 0; i + 1 < n; ++i)
        drawLine(poli[i], poli[i + 1], color);
    if (closePolygon && n > 2)
        drawLine(poli[n - 1], poli[0], color);
}

void DrawNode::drawTriangle(const Vec2& p1, const Vec2& p2, const Vec2& p3, const Color4F& color)
{
    _triangles.push_back(vtx(p1, color));
    _triangles.push_back(vtx(p2, color));
    _triangles.push_back(vtx(p3, color));
}

void DrawNode::drawSolidRect(const Vec2& origin, const Vec2& dest, const Color4F& color)
{
    Vec2 p[4] = {origin, Vec2(dest.x, origin.y), dest, Vec2(origin.x, dest.y)};
    drawSolidPoly(p, 4, color);
}

void DrawNode::drawSolidPoly(const Vec2* poli, unsigned int n, const Color4F& color)
{
    if (!poli || n < 3)
        return;
    for (unsigned int i = 1; i + 1 < n; ++i)
        drawTriangle(poli[0], poli[i], poli[i + 1], color);
}

void DrawNode::drawDot(const Vec2& pos, float radius, const Color4F& color)
{
    V2F_C4B_T2F a = vtx(Vec2(pos.x - radius, pos.y - radius), color, -1, -1);
    V2F_C4B_T2F b = vtx(Vec2(pos.x - radius, pos.y + radius), color, -1, 1);
    V2F_C4B_T2F c = vtx(Vec2(pos.x + radius, pos.y + radius), color, 1, 1);
    V2F_C4B_T2F d = vtx(Vec2(pos.x + radius, pos.y - radius), color, 1, -1);
    _triangles.insert(_triangles.end(), {a, b, c, a, c, d});
}

void DrawNode::drawPoint(const Vec2& point, float pointSize, const Color4F& color)
{
    _points.push_back(vtx(point, color, pointSize, 0));
}

void DrawNode::clear()
{
    _triangles.clear();
    _lines.clear();
    _points.clear();
}

void DrawNode::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (_triangles.empty() && _lines.empty() && _points.empty())
        return;
    _customCommand.init(_globalZOrder, transform, flags);
    _customCommand.func = [this, transform] { onDraw(transform); };
    std::string content;
    auto add = [&content](const void* p, size_t n) { content.append(static_cast<const char*>(p), n); };
    add(transform.m, sizeof transform.m);
    for (const auto* list : {&_triangles, &_lines, &_points}) {
        size_t n = list->size();
        add(&n, sizeof n);
        if (n)
            add(list->data(), n * sizeof(V2F_C4B_T2F));
    }
    add(&_lineWidth, sizeof _lineWidth);
    add(&_blendFunc, sizeof _blendFunc);
    if (_glProgramState)
        _glProgramState->appendSignature(content);
    _customCommand.setContent(std::move(content));
    renderer->addCommand(&_customCommand);
}

void DrawNode::onDraw(const Mat4& transform)
{
    auto attrib = [](const std::vector<V2F_C4B_T2F>& v) {
        const GLsizei stride = sizeof(V2F_C4B_T2F);
        glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, stride, &v[0].vertices);
        glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, &v[0].colors);
        glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, stride, &v[0].texCoords);
    };
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_TEX_COORD);
    if ((!_triangles.empty() || !_lines.empty()) && _glProgramState) {
        _glProgramState->apply(transform);
        GL::blendFunc(_blendFunc.src, _blendFunc.dst);
        if (!_triangles.empty()) {
            attrib(_triangles);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(_triangles.size()));
        }
        if (!_lines.empty()) {
            glLineWidth(_lineWidth);
            attrib(_lines);
            glDrawArrays(GL_LINES, 0, GLsizei(_lines.size()));
            glLineWidth(1.0f);
        }
    }
    if (!_points.empty()) {
        GLProgram* p = GLProgramCache::getInstance()->getGLProgram(GLProgram::SHADER_NAME_POSITION_COLOR_TEXASPOINTSIZE);
        if (p) {
            p->use();
            p->setUniformsForBuiltins(transform);
            GL::blendFunc(BlendFunc::ALPHA_NON_PREMULTIPLIED.src, BlendFunc::ALPHA_NON_PREMULTIPLIED.dst);
            glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
            attrib(_points);
            glDrawArrays(GL_POINTS, 0, GLsizei(_points.size()));
            glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
        }
    }
}

// Clipping

void ClippingProtocol::beginScissor(Renderer* renderer, const Mat4& transform, float globalOrder)
{
    renderer->pushScissor(RectApplyTransform(_clippingRect, transform), globalOrder);
}

void ClippingProtocol::endScissor(Renderer* renderer, float globalOrder)
{
    renderer->popScissor(globalOrder);
}

NS_CC_END
