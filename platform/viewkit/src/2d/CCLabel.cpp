#include "CCLabel.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCGLProgram.h"
#include "CCGlyphCache.h"
#include "CCGLView.h"
#include "CCTexture2D.h"

NS_CC_BEGIN

namespace {

bool s_accurateShow = false;

void decodeUtf8(const std::string& s, std::vector<unsigned int>& out)
{
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned int cp = 0xFFFD;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = i + size_t(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
}

bool isBreakable(unsigned int cp)
{
    // Wide scripts break between any two characters.
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF)
        || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x3000 && cp <= 0x303F);
}

// Characters that must not start a line: closing brackets and quotes,
// sentence and clause marks, iteration and prolonged-sound marks and small
// kana.
bool isClosingPunctuation(unsigned int cp)
{
    switch (cp) {
    case 0x3001: case 0x3002: case 0xFF0C: case 0xFF0E: case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0xFF01:
    case 0xFF09: case 0xFF3D: case 0xFF5D: case 0xFF60: case 0x3009: case 0x300B: case 0x300D: case 0x300F:
    case 0x3011: case 0x3015: case 0x3017: case 0x3019: case 0x301B: case 0x301E: case 0x301F: case 0x2019:
    case 0x201D: case 0x00BB: case 0x30FB: case 0xFF65: case 0x30FC: case 0x309B: case 0x309C: case 0x309D:
    case 0x309E: case 0x30FD: case 0x30FE: case 0x3005: case 0x303B: case 0x2026: case 0x2025: case 0x203C:
    case 0x2047: case 0x2048: case 0x2049: case 0xFF63: case ')': case ']': case '}': case ',': case '.':
    case ':': case ';': case '!': case '?':
        return true;
    default:
        break;
    }
    // Small hiragana and katakana.
    static const unsigned int small[] = {0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087,
        0x308E, 0x3095, 0x3096, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE,
        0x30F5, 0x30F6};
    return std::find(std::begin(small), std::end(small), cp) != std::end(small)
        || (cp >= 0x31F0 && cp <= 0x31FF);
}

// Characters that must not end a line: opening brackets and quotes.
bool isOpeningPunctuation(unsigned int cp)
{
    switch (cp) {
    case 0xFF08: case 0xFF3B: case 0xFF5B: case 0xFF5F: case 0x3008: case 0x300A: case 0x300C: case 0x300E:
    case 0x3010: case 0x3014: case 0x3016: case 0x3018: case 0x301A: case 0x301D: case 0x2018: case 0x201C:
    case 0x00AB: case 0xFF62: case '(': case '[': case '{':
        return true;
    default:
        return false;
    }
}

struct LaidGlyph
{
    unsigned int cp;
    bool drawn; // has a glyph
    glyphs::Glyph glyph;
};

struct Line
{
    std::vector<LaidGlyph> glyphs;
    float width = 0;
};

// Where to end a line that is full before next (the code point that did not
// fit): the last place in it where a line may break, or before next when
// there is none.
size_t breakPoint(const Line& line, unsigned int next)
{
    const size_t n = line.glyphs.size();
    auto startOf = [&](size_t k) { return k < n ? line.glyphs[k].cp : next; };
    for (size_t k = n; k >= 1; --k) {
        unsigned int before = line.glyphs[k - 1].cp, after = startOf(k);
        bool may = before == ' ' || isBreakable(before) || isBreakable(after);
        if (may && !isClosingPunctuation(after) && !isOpeningPunctuation(before))
            return k;
    }
    return n;
}

const std::vector<unsigned short>& quadIndices()
{
    static const std::vector<unsigned short> indices = [] {
        std::vector<unsigned short> v;
        const unsigned short pattern[6] = {0, 1, 2, 3, 2, 1};
        for (unsigned short q = 0; q < Renderer::VBO_SIZE / 4; ++q)
            for (unsigned short i : pattern)
                v.push_back(static_cast<unsigned short>(q * 4 + i));
        return v;
    }();
    return indices;
}

} // namespace

