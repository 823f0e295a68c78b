// Coloured 3-D line segments of a render window's scene, drawn by a custom
// render command with the position-colour program. Only the window's own
// cameras draw it (camera flag 1 is taken off). No clipping, no depth test.
#pragma once

#include <cstdint>
#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isNodeObject.h"

namespace isImageSDK {

class isNodeLine : public cocos2d::Node, public isNodeObject {
public:
    // Interleaved, 16 bytes a vertex: two per segment.
    struct Vertex {
        float position[3];
        uint8_t colour[4];
    };
    static_assert(sizeof(Vertex) == 16, "the draw call reads 16-byte vertices");

    static isNodeLine* create();

    bool init() override;
    // Queues nothing without vertices.
    void draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags) override;

    void addLine(const cocos2d::Vec3& from, const cocos2d::Vec3& to, const cocos2d::Color4F& colour);
    void clearLines() { vertices.clear(); }
    const std::vector<Vertex>& getVertices() const { return vertices; }
    void setLineWidth(int width) { lineWidth = width; }
    int getLineWidth() const { return lineWidth; }

protected:
    isNodeLine() = default;
    void onDraw(const cocos2d::Mat4& transform);

    std::vector<Vertex> vertices;
    cocos2d::CustomCommand command;
    int lineWidth = 4;
};

}  // namespace isImageSDK
