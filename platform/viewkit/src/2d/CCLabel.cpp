#include "CCLabel.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCGLProgram.h"
#include "CCGLView.h"
#include "CCTexture2D.h"

NS_CC_BEGIN

namespace {

bool s_accurateShow = false;

// Fonts by file, fontconfig answers by name and by code point. Labels are
// made and drawn on the engine thread; the lock keeps the cache sound if a
// worker measures text.
class FontLibrary
{
public:
    static FontLibrary& get()
    {
        static FontLibrary lib;
        return lib;
    }

    std::mutex mutex;

    FT_Face face(const std::string& path)
    {
        auto it = _faces.find(path);
        if (it != _faces.end())
            return it->second;
        FT_Face f = nullptr;
        if (!_ft || FT_New_Face(_ft, path.c_str(), 0, &f) != 0)
            f = nullptr;
        _faces[path] = f;
        return f;
    }

    // A font file for the name: an existing file as it is, else fontconfig's
    // best match for the family (sans-serif for "" and unknown families).
    std::string resolve(const std::string& name)
    {
        auto it = _byName.find(name);
        if (it != _byName.end())
            return it->second;
        std::string path;
        if (!name.empty() && FileUtils::getInstance()->isFileExist(name))
            path = FileUtils::getInstance()->fullPathForFilename(name);
        if (path.empty())
            path = match(name.empty() ? "sans-serif" : name, 0);
        if (path.empty() && !name.empty())
            path = match("sans-serif", 0);
        _byName[name] = path;
        return path;
    }

    // A font file that has the code point, or "".
    std::string fallback(unsigned int cp)
    {
        auto it = _byCodepoint.find(cp);
        if (it != _byCodepoint.end())
            return it->second;
        std::string path = match("sans-serif", cp);
        _byCodepoint[cp] = path;
        return path;
    }

private:
    FontLibrary()
    {
        if (FT_Init_FreeType(&_ft) != 0)
            _ft = nullptr;
        FcInit();
    }
    ~FontLibrary()
    {
        for (auto& kv : _faces)
            if (kv.second)
                FT_Done_Face(kv.second);
        if (_ft)
            FT_Done_FreeType(_ft);
        FcFini();
    }

    std::string match(const std::string& family, unsigned int cp)
    {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
        if (!pattern)
            return "";
        FcCharSet* charset = nullptr;
        if (cp) {
            charset = FcCharSetCreate();
            FcCharSetAddChar(charset, cp);
            FcPatternAddCharSet(pattern, FC_CHARSET, charset);
        }
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        std::string path;
        FcResult result;
        if (cp) {
            FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
            for (int i = 0; set && i < set->nfont && path.empty(); ++i) {
                FcCharSet* cs = nullptr;
                FcChar8* file = nullptr;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch && FcCharSetHasChar(cs, cp)
                    && FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                    path = reinterpret_cast<const char*>(file);
            }
            if (set)
                FcFontSetDestroy(set);
        } else {
            FcPattern* found = FcFontMatch(nullptr, pattern, &result);
            FcChar8* file = nullptr;
            if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch)
                path = reinterpret_cast<const char*>(file);
            if (found)
                FcPatternDestroy(found);
        }
        if (charset)
            FcCharSetDestroy(charset);
        FcPatternDestroy(pattern);
        return path;
    }

    FT_Library _ft = nullptr;
    std::unordered_map<std::string, FT_Face> _faces;
    std::unordered_map<std::string, std::string> _byName;
    std::unordered_map<unsigned int, std::string> _byCodepoint;
};

std::vector<unsigned int> decodeUtf8(const std::string& s)
{
    std::vector<unsigned int> out;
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
    return out;
}

bool isBreakable(unsigned int cp)
{
    // Wide scripts break between any two characters.
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF)
        || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x3000 && cp <= 0x303F);
}

struct Glyph
{
    unsigned int cp;
    FT_Face face;
    float advance; // pixels
};

struct Line
{
    std::vector<Glyph> glyphs;
    float width = 0;
};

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

Label::~Label()
{
    CC_SAFE_RELEASE(_texture);
}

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
    _fontName = font;
    _dirty = true;
}