void Label::enableAccurateShow(bool enable)
{
    s_accurateShow = enable;
}

bool Label::isAccurateShow()
{
    return s_accurateShow;
}

Label::Label()
{
    _anchorPoint = Vec2(0.5f, 0.5f);
}

Label::~Label() = default;

Label* Label::create()
{
    auto* l = new (std::nothrow) Label();
    if (l && l->initLabel("", "", 12, Size::ZERO, TextHAlignment::LEFT, TextVAlignment::TOP)) {
        l->autorelease();
        return l;
    }
    delete l;
    return nullptr;
}

Label* Label::createWithSystemFont(const std::string& text, const std::string& font, float fontSize,
    const Size& dimensions, TextHAlignment h, TextVAlignment v)
{
    auto* l = new (std::nothrow) Label();
    if (l && l->initLabel(text, font, fontSize, dimensions, h, v)) {
        l->autorelease();
        return l;
    }
    delete l;
    return nullptr;
}

Label* Label::createWithTTF(const std::string& text, const std::string& fontFilePath, float fontSize,
    const Size& dimensions, TextHAlignment h, TextVAlignment v)
{
    return createWithSystemFont(text, fontFilePath, fontSize, dimensions, h, v);
}

bool Label::initLabel(const std::string& text, const std::string& font, float size, const Size& dims,
    TextHAlignment h, TextVAlignment v)
{
    if (!Node::init())
        return false;
    _text = text;
    _fontName = font;
    _fontSize = size > 0 ? size : 12;
    _dimensions = dims;
    _hAlignment = h;
    _vAlignment = v;
    _cascadeColorEnabled = true;
    _cascadeOpacityEnabled = true;
    setGLProgramState(GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_LABEL_NORMAL));
    _dirty = true;
    return true;
}

void Label::setString(const std::string& text)
{
    if (text == _text)
        return;
    _text = text;
    _dirty = true;
}

void Label::setSystemFontName(const std::string& font)
{
    if (font == _fontName)
        return;
    _fontName = font;
    _dirty = true;
}

void Label::setSystemFontSize(float size)
{
    if (size > 0 && size != _fontSize) {
        _fontSize = size;
        _dirty = true;
    }
}

void Label::setDimensions(float width, float height)
{
    _dimensions = Size(std::max(0.0f, width), std::max(0.0f, height));
    _dirty = true;
}

void Label::setAlignment(TextHAlignment h, TextVAlignment v)
{
    _hAlignment = h;
    _vAlignment = v;
    _dirty = true;
}

void Label::setHorizontalAlignment(TextHAlignment h)
{
    _hAlignment = h;
    _dirty = true;
}

void Label::setVerticalAlignment(TextVAlignment v)
{
    _vAlignment = v;
    _dirty = true;
}

void Label::setOverflow(Overflow overflow)
{
    if (overflow == _overflow)
        return;
    _overflow = overflow;
    _dirty = true;
}

void Label::enableShadow(const Color4B& shadowColor, const Size& offset, int)
{
    _shadowEnabled = true;
    _shadowColor = shadowColor;
    _shadowOffset = offset;
}

void Label::disableEffect()
{
    _shadowEnabled = false;
}

int Label::getStringNumLines()
{
    updateContent();
    return _lines;
}

const Size& Label::getContentSize() const
{
    updateContent();
    return _contentSize;
}

