#include "imaging/actors/isNodeImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isImageFilter.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

using cocos2d::Mat4;
using NSUI::NSNotificationCenter;

namespace {

const char* const kTickKey = "isNodeImage.cine";
constexpr int kModalityPT = 1;
constexpr int kModalityNM = 5;
constexpr int kPixelRGB = 4;
constexpr int kPixelFloat = 2;

// Index into the colour table of a float value under the table's window.
int floatIndex(float v, float centre, float width, int curve)
{
    if (std::isnan(v)) return 0;
    const double lower = double(centre) - double(width) / 2;
    const double upper = double(centre) + double(width) / 2;
    if (!(width > 0)) return v >= centre ? 255 : 0;  // no window: a step at the centre
    double index = 0;
    if (curve == 1 || curve == 2) {
        if (v >= upper) return 255;
        if (v <= lower) return 0;
        if (curve == 1)
            index = std::log10((v - lower) * 9.0 / (upper - lower) + 1) * 255;
        else
            index = (1 - std::log10((upper - v) * 9.0 / (upper - lower) + 1)) * 255;
    } else {
        index = (v - lower) * (1.0 / width) * 255;
    }
    if (!(index > 0)) return 0;
    if (index >= 255) return 255;
    return int(index);
}

// The step that brings a side below the largest texture size.
int downsampleStep(int side, int maxSize)
{
    int step = 1;
    while (side / step >= maxSize) ++step;
    return step;
}

// Which source pixels make the texture and how many bytes each texel has.
struct Sampling {
    int width;  // source row length
    int outW, outH;
    int stepX, stepY;
    int channels;  // 3 or 4
};

// Integer pixels through the byte lookup (value - inputMin) and the colour
// table's entries: one table read per pixel.
template <typename T>
void mapIntegers(const unsigned char* base, const Sampling& s, const unsigned char* lookup, int32_t inputMin,
                 const unsigned char (*entries)[4], unsigned char* out)
{
    const T* values = reinterpret_cast<const T*>(base);
    const unsigned char* shifted = lookup - inputMin;
    for (int row = 0; row < s.outH; ++row) {
        const T* source = values + size_t(row) * size_t(s.stepY) * size_t(s.width);
        if (s.channels == 3) {
            // Four bytes a pixel, the fourth overwritten by the next pixel;
            // the row's last pixel writes its three alone.
            int column = 0;
            for (; column + 1 < s.outW; ++column, out += 3)
                std::memcpy(out, entries[shifted[source[size_t(column) * size_t(s.stepX)]]], 4);
            if (column < s.outW) {
                const unsigned char* e = entries[shifted[source[size_t(column) * size_t(s.stepX)]]];
                out[0] = e[0];
                out[1] = e[1];
                out[2] = e[2];
                out += 3;
            }
        } else {
            for (int column = 0; column < s.outW; ++column, out += 4)
                std::memcpy(out, entries[shifted[source[size_t(column) * size_t(s.stepX)]]], 4);
        }
    }
}

}  // namespace

