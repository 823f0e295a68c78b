#version 120
// Image node fragment shader, built in three variants by a line defining
// IMAGE_PROGRAM after the version line: 0 (the default) grey values through
// the linear window, 1 grey values through a log window (u_opacity 1 log10,
// 2 inverse log10), 2 RGB slices shown as they are. The node picks the
// variant for the slice and the window curve, which keeps every per-pixel
// branch out of the program: a renderer that runs both sides of a branch
// under a mask (llvmpipe does) would otherwise pay for the RGB read and the
// log on every grey pixel.
//
// Grey slices: unit 0 holds unsigned 16-bit values split into bytes, two
// values to an RGBA texel: red and green the low and high byte of the value
// at the texel's place, blue and alpha those of its right-hand neighbour
// (the last column's own again). It is read at texel centres only (nearest
// filtering) and each value put back together from its bytes with one dot
// product, so that two reads give a row of the four values around the
// pixel. The values are interpolated with a Catmull-Rom cubic, clamped
// between the two middle values of each pass so that no value appears that
// lies outside its neighbours; the sample point is held within the outer
// texel centres, where the slice's edge values extend it. The value then
// goes through the window to an index of the 256-entry colour table on unit
// 1, read at the centre of the entry.
#ifndef IMAGE_PROGRAM
#define IMAGE_PROGRAM 0
#endif
uniform sampler2D CC_Texture0;
uniform sampler2D u_clut;
uniform int u_opacity;
uniform float u_wwMin;
uniform float u_wwMax;
uniform float u_wwLinear;
uniform float u_wwLogRatio;
uniform int u_pt;
uniform int u_fs;
uniform float u_vw;
uniform float u_vh;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;

#if IMAGE_PROGRAM == 2

void main()
{
    gl_FragColor = vec4(texture2D(CC_Texture0, v_texCoord).rgb, 1.0) * v_fragmentColor;
}

#else

// The two values of the texel whose centre is at, in texture coordinates
// (outside the texture the edge texel's): each channel is byte / 255.
vec2 pairAt(vec2 at)
{
    const vec2 bytes = vec2(255.0, 65280.0);
    vec4 t = texture2D(CC_Texture0, at);
    return vec2(dot(t.rg, bytes), dot(t.ba, bytes));
}

vec4 weights(float f)
{
    return vec4(((-0.5 * f + 1.0) * f - 0.5) * f,
                (1.5 * f - 2.5) * f * f + 1.0,
                ((-1.5 * f + 2.0) * f + 0.5) * f,
                (0.5 * f - 0.5) * f * f);
}

// The cubic through the middle two of four values, kept between them.
float cubic(vec4 v, vec4 w)
{
    return clamp(dot(v, w), min(v.y, v.z), max(v.y, v.z));
}

float sampleValue()
{
    vec2 size = vec2(u_vw, u_vh);
    vec2 step = 1.0 / size;
    vec2 p = clamp(v_texCoord * size - 0.5, vec2(0.0), size - 1.0);
    vec2 base = floor(p);
    vec2 f = p - base;
    vec4 wx = weights(f.x);
    vec4 wy = weights(f.y);
    // Columns base - 1 and base come from the texel at base - 1, columns
    // base + 1 and base + 2 from the one at base + 1. In column 0 the first
    // read is clamped to column 0, whose pair holds column 1 where column 0
    // is wanted twice.
    float left = (base.x - 0.5) * step.x;
    float right = (base.x + 1.5) * step.x;
    float atLeftEdge = base.x < 0.5 ? 1.0 : 0.0;
    vec4 rows;
    for (int j = 0; j < 4; ++j) {
        float y = (base.y + float(j) - 0.5) * step.y;
        vec2 a = pairAt(vec2(left, y));
        vec2 b = pairAt(vec2(right, y));
        rows[j] = cubic(floor(vec4(a.x, mix(a.y, a.x, atLeftEdge), b) + 0.5), wx);
    }
    return cubic(rows, wy);
}

#if IMAGE_PROGRAM == 1
// One log10 for both curves: of the distance from the lower edge (log) or
// from the upper one (inverse log).
float windowIndex(float v)
{
    bool rising = u_opacity == 1;
    float t = log((rising ? v - u_wwMin : u_wwMax - v) * u_wwLogRatio + 1.0) / log(10.0);
    return v >= u_wwMax ? 255.0 : v <= u_wwMin ? 0.0 : rising ? t * 255.0 : (1.0 - t) * 255.0;
}
#else
float windowIndex(float v)
{
    return (v - u_wwMin) * u_wwLinear;
}
#endif

void main()
{
    float index = floor(clamp(windowIndex(sampleValue()), 0.0, 255.0));
    vec3 colour = texture2D(u_clut, vec2((index + 0.5) / 256.0, 0.5)).rgb;
    gl_FragColor = vec4(colour, 1.0) * v_fragmentColor;
}

#endif
