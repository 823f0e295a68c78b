#pragma once
// A picture drawn in nine parts: the corners keep their size, the edges
// stretch along one axis and the centre along both.
#include "cocos2d.h"

NS_CC_BEGIN
namespace ui {

class CC_DLL Scale9Sprite : public Node
{
public:
    static Scale9Sprite* create();
    static Scale9Sprite* create(const std::string& file);
    static Scale9Sprite* create(const std::string& file, const Rect& rect, const Rect& capInsets);
    static Scale9Sprite* create(const Rect& capInsets, const std::string& file);
    static Scale9Sprite* createWithSpriteFrame(SpriteFrame* frame);
    static Scale9Sprite* createWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets);
    static Scale9Sprite* createWithSpriteFrameName(const std::string& name);
    static Scale9Sprite* createWithSpriteFrameName(const std::string& name, const Rect& capInsets);

    bool init() override;
    virtual bool initWithFile(const std::string& file);
    virtual bool initWithFile(const std::string& file, const Rect& capInsets);
    virtual bool initWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets);
    virtual bool initWithSpriteFrameName(const std::string& name, const Rect& capInsets);
    // Replaces the picture, keeping the content size when one was set.
    bool setTextureFromFile(const std::string& file);
    bool setSpriteFrame(SpriteFrame* frame);

    // In points of the picture; a zero rectangle means a third of each side.
    void setCapInsets(const Rect& capInsets);
    const Rect& getCapInsets() const { return _capInsets; }
    void setInsetLeft(float v);
    void setInsetTop(float v);
    void setInsetRight(float v);
    void setInsetBottom(float v);
    float getInsetLeft() const { return _insetLeft; }
    float getInsetTop() const { return _insetTop; }
    float getInsetRight() const { return _insetRight; }
    float getInsetBottom() const { return _insetBottom; }
    // False draws the picture stretched as a whole.
    void setScale9Enabled(bool enabled);
    bool isScale9Enabled() const { return _scale9Enabled; }

    void setContentSize(const Size& size) override;
    void setPreferredSize(const Size& size) { setContentSize(size); }
    Size getPreferredSize() const { return _contentSize; }
    const Size& getOriginalSize() const { return _originalSize; }
    Texture2D* getTexture() const { return _texture; }
    void setFlippedX(bool flipped);
    void setFlippedY(bool flipped);
    bool isFlippedX() const { return _flippedX; }
    bool isFlippedY() const { return _flippedY; }

    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

protected:
    Scale9Sprite() = default;
    ~Scale9Sprite() override;
    // Autoreleases s when ok, else deletes it.
    static Scale9Sprite* finish(Scale9Sprite* s, bool ok);
    bool setPicture(Texture2D* texture, const Rect& rect, bool rotated);
    void updateInsets();
    void buildGeometry();
    Tex2F texCoord(float s, float t) const;

    Texture2D* _texture = nullptr;
    Rect _rect;           // in the texture, pixels
    bool _rotated = false;
    Size _originalSize;
    Rect _capInsets;
    float _insetLeft = 0, _insetTop = 0, _insetRight = 0, _insetBottom = 0;
    bool _scale9Enabled = true;
    bool _flippedX = false, _flippedY = false;
    bool _dirty = true;
    std::vector<V3F_C4B_T2F> _verts;
    std::vector<unsigned short> _indices;
    TrianglesCommand _command;
};

} // namespace ui
NS_CC_END