isNodeImage* isNodeImage::create()
{
    auto* node = new (std::nothrow) isNodeImage();
    if (node && node->init()) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

isNodeImage::~isNodeImage()
{
    // A node never added to a scene is not cleaned up by the engine.
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    CC_SAFE_RELEASE_NULL(clut);
    CC_SAFE_RELEASE_NULL(inputFilter);
    CC_SAFE_RELEASE_NULL(madeTexture);
}

bool isNodeImage::init()
{
    if (!isNodeSprite::init()) return false;
    notificationTarget = nullptr;
    setFlippedY(true);
    slice = nullptr;
    clut = nullptr;
    inputFilter = nullptr;
    textureDirty = inputChanged = frameChanged = false;
    frame = 0;
    playing = false;
    tick = 0;
    ticksPerFrame = 60;
    maxTextureSize = cocos2d::Configuration::getInstance()->getMaxTextureSize();
    return true;
}

void isNodeImage::cleanup()
{
    isNodeSprite::cleanup();
    unschedule(kTickKey);
    playing = false;
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    CC_SAFE_RELEASE_NULL(clut);
    CC_SAFE_RELEASE_NULL(inputFilter);
}

Mat4 isNodeImage::getNodeToParentTransform() const
{
    Mat4 t = isNodeSprite::getNodeToParentTransform();
    // Local units are texels here (the scale is the texel scale).
    t.translate(-0.5f, -0.5f, 0);
    return t;
}

void isNodeImage::setNotificationTarget(cocos2d::Ref* target)
{
    if (target == notificationTarget) return;
    auto* centre = NSNotificationCenter::getInstance();
    centre->removeObserver(this);
    notificationTarget = target;
    if (!target) return;
    auto handler = [this](cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData*) { onCineCommand(id); };
    centre->addObserver(this, target, handler, NOTIFY_CINE_TOGGLE);
    centre->addObserver(this, target, handler, NOTIFY_CINE_PREV);
    centre->addObserver(this, target, handler, NOTIFY_CINE_NEXT);
}

void isNodeImage::postToTarget(int id, int value)
{
    NSNotificationCenter::getInstance()->postInt(this, id, value, notificationTarget, true);
}

bool isNodeImage::pixelsReadable(const isSliceInfo* s)
{
    if (!s || !s->loaded || !s->pixels || s->frames < 1) return false;
    const uint64_t need = s->bufferBytes();
    if (need == 0) return false;
    return s->pixelBytes == 0 || s->pixelBytes >= need;
}

void isNodeImage::setSliceInfo(isSliceInfo* value)
{
    slice = value;
    showFirstFrame();
    if (slice && pixelsReadable(slice)) {
        cocos2d::Texture2D* texture = buildShownTexture();
        if (!texture) return;
        setTexture(texture);
        setTextureRect(cocos2d::Rect(0, 0, texture->getContentSize().width, texture->getContentSize().height));
        setScale(texelScale.x, texelScale.y);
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

void isNodeImage::setClut(isClut* table)
{
    if (table) table->retain();
    CC_SAFE_RELEASE(clut);
    clut = table;
    if (clut) clut->autoUpdate = false;
}

void isNodeImage::setInputFilter(isImageFilter* filter)
{
    if (filter == inputFilter) return;
    if (filter) filter->retain();
    CC_SAFE_RELEASE(inputFilter);
    inputFilter = filter;
}

void isNodeImage::windowChanged() { textureDirty = true; }

void isNodeImage::clutChanged() { textureDirty = true; }

void isNodeImage::refreshFrame()
{
    cocos2d::Texture2D* texture = buildShownTexture();
    if (!texture) return;
    setTexture(texture);
    setTextureRect(cocos2d::Rect(0, 0, texture->getContentSize().width, texture->getContentSize().height));
}

void isNodeImage::visit(cocos2d::Renderer* renderer, const Mat4& parentTransform, uint32_t flags)
{
    if (!isVisible() || !isVisitableByVisitingCamera()) return;
    if (inputFilter && (inputChanged || inputFilter->isModified() || inputFilter->isInformationModified())) {
        takeFilterOutput();
    } else if (textureDirty) {
        setSliceInfo(slice);
        textureDirty = false;
    }
    frameChanged = false;
    isNodeSprite::visit(renderer, parentTransform, flags);
}

void isNodeImage::takeFilterOutput()
{
    inputFilter->update();
    isImageData* output = inputFilter->getOutputImage();
    isSliceInfo* first = nullptr;
    if (output) {
        output->update();
        first = output->getSlice(0);
    }
    setSliceInfo(first);
    inputChanged = false;
    // What the window's measurements read has changed with it.
    if (notificationTarget) postToTarget(NOTIFY_IMAGE_REMADE, 0);
}

isSliceInfo* isNodeImage::sliceToStep()
{
    if (inputFilter && inputChanged) takeFilterOutput();
    return slice;
}

cocos2d::Texture2D* isNodeImage::buildRgbTexture() { return buildTexture(false, nullptr); }

cocos2d::Texture2D* isNodeImage::buildRgbaTexture() { return buildTexture(true, nullptr); }

cocos2d::Texture2D* isNodeImage::buildShownTexture()
{
    // The texture this node made and still shows takes the new pixels in
    // place when its size and format fit (a window drag keeps one texture).
    cocos2d::Texture2D* reuse = madeTexture && getTexture() == madeTexture ? madeTexture : nullptr;
    cocos2d::Texture2D* texture = buildTexture(blendLayer, reuse);
    if (texture && texture != madeTexture) {
        texture->retain();
        CC_SAFE_RELEASE(madeTexture);
        madeTexture = texture;
    }
    return texture;
}

cocos2d::Texture2D* isNodeImage::buildTexture(bool withAlpha, cocos2d::Texture2D* reuse)
{
    if (!clut || !slice) return nullptr;
    clut->setDataType(slice->pixelType);
    clut->updateLookupTable();
    const int width = slice->width, height = slice->height;
    if (width <= 0 || height <= 0 || int64_t(width) * int64_t(height) <= 0) return nullptr;
    const size_t count = size_t(width) * size_t(height);

    int stepX = 1, stepY = 1;
    if (!(width < maxTextureSize && height < maxTextureSize)) {
        stepX = downsampleStep(width, maxTextureSize);
        stepY = downsampleStep(height, maxTextureSize);
    }
    const int outW = width / stepX, outH = height / stepY;
    if (outW <= 0 || outH <= 0) return nullptr;
    texelScale =
        cocos2d::Vec2(float(double(width) * slice->spacingX / outW), float(double(height) * slice->spacingY / outH));

    const int channels = withAlpha ? 4 : 3;
    // Kept between textures: a fresh buffer of this size costs more in page
    // faults than the mapping itself.
    std::vector<unsigned char>& out = textureBytes;
    out.resize(size_t(outW) * size_t(outH) * size_t(channels));
    const bool readable = pixelsReadable(slice);
    const int type = slice->pixelType;

    if (!readable) {
        // A grey-scale slice not loaded yet: plain white for PET and NM,
        // black otherwise.
        const bool white = type != kPixelRGB && (slice->modality == kModalityPT || slice->modality == kModalityNM);
        for (size_t i = 0; i < out.size(); i += size_t(channels)) {
            out[i] = out[i + 1] = out[i + 2] = white ? 255 : 0;
            if (withAlpha) out[i + 3] = 255;
        }
    } else {
        const int shown = std::min(std::max(frame, 0), int(slice->frames) - 1);
        const unsigned char* base =
            static_cast<const unsigned char*>(slice->pixels) + size_t(shown) * count * size_t(bytesPerPixel(type));
        // The colour table's 256 entries as bytes, R G B A.
        unsigned char entries[256][4];
        for (int i = 0; i < 256; ++i) {
            const uint32_t e = clut->colourTable ? clut->colourTable[i] : 0xFFu;
            entries[i][0] = static_cast<unsigned char>(e >> 24);
            entries[i][1] = static_cast<unsigned char>(e >> 16);
            entries[i][2] = static_cast<unsigned char>(e >> 8);
            entries[i][3] = static_cast<unsigned char>(e);
        }
        const Sampling sampling{width, outW, outH, stepX, stepY, channels};
        switch (type) {
        case 0:
        case 1:
        case 3:
            // The lookup covers the type's whole range (setDataType above).
            if (!clut->lookupTable) return nullptr;
            if (type == 0)
                mapIntegers<uint8_t>(base, sampling, clut->lookupTable, clut->inputMin, entries, out.data());
            else if (type == 1)
                mapIntegers<int16_t>(base, sampling, clut->lookupTable, clut->inputMin, entries, out.data());
            else
                mapIntegers<uint16_t>(base, sampling, clut->lookupTable, clut->inputMin, entries, out.data());
            break;
        case kPixelFloat: {
            size_t o = 0;
            for (int row = 0; row < outH; ++row) {
                const size_t sourceRow = size_t(row) * size_t(stepY) * size_t(width);
                for (int column = 0; column < outW; ++column, o += size_t(channels)) {
                    float v;
                    std::memcpy(&v, base + (sourceRow + size_t(column) * size_t(stepX)) * 4, 4);
                    const unsigned char* e = entries[floatIndex(v, clut->level, clut->width, clut->windowFunction)];
                    std::memcpy(&out[o], e, size_t(channels));
                }
            }
            break;
        }
        case kPixelRGB: {
            size_t o = 0;
            for (int row = 0; row < outH; ++row) {
                const size_t sourceRow = size_t(row) * size_t(stepY) * size_t(width);
                for (int column = 0; column < outW; ++column, o += size_t(channels)) {
                    const unsigned char* p = base + (sourceRow + size_t(column) * size_t(stepX)) * 3;
                    out[o] = p[0];
                    out[o + 1] = p[1];
                    out[o + 2] = p[2];
                    if (withAlpha) out[o + 3] = 255;
                }
            }
            break;
        }
        default: return nullptr;
        }
    }

    const auto format = withAlpha ? cocos2d::Texture2D::PixelFormat::RGBA8888 : cocos2d::Texture2D::PixelFormat::RGB888;
    if (reuse && reuse->getPixelsWide() == outW && reuse->getPixelsHigh() == outH &&
        reuse->getPixelFormat() == format && reuse->updateWithData(out.data(), 0, 0, outW, outH))
        return reuse;
    auto* texture = new (std::nothrow) cocos2d::Texture2D();
    if (!texture) return nullptr;
    if (!texture->initWithData(out.data(), ssize_t(out.size()), format, outW, outH,
                               cocos2d::Size(float(outW), float(outH)))) {
        texture->release();
        return nullptr;
    }
    texture->autorelease();
    return texture;
}

void isNodeImage::showFirstFrame()
{
    if (frame == 0) return;
    frame = 0;
    postToTarget(NOTIFY_CINE_FRAME_SHOWN, 0);
}

void isNodeImage::stopPlayback()
{
    frame = 0;
    if (playing) {
        playing = false;
        unschedule(kTickKey);
        postToTarget(NOTIFY_CINE_STATE, 0);
    }
}

void isNodeImage::onCineCommand(unsigned int id)
{
    switch (id) {
    case NOTIFY_CINE_TOGGLE:
        if (playing) {
            playing = false;
            unschedule(kTickKey);
        } else if (isSliceInfo* shown = sliceToStep(); pixelsReadable(shown) && shown->frames > 1) {
            playing = true;
            tick = 0;
            schedule([this](float) { onTick(); }, 0.005f, CC_REPEAT_FOREVER, 0.1f, kTickKey);
        }
        postToTarget(NOTIFY_CINE_STATE, playing ? 1 : 0);
        break;
    case NOTIFY_CINE_PREV:
        if (playing) {
            ticksPerFrame = std::min(120, ticksPerFrame + 20);
            tick = 0;
        } else if (isSliceInfo* shown = sliceToStep(); shown && shown->frames > 0) {
            showFrame(frame - 1 < 0 ? shown->frames - 1 : frame - 1);
        }
        break;
    case NOTIFY_CINE_NEXT:
        if (playing) {
            ticksPerFrame = std::max(5, ticksPerFrame - 20);
            tick = 0;
        } else if (isSliceInfo* shown = sliceToStep(); shown && shown->frames > 0) {
            showFrame(frame + 1 >= shown->frames ? 0 : frame + 1);
        }
        break;
    default: break;
    }
}

void isNodeImage::onTick()
{
    if (!playing) return;
    isSliceInfo* shown = sliceToStep();
    if (!playing) return;  // a new slice was taken: it starts stopped
    if (pixelsReadable(shown) && shown->frames > 1 && !frameChanged && tick % ticksPerFrame == 0) {
        showFrame(frame + 1 >= shown->frames ? 0 : frame + 1);
    }
    ++tick;
}

void isNodeImage::showFrame(int index)
{
    frame = index;
    refreshFrame();
    frameChanged = true;
    postToTarget(NOTIFY_CINE_FRAME_SHOWN, frame);
}

}  // namespace isImageSDK