void Label::updateContent() const
{
    float scale = 1.0f;
    if (Director::hasInstance()) {
        if (GLView* v = Director::getInstance()->getOpenGLView())
            scale = v->getScaleY() > 0 ? v->getScaleY() : 1.0f;
    }
    auto& cache = glyphs::GlyphCache::get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.revalidateFaces();
    if (!_dirty && scale == _renderScale && _layoutEpoch == cache.atlasEpoch())
        return;
    _dirty = false;
    _renderScale = scale;
    _quadsDirty = true;
    _placed.clear();
    auto* self = const_cast<Label*>(this);
    if (_text.empty()) {
        _lines = 0;
        self->Node::setContentSize(Size(_dimensions.width, _dimensions.height));
        _layoutEpoch = cache.atlasEpoch();
        return;
    }

    const unsigned int px = std::max(1u, unsigned(std::lround(_fontSize * scale)));
    const uint32_t primary = cache.primaryFace(_fontName);
    float ascender = _fontSize * scale * 0.8f, lineHeight = _fontSize * scale * 1.2f;
    glyphs::FaceMetrics metrics = cache.metrics(primary, px);
    if (metrics.valid) {
        ascender = metrics.ascender;
        lineHeight = metrics.lineHeight;
    }
    // Measuring and drawing read the same cached glyph.
    auto laid = [&](unsigned int cp) {
        LaidGlyph g{cp, false, {}};
        if (const glyphs::Glyph* cached = cache.glyphFor(primary, px, cp)) {
            g.drawn = true;
            g.glyph = *cached;
        }
        return g;
    };

    // Lines, wrapped inside the width when one is given (CLAMP).
    const float maxWidth = _dimensions.width * scale;
    const bool wrap = maxWidth > 0 && _overflow == Overflow::CLAMP;
    // Scratch buffers kept between layouts (under the cache's lock).
    static std::vector<unsigned int> codepoints;
    decodeUtf8(_text, codepoints);
    std::vector<Line> lines(1);
    lines[0].glyphs.reserve(codepoints.size());
    for (unsigned int cp : codepoints) {
        if (cp == '\n') {
            lines.emplace_back();
            continue;
        }
        // Other control characters (C0, DEL, C1) are drawn as nothing: no
        // box for an escape or bell that came with outside text.
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))
            continue;
        LaidGlyph g = laid(cp);
        const float adv = g.drawn ? g.glyph.advance : 0;
        Line* line = &lines.back();
        if (wrap && line->width + adv > maxWidth && !line->glyphs.empty() && cp != ' ') {
            size_t cut = breakPoint(*line, cp);
            Line next;
            next.glyphs.assign(line->glyphs.begin() + long(cut), line->glyphs.end());
            line->glyphs.resize(cut);
            while (!line->glyphs.empty() && line->glyphs.back().cp == ' ')
                line->glyphs.pop_back();
            line->width = 0;
            for (auto& lg : line->glyphs)
                line->width += lg.drawn ? lg.glyph.advance : 0;
            for (auto& lg : next.glyphs)
                next.width += lg.drawn ? lg.glyph.advance : 0;
            lines.push_back(next);
            line = &lines.back();
        }
        if (cp == ' ' && line->glyphs.empty() && lines.size() > 1 && wrap)
            continue; // no leading blank on a wrapped line
        line->glyphs.push_back(g);
        line->width += adv;
    }
    if (maxWidth > 0 && _overflow == Overflow::ELLIPSIS) {
        // Cut each line that does not fit and end it with an ellipsis.
        LaidGlyph ellipsis = laid(0x2026);
        const float ew = ellipsis.drawn ? ellipsis.glyph.advance : 0;
        for (Line& line : lines) {
            if (line.width <= maxWidth)
                continue;
            while (!line.glyphs.empty() && (line.width + ew > maxWidth || line.glyphs.back().cp == ' ')) {
                line.width -= line.glyphs.back().drawn ? line.glyphs.back().glyph.advance : 0;
                line.glyphs.pop_back();
            }
            line.glyphs.push_back(ellipsis);
            line.width += ew;
        }
    }
    _lines = int(lines.size());
    if (_text.empty())
        _lines = 0;

    float textW = 0;
    for (auto& l : lines)
        textW = std::max(textW, l.width);
    float textH = _text.empty() ? 0 : lineHeight * float(lines.size());
    Size content(_dimensions.width > 0 ? _dimensions.width : std::ceil(textW) / scale,
        _dimensions.height > 0 ? _dimensions.height : std::ceil(textH) / scale);
    self->Node::setContentSize(content);

    // Glyph boxes, clipped to the content box.
    const int tw = int(std::ceil(content.width * scale)), th = int(std::ceil(content.height * scale));
    _layoutEpoch = cache.atlasEpoch();
    if (tw <= 0 || th <= 0 || _text.empty())
        return;
    const float atlas = float(cache.pageSize());
    _placed.reserve(_text.size() * (_shadowEnabled ? 2 : 1));
    float top = 0;
    if (_vAlignment == TextVAlignment::CENTER)
        top = (float(th) - textH) / 2;
    else if (_vAlignment == TextVAlignment::BOTTOM)
        top = float(th) - textH;
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& line = lines[li];
        float x = 0;
        if (_hAlignment == TextHAlignment::CENTER)
            x = (float(tw) - line.width) / 2;
        else if (_hAlignment == TextHAlignment::RIGHT)
            x = float(tw) - line.width;
        const int baseline = int(std::round(top + ascender + lineHeight * float(li)));
        for (const LaidGlyph& lg : line.glyphs) {
            if (!lg.drawn)
                continue;
            const glyphs::Glyph& g = lg.glyph;
            if (g.page && g.width > 0 && g.height > 0) {
                // The quad takes one blank texel around the bitmap, so that
                // a label at a sub-pixel position filters its edges as one
                // texture of the whole text would.
                const int ox = int(std::round(x)) + g.left - 1, oy = baseline - g.top - 1;
                const int ax = g.x - 1, ay = g.y - 1;
                const int x0 = std::max(ox, 0), y0 = std::max(oy, 0);
                const int x1 = std::min(ox + g.width + 2, tw), y1 = std::min(oy + g.height + 2, th);
                if (x0 < x1 && y0 < y1) {
                    PlacedGlyph p{x0, y0, x1 - x0, y1 - y0, g.page, float(ax + x0 - ox) / atlas,
                        float(ay + y0 - oy) / atlas, float(ax + x1 - ox) / atlas, float(ay + y1 - oy) / atlas};
                    _placed.push_back(p);
                }
            }
            x += g.advance;
        }
    }
}

