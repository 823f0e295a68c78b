#include "geometry.h"

#include <algorithm>
#include <cstring>

namespace voxelry {

using DUZEVORAROVUZUZ::MED_STRUCT_SERIES;
using DUZEVORAROVUZUZ::MED_STRUCT_SLICE;

Vec3 SeriesGeometry::centre() const {
    return origin + row * (sx * (nx - 1) * 0.5) + column * (sy * (ny - 1) * 0.5) +
           slice * (sz * (nz - 1) * 0.5);
}

double SeriesGeometry::largestExtent() const {
    return std::max({sx * std::max(nx - 1, 1), sy * std::max(ny - 1, 1), sz * std::max(nz - 1, 1)});
}

Vec3 SeriesGeometry::toIndexDir(Vec3 d) const {
    const auto& m = worldToIndex;
    return {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z,
            m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
            m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
}

Vec3 SeriesGeometry::toIndex(Vec3 p) const { return toIndexDir(p - origin); }

namespace {

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// Three floats from a packed record field, which may lie at any address.
Vec3 readVec(const void* p) {
    float f[3];
    std::memcpy(f, p, sizeof f);
    return {f[0], f[1], f[2]};
}

bool invert3(const double a[3][3], double out[3][3]) {
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                 a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!(std::fabs(det) > 1e-18) || !std::isfinite(det)) return false;
    double inv = 1.0 / det;
    out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * inv;
    out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
    out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
    out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * inv;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
    out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
    out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * inv;
    out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
    out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
    return true;
}

} // namespace

SeriesGeometry readSeries(const MED_STRUCT_SERIES* head) {
    SeriesGeometry g;
    if (!head) return g;
    MED_STRUCT_SERIES h;
    std::memcpy(&h, head, sizeof h);
    const auto* records = reinterpret_cast<const MED_STRUCT_SLICE*>(static_cast<uintptr_t>(h.slices));
    if (!records || h.sliceCount < 1 || h.voxels == 0) return g;
    if (h.pixelCode < 0 || h.pixelCode > 2) return g;

    // Records are packed; copy the fields out instead of taking addresses.
    MED_STRUCT_SLICE r0;
    std::memcpy(&r0, &records[0], sizeof r0);
    g.nx = r0.columns;
    g.ny = r0.rows;
    g.nz = h.sliceCount;
    if (g.nx < 1 || g.ny < 1) return g;
    g.pixelCode = h.pixelCode;
    g.voxels = reinterpret_cast<const void*>(static_cast<uintptr_t>(h.voxels));

    double sx = r0.widthMm / g.nx, sy = r0.heightMm / g.ny;
    g.sx = finitePositive(sx) ? sx : 1.0;
    g.sy = finitePositive(sy) ? sy : 1.0;

    const char* cosines = reinterpret_cast<const char*>(&r0) + offsetof(MED_STRUCT_SLICE, cosines);
    Vec3 row = readVec(cosines), col = readVec(cosines + 3 * sizeof(float));
    if (!normalise(row)) row = {1, 0, 0};
    if (!normalise(col)) col = {0, 1, 0};
    Vec3 normal = cross(row, col);
    if (!normalise(normal)) {
        row = {1, 0, 0};
        col = {0, 1, 0};
        normal = {0, 0, 1};
    }
    g.row = row;
    g.column = col;

    Vec3 c0 = readVec(reinterpret_cast<const char*>(&r0) + offsetof(MED_STRUCT_SLICE, position));
    Vec3 sliceDir = normal;
    double centreStep = 0;
    if (g.nz > 1) {
        Vec3 d = readVec(reinterpret_cast<const char*>(&records[1]) + offsetof(MED_STRUCT_SLICE, position)) - c0;
        centreStep = length(d);
        // A direction lying in the slice plane cannot stack slices.
        if (normalise(d) && std::fabs(dot(d, normal)) > 1e-3) sliceDir = d;
    }
    g.slice = sliceDir;
    if (finitePositive(h.sliceDistance)) g.sz = h.sliceDistance;
    else if (finitePositive(centreStep)) g.sz = centreStep;
    else g.sz = 1.0;

    g.origin = c0 - row * ((g.nx - 1) * 0.5 * g.sx) - col * ((g.ny - 1) * 0.5 * g.sy);
    if (!std::isfinite(g.origin.x) || !std::isfinite(g.origin.y) || !std::isfinite(g.origin.z))
        g.origin = {0, 0, 0};

    if (std::isfinite(r0.windowWidth) && std::isfinite(r0.windowCenter)) {
        g.windowWidth = r0.windowWidth;
        g.windowCenter = r0.windowCenter;
    }

    double m[3][3] = {{g.row.x * g.sx, g.column.x * g.sy, g.slice.x * g.sz},
                      {g.row.y * g.sx, g.column.y * g.sy, g.slice.y * g.sz},
                      {g.row.z * g.sx, g.column.z * g.sy, g.slice.z * g.sz}};
    if (!invert3(m, g.worldToIndex)) return g;
    g.valid = true;
    return g;
}

} // namespace voxelry
