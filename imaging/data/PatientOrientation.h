// Translation between the viewer's world and the patient's directions.
//
// A reader maps each patient vector (x to the patient's left, y to the back,
// z to the head) into the world by one signed permutation chosen by the
// slice's position variant and head/feet code; these functions undo it and
// name the image edges.
#pragma once

#include "cocos2d.h"

namespace isImageSDK {

class isSliceInfo;

// Writes the orientation labels of the four image edges into out[12]: four
// zero-terminated texts of up to two letters at out, out + 3, out + 6 and
// out + 9, for the top edge (direction of -column), the right edge (row),
// the bottom edge (column) and the left edge (-row). The first letter names
// the largest component, the second the next one; a component below
// 0.00001 gives no letter. headFeet 2 counts as head first, supine.
void computeOrientationLabels(const cocos2d::Vec3& row, const cocos2d::Vec3& column, char out[12], int headFeet,
                              int positionVariant);

// Replaces the world vector by its patient coordinates for the slice's
// patient position. headFeet 2 and variants outside 1..3 count as head
// first and variant 0.
void applyPatientPosition(const isSliceInfo* slice, cocos2d::Vec3& vector);

// The same for an explicit patient position.
void worldToPatient(int headFeet, int positionVariant, cocos2d::Vec3& vector);

}  // namespace isImageSDK
