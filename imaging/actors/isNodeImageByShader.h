// An image node that leaves window/level and the colour table to the
// graphics processor: the raw values of the current frame go up once as
// 16-bit values split into bytes (each texel a value and its right-hand
// neighbour; RGB data as RGB), the 256-entry colour table as a second
// texture on unit 1, and the window reaches the GL program as uniforms, so
// that a window change costs no texture rebuild; the program comes in a
// variant per kind of slice and window curve, chosen at each draw. The node
// falls back to the processor path of isNodeImage for good when a slice is
// too large for one texture or when drawing it is slow (three frames in a
// row above 0.3 s in which it drew; new nodes then start on the processor
// path too).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/actors/isNodeImage.h"

namespace isImageSDK {

// The window as the program's uniforms.
struct isShaderWindow {
    int opacity = 0;  // the window curve
    float wwMin = 0, wwMax = 0;
    float wwLinear = 0, wwLogRatio = 0;
    int pt = 1;  // 2 for RGB
    int fs = 0;
    float vw = 0, vh = 0;  // texture size in texels
};

class isNodeImageByShader : public isNodeImage {
public:
    // Null when the node cannot start (no GL context, shader resources
    // missing or undecodable, program not built).
    static isNodeImageByShader* create();
    ~isNodeImageByShader() override;

    bool init() override;
    void cleanup() override;
    void draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags) override;

    void setSliceInfo(isSliceInfo* slice) override;
    void setClut(isClut* table) override;
    void windowChanged() override;
    void clutChanged() override;
    void refreshFrame() override;

    // The processor path from now on.
    void fallBackToCpu();
    // The raw values of the current frame (see the file comment); null for
    // other pixel types or without a slice. The texture this node last made
    // takes the new values in place when its size and format fit (a slice
    // step through a series keeps one texture); another size or format
    // makes a new one.
    cocos2d::Texture2D* buildRawTexture();
    // The grey texture's RGBA texels from rawValues' bytes, row by row: the
    // value at its place in red (low byte) and green (high byte), the value
    // of its right-hand neighbour (the last column's own again) in blue and
    // alpha, so that one read gives two of the four values a row of the
    // cubic needs.
    static void valuePairs(const std::vector<unsigned char>& values, int width, int height,
                           std::vector<unsigned char>& out);
    // The texel bytes of a frame: two per grey value (low byte first) or
    // three per RGB pixel. Float values are mapped into 0..65535 by their
    // range, which sets offset and scale (0 and 1 for 8-bit data; unchanged
    // for the other types). False for other pixel types or unreadable
    // pixels.
    static bool rawValues(const isSliceInfo* slice, int frame, std::vector<unsigned char>& out, float& offset,
                          float& scale);

    // The uniforms for a pixel type, the table's window and curve, the
    // mapping of float values into the texture and the texture size.
    static isShaderWindow windowUniforms(int pixelType, float centre, float width, int curve, float valueOffset,
                                         float valueScale, float textureWidth, float textureHeight);

    bool isFallback() const { return fallback; }
    float getValueOffset() const { return valueOffset; }
    float getValueScale() const { return valueScale; }

    // Process-wide: new nodes use the program only while it is set; the
    // slow-frame rule clears it.
    static bool isShaderEnabled();
    static void setShaderEnabled(bool enabled);

    static const char* const kSlowMessage;
    // The variants of the program (the fragment text's IMAGE_PROGRAM): grey
    // values through the linear window, through a log window, RGB as it is.
    static constexpr int kProgramLinear = 0, kProgramLog = 1, kProgramRgb = 2, kPrograms = 3;
    // The variant that draws a pixel type with a window curve.
    static int programFor(int pixelType, int curve);

protected:
    isNodeImageByShader() = default;

    void uploadClut();
    void checkFrameTime();

    cocos2d::Texture2D* clutTexture = nullptr;
    // The last value texture made here (retained; none in fallback) and the
    // byte buffers it is packed in, kept between slices.
    cocos2d::Texture2D* valueTexture = nullptr;
    std::vector<unsigned char> valueBytes, pairBytes;
    // The program's variants, built as first needed (retained; none in
    // fallback), and the shader texts they are built from.
    cocos2d::GLProgram* programs[kPrograms] = {};
    std::string vertexText, fragmentText;
    float valueOffset = 0.0f;
    float valueScale = 1.0f;
    bool fallback = false;
    bool clutDirty = false;
    // Slow frames in a row in which this node drew, and the last such frame.
    int slowFrames = 0;
    unsigned int lastDrawnFrame = 0;
    bool drewBefore = false;
};

// Reads, decodes and builds the program without a node: whether a program
// results.
bool probeShader();

}  // namespace isImageSDK
