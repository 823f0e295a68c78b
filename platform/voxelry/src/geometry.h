// Small vector maths and the geometry of a series as read from its records.
#pragma once

#include <cmath>

#include "voxelry/records.h"

namespace voxelry {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }
// Unit vector along a; false (and a unchanged) when a is zero or not finite.
inline bool normalise(Vec3& a) {
    double l = length(a);
    if (!(l > 1e-12) || !std::isfinite(l)) return false;
    a = a * (1.0 / l);
    return true;
}

// Where the voxels of a series lie in patient space, in millimetres:
// world(i, j, k) = origin + row * sx * i + column * sy * j + slice * sz * k.
struct SeriesGeometry {
    bool valid = false;
    int nx = 0, ny = 0, nz = 0;
    int pixelCode = 0;
    const void* voxels = nullptr;
    double sx = 1, sy = 1, sz = 1;
    Vec3 origin, row{1, 0, 0}, column{0, 1, 0}, slice{0, 0, 1};
    double windowWidth = 255, windowCenter = 127.5; // of record 0
    double worldToIndex[3][3] = {}; // inverse of [row*sx | column*sy | slice*sz]

    Vec3 centre() const;
    double largestExtent() const;
    Vec3 toIndex(Vec3 world) const;      // a point
    Vec3 toIndexDir(Vec3 worldDir) const; // a direction
};

// Reads the geometry from a series head and its records. Returns a geometry
// with valid = false when the records cannot describe a volume.
SeriesGeometry readSeries(const DUZEVORAROVUZUZ::MED_STRUCT_SERIES* head);

} // namespace voxelry
