// Shared equipment of the viewing tests: a render window that can be made
// (the base has no create of its own), and slices generated in code, each a
// closed-form function of position so that references are computed
// independently (reference.py computes the same formulas with numpy).
#pragma once

#include <string>

#include "imaging/data/isImageData.h"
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

// Orientation phantom, int16, identity direction cosines, origin 0, head
// first supine, so that in the viewer's world +x is the patient's left, +y
// superior and +z anterior (PatientOrientation.h). Voxel (i, j, k) lies at
// p = (i sx, j sy, k sz) mm; with the centre c of the grid ((n - 1) s / 2
// per axis) and d = p - c:
//   500 when |d - (24, 0, 0)| <= 4 on every axis (cube to the patient's left),
//   300 when |d - (0, 24, 0)| <= 4 on every axis (superior),
//   200 when |d - (0, 0, 24)| <= 4 on every axis (anterior),
//   100 when |d| <= 16 (the sphere),
//   -1000 elsewhere.
// Isotropic: 64 x 64 x 64 at 1 mm. Anisotropic: 0.7 x 0.7 x 2.5 mm with
// 92 x 92 x 26 voxels, so that the same shapes fit in millimetres.
double orientationValue(double dx, double dy, double dz);
isImageSDK::isImageData* makeOrientationPhantom(bool anisotropic);

// Measurement phantom: 200 x 200 int16 at 0.5 mm, pixel (c, r) at
// (c / 2, r / 2) mm, background 0:
//   100 in the 10 x 10 mm square of columns and rows 20..39,
//   50 in the disc of radius 5 mm (10 pixels) around pixel (140, 50),
//   10 at (100, 150) and 20 at (101, 150) (a two-pixel region),
//   -1000 at (10, 180) and 40 at (11, 180).
// The PET variant is float, modality PT, 150000 + 10 v of the same layout.
double measurementValue(int column, int row);
isImageSDK::isSliceInfo* makeMeasurementSlice(bool petFloat);

// The resources folder on the engine's search paths (idempotent).
void addResourcePaths();

// The windowless engine of the viewing tests: a 1000 × 600 view, a fixed
// frame time of 1/60 s, the resources on the search paths and the
// notification centre made.
void windowlessEngine();
// Runs a new scene (replacing the running one) and steps the given frames.
cocos2d::Scene* runNewScene(int frames);

// Path of reference.py.
std::string referenceScript();

}  // namespace viewing
