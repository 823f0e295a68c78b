#include "imaging/data/isImageData.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/data/isNotifications.h"

namespace isImageSDK {

namespace {

cocos2d::Mat4 sliceTranslation(float z)
{
    cocos2d::Mat4 t = cocos2d::Mat4::IDENTITY;
    t.m[14] = z;
    return t;
}

// Asks for large pages under a voxel block of several megabytes: the
// filters walk a volume across its slices (a sagittal plane reads one
// element of every row), and with small pages nearly every row read
// misses the address-translation cache. Only a hint; nothing depends on
// it being taken.
void adviseLargePages(void* block, uint64_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr uint64_t kLarge = uint64_t(4) << 20;
    if (bytes < kLarge) {
        return;
    }
    const auto page = uint64_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    const auto start = (reinterpret_cast<uintptr_t>(block) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) / page * page;
    if (end > start) {
        madvise(reinterpret_cast<void*>(start), size_t(end - start), MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace

isImageData* isImageData::create()
{
    auto* data = new (std::nothrow) isImageData();
    if (data != nullptr && !data->init()) {
        delete data;
        return nullptr;
    }
    return data;
}

isImageData::~isImageData()
{
    isImageData::cleanup();
}

void isImageData::cleanup()
{
    if (nextPhase != nullptr) {
        isImageData* next = nextPhase;
        nextPhase = nullptr;
        next->release();
    }
    isFilterObject::cleanup();
    releaseAll();
}

bool isImageData::init()
{
    if (!isFilterObject::init()) {
        return false;
    }
    reset();
    return true;
}

void isImageData::freeAllPixels()
{
    if (volume && oneBlock) {
        std::free(voxels);
        voxels = nullptr;
        for (isSliceInfo* slice : slices) {
            slice->pixels = nullptr;
            slice->pixelBytes = 0;
        }
    } else {
        for (isSliceInfo* slice : slices) {
            std::free(slice->pixels);
            slice->pixels = nullptr;
            slice->pixelBytes = 0;
        }
    }
    oneBlock = false;
}

void isImageData::releaseAll()
{
    const bool block = volume && oneBlock;
    freeAllPixels();
    for (isSliceInfo* slice : slices) {
        if (!block) {
            slice->width = 0;
            slice->height = 0;
            slice->frames = 1;
        }
        delete slice;
    }
    slices.clear();
    if (nextPhase != nullptr) {
        isImageData* next = nextPhase;
        nextPhase = nullptr;
        next->release();
    }
    headPhase = nullptr;
    voxels = nullptr;
    phaseCount = 1;
}

void isImageData::reset()
{
    phasesEnabled = true;
    phaseCount = 1;
    currentPhase = 0;
    headPhase = nullptr;
    nextPhase = nullptr;
    multiPhase = false;
    infoText.clear();
    baseMatrix = cocos2d::Mat4::IDENTITY;
    transformMatrix = cocos2d::Mat4::IDENTITY;
    effectiveMatrix = cocos2d::Mat4::IDENTITY;
    voxels = nullptr;
    spacing[0] = spacing[1] = spacing[2] = 1.0f;
    dimensions[0] = dimensions[1] = dimensions[2] = 0;
    volume = false;
    oneBlock = false;
    hasSlices = false;
    positionVariant = 0;
    headFeet = 0;
    pixelType = 1;
    slices.clear();
    key = 0;
}

void isImageData::releaseVoxels()
{
    freeAllPixels();
}

bool isImageData::allocateSliceBuffers(bool wholeFrames)
{
    for (isSliceInfo* slice : slices) {
        const uint64_t frameBytes = wholeFrames ? slice->frameBytes()
                                                : uint64_t(dimensions[0] > 0 ? dimensions[0] : 0) *
                                                      uint64_t(dimensions[1] > 0 ? dimensions[1] : 0) *
                                                      uint64_t(bytesPerPixel(pixelType));
        const uint64_t bytes = wholeFrames ? slice->bufferBytes() : frameBytes;
        if (bytes == 0) {
            continue;
        }
        void* buffer = std::malloc(bytes);
        if (buffer == nullptr) {
            return false;
        }
        // Only the first frame is cleared; loading fills the rest.
        std::memset(buffer, 0, frameBytes);
        slice->pixels = buffer;
        slice->pixelBytes = bytes;
    }
    return true;
}

bool isImageData::allocateVoxels()
{
    // Pixels still held would be lost: free them first.
    freeAllPixels();
    voxels = nullptr;
    oneBlock = false;

    bool ok = true;
    if (volume) {
        const int bpp = bytesPerPixel(pixelType);
        const uint64_t sliceBytes = uint64_t(dimensions[0] > 0 ? dimensions[0] : 0) *
                                    uint64_t(dimensions[1] > 0 ? dimensions[1] : 0) * uint64_t(bpp);
        const uint64_t total = sliceBytes * uint64_t(slices.size());
        void* block = nullptr;
        if (bpp > 0 && total > 0 && total <= kMaxVoxelBlockBytes) {
            block = std::calloc(total, 1);
        }
        if (block != nullptr) {
            adviseLargePages(block, total);
            voxels = block;
            auto* bytes = static_cast<unsigned char*>(block);
            for (size_t i = 0; i < slices.size(); ++i) {
                slices[i]->pixels = bytes + i * sliceBytes;
                slices[i]->pixelBytes = sliceBytes;
            }
            oneBlock = true;
            return true;
        }
        ok = allocateSliceBuffers(false);
    } else {
        ok = allocateSliceBuffers(true);
    }
    if (ok) {
        return true;
    }
    releaseAll();
    reset();
    postOutOfMemory();
    return false;
}

isSliceInfo* isImageData::addSlice(int32_t width, int32_t height, int16_t frames, float spacingX, float spacingY,
                                   int32_t type, int32_t variant, int32_t headFeetCode,
                                   const cocos2d::Mat4& matrix)
{
    dimensions[0] = width;
    dimensions[1] = height;
    spacing[0] = spacingX;
    spacing[1] = spacingY;
    dimensions[2] += 1;
    spacing[2] = 1.0f;
    volume = false;
    hasSlices = true;
    positionVariant = variant;
    headFeet = headFeetCode;
    pixelType = type;
    effectiveMatrix = matrix;
    baseMatrix = matrix;

    auto* slice = new (std::nothrow) isSliceInfo();
    void* buffer = nullptr;
    bool ok = slice != nullptr;
    if (ok) {
        slice->pixelType = type;
        slice->width = width;
        slice->height = height;
        slice->frames = frames;
        slice->spacingX = spacingX;
        slice->spacingY = spacingY;
        slice->headFeet = headFeetCode;
        slice->positionVariant = variant;
        slice->imageMatrix = matrix;

        const int64_t bytes = int64_t(width) * int64_t(height) * int64_t(frames) * int64_t(bytesPerPixel(type));
        if (bytes < 0 || uint64_t(bytes) > kMaxSliceBytes) {
            ok = false;
        } else if (bytes > 0) {
            // Zeroed, so that a slice not loaded yet (or never) shows black,
            // not heap contents.
            buffer = std::calloc(size_t(bytes), 1);
            ok = buffer != nullptr;
            if (ok) slice->pixelBytes = uint64_t(bytes);
        }
    }
    if (ok) {
        slice->pixels = buffer;
        oneBlock = false;
        slices.push_back(slice);
        return slice;
    }
    delete slice;
    dimensions[2] -= 1;
    if (dimensions[2] < 1) {
        hasSlices = false;
    }
    postOutOfMemory();
    return nullptr;
}

bool isImageData::addSliceCopy(const isSliceInfo* source)
{
    if (source == nullptr) {
        return false;
    }
    isSliceInfo* slice = addSlice(source->width, source->height, source->frames, source->spacingX, source->spacingY,
                                  source->pixelType, source->positionVariant, source->headFeet,
                                  source->imageMatrix);
    if (slice == nullptr) {
        return false;
    }
    slice->copyInformation(*source);
    // The copy has the source's spacing, and so whether it was read or
    // assumed: an assumed 1 mm stays no calibration in the copy.
    slice->hasPixelSpacing = source->hasPixelSpacing;
    // A slice still loading may be being written by its loading thread: the
    // copy stays blank and not loaded until the slice is in. Blank is how
    // addSlice made it (calloc): writing the zeros again would make every
    // page of a many-frame buffer resident, on every run of a filter.
    const bool ready = source->loaded;
    const uint64_t bytes = slice->bufferBytes();
    if (bytes > 0 && ready && source->pixels != nullptr) {
        std::memcpy(slice->pixels, source->pixels, bytes);
    }
    slice->loaded = ready;
    return ready;
}

bool isImageData::initVolume(const int32_t dims[3], const float space[3], int32_t type, int32_t variant,
                             int32_t headFeetCode, const cocos2d::Mat4& matrix)
{
    releaseAll();
    reset();
    if (dims[2] <= 0) {
        return false;
    }
    dimensions[0] = dims[0];
    dimensions[1] = dims[1];
    dimensions[2] = dims[2];
    spacing[0] = space[0];
    spacing[1] = space[1];
    spacing[2] = space[2] > 0.0f ? space[2] : 1.0f;
    volume = dims[2] > 1;
    hasSlices = true;
    positionVariant = variant;
    headFeet = headFeetCode;
    pixelType = type;
    effectiveMatrix = matrix;
    baseMatrix = matrix;

    slices.reserve(size_t(dims[2]));
    for (int32_t i = 0; i < dims[2]; ++i) {
        auto* slice = new isSliceInfo();
        slice->pixelType = type;
        slice->width = dims[0];
        slice->height = dims[1];
        slice->frames = 1;
        slice->spacingX = space[0];
        slice->spacingY = space[1];
        slice->headFeet = headFeetCode;
        slice->positionVariant = variant;
        slice->imageMatrix = effectiveMatrix * sliceTranslation(float(i) * spacing[2]);
        slices.push_back(slice);
    }
    allocateVoxels();
    return true;
}

void isImageData::setTransformMatrix(const cocos2d::Mat4& transform)
{
    for (isImageData* phase = this; phase != nullptr; phase = phase->nextPhase) {
        phase->execute();
        phase->transformMatrix = transform;
        if (phase->volume) {
            phase->effectiveMatrix = transform * phase->baseMatrix;
            for (size_t i = 0; i < phase->slices.size(); ++i) {
                phase->slices[i]->imageMatrix =
                    phase->effectiveMatrix * sliceTranslation(float(i) * phase->spacing[2]);
            }
        } else {
            for (isSliceInfo* slice : phase->slices) {
                slice->imageMatrix = transform * slice->imageMatrix;
            }
        }
    }
}

void isImageData::setKey(int32_t value)
{
    for (isImageData* phase = this; phase != nullptr; phase = phase->nextPhase) {
        phase->key = value;
    }
}

void isImageData::setInfoText(const std::string& text)
{
    for (isImageData* phase = this; phase != nullptr; phase = phase->nextPhase) {
        phase->infoText = text;
    }
}

void* isImageData::getVoxels()
{
    update();
    return volume ? voxels : nullptr;
}

void isImageData::getSpacing(float out[3])
{
    execute();
    out[0] = spacing[0];
    out[1] = spacing[1];
    out[2] = spacing[2];
}

void isImageData::getDimensions(int32_t out[3])
{
    execute();
    out[0] = dimensions[0];
    out[1] = dimensions[1];
    out[2] = dimensions[2];
}

isSliceInfo* isImageData::getSlice(int index)
{
    update();
    if (index < 0 || size_t(index) >= slices.size()) {
        return nullptr;
    }
    return slices[size_t(index)];
}

int32_t isImageData::getSliceCount()
{
    execute();
    return dimensions[2];
}

bool isImageData::isVolume()
{
    execute();
    return volume;
}

int32_t isImageData::getModality()
{
    execute();
    return slices.empty() ? 0 : slices.front()->modality;
}

void isImageData::getPatientPosition(int32_t& variant, int32_t& headFeetCode)
{
    execute();
    variant = positionVariant;
    headFeetCode = headFeet;
}

bool isImageData::isInverted()
{
    update();
    return !slices.empty() && slices.front()->representation > 1;
}

void isImageData::getDefaultWindow(float& width, float& centre)
{
    update();
    if (slices.empty()) {
        return;
    }
    width = slices.front()->windowWidth;
    centre = slices.front()->windowCenter;
}

isImageData* isImageData::getFirstPhase()
{
    if (!phasesEnabled || headPhase == nullptr) {
        return this;
    }
    return headPhase;
}

isImageData* isImageData::getPhase(int index)
{
    if (!phasesEnabled || headPhase == nullptr) {
        return this;
    }
    isImageData* phase = headPhase;
    const int count = headPhase->phaseCount;
    for (int step = 0; phase != nullptr; ++step) {
        if (step == index) {
            return phase;
        }
        if (step + 1 >= count) {
            return nullptr;
        }
        phase = phase->nextPhase;
    }
    return nullptr;
}

}  // namespace isImageSDK
