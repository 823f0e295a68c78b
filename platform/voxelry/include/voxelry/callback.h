// Rendered pictures and the receiver they are delivered to.
#pragma once

#include <cstdint>

// A rendered picture. Allocated with `new`, its pixels with `new[]`; the
// receiver of the result callback owns both and frees them.
// Pixels are width x height RGBA bytes, rows bottom first, colours straight
// (not premultiplied), alpha the accumulated opacity.
struct VRResultImage {
    int32_t pixelCount;
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    // Generation of the view state this picture shows (see
    // CImageViewerController::GetRenderGeneration).
    uint32_t generation;
};

namespace IVSDK {

class CCallbackBase {
public:
    virtual ~CCallbackBase() = default;
    // Called on the thread that polls the view (Render / executeEvent) with
    // code 0 and a picture the receiver takes ownership of.
    virtual void onRenderResult(int code, VRResultImage* image) = 0;
};

} // namespace IVSDK
