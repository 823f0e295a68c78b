// Shared pieces of the bridge, preset and thumbnail tests: a headless
// director, volumes with exact geometry, a colour-table plist on the search
// path, and a result receiver that keeps what the bridge delivers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/volume/MedicalViewNode.h"
#include "voxelry/callback.h"

namespace isImageSDK {
class isBinReader;
}

namespace vrtest {

struct DeliveredPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Keeps every picture handed to it on the engine thread.
class Receiver : public IVSDK::CCallbackBase {
public:
    void onRenderResult(int code, VRResultImage* image) override;
    std::vector<int> codes;
    std::vector<DeliveredPicture> pictures;
};

// A cube volume of `size` voxels per side, 1 mm apart, with a ball of
// `value` of radius size/4 at the centre and 0 elsewhere. pixelType as in
// isImageData; modality and window go to every slice; each slice's file is
// "<folder>/<i>.dcm" when a folder is given. Not autoreleased.
isImageSDK::isImageData* makeBallVolume(int size, int32_t pixelType, int32_t modality, float windowWidth,
                            float windowCenter, double value, const std::string& folder = std::string());

// Writes "<folder>/imageSDK/HotMetal.plist" with entry k = (k, 255 - k,
// k / 2) and puts the folder first on the search paths.
void installHotMetal(const std::string& folder);

// A bridge node, initialised, retained by the caller (release when done).
isImageSDK::MedicalViewNode* newBridge();

// Steps the director until the condition holds (bounded).
bool stepUntil(const std::function<bool()>& condition, int maxFrames = 20000);

// A preset with opaque points of one colour from `low` up.
isImageSDK::isVRPresetData solidPreset(float red, float green, float blue, float low, uint8_t background);

// Twelve copies of pydicom's CT sample (128 x 128, 0.66 mm pixels), 2.5 mm
// apart, written into the folder and scanned, whose pixels a reader then
// reads from the files (the writable path must hold "vo/tmp/dcmbuf"). False
// (with a failure) when they could not be made.
bool makeScannedCtSeries(const std::string& folder);

// A series reader with four pixel loaders that the test can hold: while
// held, no slice arrives. The loaders go on and the reader is released
// with the object.
struct HeldReader {
    HeldReader();
    ~HeldReader();
    HeldReader(const HeldReader&) = delete;
    HeldReader& operator=(const HeldReader&) = delete;
    void hold();
    void release();

    isImageSDK::isBinReader* reader = nullptr;
    bool held = false;
};

}  // namespace vrtest
