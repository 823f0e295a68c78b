// Input records of the voxelry volume renderer.
//
// These records cross from the program into the renderer. Their layouts are
// binding: packed, little-endian, every offset fixed (checked below).
//
// Ownership: a series head passed to SetViewData is allocated with
// `new MED_STRUCT_SERIES` and its slice records with
// `new MED_STRUCT_SLICE[count]()`; from SetViewData on the renderer owns both
// and frees them (`delete` / `delete[]`) when the view's series is replaced or
// the view is removed. The voxel block the head points at is borrowed: its
// owner keeps it alive while a view shows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace DUZEVORAROVUZUZ {

#pragma pack(push, 1)

// Where the renderer may draw: a native window handle and its size.
struct parentViewInfo {
    uint32_t window;   // native window handle, low 32 bits
    uint32_t reserved; // 0
    int32_t width;
    int32_t height;
};

// Series head.
struct MED_STRUCT_SERIES {
    uint64_t slices;      // address of the MED_STRUCT_SLICE array
    int32_t sliceCount;
    int32_t pixelCode;    // 0 signed 16-bit, 1 unsigned 16-bit, 2 32-bit float
    uint64_t voxels;      // address of the voxel block (slices contiguous)
    uint8_t flag24;       // 1
    uint8_t flag25;       // 1
    double sliceDistance; // millimetres between slice centres
};

// One entry of a slice record's tag table: a DICOM tag and an empty value.
struct MED_STRUCT_TAG {
    uint16_t group;
    uint16_t element;
    uint8_t value[68];
};

constexpr int kSliceTagCount = 67;

struct MED_STRUCT_TAG_TABLE {
    uint16_t reserved; // 0
    MED_STRUCT_TAG tags[kSliceTagCount];
};

// One slice record; all bytes not named here are zero.
struct MED_STRUCT_SLICE {
    char modality[10];        // "DCMCT" or "DCMPET"
    int32_t one10;            // 1
    uint8_t reserved14[157];
    char text171[2];          // "1"
    uint8_t reserved173[14];
    uint8_t patientPosition;  // low byte of the patient-position variant
    uint8_t headFeet;         // low byte of the head/feet code
    char text189[2];          // "1"
    uint8_t reserved191[14];
    float widthMm;            // columns x column spacing
    float heightMm;           // rows x row spacing
    uint16_t columns;
    uint16_t rows;
    char index[16];           // slice index as text
    float cosines[6];         // row direction, then column direction
    float position[3];        // centre of the slice
    float windowCenter;
    float windowWidth;
    float rescaleIntercept;   // 0
    float rescaleSlope;       // 1
    MED_STRUCT_TAG_TABLE tagTable;
    int32_t pixelCode;        // as in the head
    uint64_t pixels;          // address of this slice's pixels
};

// One transfer-function point of a render configuration.
struct KIS_VOLRENDER_POINT {
    double value;
    double opacity;   // opacity of a 1-mm path, 0..1
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t reserved[5];
};

// Render configuration for SetVRConfig.
struct KIS_VOLRENDER_CONFIG {
    int32_t shading;      // 1: Phong shading with a headlight
    int32_t reserved4;
    int32_t mode;         // 0 maximum intensity, 2 composite
    int32_t reserved12;
    KIS_VOLRENDER_POINT points[256];
    int32_t pointCount;
    uint8_t reserved6164[6148];
    int32_t reserved12312;
    uint8_t reserved12316[52];
    double reserved12368;
    double diffuse;
    double ambient;
    double specular;
    double specularPower;
};

// Orthographic camera for SetCamera.
struct KIS_Status_CameraProperty {
    double position[3];
    double focalPoint[3];
    double viewUp[3];
    double nearClip;
    double farClip;
    double parallelScale; // half the picture height in world millimetres
};

#pragma pack(pop)

static_assert(sizeof(parentViewInfo) == 16, "parentViewInfo layout");
static_assert(offsetof(parentViewInfo, width) == 8, "parentViewInfo layout");
static_assert(offsetof(parentViewInfo, height) == 12, "parentViewInfo layout");

static_assert(sizeof(MED_STRUCT_SERIES) == 34, "series head layout");
static_assert(offsetof(MED_STRUCT_SERIES, sliceCount) == 8, "series head layout");
static_assert(offsetof(MED_STRUCT_SERIES, pixelCode) == 12, "series head layout");
static_assert(offsetof(MED_STRUCT_SERIES, voxels) == 16, "series head layout");
static_assert(offsetof(MED_STRUCT_SERIES, flag24) == 24, "series head layout");
static_assert(offsetof(MED_STRUCT_SERIES, flag25) == 25, "series head layout");
static_assert(offsetof(MED_STRUCT_SERIES, sliceDistance) == 26, "series head layout");

