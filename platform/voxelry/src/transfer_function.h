// Transfer functions, windows and the per-frame lookup tables built from them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "voxelry/records.h"

namespace voxelry {

struct TransferPoint {
    double value;
    double opacity; // of a 1-mm path
    float r, g, b;  // 0..1
};

// A render configuration as the renderer keeps it.
struct RenderConfig {
    bool present = false;
    bool shading = false;
    int mode = 2; // 0 maximum intensity, otherwise composite
    std::vector<TransferPoint> points; // sorted by value
    double diffuse = 0, ambient = 0, specular = 0, specularPower = 1;
};

RenderConfig readConfig(const DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG& record);

// Width and level of a configuration: last value - first value, midpoint.
// False without points.
bool configWindow(const RenderConfig& config, double* width, double* level);

// The 256 colours of a maximum-intensity picture for a configuration without
// a colour table: the configuration's colours from its first value to its
// last (the window maps onto them as it maps the function's values); grey
// from black to white without points.
void mipColoursOf(const RenderConfig& config, uint8_t out[768]);

// Window index 0..255 of a value: (v - (level - width / 2)) / width x 255,
// rounded and clamped.
inline int windowIndex(double v, double width, double level) {
    if (!(width > 0)) return v >= level ? 255 : 0;
    double x = (v - (level - width * 0.5)) / width * 255.0 + 0.5;
    if (!(x > 0)) return 0;
    if (x >= 255) return 255;
    return static_cast<int>(x);
}

using Clut = std::array<uint8_t, 768>;

// What a frame needs to colour samples: the transfer function evaluated over
// the data range, with opacities corrected for the step, colours premultiplied.
struct SampleTable {
    struct Entry {
        float r, g, b, a;
    };
    std::vector<Entry> entries;
    std::vector<int32_t> visiblePrefix; // visiblePrefix[i] = entries < i with a > 0
    float lo = 0, scale = 1;            // index = (v - lo) * scale, rounded
    int maxIndex = 0;

    int index(float v) const {
        float x = (v - lo) * scale + 0.5f;
        if (!(x > 0)) return 0;
        if (x >= static_cast<float>(maxIndex)) return maxIndex;
        return static_cast<int>(x);
    }
    // Whether any value in [mn, mx] has an opacity above 0.
    bool anyVisible(float mn, float mx) const {
        int a = index(mn), b = index(mx);
        return visiblePrefix[b + 1] - visiblePrefix[a] > 0;
    }
};

struct WindowState {
    double width = 255, level = 127.5;      // window in effect
    bool remap = false;                      // SetWWWL over a configuration
    double refWidth = 255, refLevel = 127.5; // the configuration's window
};

// Builds the composite table over [dataMin, dataMax]. `clut` replaces the
// colours when given. `integerData` uses one entry per integer value.
SampleTable buildSampleTable(const RenderConfig& config, const WindowState& window, const Clut* clut,
                             double stepMm, float dataMin, float dataMax, bool integerData);

} // namespace voxelry
