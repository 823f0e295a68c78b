#include "CCSprite.h"
#include <cstdio>
#include "CCConsole.h"
#include "CCFileUtils.h"
#include "CCGLProgram.h"
#include "CCTexture2D.h"

NS_CC_BEGIN

// Frames

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect)
{
    return createWithTexture(texture, rect, false, Vec2(), rect.size);
}

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
    const Size& originalSize)
{
    auto* f = new (std::nothrow) SpriteFrame();
    f->_texture = texture;
    CC_SAFE_RETAIN(texture);
    f->_rect = rect;
    f->_rotated = rotated;
    f->_offset = offset;
    f->_originalSize = originalSize;
    f->autorelease();
    return f;
}

SpriteFrame::~SpriteFrame()
{
    CC_SAFE_RELEASE(_texture);
}

namespace {
SpriteFrameCache* s_frameCache = nullptr;

// "{a,b}" and "{{a,b},{c,d}}"
bool parseNumbers(const std::string& text, float* out, int count)
{
    int n = 0;
    const char* p = text.c_str();
    while (*p && n < count) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.' || *p == '+') {
            char* end = nullptr;
            out[n++] = std::strtof(p, &end);
            if (end == p)
                return false;
            p = end;
        } else {
            ++p;
        }
    }
    return n == count;
}

Rect rectFromString(const std::string& s)
{
    float v[4] = {0, 0, 0, 0};
    return parseNumbers(s, v, 4) ? Rect(v[0], v[1], v[2], v[3]) : Rect();
}

Vec2 pointFromString(const std::string& s)
{
    float v[2] = {0, 0};
    return parseNumbers(s, v, 2) ? Vec2(v[0], v[1]) : Vec2();
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const Value& member(const ValueMap& m, const std::string& key)
{
    static const Value none;
    auto it = m.find(key);
    return it == m.end() ? none : it->second;
}
}

SpriteFrameCache* SpriteFrameCache::getInstance()
{
    if (!s_frameCache)
        s_frameCache = new SpriteFrameCache();
    return s_frameCache;
}

void SpriteFrameCache::destroyInstance()
{
    delete s_frameCache;
    s_frameCache = nullptr;
}

SpriteFrameCache::~SpriteFrameCache()
{
    removeSpriteFrames();
}

void SpriteFrameCache::addSpriteFramesWithFile(const std::string& plist)
{
    addSpriteFramesWithFile(plist, "");
}

