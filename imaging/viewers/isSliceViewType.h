// Which anatomical plane a slice lies in, from its orientation letters.
#pragma once

namespace isImageSDK {

class isSliceInfo;

// 1 axial (letters R, L, A, P), 2 sagittal (A, P, S, I), 3 coronal
// (R, L, S, I), 0 otherwise and for a null slice: the first letters of the
// slice's four edge labels are summed.
int getSliceViewType(const isSliceInfo* slice);

}  // namespace isImageSDK
