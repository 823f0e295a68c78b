#pragma once
#include <string>
#include "CCNode.h"
#include "CCRenderer.h"

NS_CC_BEGIN

class Texture2D;

// Text drawn with FreeType. A font name is a font file (when such a file
// exists) or a family that fontconfig resolves ("" and unknown names give
// sans-serif); code points the font lacks come from a font that fontconfig
// finds for them. The text is laid out (line feeds, word wrap inside the
// dimensions' width, horizontal and vertical alignment) and drawn as one
// alpha texture tinted with the text colour times the node colour.
// The content size is the dimensions where given, else the text's box.
class CC_DLL Label : public Node
{
public:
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
    // Number of laid-out lines.
    int getStringNumLines();

    const Size& getContentSize() const override;
    void setContentSize(const Size& size) override {}
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

protected:
    Label();
    ~Label() override;
    bool initLabel(const std::string& text, const std::string& font, float size, const Size& dims,
        TextHAlignment h, TextVAlignment v);
    void updateContent() const;
    void fillQuad(V3F_C4B_T2F_Quad& quad, float dx, float dy, const Color4B& color) const;

    std::string _text;
    std::string _fontName;
    float _fontSize = 12;
    Size _dimensions;
    TextHAlignment _hAlignment = TextHAlignment::LEFT;
    TextVAlignment _vAlignment = TextVAlignment::TOP;
    Color4B _textColor = Color4B::WHITE;
    bool _shadowEnabled = false;
    Color4B _shadowColor = Color4B::BLACK;
    Size _shadowOffset;

    mutable bool _dirty = true;
    mutable Texture2D* _texture = nullptr;
    mutable int _lines = 0;
    mutable float _renderScale = 1;
    V3F_C4B_T2F_Quad _quads[2];
    unsigned short _indices[12] = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5};
    TrianglesCommand _command;
};

NS_CC_END