static_assert(sizeof(MED_STRUCT_TAG) == 72, "tag entry layout");
static_assert(sizeof(MED_STRUCT_TAG_TABLE) == 4826, "tag table layout");
static_assert(sizeof(MED_STRUCT_SLICE) == 5123, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, one10) == 10, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, text171) == 171, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, patientPosition) == 187, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, headFeet) == 188, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, text189) == 189, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, widthMm) == 205, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, heightMm) == 209, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, columns) == 213, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, rows) == 215, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, index) == 217, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, cosines) == 233, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, position) == 257, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, windowCenter) == 269, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, windowWidth) == 273, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, rescaleIntercept) == 277, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, rescaleSlope) == 281, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, tagTable) == 285, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, pixelCode) == 5111, "slice record layout");
static_assert(offsetof(MED_STRUCT_SLICE, pixels) == 5115, "slice record layout");

static_assert(sizeof(KIS_VOLRENDER_POINT) == 24, "config point layout");
static_assert(sizeof(KIS_VOLRENDER_CONFIG) == 12408, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, mode) == 8, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, points) == 16, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, pointCount) == 6160, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, reserved12312) == 12312, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, reserved12368) == 12368, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, diffuse) == 12376, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, ambient) == 12384, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, specular) == 12392, "render configuration layout");
static_assert(offsetof(KIS_VOLRENDER_CONFIG, specularPower) == 12400, "render configuration layout");

static_assert(sizeof(KIS_Status_CameraProperty) == 96, "camera record layout");
static_assert(offsetof(KIS_Status_CameraProperty, nearClip) == 72, "camera record layout");
static_assert(offsetof(KIS_Status_CameraProperty, parallelScale) == 88, "camera record layout");

// The (group, element) pairs of every slice record's tag table, in order.
constexpr uint16_t kSliceTags[kSliceTagCount][2] = {
    {0x0028, 0x0004}, {0x0002, 0x0010}, {0x0010, 0x0010}, {0x0020, 0x000D}, {0x0020, 0x0010},
    {0x0002, 0x0002}, {0x0002, 0x0003}, {0x0002, 0x0012}, {0x0008, 0x0016}, {0x0008, 0x0020},
    {0x0008, 0x0021}, {0x0008, 0x0022}, {0x0008, 0x0030}, {0x0008, 0x0031}, {0x0008, 0x0033},
    {0x0008, 0x0032}, {0x0008, 0x0060}, {0x0008, 0x0070}, {0x0008, 0x0080}, {0x0008, 0x1010},
    {0x0008, 0x1030}, {0x0008, 0x103E}, {0x0008, 0x1040}, {0x0008, 0x0090}, {0x0008, 0x1090},
    {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0010, 0x0040}, {0x0010, 0x1010}, {0x0010, 0x1030},
    {0x0010, 0x1020}, {0x0010, 0x21B0}, {0x0018, 0x0050}, {0x0018, 0x0060}, {0x0018, 0x0090},
    {0x0018, 0x1020}, {0x0018, 0x1030}, {0x0018, 0x1100}, {0x0018, 0x1130}, {0x0018, 0x1140},
    {0x0018, 0x1151}, {0x0018, 0x1152}, {0x0018, 0x1200}, {0x0018, 0x1201}, {0x0018, 0x1210},
    {0x0020, 0x0011}, {0x0020, 0x1002}, {0x0028, 0x1051}, {0x0008, 0x0018}, {0x0028, 0x0120},
    {0x0009, 0x1004}, {0x0018, 0x1250}, {0x0018, 0x0020}, {0x0018, 0x0088}, {0x0018, 0x0080},
    {0x0018, 0x0095}, {0x0018, 0x0091}, {0x0018, 0x1314}, {0x0018, 0x1316}, {0x0018, 0x0083},
    {0x0018, 0x0082}, {0x0018, 0x1310}, {0x0028, 0x0050}, {0x0018, 0x0086}, {0x0018, 0x0085},
    {0x0018, 0x0084}, {0x0018, 0x0081},
};

// Mouse buttons and the actions bound to them. The renderer draws into no
// window of its own and handles no mouse input: bindings are stored only.
enum KIE_MouseButton {
    KIE_MOUSE_LEFT = 0,
    KIE_MOUSE_MIDDLE = 1,
    KIE_MOUSE_RIGHT = 2,
};

enum KIE_BrowserMouseAction {
    KIE_ACTION_NONE = 0,
    KIE_ACTION_PAN = 1,
    KIE_ACTION_WINDOW = 2,
    KIE_ACTION_SLICE = 3,
    KIE_ACTION_ROTATE = 4,
    KIE_ACTION_SPIN = 5,
    KIE_ACTION_ZOOM = 6,
};

} // namespace DUZEVORAROVUZUZ
