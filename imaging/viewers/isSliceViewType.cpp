#include "imaging/viewers/isSliceViewType.h"

#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isSliceInfo.h"

namespace isImageSDK {

int getSliceViewType(const isSliceInfo* slice)
{
    if (!slice) return 0;
    const cocos2d::Mat4& m = slice->imageMatrix;
    const cocos2d::Vec3 row(m.m[0], m.m[1], m.m[2]);
    const cocos2d::Vec3 column(m.m[4], m.m[5], m.m[6]);
    char labels[12] = {};
    computeOrientationLabels(row, column, labels, slice->headFeet, slice->positionVariant);
    const int sum = labels[0] + labels[3] + labels[6] + labels[9];
    switch (sum) {
    case 'R' + 'L' + 'A' + 'P': return 1;
    case 'A' + 'P' + 'S' + 'I': return 2;
    case 'R' + 'L' + 'S' + 'I': return 3;
    default: return 0;
    }
}

}  // namespace isImageSDK