void SpriteFrameCache::addSpriteFramesWithFile(const std::string& plist, const std::string& textureFileName)
{
    std::string full = FileUtils::getInstance()->fullPathForFilename(plist);
    if (full.empty()) {
        log("SpriteFrameCache: %s not found", plist.c_str());
        return;
    }
    if (_loadedFiles.count(full))
        return;
    ValueMap dict = FileUtils::getInstance()->getValueMapFromFile(full);
    const Value& framesValue = member(dict, "frames");
    if (framesValue.getType() != Value::Type::MAP) {
        log("SpriteFrameCache: %s has no frames", plist.c_str());
        return;
    }
    int format = 0;
    std::string texturePath = textureFileName;
    const Value& meta = member(dict, "metadata");
    if (meta.getType() == Value::Type::MAP) {
        format = member(meta.asValueMap(), "format").asInt();
        if (texturePath.empty())
            texturePath = member(meta.asValueMap(), "textureFileName").asString();
        if (texturePath.empty())
            texturePath = member(meta.asValueMap(), "realTextureFileName").asString();
    }
    if (texturePath.empty()) {
        texturePath = full;
        size_t dot = texturePath.find_last_of('.');
        if (dot != std::string::npos)
            texturePath.resize(dot);
        texturePath += ".png";
    } else if (!FileUtils::getInstance()->isAbsolutePath(texturePath)) {
        texturePath = folderOf(full) + texturePath;
    }
    Texture2D* texture = TextureCache::getInstance()->addImage(texturePath);
    if (!texture) {
        log("SpriteFrameCache: the texture %s of %s does not load", texturePath.c_str(), plist.c_str());
        return;
    }
    if (format < 0 || format > 3) {
        log("SpriteFrameCache: %s has the unknown format %d", plist.c_str(), format);
        return;
    }
    for (const auto& kv : framesValue.asValueMap()) {
        if (kv.second.getType() != Value::Type::MAP)
            continue;
        const ValueMap& f = kv.second.asValueMap();
        Rect rect;
        bool rotated = false;
        Vec2 offset;
        Size original;
        if (format == 0) {
            rect = Rect(member(f, "x").asFloat(), member(f, "y").asFloat(), member(f, "width").asFloat(),
                member(f, "height").asFloat());
            offset = Vec2(member(f, "offsetX").asFloat(), member(f, "offsetY").asFloat());
            original = Size(std::fabs(member(f, "originalWidth").asFloat()),
                std::fabs(member(f, "originalHeight").asFloat()));
        } else if (format == 1 || format == 2) {
            rect = rectFromString(member(f, "frame").asString());
            if (format == 2)
                rotated = member(f, "rotated").asBool();
            offset = pointFromString(member(f, "offset").asString());
            Vec2 s = pointFromString(member(f, "sourceSize").asString());
            original = Size(s.x, s.y);
        } else {
            Vec2 size = pointFromString(member(f, "spriteSize").asString());
            Rect tr = rectFromString(member(f, "textureRect").asString());
            rect = Rect(tr.origin.x, tr.origin.y, size.x > 0 ? size.x : tr.size.width,
                size.y > 0 ? size.y : tr.size.height);
            rotated = member(f, "textureRotated").asBool();
            offset = pointFromString(member(f, "spriteOffset").asString());
            Vec2 s = pointFromString(member(f, "spriteSourceSize").asString());
            original = Size(s.x, s.y);
        }
        if (original.width <= 0 || original.height <= 0)
            original = rect.size;
        // The rectangle must lie inside the texture.
        float rw = rotated ? rect.size.height : rect.size.width;
        float rh = rotated ? rect.size.width : rect.size.height;
        if (rect.origin.x < 0 || rect.origin.y < 0 || rw <= 0 || rh <= 0
            || rect.origin.x + rw > texture->getPixelsWide() || rect.origin.y + rh > texture->getPixelsHigh()) {
            log("SpriteFrameCache: frame %s lies outside its texture", kv.first.c_str());
            continue;
        }
        addSpriteFrame(SpriteFrame::createWithTexture(texture, rect, rotated, offset, original), kv.first);
    }
    _loadedFiles[full] = true;
}

void SpriteFrameCache::addSpriteFrame(SpriteFrame* frame, const std::string& name)
{
    if (!frame)
        return;
    frame->retain();
    auto it = _frames.find(name);
    if (it != _frames.end()) {
        it->second->release();
        it->second = frame;
    } else {
        _frames[name] = frame;
    }
}

SpriteFrame* SpriteFrameCache::getSpriteFrameByName(const std::string& name) const
{
    auto it = _frames.find(name);
    return it == _frames.end() ? nullptr : it->second;
}

void SpriteFrameCache::removeSpriteFrameByName(const std::string& name)
{
    auto it = _frames.find(name);
    if (it != _frames.end()) {
        it->second->release();
        _frames.erase(it);
    }
}

void SpriteFrameCache::removeSpriteFrames()
{
    for (auto& kv : _frames)
        kv.second->release();
    _frames.clear();
    _loadedFiles.clear();
}

bool SpriteFrameCache::isSpriteFramesWithFileLoaded(const std::string& plist) const
{
    std::string full = FileUtils::getInstance()->fullPathForFilename(plist);
    return _loadedFiles.count(full) > 0;
}

// Sprite

