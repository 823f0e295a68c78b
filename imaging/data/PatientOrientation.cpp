#include "imaging/data/PatientOrientation.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "imaging/data/isSliceInfo.h"

namespace isImageSDK {

namespace {

// Letter pairs per world axis: the first names the positive direction, the
// second the negative one.
struct AxisLetters {
    char positive;
    char negative;
};

using LetterTable = AxisLetters[3];

const LetterTable kHeadFirst[4] = {
    {{'L', 'R'}, {'S', 'I'}, {'A', 'P'}},
    {{'R', 'L'}, {'S', 'I'}, {'P', 'A'}},
    {{'P', 'A'}, {'S', 'I'}, {'L', 'R'}},
    {{'A', 'P'}, {'S', 'I'}, {'R', 'L'}},
};

const LetterTable kFeetFirst[4] = {
    {{'R', 'L'}, {'I', 'S'}, {'A', 'P'}},
    {{'L', 'R'}, {'I', 'S'}, {'P', 'A'}},
    {{'A', 'P'}, {'I', 'S'}, {'L', 'R'}},
    {{'P', 'A'}, {'I', 'S'}, {'R', 'L'}},
};

constexpr float kZero = 0.00001f;

// Components below kZero in magnitude count as 0.
void cleanComponents(const cocos2d::Vec3& v, float out[3])
{
    out[0] = std::fabs(v.x) < kZero ? 0.0f : v.x;
    out[1] = std::fabs(v.y) < kZero ? 0.0f : v.y;
    out[2] = std::fabs(v.z) < kZero ? 0.0f : v.z;
}

// Axes by decreasing magnitude; equal magnitudes keep x before y before z.
void rankAxes(const float c[3], int order[3])
{
    order[0] = 0;
    order[1] = 1;
    order[2] = 2;
    for (int i = 1; i < 3; ++i) {
        for (int j = i; j > 0 && std::fabs(c[order[j]]) > std::fabs(c[order[j - 1]]); --j) {
            const int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }
}

// Writes the letter of `axis` for the component's sign: into out[at] the
// letter of the direction itself, into out[at + 6] that of its opposite.
void writeLetters(const LetterTable& table, const float c[3], int axis, char* out, int at)
{
    if (c[axis] > 0.0f) {
        out[at] = table[axis].positive;
        out[at + 6] = table[axis].negative;
    } else if (c[axis] < 0.0f) {
        out[at] = table[axis].negative;
        out[at + 6] = table[axis].positive;
    }
}

}  // namespace

void computeOrientationLabels(const cocos2d::Vec3& row, const cocos2d::Vec3& column, char out[12], int headFeet,
                              int positionVariant)
{
    const int variant = (positionVariant >= 0 && positionVariant <= 3) ? positionVariant : 0;
    const LetterTable& table = headFeet == 1 ? kFeetFirst[variant]
                               : headFeet == 0 ? kHeadFirst[variant]
                                               : kHeadFirst[0];
    std::memset(out, 0, 12);

    float up[3];
    cleanComponents(cocos2d::Vec3(-column.x, -column.y, -column.z), up);
    int upOrder[3];
    rankAxes(up, upOrder);
    writeLetters(table, up, upOrder[0], out, 0);
    writeLetters(table, up, upOrder[1], out, 1);

    float right[3];
    cleanComponents(row, right);
    int rightOrder[3];
    rankAxes(right, rightOrder);
    writeLetters(table, right, rightOrder[0], out, 3);
    writeLetters(table, right, rightOrder[1], out, 4);

    // A row direction between two axes would repeat the column label's
    // letter first: lead with its other letter instead.
    const float first = std::fabs(right[rightOrder[0]]);
    const float second = std::fabs(right[rightOrder[1]]);
    if (first - second < kZero && (out[3] == out[0] || out[3] == out[6])) {
        std::swap(out[3], out[4]);
        std::swap(out[9], out[10]);
    }
}

void worldToPatient(int headFeet, int positionVariant, cocos2d::Vec3& v)
{
    const float a = v.x;
    const float b = v.y;
    const float c = v.z;
    const int variant = (positionVariant >= 1 && positionVariant <= 3) ? positionVariant : 0;
    if (headFeet == 1) {
        switch (variant) {
        case 1:
            v = cocos2d::Vec3(a, c, -b);
            break;
        case 2:
            v = cocos2d::Vec3(c, -a, -b);
            break;
        case 3:
            v = cocos2d::Vec3(-c, a, -b);
            break;
        default:
            v = cocos2d::Vec3(-a, -c, -b);
            break;
        }
        return;
    }
    if (headFeet != 0) {
        v = cocos2d::Vec3(a, -c, b);
        return;
    }
    switch (variant) {
    case 1:
        v = cocos2d::Vec3(-a, c, b);
        break;
    case 2:
        v = cocos2d::Vec3(c, a, b);
        break;
    case 3:
        v = cocos2d::Vec3(-c, -a, b);
        break;
    default:
        v = cocos2d::Vec3(a, -c, b);
        break;
    }
}

void applyPatientPosition(const isSliceInfo* slice, cocos2d::Vec3& vector)
{
    if (slice == nullptr) {
        return;
    }
    worldToPatient(slice->headFeet, slice->positionVariant, vector);
}

}  // namespace isImageSDK
