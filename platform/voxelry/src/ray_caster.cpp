#include "ray_caster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "volume.h"

namespace voxelry {

bool cameraFromRecord(const DUZEVORAROVUZUZ::KIS_Status_CameraProperty& rec, CameraFrame* out) {
    Vec3 pos{rec.position[0], rec.position[1], rec.position[2]};
    Vec3 focal{rec.focalPoint[0], rec.focalPoint[1], rec.focalPoint[2]};
    Vec3 up{rec.viewUp[0], rec.viewUp[1], rec.viewUp[2]};
    CameraFrame c;
    c.focal = focal;
    c.z = pos - focal;
    if (!normalise(c.z)) return false;
    c.x = cross(up, c.z);
    if (!normalise(c.x)) return false;
    c.y = cross(c.z, c.x);
    if (!std::isfinite(focal.x) || !std::isfinite(focal.y) || !std::isfinite(focal.z)) return false;
    if (!(rec.parallelScale > 0) || !std::isfinite(rec.parallelScale)) return false;
    c.parallelScale = rec.parallelScale;
    *out = c;
    return true;
}

CameraFrame defaultCamera(const SeriesGeometry& g) {
    CameraFrame c;
    c.focal = g.centre();
    c.z = g.column * -1.0; // the eye lies opposite the column direction
    Vec3 up = cross(g.row, g.column);
    normalise(up);
    c.x = cross(up, c.z);
    if (!normalise(c.x)) c.x = g.row;
    c.y = cross(c.z, c.x);
    c.parallelScale = 0.55 * g.largestExtent();
    return c;
}

RaySetup makeRaySetup(const SeriesGeometry& g, const VolumeData& vol, const CameraFrame& cam, int pw,
                      int ph, int iw, int ih, double step) {
    RaySetup s;
    s.width = iw;
    s.height = ih;
    s.step = static_cast<float>(step);
    double halfH = cam.parallelScale, halfW = cam.parallelScale * pw / double(ph);
    double px = 2 * halfW / iw, py = 2 * halfH / ih;
    Vec3 first = cam.focal + cam.x * (0.5 * px - halfW) + cam.y * (0.5 * py - halfH);
    s.firstPixel = g.toIndex(first);
    s.du = g.toIndexDir(cam.x * px);
    s.dv = g.toIndexDir(cam.y * py);
    s.dir = g.toIndexDir(cam.z * -1.0);
    s.light[0] = static_cast<float>(dot(g.row, cam.z));
    s.light[1] = static_cast<float>(dot(g.column, cam.z));
    s.light[2] = static_cast<float>(dot(g.slice, cam.z));
    return s;
}

namespace {

struct Sampler {
    int nx, ny, nz;
    size_t sy, sz;
    float maxX, maxY, maxZ;

    explicit Sampler(const VolumeData& v)
        : nx(v.nx), ny(v.ny), nz(v.nz), sy(size_t(v.nx)), sz(size_t(v.nx) * v.ny),
          maxX(float(v.nx - 1)), maxY(float(v.ny - 1)), maxZ(float(v.nz - 1)) {}

    // Corner offset and fractions of a position, clamped to the volume.
    struct Cell {
        size_t base;
        size_t ox, oy, oz; // offsets to the +1 neighbours (0 on a one-voxel axis)
        float fx, fy, fz;
    };

    static void axis(float p, float maxP, int n, int& i0, float& f, bool& hasNext) {
        p = std::min(std::max(p, 0.f), maxP);
        if (n < 2) {
            i0 = 0;
            f = 0;
            hasNext = false;
            return;
        }
        i0 = std::min(static_cast<int>(p), n - 2);
        f = p - i0;
        hasNext = true;
    }

    Cell cell(float x, float y, float z) const {
        int i, j, k;
        bool hx, hy, hz;
        Cell c;
        axis(x, maxX, nx, i, c.fx, hx);
        axis(y, maxY, ny, j, c.fy, hy);
        axis(z, maxZ, nz, k, c.fz, hz);
        c.base = i + j * sy + k * sz;
        c.ox = hx ? 1 : 0;
        c.oy = hy ? sy : 0;
        c.oz = hz ? sz : 0;
        return c;
    }