void Label::buildQuads(const Color4B& color, const Color4B& shadowColor)
{
    _quads.clear();
    _runs.clear();
    const float s = _renderScale, H = _contentSize.height;
    const size_t maxRun = size_t(Renderer::VBO_SIZE / 4);
    auto add = [&](float dx, float dy, const Color4B& c) {
        for (const PlacedGlyph& p : _placed) {
            V3F_C4B_T2F_Quad q;
            const float x0 = float(p.x) / s + dx, x1 = float(p.x + p.w) / s + dx;
            const float yTop = H - float(p.y) / s + dy, yBottom = H - float(p.y + p.h) / s + dy;
            q.tl.vertices = Vec3(x0, yTop, 0);
            q.bl.vertices = Vec3(x0, yBottom, 0);
            q.tr.vertices = Vec3(x1, yTop, 0);
            q.br.vertices = Vec3(x1, yBottom, 0);
            q.tl.texCoords = Tex2F(p.u0, p.v0);
            q.bl.texCoords = Tex2F(p.u0, p.v1);
            q.tr.texCoords = Tex2F(p.u1, p.v0);
            q.br.texCoords = Tex2F(p.u1, p.v1);
            q.tl.colors = q.bl.colors = q.tr.colors = q.br.colors = c;
            if (_runs.empty() || _runs.back().page != p.page || _runs.back().count >= maxRun)
                _runs.push_back({p.page, _quads.size(), 0});
            ++_runs.back().count;
            _quads.push_back(q);
        }
    };
    if (_shadowEnabled)
        add(_shadowOffset.width, _shadowOffset.height, shadowColor);
    add(0, 0, color);
    _quadColor = color;
    _quadShadowColor = shadowColor;
    _quadShadow = _shadowEnabled;
    _quadShadowOffset = _shadowOffset;
    _quadsDirty = false;
}

