// One series or one volume: an ordered list of slice records with their
// pixels, the geometry the slices share and, for 4-D data, a chain of phase
// volumes. It is also the data object of the image pipeline.
//
// States: empty (after create or reset); a stack (addSlice, each slice with
// its own buffer); a volume (initVolume, normally one voxel block, else one
// buffer per slice with the volume flag still set); released (releaseVoxels:
// records kept, pixels freed, allocateVoxels gives them back); phases (a
// chain of volumes).
//
// Pixel buffers come from malloc. Limits: a single voxel block above
// kMaxVoxelBlockBytes is not attempted (the volume then keeps one buffer per
// slice), a single slice buffer above kMaxSliceBytes is refused. A failed or
// refused allocation posts NOTIFY_OUT_OF_MEMORY.
//
// No operation takes a lock; the series reader fills an image data from its
// workers under its own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isFilterObject.h"
#include "imaging/data/isSliceInfo.h"

namespace isImageSDK {

class isImageData : public isFilterObject {
public:
    // Largest single voxel block attempted, in bytes.
    static constexpr uint64_t kMaxVoxelBlockBytes = 1214752191ull;
    // Largest single slice buffer addSlice accepts (the block limit / 2).
    static constexpr uint64_t kMaxSliceBytes = 607376095ull;

    // A new, empty image data; null when init fails. Not autoreleased: the
    // caller holds the only reference.
    static isImageData* create();

    isImageData() = default;
    // Releases the next phase, unlinks from the pipeline and frees all
    // pixels and records.
    ~isImageData() override;

    void cleanup() override;
    bool init() override;
    // Image data is the end of a pipeline: no output.
    isFilterObject* getOutput() override { return nullptr; }
    void createOutput() override {}

    // Making and emptying.

    // Frees all pixels, deletes every slice record, drops the phase link.
    void releaseAll();
    // Restores every field to its initial value. The slice list is emptied
    // without deleting the records: call releaseAll first.
    void reset();
    // Frees the pixels and keeps the slice records.
    void releaseVoxels();
    // Gives every slice a zeroed pixel store: one block for a volume when it
    // fits the limit, else one buffer per slice. On failure empties the data
    // (releaseAll, reset), posts NOTIFY_OUT_OF_MEMORY and returns false.
    bool allocateVoxels();

    // Filling.

    // Appends a slice with its own zeroed buffer of width * height * frames
    // pixels and makes this a stack. Null, with the slice count restored and
    // NOTIFY_OUT_OF_MEMORY posted, when the buffer is over kMaxSliceBytes or
    // cannot be allocated.
    isSliceInfo* addSlice(int32_t width, int32_t height, int16_t frames, float spacingX, float spacingY,
                          int32_t pixelType, int32_t positionVariant, int32_t headFeet,
                          const cocos2d::Mat4& matrix);
    // Appends a slice made like source (its spacing and whether that was
    // read or assumed) and copies its pixels (zeros when it has none or is
    // not loaded yet). False when no slice could be added;
    // otherwise source's loaded flag, which the new slice takes too.
    bool addSliceCopy(const isSliceInfo* source);
    // Empties the data and makes a regular volume of dimensions[2] slices,
    // slice i at matrix * translation(0, 0, i * spacing z). A slice spacing
    // of 0 or less is stored as 1.0. False (data left empty) when the slice
    // count is not above 0; true otherwise, even when the pixels could not be
    // allocated (which posts NOTIFY_OUT_OF_MEMORY and empties the data).
    bool initVolume(const int32_t dimensions[3], const float spacing[3], int32_t pixelType,
                    int32_t positionVariant, int32_t headFeet, const cocos2d::Mat4& matrix);

    // Sets the transform on this object and every following phase and moves
    // the slices: a volume's slices are rebuilt from transform * baseMatrix,
    // a stack's slices are multiplied by it (two calls compose).
    void setTransformMatrix(const cocos2d::Mat4& transform);
    // Set the value on this object and every following phase.
    void setKey(int32_t value);
    void setInfoText(const std::string& text);
    const std::string& getInfoText() const { return infoText; }

    // Queries. getVoxels, getSlice, isInverted and getDefaultWindow run
    // update first; the others run execute.

    // The voxel block, or null when this is not a volume.
    void* getVoxels();
    void getSpacing(float out[3]);
    void getDimensions(int32_t out[3]);
    // Null when index is negative or not below the slice count.
    isSliceInfo* getSlice(int index);
    int32_t getSliceCount();
    bool isVolume();
    // The first slice's modality, 0 without slices.
    int32_t getModality();
    void getPatientPosition(int32_t& variant, int32_t& headFeet);
    // The first slice shows inverted grey (MONOCHROME1).
    bool isInverted();
    // The first slice's default window; untouched without slices.
    void getDefaultWindow(float& width, float& centre);

    // Phases. getFirstPhase is this object unless phases are enabled and
    // there is a head; getPhase(i) is this object in the same case, else the
    // i-th phase from the head, null past the phase count.
    isImageData* getFirstPhase();
    isImageData* getPhase(int index);

    // 4-D operations, built with the series loading code.
    int detectPhases();
    bool isRegularStack(int count);
    void buildPhases();
    static isImageData* linkPhases(const std::vector<isImageData*>& volumes);

    // The frame of the data as loaded.
    cocos2d::Mat4 baseMatrix = cocos2d::Mat4::IDENTITY;
    // Applied on top of baseMatrix.
    cocos2d::Mat4 transformMatrix = cocos2d::Mat4::IDENTITY;
    // For a volume transformMatrix * baseMatrix: the frame of slice 0, its
    // columns the volume's x, y and slice directions.
    cocos2d::Mat4 effectiveMatrix = cocos2d::Mat4::IDENTITY;
    // The single voxel block, or null.
    void* voxels = nullptr;
    float spacing[3] = {1.0f, 1.0f, 1.0f};
    int32_t dimensions[3] = {0, 0, 0};
    bool volume = false;
    bool oneBlock = false;
    bool hasSlices = false;
    int32_t positionVariant = 0;
    int32_t headFeet = 0;
    int32_t pixelType = 1;
    // Owned records, in slice order.
    std::vector<isSliceInfo*> slices;
    // Series key: hashKey of "<study ID>,<series number>".
    int32_t key = 0;
    // Overlay information as flat JSON.
    std::string infoText;
    bool multiPhase = false;
    int32_t phaseCount = 1;
    // One reference held.
    isImageData* nextPhase = nullptr;
    // Not referenced; the head points to itself.
    isImageData* headPhase = nullptr;
    int32_t currentPhase = 0;
    // The chain is followed.
    bool phasesEnabled = true;

private:
    void freeAllPixels();
    bool allocateSliceBuffers(bool wholeFrames);
};

}  // namespace isImageSDK
