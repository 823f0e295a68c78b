#include "imaging/actors/isNodeImageByShader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "CCGL.h"
#include "base64.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"

namespace isImageSDK {

namespace {

std::atomic<bool> shaderEnabled{true};

constexpr int kShaderPixelU8 = 0, kShaderPixelS16 = 1, kShaderPixelFloat = 2, kShaderPixelU16 = 3, kShaderPixelRGB = 4;
constexpr float kSlowFrameSeconds = 0.3f;
constexpr int kSlowFramesInARow = 3;

// The decoded text of a Base64 resource, "" when missing or not Base64.
std::string decodedResource(const char* name)
{
    auto* files = cocos2d::FileUtils::getInstance();
    const std::string path = files->fullPathForFilename(name);
    if (path.empty()) return std::string();
    const std::string text = files->getStringFromFile(path);
    if (text.empty()) return std::string();
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}

// The fragment text of one variant of the program: the variant's number
// defined after the version line (which must stay the first).
std::string variantText(const std::string& fragment, int variant)
{
    const std::string define = "#define IMAGE_PROGRAM " + std::to_string(variant) + "\n";
    if (fragment.compare(0, 8, "#version") != 0) return define + fragment;
    const size_t end = fragment.find('\n');
    if (end == std::string::npos) return fragment + "\n" + define;
    return fragment.substr(0, end + 1) + define + fragment.substr(end + 1);
}

// The shader texts from the resources; false without a context (no program
// can be compiled or drawn) or when either is missing or not Base64.
bool readShaders(std::string& vertex, std::string& fragment)
{
    if (!cocos2d::hasGLContext()) return false;
    vertex = decodedResource("imageSDK/i.v");
    fragment = decodedResource("imageSDK/id.f");
    return !vertex.empty() && !fragment.empty();
}

// One variant of the program, retained; null when it does not build.
cocos2d::GLProgram* buildVariant(const std::string& vertex, const std::string& fragment, int variant)
{
    cocos2d::GLProgram* program =
        cocos2d::GLProgram::createWithByteArrays(vertex.c_str(), variantText(fragment, variant).c_str());
    CC_SAFE_RETAIN(program);
    return program;
}

void releasePrograms(cocos2d::GLProgram* (&programs)[isNodeImageByShader::kPrograms])
{
    for (auto*& p : programs) CC_SAFE_RELEASE_NULL(p);
}

}  // namespace

const char* const isNodeImageByShader::kSlowMessage = "Rendering is too slow. Disable cubic shader program.";

bool probeShader()
{
    std::string vertex, fragment;
    if (!readShaders(vertex, fragment)) return false;
    cocos2d::GLProgram* program = buildVariant(vertex, fragment, isNodeImageByShader::kProgramLinear);
    CC_SAFE_RELEASE(program);
    return program != nullptr;
}

int isNodeImageByShader::programFor(int pixelType, int curve)
{
    if (pixelType == kShaderPixelRGB) return kProgramRgb;
    return curve == 1 || curve == 2 ? kProgramLog : kProgramLinear;
}

bool isNodeImageByShader::isShaderEnabled() { return shaderEnabled.load(); }

void isNodeImageByShader::setShaderEnabled(bool enabled) { shaderEnabled.store(enabled); }

isNodeImageByShader* isNodeImageByShader::create()
{
    auto* node = new (std::nothrow) isNodeImageByShader();
    if (node && node->init()) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

isNodeImageByShader::~isNodeImageByShader()
{
    CC_SAFE_RELEASE_NULL(clutTexture);
    CC_SAFE_RELEASE_NULL(valueTexture);
    releasePrograms(programs);
}

bool isNodeImageByShader::init()
{
    if (!isNodeImage::init()) return false;
    valueOffset = 0.0f;
    valueScale = 1.0f;
    slowFrames = 0;
    drewBefore = false;
    if (!shaderEnabled.load()) {
        fallback = true;
        clutDirty = false;
        return true;
    }
    // The linear variant now, the others when a slice or curve first needs
    // them: each build costs milliseconds on the engine thread.
    if (!readShaders(vertexText, fragmentText)) return false;
    programs[kProgramLinear] = buildVariant(vertexText, fragmentText, kProgramLinear);
    if (!programs[kProgramLinear]) return false;
    // A state of its own: the uniforms are this node's; draw gives it the
    // variant the slice and the window curve need.
    setGLProgramState(cocos2d::GLProgramState::create(programs[kProgramLinear]));
    fallback = false;
    clutDirty = true;
    return true;
}

void isNodeImageByShader::cleanup()
{
    isNodeImage::cleanup();
    CC_SAFE_RELEASE_NULL(clutTexture);
    CC_SAFE_RELEASE_NULL(valueTexture);
}

void isNodeImageByShader::fallBackToCpu()
{
    if (fallback) return;
    fallback = true;
    setGLProgramState(cocos2d::GLProgramState::getOrCreateWithGLProgramName(
        cocos2d::GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP));
    CC_SAFE_RELEASE_NULL(clutTexture);
    // The sprite keeps its own reference until the processor path sets its
    // texture; this node fills no value texture any more.
    CC_SAFE_RELEASE_NULL(valueTexture);
    valueBytes = std::vector<unsigned char>();
    pairBytes = std::vector<unsigned char>();
    releasePrograms(programs);
    vertexText.clear();
    fragmentText.clear();
    isNodeImage::setSliceInfo(slice);
    textureDirty = true;
}

void isNodeImageByShader::setSliceInfo(isSliceInfo* value)
{
    if (fallback) {
        isNodeImage::setSliceInfo(value);
        return;
    }
    slice = value;
    showFirstFrame();
    if (slice && (slice->width >= maxTextureSize || slice->height >= maxTextureSize)) {
        fallBackToCpu();
        return;
    }
    if (slice && pixelsReadable(slice)) {
        cocos2d::Texture2D* texture = buildRawTexture();
        if (!texture) return;
        setTexture(texture);
        setTextureRect(cocos2d::Rect(0, 0, texture->getContentSize().width, texture->getContentSize().height));
        texelScale = cocos2d::Vec2(slice->spacingX, slice->spacingY);
        setScale(slice->spacingX, slice->spacingY);
        setMatrix(slice->imageMatrix);
    } else if (slice) {
        setScale(0.0001f, 0.0001f);
    }
    stopPlayback();
    if (slice) {
        const int several = slice->frames > 1 ? 1 : 0;
        postToTarget(NOTIFY_CINE_PLAY_ENABLED, several);
        postToTarget(NOTIFY_CINE_PREV_ENABLED, several);
        postToTarget(NOTIFY_CINE_NEXT_ENABLED, several);
    }
}

void isNodeImageByShader::refreshFrame()
{
    if (fallback) {
        isNodeImage::refreshFrame();
        return;
    }
    cocos2d::Texture2D* texture = buildRawTexture();
    if (!texture) return;
    setTexture(texture);
    setTextureRect(cocos2d::Rect(0, 0, texture->getContentSize().width, texture->getContentSize().height));
}

void isNodeImageByShader::setClut(isClut* table)
{
    isNodeImage::setClut(table);
    if (!fallback) clutDirty = true;
}

void isNodeImageByShader::windowChanged()
{
    if (fallback) textureDirty = true;
}

void isNodeImageByShader::clutChanged()
{
    if (fallback)
        textureDirty = true;
    else
        clutDirty = true;
}

bool isNodeImageByShader::rawValues(const isSliceInfo* source, int frameIndex, std::vector<unsigned char>& out,
                                    float& offset, float& scale)
{
    if (!source || !pixelsReadable(source)) return false;
    const int width = source->width, height = source->height;
    if (width <= 0 || height <= 0) return false;
    const size_t count = size_t(width) * size_t(height);
    const int type = source->pixelType;
    const int shown = std::min(std::max(frameIndex, 0), int(source->frames) - 1);
    const auto* base =
        static_cast<const unsigned char*>(source->pixels) + size_t(shown) * count * size_t(bytesPerPixel(type));
    // Writes go through a plain pointer: byte stores through the vector
    // would make the compiler reload its buffer pointer for every value.
    unsigned char* dst = nullptr;
    auto put = [](unsigned char* to, size_t i, uint32_t v) {
        to[2 * i] = static_cast<unsigned char>(v & 0xFF);
        to[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    };
    switch (type) {
    case kShaderPixelU8:
        out.resize(count * 2);
        dst = out.data();
        for (size_t i = 0; i < count; ++i) put(dst, i, base[i]);
        offset = 0.0f;
        scale = 1.0f;
        return true;
    case kShaderPixelS16:
        out.resize(count * 2);
        dst = out.data();
        for (size_t i = 0; i < count; ++i) {
            int16_t v;
            std::memcpy(&v, base + 2 * i, 2);
            put(dst, i, uint32_t(int32_t(v) + 32768));
        }
        return true;
    case kShaderPixelU16: out.assign(base, base + count * 2); return true;
    case kShaderPixelFloat: {
        float low = 1e8f, high = -1e8f;
        for (size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, base + 4 * i, 4);
            if (std::isnan(v)) continue;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        const double range = low < high ? double(high) - double(low) : 1.0;
        const double factor = 65535.0 / range;
        const double shift = -double(low) * 65535.0 / range;
        scale = float(factor);
        offset = float(shift);
        out.resize(count * 2);
        dst = out.data();
        for (size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, base + 4 * i, 4);
            // NaN would make the conversion undefined: the lowest value.
            const double t = std::isnan(v) ? 0.0 : double(v) * factor + shift;
            put(dst, i, uint32_t(std::min(std::max(std::trunc(t), 0.0), 65535.0)));
        }
        return true;
    }
    case kShaderPixelRGB: out.assign(base, base + count * 3); return true;
    default: return false;
    }
}

void isNodeImageByShader::valuePairs(const std::vector<unsigned char>& values, int width, int height,
                                     std::vector<unsigned char>& out)
{
    out.resize(size_t(width) * size_t(height) * 4);
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        const size_t row = size_t(y) * size_t(width);
        const unsigned char* value = &values[2 * row];
        unsigned char* texel = &out[row * 4];
        // A value and its right-hand neighbour are the next four bytes of
        // the row; the last column pairs its value with itself.
        for (int x = 0; x < width - 1; ++x, value += 2, texel += 4) std::memcpy(texel, value, 4);
        texel[0] = texel[2] = value[0];
        texel[1] = texel[3] = value[1];
    }
}

cocos2d::Texture2D* isNodeImageByShader::buildRawTexture()
{
    if (!rawValues(slice, frame, valueBytes, valueOffset, valueScale)) return nullptr;
    const bool rgb = slice->pixelType == kShaderPixelRGB;
    if (!rgb) valuePairs(valueBytes, slice->width, slice->height, pairBytes);
    const std::vector<unsigned char>& bytes = rgb ? valueBytes : pairBytes;
    const auto format = rgb ? cocos2d::Texture2D::PixelFormat::RGB888 : cocos2d::Texture2D::PixelFormat::RGBA8888;
    // A fresh texture costs the driver a cleared allocation per slice; the
    // one already made (and still shown) takes the values in place.
    if (valueTexture && getTexture() == valueTexture && valueTexture->getPixelsWide() == slice->width &&
        valueTexture->getPixelsHigh() == slice->height && valueTexture->getPixelFormat() == format &&
        valueTexture->updateWithData(bytes.data(), 0, 0, slice->width, slice->height))
        return valueTexture;
    auto* texture = new (std::nothrow) cocos2d::Texture2D();
    if (!texture) return nullptr;
    const cocos2d::Size size(float(slice->width), float(slice->height));
    if (!texture->initWithData(bytes.data(), ssize_t(bytes.size()), format, slice->width, slice->height, size)) {
        texture->release();
        return nullptr;
    }
    // Texel centres only: the program interpolates the values it reads.
    cocos2d::Texture2D::TexParams params{GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
    texture->setTexParameters(params);
    CC_SAFE_RELEASE(valueTexture);
    valueTexture = texture;  // the reference from new
    texture->retain();
    texture->autorelease();
    return texture;
}

isShaderWindow isNodeImageByShader::windowUniforms(int pixelType, float c, float w, int curve, float offset,
                                                   float scale, float textureWidth, float textureHeight)
{
    isShaderWindow u;
    u.opacity = curve == 1 || curve == 2 ? curve : 0;
    const double cd = c, wd = w;
    double low, high, d;
    switch (pixelType) {
    case kShaderPixelFloat:
        low = (cd - wd / 2) * scale + offset;
        high = (cd - wd / 2 + wd) * scale + offset;
        d = high - low;
        break;
    case kShaderPixelU8:
        low = cd - wd / 2;
        high = cd - wd / 2 + wd;
        d = high - low;
        break;
    case kShaderPixelS16:
        low = cd + 32768 - wd / 2;
        high = cd + 32768 + wd / 2;
        d = wd;
        break;
    default:
        low = cd - wd / 2;
        high = cd + wd / 2;
        d = wd;
        break;
    }
    u.wwMin = float(low);
    u.wwMax = float(high);
    u.wwLinear = float(255.0 / d);
    u.wwLogRatio = float(9.0 / d);
    u.pt = pixelType == kShaderPixelRGB ? 2 : 1;
    u.fs = 0;
    u.vw = textureWidth;
    u.vh = textureHeight;
    return u;
}

void isNodeImageByShader::uploadClut()
{
    if (!clutDirty || fallback || !clut) return;
    unsigned char rgb[768];
    clut->getRGBTable(rgb);
    auto* texture = new (std::nothrow) cocos2d::Texture2D();
    if (!texture) return;
    if (!texture->initWithData(rgb, sizeof rgb, cocos2d::Texture2D::PixelFormat::RGB888, 256, 1,
                               cocos2d::Size(256, 1))) {
        texture->release();
        return;
    }
    cocos2d::Texture2D::TexParams params{GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
    texture->setTexParameters(params);
    CC_SAFE_RELEASE(clutTexture);
    clutTexture = texture;
    clutDirty = false;
}

void isNodeImageByShader::checkFrameTime()
{
    auto* director = cocos2d::Director::getInstance();
    const unsigned int current = director->getTotalFrames();
    if (director->getDeltaTime() > kSlowFrameSeconds) {
        // Only frames in a row in which this node drew count.
        slowFrames = drewBefore && current == lastDrawnFrame + 1 ? slowFrames + 1 : 1;
    } else {
        slowFrames = 0;
    }
    lastDrawnFrame = current;
    drewBefore = true;
    if (slowFrames >= kSlowFramesInARow) {
        cocos2d::log("%s", kSlowMessage);
        shaderEnabled.store(false);
        fallBackToCpu();
    }
}

void isNodeImageByShader::draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags)
{
    if (!fallback && shaderEnabled.load()) checkFrameTime();
    if (fallback || !slice || slice->pixelType > kShaderPixelRGB || !getTexture()) {
        isNodeImage::draw(renderer, transform, flags);
        return;
    }
    uploadClut();
    cocos2d::GLProgramState* state = getGLProgramState();
    if (!state || !clut) return;
    const cocos2d::Size size = getTexture()->getContentSize();
    const isShaderWindow u = windowUniforms(slice->pixelType, clut->level, clut->width, clut->windowFunction,
                                            valueOffset, valueScale, size.width, size.height);
    const int variant = programFor(slice->pixelType, u.opacity);
    if (!programs[variant]) {
        programs[variant] = buildVariant(vertexText, fragmentText, variant);
        if (!programs[variant]) {
            // The node's source built once, so this is unexpected; the
            // processor path still shows the slice.
            fallBackToCpu();
            isNodeImage::draw(renderer, transform, flags);
            return;
        }
    }
    if (state->getGLProgram() != programs[variant]) state->setGLProgram(programs[variant]);
    state->setUniformInt("u_opacity", u.opacity);
    state->setUniformFloat("u_wwMin", u.wwMin);
    state->setUniformFloat("u_wwMax", u.wwMax);
    state->setUniformFloat("u_wwLinear", u.wwLinear);
    state->setUniformFloat("u_wwLogRatio", u.wwLogRatio);
    state->setUniformInt("u_pt", u.pt);
    state->setUniformInt("u_fs", u.fs);
    state->setUniformFloat("u_vw", u.vw);
    state->setUniformFloat("u_vh", u.vh);
    if (clutTexture) state->setUniformTexture("u_clut", clutTexture, 1);
    isNodeImage::draw(renderer, transform, flags);
}

}  // namespace isImageSDK