void Label::setSystemFontSize(float size)
{
    if (size > 0) {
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
    if (!_dirty && scale == _renderScale)
        return;
    _dirty = false;
    _renderScale = scale;
    auto* self = const_cast<Label*>(this);

    FontLibrary& lib = FontLibrary::get();
    std::lock_guard<std::mutex> lock(lib.mutex);
    const unsigned int px = std::max(1u, unsigned(std::lround(_fontSize * scale)));
    FT_Face primary = lib.face(lib.resolve(_fontName));
    float ascender = _fontSize * scale * 0.8f, lineHeight = _fontSize * scale * 1.2f;
    if (primary) {
        FT_Set_Pixel_Sizes(primary, 0, px);
        ascender = float(primary->size->metrics.ascender) / 64.0f;
        lineHeight = float(primary->size->metrics.height) / 64.0f;
    }
    auto glyphFace = [&](unsigned int cp) -> FT_Face {
        if (primary && FT_Get_Char_Index(primary, cp))
            return primary;
        std::string path = lib.fallback(cp);
        FT_Face f = path.empty() ? nullptr : lib.face(path);
        if (f && FT_Get_Char_Index(f, cp))
            return f;
        return primary;
    };

    // Lines, wrapped inside the width when one is given.
    const float maxWidth = _dimensions.width * scale;
    std::vector<Line> lines(1);
    for (unsigned int cp : decodeUtf8(_text)) {
        if (cp == '\n') {
            lines.emplace_back();
            continue;
        }
        if (cp == '\r')
            continue;
        FT_Face f = glyphFace(cp);
        float adv = 0;
        if (f) {
            FT_Set_Pixel_Sizes(f, 0, px);
            if (FT_Load_Char(f, cp, FT_LOAD_DEFAULT) == 0)
                adv = float(f->glyph->advance.x) / 64.0f;
        }
        Line* line = &lines.back();
        if (maxWidth > 0 && line->width + adv > maxWidth && !line->glyphs.empty() && cp != ' ') {
            // Break at the last space, or before this glyph.
            size_t cut = line->glyphs.size();
            if (!isBreakable(cp)) {
                for (size_t k = line->glyphs.size(); k > 0; --k) {
                    if (line->glyphs[k - 1].cp == ' ') {
                        cut = k;
                        break;
                    }
                    if (isBreakable(line->glyphs[k - 1].cp)) {
                        cut = k;
                        break;
                    }
                }
            }
            Line next;
            next.glyphs.assign(line->glyphs.begin() + long(cut), line->glyphs.end());
            line->glyphs.resize(cut);
            while (!line->glyphs.empty() && line->glyphs.back().cp == ' ')
                line->glyphs.pop_back();
            line->width = 0;
            for (auto& g : line->glyphs)
                line->width += g.advance;
            for (auto& g : next.glyphs)
                next.width += g.advance;
            lines.push_back(next);
            line = &lines.back();
        }
        if (cp == ' ' && line->glyphs.empty() && lines.size() > 1 && maxWidth > 0)
            continue; // no leading blank on a wrapped line
        line->glyphs.push_back({cp, f, adv});
        line->width += adv;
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

    CC_SAFE_RELEASE_NULL(self->_texture);
    int tw = int(std::ceil(content.width * scale)), th = int(std::ceil(content.height * scale));
    int maxTex = Configuration::getInstance()->getMaxTextureSize();
    tw = std::min(tw, maxTex);
    th = std::min(th, maxTex);
    if (tw <= 0 || th <= 0 || _text.empty())
        return;
    std::vector<unsigned char> bitmap(size_t(tw) * size_t(th), 0);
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
        float baseline = std::round(top + ascender + lineHeight * float(li));
        for (const Glyph& g : line.glyphs) {
            if (g.face) {
                FT_Set_Pixel_Sizes(g.face, 0, px);
                if (FT_Load_Char(g.face, g.cp, FT_LOAD_RENDER) == 0) {
                    FT_GlyphSlot slot = g.face->glyph;
                    const FT_Bitmap& bm = slot->bitmap;
                    int ox = int(std::round(x)) + slot->bitmap_left;
                    int oy = int(baseline) - slot->bitmap_top;
                    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                        for (unsigned int r = 0; r < bm.rows; ++r) {
                            int yy = oy + int(r);
                            if (yy < 0 || yy >= th)
                                continue;
                            const unsigned char* src = bm.buffer + long(r) * bm.pitch;
                            for (unsigned int c = 0; c < bm.width; ++c) {
                                int xx = ox + int(c);
                                if (xx < 0 || xx >= tw)
                                    continue;
                                unsigned char& dst = bitmap[size_t(yy) * size_t(tw) + size_t(xx)];
                                dst = std::max(dst, src[c]);
                            }
                        }
                    }
                }
            }
            x += g.advance;
        }
    }
    auto* tex = new Texture2D();
    if (!tex->initWithData(bitmap.data(), ssize_t(bitmap.size()), Texture2D::PixelFormat::A8, tw, th,
            Size(float(tw) / scale, float(th) / scale))) {
        tex->release();
        return;
    }
    self->_texture = tex;
}

void Label::fillQuad(V3F_C4B_T2F_Quad& q, float dx, float dy, const Color4B& color) const
{
    float w = _texture ? float(_texture->getPixelsWide()) / _renderScale : 0;
    float h = _texture ? float(_texture->getPixelsHigh()) / _renderScale : 0;
    float y0 = _contentSize.height - h; // the texture hangs from the top
    q.bl.vertices = Vec3(dx, y0 + dy, 0);
    q.br.vertices = Vec3(dx + w, y0 + dy, 0);
    q.tl.vertices = Vec3(dx, y0 + h + dy, 0);
    q.tr.vertices = Vec3(dx + w, y0 + h + dy, 0);
    q.bl.texCoords = Tex2F(0, 1);
    q.br.texCoords = Tex2F(1, 1);
    q.tl.texCoords = Tex2F(0, 0);
    q.tr.texCoords = Tex2F(1, 0);
    q.bl.colors = q.br.colors = q.tl.colors = q.tr.colors = color;
}

void Label::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    updateContent();
    if (!_texture || !_glProgramState)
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
    int quads = 0;
    if (_shadowEnabled) {
        Color4B sc(_shadowColor.r, _shadowColor.g, _shadowColor.b, uint8_t(_shadowColor.a * _displayedOpacity / 255));
        fillQuad(_quads[quads++], _shadowOffset.width, _shadowOffset.height, sc);
    }
    fillQuad(_quads[quads++], 0, 0, color);
    TrianglesCommand::Triangles tris;
    tris.verts = &_quads[0].tl;
    tris.vertCount = 4 * quads;
    tris.indices = _indices;
    tris.indexCount = 6 * quads;
    _command.init(_globalZOrder, _texture->getName(), _glProgramState, BlendFunc::ALPHA_NON_PREMULTIPLIED, tris, t,
        flags);
    renderer->addCommand(&_command);
}

NS_CC_END
