// The rescale of stored pixel values into a slice's pixel type, shared by
// the series loaders and the single-file reader: value * slope + intercept
// in single precision, truncated toward zero and saturated to 16 bits for
// the integer types (never out of range, whatever the file's rescale), or
// kept as floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/data/isSliceInfo.h"

namespace isImageSDK {

// Writes count source pixels of the DICOM layer's type sourceType (0 8-bit,
// 1 16-bit, 2 RGB) into the slice's pixels, rescaled to its pixel type by
// its slope, intercept and representation (signed source values for 1 and
// 3). Only the identity rescale copies 16-bit values as they are. A source
// of another kind than the type needs is not written.
void rescalePixelsInto(isSliceInfo* slice, const void* source, int32_t sourceType, size_t count);

}  // namespace isImageSDK