    template <typename T>
    static float value(const T* d, const Cell& c) {
        const T* p = d + c.base;
        float v000 = float(p[0]), v100 = float(p[c.ox]);
        float v010 = float(p[c.oy]), v110 = float(p[c.oy + c.ox]);
        float v001 = float(p[c.oz]), v101 = float(p[c.oz + c.ox]);
        float v011 = float(p[c.oz + c.oy]), v111 = float(p[c.oz + c.oy + c.ox]);
        float a = v000 + (v100 - v000) * c.fx, b = v010 + (v110 - v010) * c.fx;
        float e = v001 + (v101 - v001) * c.fx, f = v011 + (v111 - v011) * c.fx;
        float g = a + (b - a) * c.fy, h = e + (f - e) * c.fy;
        return g + (h - g) * c.fz;
    }

    static void normal(const int8_t* n, const Cell& c, float out[3]) {
        const size_t o[8] = {c.base,
                             c.base + c.ox,
                             c.base + c.oy,
                             c.base + c.oy + c.ox,
                             c.base + c.oz,
                             c.base + c.oz + c.ox,
                             c.base + c.oz + c.oy,
                             c.base + c.oz + c.oy + c.ox};
        const float w[8] = {(1 - c.fx) * (1 - c.fy) * (1 - c.fz), c.fx * (1 - c.fy) * (1 - c.fz),
                            (1 - c.fx) * c.fy * (1 - c.fz),       c.fx * c.fy * (1 - c.fz),
                            (1 - c.fx) * (1 - c.fy) * c.fz,       c.fx * (1 - c.fy) * c.fz,
                            (1 - c.fx) * c.fy * c.fz,             c.fx * c.fy * c.fz};
        out[0] = out[1] = out[2] = 0;
        for (int q = 0; q < 8; ++q) {
            const int8_t* p = n + o[q] * 4;
            out[0] += w[q] * p[0];
            out[1] += w[q] * p[1];
            out[2] += w[q] * p[2];
        }
    }
};

// Entry and exit of a ray p(t) = o + t d through the volume's box.
bool clipRay(const VolumeData& v, const Vec3& o, const Vec3& d, double& t0, double& t1) {
    t0 = -std::numeric_limits<double>::infinity();
    t1 = std::numeric_limits<double>::infinity();
    const double org[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    const int n[3] = {v.nx, v.ny, v.nz};
    for (int a = 0; a < 3; ++a) {
        double lo = n[a] > 1 ? 0.0 : -0.5, hi = n[a] > 1 ? n[a] - 1.0 : 0.5;
        if (std::fabs(dir[a]) < 1e-12) {
            if (org[a] < lo || org[a] > hi) return false;
            continue;
        }
        double ta = (lo - org[a]) / dir[a], tb = (hi - org[a]) / dir[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t1 > t0;
}

struct Ray {
    float ox, oy, oz; // index position at t = t0
    float dx, dy, dz; // index offset per step
    int steps;        // whole steps
    float frac;       // the last, partial step as a fraction of a step
};

constexpr int kBlockShift = kBrickShift + 2; // 4 bricks per block and axis

// t (in steps) at which a ray at position (x, y, z) leaves the cell (bi, bj,
// bk) of edge `size` voxels.
inline float cellExit(const Ray& r, float x, float y, float z, int bi, int bj, int bk, float size) {
    float t = std::numeric_limits<float>::max();
    auto axis = [&](float p, float d, int b) {
        if (d > 0) t = std::min(t, ((b + 1) * size - p) / d);
        else if (d < 0) t = std::min(t, (b * size - p) / d);
    };
    axis(x, r.dx, bi);
    axis(y, r.dy, bj);
    axis(z, r.dz, bk);
    return t;
}

inline int cellIndex(float p, int shift, int cells) {
    int b = p > 0 ? static_cast<int>(p) >> shift : 0;
    return b < cells ? b : cells - 1;
}

// The step index at which sampling resumes after leaving a cell at `exit`.
inline int resume(int k, float exit, int steps) {
    int next = static_cast<int>(std::ceil(exit - 0.5f));
    return std::max(k + 1, std::min(next, steps));
}

template <typename T, bool Shade>
void compositeRay(const RaySetup& s, const VolumeData& v, const Sampler& sm, const T* data,
                  const Ray& r, float out[4]) {
    const auto& table = s.table;
    float cr = 0, cg = 0, cb = 0, ca = 0;
    // Adds the sample at (x, y, z), the last partial step's when `partial`;
    // true once the ray is opaque enough to stop.
    auto take = [&](float x, float y, float z, bool partial) {
        Sampler::Cell c = sm.cell(x, y, z);
        const SampleTable::Entry& e = table.entries[table.index(Sampler::value(data, c))];
        if (!(e.a > 0)) return false;
        float er = e.r, eg = e.g, eb = e.b, ea = e.a;
        if (partial) {
            float a2 = 1.f - std::pow(1.f - std::min(ea, 0.999999f), r.frac);
            float scale = a2 / ea;
            er *= scale;
            eg *= scale;
            eb *= scale;
            ea = a2;
        }
        if (Shade) {
            float n[3];
            Sampler::normal(v.normals.get(), c, n);
            float len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            float ndl = 1.f;
            if (len2 > 1e-4f)
                ndl = std::fabs(n[0] * s.light[0] + n[1] * s.light[1] + n[2] * s.light[2]) / std::sqrt(len2);
            ndl = std::min(ndl, 1.f);
            float lit = s.ambient + s.diffuse * ndl;
            float specularTerm = s.specular * s.specularTable[static_cast<int>(ndl * 255.f + 0.5f)] * ea;
            er = std::min(er * lit + specularTerm, ea);
            eg = std::min(eg * lit + specularTerm, ea);
            eb = std::min(eb * lit + specularTerm, ea);
        }
        float tr = 1.f - ca;
        cr += tr * er;
        cg += tr * eg;
        cb += tr * eb;
        ca += tr * ea;
        return ca > 0.98f;
    };
    const int total = r.steps + (r.frac > 1e-4f ? 1 : 0);
    for (int k = 0; k < total;) {
        bool partial = k == r.steps;
        float tk = partial ? k + 0.5f * r.frac : k + 0.5f;
        float x = r.ox + tk * r.dx, y = r.oy + tk * r.dy, z = r.oz + tk * r.dz;
        int mi = cellIndex(x, kBlockShift, s.mx), mj = cellIndex(y, kBlockShift, s.my),
            mk = cellIndex(z, kBlockShift, s.mz);
        if (!s.blockVisible[mi + size_t(s.mx) * (mj + size_t(s.my) * mk)]) {
            if (partial) break;
            k = resume(k, tk + cellExit(r, x, y, z, mi, mj, mk, float(1 << kBlockShift)), r.steps);
            continue;
        }
        int bi = cellIndex(x, kBrickShift, v.bx), bj = cellIndex(y, kBrickShift, v.by),
            bk = cellIndex(z, kBrickShift, v.bz);
        if (!s.brickVisible[bi + size_t(v.bx) * (bj + size_t(v.by) * bk)]) {
            if (partial) break;
            k = resume(k, tk + cellExit(r, x, y, z, bi, bj, bk, float(kBrick)), r.steps);
            continue;
        }
        if (partial) {
            take(x, y, z, true);
            break;
        }
        // The whole steps before the ray leaves this brick are taken without
        // looking their blocks and bricks up again. Where rounding puts one
        // of them just past the brick's face, its cell lies in the next
        // brick, whose range holds its value: if that brick is hidden, the
        // sample's opacity is 0 and it adds nothing, as if it were skipped.
        const int end = resume(k, tk + cellExit(r, x, y, z, bi, bj, bk, float(kBrick)), r.steps);
        if (take(x, y, z, false)) break;
        bool opaque = false;
        for (++k; k < end; ++k) {
            float t = k + 0.5f;
            if (take(r.ox + t * r.dx, r.oy + t * r.dy, r.oz + t * r.dz, false)) {
                opaque = true;
                break;
            }
        }
        if (opaque) break;
    }
    out[0] = cr;
    out[1] = cg;
    out[2] = cb;
    out[3] = ca;
}

template <typename T>
void mipRay(const RaySetup& s, const VolumeData& v, const Sampler& sm, const T* data, const Ray& r,
            float out[4]) {
    float best = -std::numeric_limits<float>::infinity();
    // Samples at the step points themselves, from the entry to the exit.
    const int total = r.steps + 1;
    for (int k = 0; k < total;) {
        bool partial = k == r.steps;
        float tk = partial ? k + r.frac : float(k);
        float x = r.ox + tk * r.dx, y = r.oy + tk * r.dy, z = r.oz + tk * r.dz;
        int mi = cellIndex(x, kBlockShift, s.mx), mj = cellIndex(y, kBlockShift, s.my),
            mk = cellIndex(z, kBlockShift, s.mz);
        if (s.blockMax[mi + size_t(s.mx) * (mj + size_t(s.my) * mk)] <= best) {
            if (partial) break;
            k = resume(k, tk + cellExit(r, x, y, z, mi, mj, mk, float(1 << kBlockShift)), r.steps);
            continue;
        }
        int bi = cellIndex(x, kBrickShift, v.bx), bj = cellIndex(y, kBrickShift, v.by),
            bk = cellIndex(z, kBrickShift, v.bz);
        if (v.brickMax[bi + size_t(v.bx) * (bj + size_t(v.by) * bk)] <= best) {
            if (partial) break;
            k = resume(k, tk + cellExit(r, x, y, z, bi, bj, bk, float(kBrick)), r.steps);
            continue;
        }
        float val = Sampler::value(data, sm.cell(x, y, z));
        if (val > best) best = val;
        ++k;
    }
    if (best == -std::numeric_limits<float>::infinity()) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int idx = windowIndex(best, s.mipWidth, s.mipLevel);
    out[0] = s.mipColours[idx * 3] / 255.f;
    out[1] = s.mipColours[idx * 3 + 1] / 255.f;
    out[2] = s.mipColours[idx * 3 + 2] / 255.f;
    out[3] = 1.f;
}

template <typename T>
bool castRowsT(const RaySetup& s, const VolumeData& v, int row0, int row1, float* rgba,
               const std::atomic<uint32_t>& generation, uint32_t frameGeneration) {
    const T* data = static_cast<const T*>(v.voxels);
    Sampler sm(v);
    const double step = s.step;
    for (int j = row0; j < row1; ++j) {
        if (generation.load(std::memory_order_relaxed) != frameGeneration) return false;
        for (int i = 0; i < s.width; ++i) {
            float* out = rgba + (size_t(j) * s.width + i) * 4;
            Vec3 o = s.firstPixel + s.du * i + s.dv * j;
            double t0, t1;
            if (!clipRay(v, o, s.dir, t0, t1)) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            double len = t1 - t0, n = len / step;
            Ray r;
            Vec3 p0 = o + s.dir * t0;
            r.ox = float(p0.x);
            r.oy = float(p0.y);
            r.oz = float(p0.z);
            r.dx = float(s.dir.x * step);
            r.dy = float(s.dir.y * step);
            r.dz = float(s.dir.z * step);
            r.steps = static_cast<int>(std::floor(n));
            r.frac = float(n - r.steps);
            if (s.mip) mipRay<T>(s, v, sm, data, r, out);
            else if (s.shading) compositeRay<T, true>(s, v, sm, data, r, out);
            else compositeRay<T, false>(s, v, sm, data, r, out);
        }
    }
    return true;
}

} // namespace

void buildBlocks(RaySetup& s, const VolumeData& v) {
    s.mx = (v.bx + 3) / 4;
    s.my = (v.by + 3) / 4;
    s.mz = (v.bz + 3) / 4;
    const size_t blocks = size_t(s.mx) * s.my * s.mz;
    if (s.mip) s.blockMax.assign(blocks, -std::numeric_limits<float>::infinity());
    else s.blockVisible.assign(blocks, 0);
    for (int bk = 0; bk < v.bz; ++bk)
        for (int bj = 0; bj < v.by; ++bj)
            for (int bi = 0; bi < v.bx; ++bi) {
                size_t b = bi + size_t(v.bx) * (bj + size_t(v.by) * bk);
                size_t m = bi / 4 + size_t(s.mx) * (bj / 4 + size_t(s.my) * (bk / 4));
                if (s.mip) s.blockMax[m] = std::max(s.blockMax[m], v.brickMax[b]);
                else s.blockVisible[m] |= s.brickVisible[b];
            }
}

bool castRows(const RaySetup& s, const VolumeData& v, int row0, int row1, float* rgba,
              const std::atomic<uint32_t>& generation, uint32_t frameGeneration) {
    switch (v.pixelCode) {
    case 0: return castRowsT<int16_t>(s, v, row0, row1, rgba, generation, frameGeneration);
    case 1: return castRowsT<uint16_t>(s, v, row0, row1, rgba, generation, frameGeneration);
    default: return castRowsT<float>(s, v, row0, row1, rgba, generation, frameGeneration);
    }
}

} // namespace voxelry
