#pragma once
#include <string>
#include <vector>
#include "CCNode.h"
#include "CCRenderer.h"

NS_CC_BEGIN

class Texture2D;

// Text drawn with FreeType. A font name is a font file (when such a file
// exists) or a family that fontconfig resolves ("" and unknown names give
// sans-serif); code points the font lacks come from a font that fontconfig
// finds for them. The text is laid out (line feeds, word wrap inside the
// dimensions' width, horizontal and vertical alignment) and drawn as one
// set of glyph quads tinted with the text colour times the node colour.
// The content size is the dimensions where given, else the text's box; text
// outside the content box is clipped.
//
// Glyphs are rendered once per font face, pixel size and code point and kept
// (metrics and bitmap) in a cache shared by all labels, with their bitmaps
// in shared atlas textures: labels draw their glyphs as quads from the atlas,
// so that labels next to each other draw in one batch, and setting a text
// whose glyphs have been seen needs no FreeType call. Cache and atlas are
// bounded; the glyphs and atlas pages used longest ago make room.
class CC_DLL Label : public Node
{
public:
    // What happens to a line wider than the dimensions' width: CLAMP wraps
    // it (at spaces, between wide-script characters, keeping closing
    // punctuation off the start and opening punctuation off the end of a
    // line); ELLIPSIS keeps each line on one line and ends it with "…"
    // where it is cut. Either way nothing is drawn outside the dimensions.
    enum class Overflow { CLAMP, ELLIPSIS };

    static Label* create();
    static Label* createWithSystemFont(const std::string& text, const std::string& font, float fontSize,
        const Size& dimensions = Size::ZERO, TextHAlignment hAlignment = TextHAlignment::LEFT,
        TextVAlignment vAlignment = TextVAlignment::TOP);
    static Label* createWithTTF(const std::string& text, const std::string& fontFilePath, float fontSize,
        const Size& dimensions = Size::ZERO, TextHAlignment hAlignment = TextHAlignment::LEFT,
        TextVAlignment vAlignment = TextVAlignment::TOP);

    // Snap label origins to whole pixels (all labels).
    static void enableAccurateShow(bool enable = true);
    static bool isAccurateShow();

    virtual void setString(const std::string& text);
    const std::string& getString() const { return _text; }
    void setSystemFontName(const std::string& font);
    const std::string& getSystemFontName() const { return _fontName; }
    void setSystemFontSize(float size);
    float getSystemFontSize() const { return _fontSize; }
    void setDimensions(float width, float height);
    const Size& getDimensions() const { return _dimensions; }
    void setWidth(float width) { setDimensions(width, _dimensions.height); }
    void setHeight(float height) { setDimensions(_dimensions.width, height); }
    void setAlignment(TextHAlignment h) { setHorizontalAlignment(h); }
    void setAlignment(TextHAlignment h, TextVAlignment v);
    void setHorizontalAlignment(TextHAlignment h);
    void setVerticalAlignment(TextVAlignment v);
    TextHAlignment getHorizontalAlignment() const { return _hAlignment; }
    TextVAlignment getVerticalAlignment() const { return _vAlignment; }
    void setTextColor(const Color4B& color) { _textColor = color; }
    const Color4B& getTextColor() const { return _textColor; }
    void enableShadow(const Color4B& shadowColor = Color4B::BLACK, const Size& offset = Size(2, -2), int blurRadius = 0);
    void disableEffect();
    bool isShadowEnabled() const { return _shadowEnabled; }
    void setOverflow(Overflow overflow);
    Overflow getOverflow() const { return _overflow; }
    // Number of laid-out lines.
    int getStringNumLines();

    // The glyph cache. A glyph as cached for a font name (as labels take it),
    // a pixel size and a code point; false when it has not been rendered.
    struct CachedGlyph
    {
        std::string fontFile; // the face's file (a fallback face for code points the font lacks)
        float advance = 0;
        int left = 0, top = 0, width = 0, height = 0;
        GLuint atlasTexture = 0; // 0: no bitmap in the atlas
        int atlasX = 0, atlasY = 0, atlasSize = 0;
    };
    static bool getCachedGlyph(const std::string& font, unsigned int pixelSize, unsigned int codepoint,
        CachedGlyph* out);
    // Called with the name of every FreeType call the cache makes (font
    // opening, character lookup, size setting, glyph loading and rendering);
    // nullptr to stop.
    static void setFreeTypeHook(void (*hook)(const char* call));
    // Bounds of the cache (glyphs) and the atlas (pages of size x size).
    static void setGlyphCacheLimits(size_t maxGlyphs, int maxAtlasPages, int atlasPageSize);
    static size_t getGlyphCacheCount();
    static size_t getGlyphAtlasPageCount();
    // Forgets all glyphs and atlas pages.
    static void purgeGlyphCache();

    const Size& getContentSize() const override;
    void setContentSize(const Size& size) override {}
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
    // Lays the text out before the node's transform is taken, so that a
    // label new or changed in this frame is placed by its new size.
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    using Node::visit;

protected:
    Label();
    ~Label() override;
    bool initLabel(const std::string& text, const std::string& font, float size, const Size& dims,
        TextHAlignment h, TextVAlignment v);
    void updateContent() const;
    void buildQuads(const Color4B& color, const Color4B& shadowColor);

    // A glyph's box in the label's pixels (from the top left) and in the atlas.
    struct PlacedGlyph
    {
        int x, y, w, h;
        Texture2D* page;
        float u0, v0, u1, v1;
    };
    struct Run
    {
        Texture2D* page;
        size_t first, count; // quads
    };

    std::string _text;
    std::string _fontName;
    float _fontSize = 12;
    Size _dimensions;
    TextHAlignment _hAlignment = TextHAlignment::LEFT;
    TextVAlignment _vAlignment = TextVAlignment::TOP;
    Color4B _textColor = Color4B::WHITE;
    Overflow _overflow = Overflow::CLAMP;
    bool _shadowEnabled = false;
    Color4B _shadowColor = Color4B::BLACK;
    Size _shadowOffset;

    mutable bool _dirty = true;
    mutable int _lines = 0;
    mutable float _renderScale = 1;
    mutable uint64_t _layoutEpoch = 0;
    mutable std::vector<PlacedGlyph> _placed;
    mutable bool _quadsDirty = true;
    Color4B _quadColor, _quadShadowColor;
    bool _quadShadow = false;
    Size _quadShadowOffset;
    std::vector<V3F_C4B_T2F_Quad> _quads;
    std::vector<Run> _runs;
    std::vector<TrianglesCommand> _commands;
};

NS_CC_END
