#version 120
// Image node fragment shader. Unit 0 holds the slice as 16-bit values split
// into luminance (low byte) and alpha (high byte), sampled at texel centres
// only (nearest filtering): the bytes are put together first and the values
// interpolated afterwards with a Catmull-Rom cubic, clamped between the two
// middle texels of each pass so that no value appears that lies outside its
// neighbours. The value then goes through the window (linear, log10 or
// inverse log10) to an index of the 256-entry colour table on unit 1, read
// at the centre of the entry. RGB slices (u_pt 2) are shown as they are.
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

float valueAt(vec2 texel)
{
    vec2 size = vec2(u_vw, u_vh);
    vec2 t = clamp(texel, vec2(0.0), size - 1.0);
    vec4 c = texture2D(CC_Texture0, (t + 0.5) / size);
    return floor(c.r * 255.0 + 0.5) + 256.0 * floor(c.a * 255.0 + 0.5);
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
    vec2 p = v_texCoord * vec2(u_vw, u_vh) - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    vec4 wx = weights(f.x);
    vec4 wy = weights(f.y);
    vec4 rows;
    for (int j = 0; j < 4; ++j) {
        float y = base.y + float(j) - 1.0;
        vec4 v = vec4(valueAt(vec2(base.x - 1.0, y)), valueAt(vec2(base.x, y)),
                      valueAt(vec2(base.x + 1.0, y)), valueAt(vec2(base.x + 2.0, y)));
        rows[j] = cubic(v, wx);
    }
    return cubic(rows, wy);
}

float windowIndex(float v)
{
    if (u_opacity == 1 || u_opacity == 2) {
        if (v >= u_wwMax)
            return 255.0;
        if (v <= u_wwMin)
            return 0.0;
        if (u_opacity == 1)
            return log((v - u_wwMin) * u_wwLogRatio + 1.0) / log(10.0) * 255.0;
        return (1.0 - log((u_wwMax - v) * u_wwLogRatio + 1.0) / log(10.0)) * 255.0;
    }
    return (v - u_wwMin) * u_wwLinear;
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
