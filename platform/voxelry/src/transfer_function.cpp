#include "transfer_function.h"

#include <algorithm>
#include <cmath>

namespace voxelry {

RenderConfig readConfig(const DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG& rec) {
    RenderConfig c;
    c.present = true;
    c.shading = rec.shading == 1;
    c.mode = rec.mode == 0 ? 0 : 2;
    int n = std::clamp<int>(rec.pointCount, 0, 256);
    for (int k = 0; k < n; ++k) {
        const auto& p = rec.points[k];
        double value = p.value, opacity = p.opacity;
        if (!std::isfinite(value) || !std::isfinite(opacity)) continue;
        c.points.push_back({value, std::clamp(opacity, 0.0, 1.0), p.red / 255.f, p.green / 255.f,
                            p.blue / 255.f});
    }
    std::stable_sort(c.points.begin(), c.points.end(),
                     [](const TransferPoint& a, const TransferPoint& b) { return a.value < b.value; });
    auto finite = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
    c.diffuse = finite(rec.diffuse, 0);
    c.ambient = finite(rec.ambient, 0);
    c.specular = finite(rec.specular, 0);
    c.specularPower = finite(rec.specularPower, 1);
    return c;
}

bool configWindow(const RenderConfig& config, double* width, double* level) {
    if (config.points.empty()) return false;
    double first = config.points.front().value, last = config.points.back().value;
    *width = last - first;
    *level = (first + last) * 0.5;
    return true;
}

namespace {

// Piecewise-linear evaluation, clamped to the end points.
struct Evaluated {
    double opacity;
    float r, g, b;
};

Evaluated evaluate(const std::vector<TransferPoint>& pts, const std::vector<double>& values, double v) {
    if (v <= values.front()) return {pts.front().opacity, pts.front().r, pts.front().g, pts.front().b};
    if (v >= values.back()) return {pts.back().opacity, pts.back().r, pts.back().g, pts.back().b};
    size_t hi = std::upper_bound(values.begin(), values.end(), v) - values.begin();
    size_t lo = hi - 1;
    double span = values[hi] - values[lo];
    double t = span > 0 ? (v - values[lo]) / span : 1.0;
    const auto &a = pts[lo], &b = pts[hi];
    return {a.opacity + (b.opacity - a.opacity) * t, static_cast<float>(a.r + (b.r - a.r) * t),
            static_cast<float>(a.g + (b.g - a.g) * t), static_cast<float>(a.b + (b.b - a.b) * t)};
}

} // namespace

void mipColoursOf(const RenderConfig& config, uint8_t out[768]) {
    auto byte = [](float c) { return static_cast<uint8_t>(std::clamp(c, 0.f, 1.f) * 255.f + 0.5f); };
    if (config.points.empty()) {
        for (int i = 0; i < 256; ++i) out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = static_cast<uint8_t>(i);
        return;
    }
    std::vector<double> values(config.points.size());
    for (size_t k = 0; k < values.size(); ++k) values[k] = config.points[k].value;
    const double first = values.front(), span = values.back() - values.front();
    for (int i = 0; i < 256; ++i) {
        Evaluated e = evaluate(config.points, values, first + span * i / 255.0);
        out[i * 3] = byte(e.r);
        out[i * 3 + 1] = byte(e.g);
        out[i * 3 + 2] = byte(e.b);
    }
}

SampleTable buildSampleTable(const RenderConfig& config, const WindowState& window, const Clut* clut,
                             double stepMm, float dataMin, float dataMax, bool integerData) {
    SampleTable t;
    if (!std::isfinite(dataMin) || !std::isfinite(dataMax) || dataMax < dataMin) {
        dataMin = 0;
        dataMax = 1;
    }
    int count;
    if (integerData) {
        count = static_cast<int>(std::min<double>(65536.0, std::floor(dataMax) - std::floor(dataMin) + 1));
        t.lo = std::floor(dataMin);
        t.scale = 1.f;
    } else {
        count = dataMax > dataMin ? 4096 : 1;
        t.lo = dataMin;
        t.scale = dataMax > dataMin ? static_cast<float>((count - 1) / (double(dataMax) - dataMin)) : 0.f;
    }
    count = std::max(count, 1);
    t.maxIndex = count - 1;
    t.entries.assign(count, {0, 0, 0, 0});
    t.visiblePrefix.assign(count + 1, 0);

    if (!config.points.empty()) {
        // The window may remap the function's values.
        std::vector<double> values(config.points.size());
        for (size_t k = 0; k < values.size(); ++k) {
            double v = config.points[k].value;
            if (window.remap) {
                v = window.refWidth > 0
                        ? window.level + (v - window.refLevel) * window.width / window.refWidth
                        : v + (window.level - window.refLevel);
            }
            values[k] = v;
        }
        // A negative window width reverses the order of the points.
        std::vector<TransferPoint> pts = config.points;
        if (values.size() > 1 && values.front() > values.back()) {
            std::reverse(values.begin(), values.end());
            std::reverse(pts.begin(), pts.end());
        }
        double stepRatio = stepMm / 1.0;
        for (int i = 0; i < count; ++i) {
            double v = t.scale > 0 ? t.lo + i / double(t.scale) : t.lo;
            Evaluated e = evaluate(pts, values, v);
            double a = e.opacity >= 1.0 ? 1.0 : 1.0 - std::pow(1.0 - e.opacity, stepRatio);
            float r = e.r, g = e.g, b = e.b;
            if (clut) {
                int idx = windowIndex(v, window.width, window.level);
                r = (*clut)[idx * 3] / 255.f;
                g = (*clut)[idx * 3 + 1] / 255.f;
                b = (*clut)[idx * 3 + 2] / 255.f;
            }
            float af = static_cast<float>(a);
            t.entries[i] = {r * af, g * af, b * af, af};
        }
    }
    for (int i = 0; i < count; ++i) t.visiblePrefix[i + 1] = t.visiblePrefix[i] + (t.entries[i].a > 0 ? 1 : 0);
    return t;
}

} // namespace voxelry
