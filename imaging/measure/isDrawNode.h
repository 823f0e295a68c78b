// The node in which measurement actors draw their geometry: dots (handles)
// of a fixed size in pixels and line segments of a fixed width in pixels,
// in world coordinates, two GL draw calls at most. Lines may be stippled.
#pragma once

#include <cstdint>

#include "CCLayer.h"
#include "CCNode.h"
#include "CCRenderer.h"

namespace isImageSDK {

class isDrawNode : public cocos2d::Node, public cocos2d::ClippingProtocol {
public:
    // The layout of both GL buffers (24 bytes).
    struct Vertex {
        cocos2d::Vec3 position;
        cocos2d::Color4B color;
        // Dots: u is the size in pixels; lines: both 0.
        float u, v;
    };

    static isDrawNode* create();
    bool init() override;

    // Forgets every dot and line and resets the line width; memory and GL
    // objects are kept for the next redraw.
    void clear();
    void drawDot(const cocos2d::Vec3& position, float size, const cocos2d::Color4F& color);
    void drawLine(const cocos2d::Vec3& from, const cocos2d::Vec3& to, const cocos2d::Color4F& color);
    // The closed outline: each point to the next and the last to the first.
    void drawPoly(const cocos2d::Vec3* points, int count, const cocos2d::Color4F& color);
    // 51 points of the ellipse centre + radius·(scaleX·cos a·axisX +
    // scaleY·sin a·axisY), a from startAngle in 50 steps round the circle,
    // drawn with drawPoly.
    void drawCircle(const cocos2d::Vec3& centre, const cocos2d::Vec3& axisX, const cocos2d::Vec3& axisY, float radius,
                    float startAngle, float scaleX, float scaleY, const cocos2d::Color4F& color);

    void draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags) override;

    // Line width in pixels; 4 after init and after clear.
    void setLineWidth(int32_t width) { lineWidth = width; }
    int32_t getLineWidth() const { return lineWidth; }
    // Dashed lines (factor 2, pattern 0x5555).
    void setStippled(bool on) { stippled = on; }
    bool isStippled() const { return stippled; }
    void setBlendFunc(const cocos2d::BlendFunc& blend) { blendFunc = blend; }

    int32_t getDotCount() const { return dots.count; }
    int32_t getDotCapacity() const { return dots.capacity; }
    int32_t getLineVertexCount() const { return lines.count; }
    int32_t getLineVertexCapacity() const { return lines.capacity; }
    const Vertex* getLineVertices() const { return lines.vertices; }
    const Vertex* getDots() const { return dots.vertices; }

protected:
    isDrawNode() = default;
    ~isDrawNode() override;

private:
    struct Batch {
        Vertex* vertices = nullptr;
        int32_t capacity = 0;
        int32_t count = 0;
        GLuint buffer = 0;
        bool uploadPending = false;
        cocos2d::CustomCommand command;
    };

    // Makes room for k more vertices; false when memory runs out.
    bool ensureCapacity(Batch& batch, int32_t k);
    void createBuffer(Batch& batch);
    void queue(cocos2d::Renderer* renderer, Batch& batch, bool isLines, const cocos2d::Mat4& transform, uint32_t flags);
    void drawBatch(Batch& batch, bool isLines, const cocos2d::Mat4& transform);

    Batch dots;
    Batch lines;
    int32_t lineWidth = 4;
    bool stippled = false;
    cocos2d::BlendFunc blendFunc = cocos2d::BlendFunc::ALPHA_PREMULTIPLIED;
};

static_assert(sizeof(isDrawNode::Vertex) == 24, "the GL buffers use 24-byte vertices");

}  // namespace isImageSDK
