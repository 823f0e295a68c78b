#pragma once
#include <cstdint>
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include "CCGL.h"
#include "CCGeometry.h"
#include "CCMath.h"
#include "ccTypes.h"

NS_CC_BEGIN

class GLProgramState;
class Renderer;

// Something to draw, queued during the visit and run by the renderer after
// it, ordered by global Z (stable: equal Z keeps the order of the visit).
class CC_DLL RenderCommand
{
public:
    enum class Type { UNKNOWN_COMMAND, TRIANGLES_COMMAND, CUSTOM_COMMAND };

    virtual ~RenderCommand() = default;
    Type getType() const { return _type; }
    float getGlobalOrder() const { return _globalOrder; }
    // A 3-D command keeps its place in the order but draws with depth test.
    bool is3D() const { return _is3D; }
    void set3D(bool value) { _is3D = value; }
    bool isTransparent() const { return _isTransparent; }
    void setTransparent(bool value) { _isTransparent = value; }
    uint32_t getFlags() const { return _flags; }

protected:
    Type _type = Type::UNKNOWN_COMMAND;
    float _globalOrder = 0;
    bool _is3D = false;
    bool _isTransparent = true;
    uint32_t _flags = 0;
};

// Indexed triangles with one texture, program and blend. The renderer
// transforms the vertices by the model-view matrix when the command is
// queued and batches neighbouring commands of the same material.
class CC_DLL TrianglesCommand : public RenderCommand
{
public:
    struct Triangles
    {
        const V3F_C4B_T2F* verts = nullptr;
        const unsigned short* indices = nullptr;
        int vertCount = 0;
        int indexCount = 0;
    };

    TrianglesCommand() { _type = Type::TRIANGLES_COMMAND; }
    void init(float globalOrder, GLuint textureID, GLProgramState* programState, BlendFunc blendType,
        const Triangles& triangles, const Mat4& mv, uint32_t flags);

    GLuint getTextureID() const { return _textureID; }
    GLProgramState* getGLProgramState() const { return _programState; }
    const BlendFunc& getBlendType() const { return _blendType; }
    const Triangles& getTriangles() const { return _triangles; }
    const Mat4& getModelView() const { return _mv; }

private:
    GLuint _textureID = 0;
    GLProgramState* _programState = nullptr;
    BlendFunc _blendType = BlendFunc::DISABLE;
    Triangles _triangles;
    Mat4 _mv;
};

// Runs a function of its owner when its turn comes.
//
// The renderer cannot see what the function draws. An owner that knows it
// describes it with setContent: every value the function's drawing depends
// on, as bytes (vertices, colours, blend, ...), built while the command is
// queued. Two frames whose commands describe the same content draw the same
// picture. A command without a description (init() drops it) counts as
// changed in every frame, so that the frame holding it is always drawn.
class CC_DLL CustomCommand : public RenderCommand
{
public:
    CustomCommand() { _type = Type::CUSTOM_COMMAND; }
    void init(float globalZOrder, const Mat4& modelViewTransform, uint32_t flags);
    void init(float globalZOrder);
    const Mat4& getModelView() const { return _mv; }

    void setContent(std::string bytes)
    {
        _content = std::move(bytes);
        _hasContent = true;
    }
    bool hasContent() const { return _hasContent; }
    const std::string& getContent() const { return _content; }

    std::function<void()> func;

private:
    Mat4 _mv;
    std::string _content;
    bool _hasContent = false;
};

// Queues the commands of a frame and runs them. In the mode without GL the
// commands are only recorded (see getRecords).
class CC_DLL Renderer
{
public:
    static const int VBO_SIZE = 65536;

    Renderer();
    ~Renderer();

    void addCommand(RenderCommand* command);
    // Runs the queued commands, stable-sorted by global Z, and empties the
    // queue. The director calls it once per camera pass; calling it in the
    // middle of a visit draws what has been queued so far.
    void render();
    // Drops queued commands and the records of the previous frame.
    void clear();

    // The projection (camera view-projection) given to commands queued from
    // now on.
    void setProjection(const Mat4& projection) { _projection = projection; }
    const Mat4& getProjection() const { return _projection; }
    // The projection of the command being run (CC_PMatrix).
    const Mat4& getDrawProjection() const { return _drawProjection; }

