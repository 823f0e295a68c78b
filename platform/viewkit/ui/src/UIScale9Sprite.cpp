#include "ui/UIScale9Sprite.h"
#include <algorithm>

NS_CC_BEGIN
namespace ui {

Scale9Sprite::~Scale9Sprite()
{
    CC_SAFE_RELEASE(_texture);
}

Scale9Sprite* Scale9Sprite::finish(Scale9Sprite* s, bool ok)
{
    if (s && ok) {
        s->autorelease();
        return s;
    }
    delete s;
    return nullptr;
}

#define MAKE_SCALE9(initExpr)                            \
    auto* s = new (std::nothrow) Scale9Sprite();         \
    return finish(s, s && (initExpr))


Scale9Sprite* Scale9Sprite::create()
{
    MAKE_SCALE9(s->init());
}

Scale9Sprite* Scale9Sprite::create(const std::string& file)
{
    MAKE_SCALE9(s->initWithFile(file));
}

Scale9Sprite* Scale9Sprite::create(const std::string& file, const Rect& rect, const Rect& capInsets)
{
    auto* s = new (std::nothrow) Scale9Sprite();
    Texture2D* t = s && s->init() ? TextureCache::getInstance()->addImage(file) : nullptr;
    if (!t)
        return finish(s, false);
    Rect r = rect.size.width > 0 ? rect : Rect(0, 0, float(t->getPixelsWide()), float(t->getPixelsHigh()));
    s->_capInsets = capInsets;
    return finish(s, s->setPicture(t, r, false));
}

Scale9Sprite* Scale9Sprite::create(const Rect& capInsets, const std::string& file)
{
    MAKE_SCALE9(s->initWithFile(file, capInsets));
}

Scale9Sprite* Scale9Sprite::createWithSpriteFrame(SpriteFrame* frame)
{
    MAKE_SCALE9(s->initWithSpriteFrame(frame, Rect::ZERO));
}

Scale9Sprite* Scale9Sprite::createWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets)
{
    MAKE_SCALE9(s->initWithSpriteFrame(frame, capInsets));
}

Scale9Sprite* Scale9Sprite::createWithSpriteFrameName(const std::string& name)
{
    MAKE_SCALE9(s->initWithSpriteFrameName(name, Rect::ZERO));
}

Scale9Sprite* Scale9Sprite::createWithSpriteFrameName(const std::string& name, const Rect& capInsets)
{
    MAKE_SCALE9(s->initWithSpriteFrameName(name, capInsets));
}

bool Scale9Sprite::init()
{
    if (!Node::init())
        return false;
    setAnchorPoint(Vec2(0.5f, 0.5f));
    setGLProgramState(GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR));
    return true;
}

bool Scale9Sprite::initWithFile(const std::string& file)
{
    return initWithFile(file, Rect::ZERO);
}

bool Scale9Sprite::initWithFile(const std::string& file, const Rect& capInsets)
{
    if (!init())
        return false;
    _capInsets = capInsets;
    return setTextureFromFile(file);
}

bool Scale9Sprite::initWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets)
{
    if (!init() || !frame)
        return false;
    _capInsets = capInsets;
    return setSpriteFrame(frame);
}

bool Scale9Sprite::initWithSpriteFrameName(const std::string& name, const Rect& capInsets)
{
    SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(name);
    if (!frame) {
        log("Scale9Sprite: no sprite frame named %s", name.c_str());
        return false;
    }
    return initWithSpriteFrame(frame, capInsets);
}

bool Scale9Sprite::setTextureFromFile(const std::string& file)
{
    if (file.empty())
        return false;
    Texture2D* t = TextureCache::getInstance()->addImage(file);
    if (!t)
        return false;
    return setPicture(t, Rect(0, 0, float(t->getPixelsWide()), float(t->getPixelsHigh())), false);
}

bool Scale9Sprite::setSpriteFrame(SpriteFrame* frame)
{
    if (!frame || !frame->getTexture())
        return false;
    return setPicture(frame->getTexture(), frame->getRect(), frame->isRotated());
}

bool Scale9Sprite::setPicture(Texture2D* texture, const Rect& rect, bool rotated)
{
    CC_SAFE_RETAIN(texture);
    CC_SAFE_RELEASE(_texture);
    _texture = texture;
    _rect = rect;
    _rotated = rotated;
    bool keepSize = _originalSize.width > 0 && !_contentSize.equals(_originalSize);
    _originalSize = rect.size;
    updateInsets();
    if (!keepSize || _contentSize.width <= 0)
        Node::setContentSize(_originalSize);
    _dirty = true;
    return true;
}

void Scale9Sprite::updateInsets()
{
    float w = _originalSize.width, h = _originalSize.height;
    if (_capInsets.equals(Rect::ZERO)) {
        _insetLeft = _insetRight = w / 3;
        _insetTop = _insetBottom = h / 3;
    } else {
        // Clamped to the picture so that the parts never overlap.
        float x = std::clamp(_capInsets.origin.x, 0.0f, w);
        float y = std::clamp(_capInsets.origin.y, 0.0f, h);
        float cw = std::clamp(_capInsets.size.width, 0.0f, w - x);
        float ch = std::clamp(_capInsets.size.height, 0.0f, h - y);
        _insetLeft = x;
        _insetTop = y;
        _insetRight = w - x - cw;
        _insetBottom = h - y - ch;
    }
    _dirty = true;
}

void Scale9Sprite::setCapInsets(const Rect& capInsets)
{
    _capInsets = capInsets;
    updateInsets();
}

