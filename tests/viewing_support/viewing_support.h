// Shared equipment of the viewing tests: a render window that can be made
// (the base has no create of its own), and slices generated in code, each a
// closed-form function of position so that references are computed
// independently (reference.py computes the same formulas with numpy).
#pragma once

#include <string>

#include "imaging/data/isSliceInfo.h"
#include "imaging/render/isRenderWindowBase.h"

namespace viewing {

// A plain render window: the base with a create.
class TestWindow : public isImageSDK::isRenderWindowBase {
public:
    static TestWindow* create();
};

// Pixel types of the slices (as isSliceInfo).
enum PixelType { kUint8 = 0, kInt16 = 1, kFloat = 2, kUint16 = 3, kRgb = 4 };

// Ramp value of (column, row) for a pixel type, as reference.py:
//   int16:  4c - 2r - 500
//   uint16: 4c - 2r + 1100
//   uint8:  (c + r) / 4 % 256 (integer division)
//   float:  4c - 2r - 500 + 0.25
//   RGB:    (c % 256, r % 256, (c + r) % 256)
double rampValue(int type, int column, int row);

// A slice record with a buffer of its own (malloc'd; free the pair with
// isSliceInfo::freeWithPixels): identity matrix, 1 mm spacing unless
// given, loaded, modality CT, pixelBytes recorded.
isImageSDK::isSliceInfo* makeRampSlice(int type, int width = 512, int height = 512, int frames = 1,
                                       float spacingX = 1.0f, float spacingY = 1.0f);
// Unsigned 8-bit, 0 and 255 alternating: pixel (c, r) is 255 when c + r is
// odd.
isImageSDK::isSliceInfo* makeCheckerboardSlice(int width, int height);
// Unsigned 8-bit, every pixel of frame k equal to k * 20 + 10.
isImageSDK::isSliceInfo* makeFramesSlice(int width, int height, int frames);

// The resources folder on the engine's search paths (idempotent).
void addResourcePaths();

// Path of reference.py.
std::string referenceScript();

}  // namespace viewing