    // Scissor clipping, queued in the command order: the world rectangle
    // (design points) intersects the rectangle in force; pop restores it.
    void pushScissor(const Rect& worldRect, float globalOrder = 0);
    void popScissor(float globalOrder = 0);
    // Design points to framebuffer pixels (set by the director each frame).
    void setPointsToPixels(float sx, float sy) { _ptToPxX = sx; _ptToPxY = sy; }
    // The pixel rectangle that the scissor stack holds at this moment of the
    // run (x, y, w, h), or false when nothing clips.
    bool getCurrentScissor(int out[4]) const;

    // A camera's pass inside the default one: the commands queued before
    // beginCameraPass run before those of the pass, whatever their global Z
    // (the sort by global Z stays inside each stretch); when its turn comes
    // the depth buffer is cleared inside the scissor then in force.
    // Commands queued from now on get viewProjection. endCameraPass closes
    // the stretch and gives later commands the projection again.
    void beginCameraPass(const Mat4& viewProjection);
    void endCameraPass(const Mat4& projection);
    bool isInCameraPass() const { return _cameraPassDepth > 0; }

    // True when a quad of size at the transform lies at least partly inside
    // the visible design area; inside a camera pass, when it lies at least
    // partly inside the clip volume's x and y range under the pass's
    // view-projection.
    bool checkVisibility(const Mat4& transform, const Size& size);
    void setVisibleRect(const Rect& rect) { _visibleRect = rect; }

    // Whether the queued commands would draw exactly the picture that the
    // last render() drew: same commands in the same order with the same
    // vertices, textures, programs and uniform values, blend, projection and
    // scissors, no custom command without a content description, and no
    // change to pixels outside the commands since then (markContentChanged).
    bool isSameAsLastRender() const;
    // Drops the queued commands without running them (a frame not drawn).
    void discard();
    // Something that the commands do not show changed what they draw: a
    // texture's pixels, the window's contents (exposed, resized) or the
    // clear colour. The next frame is drawn. Any thread may call it.
    static void markContentChanged();

    // Statistics of the last render(). A custom command counts as one
    // batch; its function adds the vertices it drew with addDrawnVertices.
    size_t getDrawnBatches() const { return _drawnBatches; }
    size_t getDrawnVertices() const { return _drawnVertices; }
    void addDrawnVertices(size_t count) { _drawnVertices += count; }

    struct Record
    {
        RenderCommand::Type type;
        float globalOrder;
        GLuint texture;
        int vertexCount;
    };
    // The commands run (or, without GL, recorded) since the last clear().
    const std::vector<Record>& getRecords() const { return _records; }

private:
    enum class Kind { TRIANGLES, CUSTOM, SCISSOR_PUSH, SCISSOR_POP, PASS_BOUNDARY };
    struct Entry
    {
        Kind kind;
        float z;
        bool depth;
        Mat4 projection;
        // triangles
        size_t vOffset = 0, vCount = 0, iOffset = 0, iCount = 0;
        GLuint texture = 0;
        GLProgramState* state = nullptr;
        BlendFunc blend = BlendFunc::DISABLE;
        // custom
        CustomCommand* custom = nullptr;
        // scissor
        Rect rect;
        // pass boundary
        bool clearDepth = false;
    };

    void flushBatch();
    void runEntry(const Entry& e);
    void setDepth(bool on);
    void ensureBuffers();
    void buildSignature(std::string& out) const;

    std::vector<Entry> _queue;
    std::vector<V3F_C4B_T2F> _verts;
    std::vector<unsigned short> _indices;

    // batch being built
    std::vector<V3F_C4B_T2F> _batchVerts;
    std::vector<unsigned short> _batchIndices;
    const Entry* _batchMaterial = nullptr;

    std::vector<std::array<int, 4>> _scissorStack;
    std::vector<Record> _records;
    Mat4 _projection;
    Mat4 _drawProjection;
    Rect _visibleRect;
    int _cameraPassDepth = 0;
    float _ptToPxX = 1, _ptToPxY = 1;
    GLuint _vbo = 0, _ibo = 0;
    bool _depthOn = false;
    size_t _drawnBatches = 0, _drawnVertices = 0;

    // What the last render() drew, for isSameAsLastRender.
    bool _lastValid = false;
    std::string _lastSignature;
    std::vector<V3F_C4B_T2F> _lastVerts;
    std::vector<unsigned short> _lastIndices;
    uint64_t _lastGeneration = 0;
    mutable std::string _signature;
};

NS_CC_END
