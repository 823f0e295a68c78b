#pragma once
#include <vector>
#include "CCNode.h"
#include "CCRenderer.h"

NS_CC_BEGIN

// A node of the window's size that can take touches as a whole layer.
class CC_DLL Layer : public Node
{
public:
    CREATE_FUNC(Layer);
    bool init() override;

    // One-by-one (the default) or all-at-once touch listener bound to the
    // layer, calling the onTouch... functions below.
    virtual void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return _touchListener != nullptr; }
    virtual void setTouchMode(Touch::DispatchMode mode);
    Touch::DispatchMode getTouchMode() const { return _touchMode; }
    virtual void setSwallowsTouches(bool swallows);
    bool isSwallowsTouches() const { return _swallowsTouches; }

    virtual bool onTouchBegan(Touch* touch, Event* event) { return false; }
    virtual void onTouchMoved(Touch* touch, Event* event) {}
    virtual void onTouchEnded(Touch* touch, Event* event) {}
    virtual void onTouchCancelled(Touch* touch, Event* event) {}
    virtual void onTouchesBegan(const std::vector<Touch*>& touches, Event* event) {}
    virtual void onTouchesMoved(const std::vector<Touch*>& touches, Event* event) {}
    virtual void onTouchesEnded(const std::vector<Touch*>& touches, Event* event) {}
    virtual void onTouchesCancelled(const std::vector<Touch*>& touches, Event* event) {}

protected:
    Layer();
    ~Layer() override;
    EventListener* _touchListener = nullptr;
    Touch::DispatchMode _touchMode = Touch::DispatchMode::ONE_BY_ONE;
    bool _swallowsTouches = true;
};

// A layer filled with one colour (with its opacity).
class CC_DLL LayerColor : public Layer
{
public:
    static LayerColor* create();
    static LayerColor* create(const Color4B& color);
    static LayerColor* create(const Color4B& color, float width, float height);
    bool init() override;
    virtual bool initWithColor(const Color4B& color);
    virtual bool initWithColor(const Color4B& color, float width, float height);
    void setBlendFunc(const BlendFunc& blend) { _blendFunc = blend; }
    const BlendFunc& getBlendFunc() const { return _blendFunc; }

    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

protected:
    LayerColor() = default;
    void onDraw(const Mat4& transform);
    BlendFunc _blendFunc = BlendFunc::ALPHA_NON_PREMULTIPLIED;
    CustomCommand _customCommand;
    Vec3 _corners[4];
    Color4B _drawColor;
};

// Lines, rectangles, polygons and dots, kept until clear().
class CC_DLL DrawNode : public Node
{
public:
    static DrawNode* create();
    bool init() override;

    void drawLine(const Vec2& origin, const Vec2& destination, const Color4F& color);
    void drawRect(const Vec2& origin, const Vec2& destination, const Color4F& color);
    void drawPoly(const Vec2* poli, unsigned int numberOfPoints, bool closePolygon, const Color4F& color);
    void drawSolidRect(const Vec2& origin, const Vec2& destination, const Color4F& color);
    void drawSolidPoly(const Vec2* poli, unsigned int numberOfPoints, const Color4F& color);
    void drawTriangle(const Vec2& p1, const Vec2& p2, const Vec2& p3, const Color4F& color);
    // A round dot of the radius (drawn as a quad with a round cut).
    void drawDot(const Vec2& pos, float radius, const Color4F& color);
    // A square point of the size in pixels.
    void drawPoint(const Vec2& point, float pointSize, const Color4F& color);
    void clear();
    // Width of lines in pixels.
    void setLineWidth(float width) { _lineWidth = width; }
    float getLineWidth() const { return _lineWidth; }
    void setBlendFunc(const BlendFunc& blend) { _blendFunc = blend; }
    size_t getLineVertexCount() const { return _lines.size(); }
    size_t getTriangleVertexCount() const { return _triangles.size(); }

    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

protected:
    DrawNode() = default;
    void onDraw(const Mat4& transform);
    std::vector<V2F_C4B_T2F> _triangles;
    std::vector<V2F_C4B_T2F> _lines;
    std::vector<V2F_C4B_T2F> _points;
    float _lineWidth = 1.0f;
    BlendFunc _blendFunc = BlendFunc::ALPHA_PREMULTIPLIED;
    CustomCommand _customCommand;
};

// A rectangular clip as a scissor: beginScissor before the children are
// drawn, endScissor after. The rectangle is in the node's space; nested
// clips intersect.
class CC_DLL ClippingProtocol
{
public:
    virtual ~ClippingProtocol() = default;
    void setClippingEnabled(bool enabled) { _clippingEnabled = enabled; }
    bool isClippingEnabled() const { return _clippingEnabled; }
    void setClippingRect(const Rect& rect) { _clippingRect = rect; }
    const Rect& getClippingRect() const { return _clippingRect; }
    void setDepthTestEnabled(bool enabled) { _depthTest = enabled; }
    bool isDepthTestEnabled() const { return _depthTest; }

    // Queues the scissor of the rectangle transformed to the world.
    void beginScissor(Renderer* renderer, const Mat4& transform, float globalOrder = 0);
    void endScissor(Renderer* renderer, float globalOrder = 0);

protected:
    bool _clippingEnabled = true;
    bool _depthTest = false;
    Rect _clippingRect;
};

NS_CC_END