#define VK_SPRITE_CREATE(ARGS, CALL)                  \
    {                                                 \
        auto* s = new (std::nothrow) Sprite();        \
        if (s && s->CALL) {                           \
            s->autorelease();                         \
            return s;                                 \
        }                                             \
        delete s;                                     \
        return nullptr;                               \
    }

Sprite* Sprite::create() VK_SPRITE_CREATE((), init())
Sprite* Sprite::create(const std::string& filename) VK_SPRITE_CREATE((), initWithFile(filename))
Sprite* Sprite::create(const std::string& filename, const Rect& rect) VK_SPRITE_CREATE((), initWithFile(filename, rect))
Sprite* Sprite::createWithTexture(Texture2D* texture) VK_SPRITE_CREATE((), initWithTexture(texture))
Sprite* Sprite::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated)
    VK_SPRITE_CREATE((), initWithTexture(texture, rect, rotated))
Sprite* Sprite::createWithSpriteFrame(SpriteFrame* frame) VK_SPRITE_CREATE((), initWithSpriteFrame(frame))
Sprite* Sprite::createWithSpriteFrameName(const std::string& name) VK_SPRITE_CREATE((), initWithSpriteFrameName(name))

Sprite::Sprite()
{
    _anchorPoint = Vec2(0.5f, 0.5f);
}

Sprite::~Sprite()
{
    CC_SAFE_RELEASE(_texture);
    CC_SAFE_RELEASE(_spriteFrame);
}

bool Sprite::init()
{
    return initWithTexture(nullptr, Rect(), false);
}

bool Sprite::initWithFile(const std::string& filename)
{
    if (filename.empty())
        return false;
    Texture2D* t = TextureCache::getInstance()->addImage(filename);
    if (!t)
        return false;
    return initWithTexture(t);
}

bool Sprite::initWithFile(const std::string& filename, const Rect& rect)
{
    Texture2D* t = TextureCache::getInstance()->addImage(filename);
    return t && initWithTexture(t, rect, false);
}

bool Sprite::initWithTexture(Texture2D* texture)
{
    Rect rect;
    if (texture)
        rect.size = Size(float(texture->getPixelsWide()), float(texture->getPixelsHigh()));
    return initWithTexture(texture, rect, false);
}

bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated)
{
    if (!Node::init())
        return false;
    setAnchorPoint(Vec2(0.5f, 0.5f));
    setGLProgramState(GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP));
    setTexture(texture);
    setTextureRect(rect, rotated, rect.size);
    return true;
}

bool Sprite::initWithSpriteFrame(SpriteFrame* frame)
{
    if (!frame)
        return false;
    if (!initWithTexture(frame->getTexture(), frame->getRect(), frame->isRotated()))
        return false;
    setSpriteFrame(frame);
    return true;
}

bool Sprite::initWithSpriteFrameName(const std::string& name)
{
    SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(name);
    if (!frame) {
        log("Sprite: no sprite frame named %s", name.c_str());
        return false;
    }
    return initWithSpriteFrame(frame);
}

void Sprite::setTexture(const std::string& filename)
{
    Texture2D* t = TextureCache::getInstance()->addImage(filename);
    setTexture(t);
    if (t)
        setTextureRect(Rect(0, 0, float(t->getPixelsWide()), float(t->getPixelsHigh())));
}

void Sprite::setTexture(Texture2D* texture)
{
    if (texture == _texture)
        return;
    CC_SAFE_RETAIN(texture);
    CC_SAFE_RELEASE(_texture);
    _texture = texture;
}

void Sprite::setTextureRect(const Rect& rect)
{
    setTextureRect(rect, false, rect.size);
}

void Sprite::setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize)
{
    _rect = rect;
    _rectRotated = rotated;
    setContentSize(untrimmedSize);
    updateQuad();
}

void Sprite::setSpriteFrame(const std::string& name)
{
    SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(name);
    if (frame)
        setSpriteFrame(frame);
    else
        log("Sprite: no sprite frame named %s", name.c_str());
}