void Label::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (_visible)
        updateContent();
    Node::visit(renderer, parentTransform, parentFlags);
}

void Label::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    updateContent();
    if (_placed.empty() || !_glProgramState)
        return;
    if (!renderer->checkVisibility(transform, _contentSize))
        return;
    Mat4 t = transform;
    if (s_accurateShow) {
        t.m[12] = std::round(t.m[12] * _renderScale) / _renderScale;
        t.m[13] = std::round(t.m[13] * _renderScale) / _renderScale;
    }
    Color4B color(uint8_t(_textColor.r * _displayedColor.r / 255), uint8_t(_textColor.g * _displayedColor.g / 255),
        uint8_t(_textColor.b * _displayedColor.b / 255), uint8_t(_textColor.a * _displayedOpacity / 255));
    Color4B sc(_shadowColor.r, _shadowColor.g, _shadowColor.b, uint8_t(_shadowColor.a * _displayedOpacity / 255));
    if (_quadsDirty || color != _quadColor || _shadowEnabled != _quadShadow
        || (_shadowEnabled && (sc != _quadShadowColor || !_shadowOffset.equals(_quadShadowOffset))))
        buildQuads(color, sc);
    {
        // The pages drawn from in this frame are not recycled in it.
        auto& cache = glyphs::GlyphCache::get();
        std::lock_guard<std::mutex> lock(cache.mutex);
        for (const Run& run : _runs)
            cache.touchPage(run.page);
    }
    if (_commands.size() < _runs.size())
        _commands.resize(_runs.size());
    const auto& indices = quadIndices();
    for (size_t i = 0; i < _runs.size(); ++i) {
        const Run& run = _runs[i];
        TrianglesCommand::Triangles tris;
        tris.verts = &_quads[run.first].tl;
        tris.vertCount = int(run.count * 4);
        tris.indices = indices.data();
        tris.indexCount = int(run.count * 6);
        _commands[i].init(_globalZOrder, run.page->getName(), _glProgramState, BlendFunc::ALPHA_NON_PREMULTIPLIED,
            tris, t, flags);
        renderer->addCommand(&_commands[i]);
    }
}

// The glyph cache

bool Label::getCachedGlyph(const std::string& font, unsigned int pixelSize, unsigned int codepoint, CachedGlyph* out)
{
    auto& cache = glyphs::GlyphCache::get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const uint32_t face = cache.faceFor(cache.primaryFace(font), codepoint);
    const glyphs::Glyph* g = cache.cached(face, pixelSize, codepoint);
    if (!g)
        return false;
    if (out) {
        out->fontFile = cache.facePath(face);
        out->advance = g->advance;
        out->left = g->left;
        out->top = g->top;
        out->width = g->width;
        out->height = g->height;
        out->atlasTexture = g->page ? g->page->getName() : 0;
        out->atlasX = g->x;
        out->atlasY = g->y;
        out->atlasSize = cache.pageSize();
    }
    return true;
}

void Label::setFreeTypeHook(void (*hook)(const char* call))
{
    auto& cache = glyphs::GlyphCache::get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.setHook(hook);
}

void Label::setGlyphCacheLimits(size_t maxGlyphs, int maxAtlasPages, int atlasPageSize)
{
    auto& cache = glyphs::GlyphCache::get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.setLimits(maxGlyphs, maxAtlasPages, atlasPageSize);
}

size_t Label::getGlyphCacheCount()
{
    auto& cache = glyphs::GlyphCache::get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.glyphCount();
}

size_t Label::getGlyphAtlasPageCount()
{
    auto& cache = glyphs::GlyphCache::get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.pageCount();
}

void Label::purgeGlyphCache()
{
    auto& cache = glyphs::GlyphCache::get();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.purge();
}

NS_CC_END
