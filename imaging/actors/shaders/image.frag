#version 120
// Image node fragment shader. Unit 0 holds the slice as unsigned 16-bit
// values, two to a texel: luminance the value at the texel's place, alpha
// the value of its right-hand neighbour (the last column's own again). It is
// read at texel centres only (nearest filtering), each channel rounded back
// to its integer value, so that two reads give a row of the four values
// around the pixel. The values are interpolated with a Catmull-Rom cubic,
// clamped between the two middle values of each pass so that no value
// appears that lies outside its neighbours. The value then goes through the
// window (linear, log10 or inverse log10) to an index of the 256-entry
// colour table on unit 1, read at the centre of the entry. RGB slices
// (u_pt 2) are shown as they are.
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

// The value pair of the texel whose centre is at, in texture coordinates;
// outside the texture the edge texel (clamp to edge).
vec2 pairAt(vec2 at)
{
    return floor(texture2D(CC_Texture0, at).ra * 65535.0 + 0.5);
}

vec4 weights(float f)
{
    return vec4(((-0.5 * f + 1.0) * f - 0.5) * f,
                (1.5 * f - 2.5) * f * f + 1.0,
                ((-1.5 * f + 2.0) * f + 0.5) * f,
                (0.5 * f - 0.5) * f * f);
}

float cubic(vec4 v, vec4 w)
{
    float r = dot(v, w);
    return clamp(r, min(v.y, v.z), max(v.y, v.z));
}

float sampleValue()
{
    vec2 size = vec2(u_vw, u_vh);
    vec2 step = 1.0 / size;
    vec2 p = v_texCoord * size - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    vec4 wx = weights(f.x);
    vec4 wy = weights(f.y);
    // Columns base - 1 and base come from the texel at base - 1, columns
    // base + 1 and base + 2 from the one at base + 1. Left of column 1 the
    // first read is clamped to column 0, whose pair holds column 1 where
    // column 0 is wanted twice.
    float left = (base.x - 0.5) * step.x;
    float right = (base.x + 1.5) * step.x;
    bool atLeftEdge = base.x < 0.5;
    vec4 rows;
    for (int j = 0; j < 4; ++j) {
        float y = (base.y + float(j) - 0.5) * step.y;
        vec2 a = pairAt(vec2(left, y));
        vec2 b = pairAt(vec2(right, y));
        rows[j] = cubic(vec4(a.x, atLeftEdge ? a.x : a.y, b), wx);
    }
    return cubic(rows, wy);
}

// Selects and a single log10: a renderer that runs every side of a branch
// (llvmpipe does) would otherwise pay for two logs on every pixel, whatever
// the curve.
float windowIndex(float v)
{
    bool rising = u_opacity == 1;
    float t = log((rising ? v - u_wwMin : u_wwMax - v) * u_wwLogRatio + 1.0) / log(10.0);
    float curved = v >= u_wwMax ? 255.0 : v <= u_wwMin ? 0.0 : rising ? t * 255.0 : (1.0 - t) * 255.0;
    return rising || u_opacity == 2 ? curved : (v - u_wwMin) * u_wwLinear;
}

void main()
{
    if (u_pt == 2) {
        gl_FragColor = vec4(texture2D(CC_Texture0, v_texCoord).rgb, 1.0) * v_fragmentColor;
        return;
    }
    float index = floor(clamp(windowIndex(sampleValue()), 0.0, 255.0));
    vec3 colour = texture2D(u_clut, vec2((index + 0.5) / 256.0, 0.5)).rgb;
    gl_FragColor = vec4(colour, 1.0) * v_fragmentColor;
}