void Sprite::setSpriteFrame(SpriteFrame* frame)
{
    if (!frame)
        return;
    CC_SAFE_RETAIN(frame);
    CC_SAFE_RELEASE(_spriteFrame);
    _spriteFrame = frame;
    setTexture(frame->getTexture());
    _unflippedOffset = frame->getOffset();
    setTextureRect(frame->getRect(), frame->isRotated(), frame->getOriginalSize());
}

void Sprite::setFlippedX(bool flipped)
{
    _flippedX = flipped;
    updateQuad();
}

void Sprite::setFlippedY(bool flipped)
{
    _flippedY = flipped;
    updateQuad();
}

void Sprite::updateQuad()
{
    // Texture coordinates: (0, 0) is the top-left pixel of the picture.
    float tw = _texture ? float(_texture->getPixelsWide()) : 1.0f;
    float th = _texture ? float(_texture->getPixelsHigh()) : 1.0f;
    if (tw <= 0)
        tw = 1;
    if (th <= 0)
        th = 1;
    float left, right, top, bottom;
    if (_rectRotated) {
        left = _rect.origin.x / tw;
        right = (_rect.origin.x + _rect.size.height) / tw;
        top = _rect.origin.y / th;
        bottom = (_rect.origin.y + _rect.size.width) / th;
        if (_flippedX)
            std::swap(top, bottom);
        if (_flippedY)
            std::swap(left, right);
        _quad.bl.texCoords = Tex2F(left, top);
        _quad.br.texCoords = Tex2F(left, bottom);
        _quad.tl.texCoords = Tex2F(right, top);
        _quad.tr.texCoords = Tex2F(right, bottom);
    } else {
        left = _rect.origin.x / tw;
        right = (_rect.origin.x + _rect.size.width) / tw;
        top = _rect.origin.y / th;
        bottom = (_rect.origin.y + _rect.size.height) / th;
        if (_flippedX)
            std::swap(left, right);
        if (_flippedY)
            std::swap(top, bottom);
        _quad.bl.texCoords = Tex2F(left, bottom);
        _quad.br.texCoords = Tex2F(right, bottom);
        _quad.tl.texCoords = Tex2F(left, top);
        _quad.tr.texCoords = Tex2F(right, top);
    }
    // Vertices: the trimmed rectangle placed inside the untrimmed size.
    Vec2 offset = _unflippedOffset;
    if (_flippedX)
        offset.x = -offset.x;
    if (_flippedY)
        offset.y = -offset.y;
    float x1 = (_contentSize.width - _rect.size.width) / 2 + offset.x;
    float y1 = (_contentSize.height - _rect.size.height) / 2 + offset.y;
    float x2 = x1 + _rect.size.width;
    float y2 = y1 + _rect.size.height;
    _quad.bl.vertices = Vec3(x1, y1, 0);
    _quad.br.vertices = Vec3(x2, y1, 0);
    _quad.tl.vertices = Vec3(x1, y2, 0);
    _quad.tr.vertices = Vec3(x2, y2, 0);
}

void Sprite::updateQuadColor()
{
    Color4B c(_displayedColor.r, _displayedColor.g, _displayedColor.b, _displayedOpacity);
    _quad.bl.colors = _quad.br.colors = _quad.tl.colors = _quad.tr.colors = c;
}

void Sprite::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (!_texture || !_glProgramState || _rect.size.width <= 0 || _rect.size.height <= 0)
        return;
    if (!renderer->checkVisibility(transform, _contentSize))
        return;
    updateQuadColor();
    TrianglesCommand::Triangles tris;
    // The quad's corners in the order tl, bl, tr, br.
    tris.verts = &_quad.tl;
    tris.vertCount = 4;
    tris.indices = _indices;
    tris.indexCount = 6;
    _command.init(_globalZOrder, _texture->getName(), _glProgramState, _blendFunc, tris, transform, flags);
    renderer->addCommand(&_command);
}

NS_CC_END