void Scale9Sprite::setInsetLeft(float v)
{
    setCapInsets(Rect(v, _insetTop, _originalSize.width - v - _insetRight, _originalSize.height - _insetTop - _insetBottom));
}

void Scale9Sprite::setInsetTop(float v)
{
    setCapInsets(Rect(_insetLeft, v, _originalSize.width - _insetLeft - _insetRight, _originalSize.height - v - _insetBottom));
}

void Scale9Sprite::setInsetRight(float v)
{
    setCapInsets(Rect(_insetLeft, _insetTop, _originalSize.width - _insetLeft - v, _originalSize.height - _insetTop - _insetBottom));
}

void Scale9Sprite::setInsetBottom(float v)
{
    setCapInsets(Rect(_insetLeft, _insetTop, _originalSize.width - _insetLeft - _insetRight, _originalSize.height - _insetTop - v));
}

void Scale9Sprite::setScale9Enabled(bool enabled)
{
    _scale9Enabled = enabled;
    _dirty = true;
}

void Scale9Sprite::setContentSize(const Size& size)
{
    Node::setContentSize(size);
    _dirty = true;
}

void Scale9Sprite::setFlippedX(bool flipped)
{
    _flippedX = flipped;
    _dirty = true;
}

void Scale9Sprite::setFlippedY(bool flipped)
{
    _flippedY = flipped;
    _dirty = true;
}

// s across the picture from its left, t up from its bottom, both 0..1.
Tex2F Scale9Sprite::texCoord(float s, float t) const
{
    float tw = _texture ? std::max(1, _texture->getPixelsWide()) : 1;
    float th = _texture ? std::max(1, _texture->getPixelsHigh()) : 1;
    if (_flippedX)
        s = 1 - s;
    if (_flippedY)
        t = 1 - t;
    if (_rotated) {
        float left = _rect.origin.x / tw, right = (_rect.origin.x + _rect.size.height) / tw;
        float top = _rect.origin.y / th, bottom = (_rect.origin.y + _rect.size.width) / th;
        return Tex2F(left + t * (right - left), top + s * (bottom - top));
    }
    float left = _rect.origin.x / tw, right = (_rect.origin.x + _rect.size.width) / tw;
    float top = _rect.origin.y / th, bottom = (_rect.origin.y + _rect.size.height) / th;
    return Tex2F(left + s * (right - left), bottom - t * (bottom - top));
}

void Scale9Sprite::buildGeometry()
{
    _dirty = false;
    _verts.clear();
    _indices.clear();
    float ow = _originalSize.width, oh = _originalSize.height;
    float w = _contentSize.width, h = _contentSize.height;
    if (ow <= 0 || oh <= 0 || w <= 0 || h <= 0)
        return;
    float xs[4], ys[4], ss[4], ts[4];
    if (_scale9Enabled) {
        // Corners shrink evenly when the size is smaller than both caps.
        float l = _insetLeft, r = _insetRight, b = _insetBottom, t = _insetTop;
        if (l + r > w && l + r > 0) {
            float k = w / (l + r);
            l *= k;
            r *= k;
        }
        if (b + t > h && b + t > 0) {
            float k = h / (b + t);
            b *= k;
            t *= k;
        }
        xs[0] = 0; xs[1] = l; xs[2] = w - r; xs[3] = w;
        ys[0] = 0; ys[1] = b; ys[2] = h - t; ys[3] = h;
        ss[0] = 0; ss[1] = _insetLeft / ow; ss[2] = 1 - _insetRight / ow; ss[3] = 1;
        ts[0] = 0; ts[1] = _insetBottom / oh; ts[2] = 1 - _insetTop / oh; ts[3] = 1;
    } else {
        xs[0] = 0; xs[1] = xs[2] = xs[3] = w;
        ys[0] = 0; ys[1] = ys[2] = ys[3] = h;
        ss[0] = 0; ss[1] = ss[2] = ss[3] = 1;
        ts[0] = 0; ts[1] = ts[2] = ts[3] = 1;
    }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            V3F_C4B_T2F v;
            v.vertices = Vec3(xs[i], ys[j], 0);
            v.texCoords = texCoord(ss[i], ts[j]);
            _verts.push_back(v);
        }
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            if (xs[i + 1] - xs[i] <= 0 || ys[j + 1] - ys[j] <= 0)
                continue;
            unsigned short bl = (unsigned short)(j * 4 + i), br = bl + 1, tl = bl + 4, tr = bl + 5;
            unsigned short q[6] = {tl, bl, tr, br, tr, bl};
            _indices.insert(_indices.end(), q, q + 6);
        }
}

void Scale9Sprite::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (!_texture || !_glProgramState)
        return;
    if (_dirty)
        buildGeometry();
    if (_indices.empty() || !renderer->checkVisibility(transform, _contentSize))
        return;
    Color4B c(_displayedColor.r, _displayedColor.g, _displayedColor.b, _displayedOpacity);
    for (auto& v : _verts)
        v.colors = c;
    TrianglesCommand::Triangles tris;
    tris.verts = _verts.data();
    tris.vertCount = int(_verts.size());
    tris.indices = _indices.data();
    tris.indexCount = int(_indices.size());
    _command.init(_globalZOrder, _texture->getName(), _glProgramState, BlendFunc::ALPHA_NON_PREMULTIPLIED, tris,
        transform, flags);
    renderer->addCommand(&_command);
}

} // namespace ui
NS_CC_END
