#include "CCTexture2D.h"
#include "CCRenderer.h"
#include <cmath>
#include <cstring>
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCImage.h"
#include "CCScheduler.h"

NS_CC_BEGIN

namespace {
GLenum glFormatOf(Texture2D::PixelFormat format)
{
    switch (format) {
    case Texture2D::PixelFormat::RGB888: return GL_RGB;
    case Texture2D::PixelFormat::AI88:
    case Texture2D::PixelFormat::AI1616: return GL_LUMINANCE_ALPHA;
    case Texture2D::PixelFormat::A8: return GL_ALPHA;
    case Texture2D::PixelFormat::I8: return GL_LUMINANCE;
    default: return GL_RGBA;
    }
}

GLenum glTypeOf(Texture2D::PixelFormat format)
{
    return format == Texture2D::PixelFormat::AI1616 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
}

// The stored format: sized where an unsized one would let the driver keep
// fewer bits than the data has.
GLint glInternalFormatOf(Texture2D::PixelFormat format)
{
    return format == Texture2D::PixelFormat::AI1616 ? GL_LUMINANCE16_ALPHA16 : GLint(glFormatOf(format));
}
}

int Texture2D::bytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::RGBA8888:
    case PixelFormat::AI1616: return 4;
    case PixelFormat::RGB888: return 3;
    case PixelFormat::AI88: return 2;
    case PixelFormat::A8:
    case PixelFormat::I8: return 1;
    default: return 0;
    }
}

Texture2D::Texture2D() = default;

Texture2D::~Texture2D()
{
    releaseGLTexture();
}

void Texture2D::releaseGLTexture()
{
    if (_name) {
        if (_cpuPixels.empty())
            GL::deleteTexture(_name);
        _name = 0;
    }
}

bool Texture2D::initWithData(const void* data, ssize_t dataLen, PixelFormat format, int pw, int ph,
    const Size& contentSize)
{
    int bpp = bytesPerPixel(format);
    if (!data || bpp == 0 || pw <= 0 || ph <= 0)
        return false;
    int maxSize = Configuration::getInstance()->getMaxTextureSize();
    if (pw > maxSize || ph > maxSize) {
        log("Texture2D: %d x %d is larger than the largest texture (%d)", pw, ph, maxSize);
        return false;
    }
    size_t need = size_t(pw) * size_t(ph) * size_t(bpp);
    if (dataLen < ssize_t(need))
        return false;
    releaseGLTexture();
    Renderer::markContentChanged();
    _pixelFormat = format;
    _pixelsWide = pw;
    _pixelsHigh = ph;
    _contentSize = contentSize;
    if (!hasGLContext()) {
        // A name of its own, so that recorded commands tell textures apart.
        static GLuint s_nextCpuName = 1u << 30;
        _name = s_nextCpuName++;
        _cpuPixels.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + need);
        return true;
    }
    GLenum glFormat = glFormatOf(format);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &_name);
    GL::bindTexture2D(_name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, glInternalFormatOf(format), pw, ph, 0, glFormat, glTypeOf(format), data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return glGetError() == GL_NO_ERROR;
}

bool Texture2D::initWithImage(Image* image)
{
    if (!image || !image->getData())
        return false;
    auto fmt = image->hasAlpha() ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
    return initWithData(image->getData(), image->getDataLen(), fmt, image->getWidth(), image->getHeight(),
        Size(float(image->getWidth()), float(image->getHeight())));
}

bool Texture2D::updateWithData(const void* data, int x, int y, int w, int h)
{
    int bpp = bytesPerPixel(_pixelFormat);
    if (!data || bpp == 0 || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > _pixelsWide || y + h > _pixelsHigh)
        return false;
    Renderer::markContentChanged();
    if (!hasGLContext()) {
        auto* src = static_cast<const unsigned char*>(data);
        for (int r = 0; r < h; ++r)
            std::memcpy(&_cpuPixels[(size_t(y + r) * _pixelsWide + x) * bpp], src + size_t(r) * w * bpp,
                size_t(w) * bpp);
        return true;
    }
    // Errors left by earlier calls are not this update's (one flag per
    // kind of error: a few reads clear them all).
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    GLenum glFormat = glFormatOf(_pixelFormat);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GL::bindTexture2D(_name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, glFormat, glTypeOf(_pixelFormat), data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A refused update leaves the old pixels: the caller must know.
    return glGetError() == GL_NO_ERROR;
}

void Texture2D::setTexParameters(const TexParams& p)
{
    if (!hasGLContext() || !_name)
        return;
    GL::bindTexture2D(_name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(p.minFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(p.magFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(p.wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(p.wrapT));
}

void Texture2D::setAntiAliasTexParameters()
{
    setTexParameters({GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE});
}

void Texture2D::setAliasTexParameters()
{
    setTexParameters({GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE});
}

// Configuration

Configuration* Configuration::getInstance()
{
    static Configuration s_configuration;
    return &s_configuration;
}

int Configuration::getMaxTextureSize() const
{
    if (_maxTextureSizeOverride > 0)
        return _maxTextureSizeOverride;
    if (!hasGLContext())
        return 4096;
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    return v > 0 ? v : 4096;
}

// Cache

namespace {
TextureCache* s_textureCache = nullptr;
const char* kAsyncKey = "__texture_cache_async";
// The engine thread is inside a frame of the director's loop.
bool s_inFrame = false;
}

TextureCache* TextureCache::getInstance()
{
    if (!s_textureCache)
        s_textureCache = new TextureCache();
    return s_textureCache;
}

void TextureCache::destroyInstance()
{
    CC_SAFE_RELEASE_NULL(s_textureCache);
}

TextureCache::TextureCache() = default;

TextureCache::~TextureCache()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _cv.notify_all();
    if (_loader.joinable())
        _loader.join();
    if (Director::getInstance()->getScheduler())
        Director::getInstance()->getScheduler()->unscheduleAllForTarget(this);
    for (AsyncRequest* r : _requests) {
        delete r->image;
        delete r;
    }
    removeAllTextures();
}

std::string TextureCache::keyFor(const std::string& path) const
{
    std::string full = FileUtils::getInstance()->fullPathForFilename(path);
    return full.empty() ? path : full;
}

Texture2D* TextureCache::addImage(const std::string& path)
{
    std::string key = keyFor(path);
    auto it = _textures.find(key);
    if (it != _textures.end())
        return it->second;
    Image image;
    if (!image.initWithImageFile(key))
        return nullptr;
    return addImage(&image, key);
}

Texture2D* TextureCache::addImage(Image* image, const std::string& key)
{
    if (!image)
        return nullptr;
    auto it = _textures.find(key);
    if (it != _textures.end())
        return it->second;
    auto* tex = new Texture2D();
    if (!tex->initWithImage(image)) {
        tex->release();
        return nullptr;
    }
    tex->setPath(key);
    _textures[key] = tex;
    return tex;
}

Texture2D* TextureCache::getTextureForKey(const std::string& key) const
{
    auto it = _textures.find(key);
    if (it == _textures.end())
        it = _textures.find(keyFor(key));
    return it == _textures.end() ? nullptr : it->second;
}

void TextureCache::removeTexture(Texture2D* texture)
{
    for (auto it = _textures.begin(); it != _textures.end(); ++it) {
        if (it->second == texture) {
            texture->release();
            _textures.erase(it);
            return;
        }
    }
}

void TextureCache::removeTextureForKey(const std::string& key)
{
    auto it = _textures.find(key);
    if (it == _textures.end())
        it = _textures.find(keyFor(key));
    if (it != _textures.end()) {
        it->second->release();
        _textures.erase(it);
    }
}

void TextureCache::removeAllTextures()
{
    for (auto& kv : _textures)
        kv.second->release();
    _textures.clear();
}

void TextureCache::addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback)
{
    addImageAsync(path, callback, path);
}

void TextureCache::addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback,
    const std::string& callbackKey)
{
    auto* r = new AsyncRequest();
    r->path = FileUtils::getInstance()->fullPathForFilename(path);
    r->key = r->path.empty() ? path : r->path;
    r->callbackKey = callbackKey;
    r->callback = callback;
    queueAsync(r);
}

namespace {
int wholePixels(float points)
{
    return points >= 1.0f ? int(std::ceil(points)) : 1;
}
}

std::string TextureCache::thumbnailKey(const std::string& path, const Size& maxPixels) const
{
    return keyFor(path) + "#fit=" + std::to_string(wholePixels(maxPixels.width)) + "x" +
        std::to_string(wholePixels(maxPixels.height));
}

void TextureCache::addThumbnailAsync(const std::string& path, const Size& maxPixels,
    const std::function<void(Texture2D*)>& callback, const std::string& callbackKey)
{
    auto* r = new AsyncRequest();
    r->path = FileUtils::getInstance()->fullPathForFilename(path);
    r->key = thumbnailKey(r->path.empty() ? path : r->path, maxPixels);
    r->fitWidth = wholePixels(maxPixels.width);
    r->fitHeight = wholePixels(maxPixels.height);
    r->callbackKey = callbackKey;
    r->callback = callback;
    queueAsync(r);
}

void TextureCache::queueAsync(AsyncRequest* r)
{
    const bool decode = _textures.count(r->key) == 0 && !r->path.empty();
    _requests.push_back(r);
    if (!decode) {
        std::lock_guard<std::mutex> lock(_mutex);
        r->done = true; // nothing to decode
    } else if (s_inFrame) {
        _heldForFrame.push_back(r);
    } else {
        passToLoader({r});
    }
    Scheduler* s = Director::getInstance()->getScheduler();
    if (!s->isScheduled(kAsyncKey, this))
        s->schedule(std::bind(&TextureCache::deliverAsync, this, std::placeholders::_1), this, 0, false, kAsyncKey);
}

void TextureCache::passToLoader(const std::vector<AsyncRequest*>& requests)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _toLoad.insert(_toLoad.end(), requests.begin(), requests.end());
    }
    if (!_loader.joinable())
        _loader = std::thread(&TextureCache::loaderLoop, this);
    _cv.notify_one();
}

void TextureCache::setFrameInProgress(bool inFrame)
{
    s_inFrame = inFrame;
    if (inFrame || !s_textureCache || s_textureCache->_heldForFrame.empty())
        return;
    std::vector<AsyncRequest*> held;
    held.swap(s_textureCache->_heldForFrame);
    s_textureCache->passToLoader(held);
}

bool TextureCache::isFrameInProgress()
{
    return s_inFrame;
}

void TextureCache::loaderLoop()
{
    for (;;) {
        AsyncRequest* r = nullptr;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _cv.wait(lock, [this] { return _quit || !_toLoad.empty(); });
            if (_quit)
                return;
            r = _toLoad.front();
            _toLoad.pop_front();
            if (r->cancelled) {
                r->done = true;
                continue;
            }
        }
        int fitWidth = 0, fitHeight = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            fitWidth = r->fitWidth;
            fitHeight = r->fitHeight;
        }
        auto* image = new Image();
        const bool loaded = fitWidth > 0 ? image->initWithImageFileFitted(r->path, fitWidth, fitHeight)
                                         : image->initWithImageFile(r->path);
        if (!loaded) {
            delete image;
            image = nullptr;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        r->image = image;
        r->done = true;
    }
}

void TextureCache::deliverAsync(float)
{
    if (_completionsHeld)
        return;
    retain();
    while (!_requests.empty()) {
        AsyncRequest* r = _requests.front();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!r->done)
                break;
        }
        _requests.pop_front();
        Texture2D* tex = nullptr;
        if (!r->cancelled) {
            tex = getTextureForKey(r->key);
            if (!tex && r->image)
                tex = addImage(r->image, r->key);
        }
        delete r->image;
        r->image = nullptr;
        if (!r->cancelled && r->callback)
            r->callback(tex);
        delete r;
    }
    if (_requests.empty())
        Director::getInstance()->getScheduler()->unschedule(kAsyncKey, this);
    release();
}

void TextureCache::unbindImageAsync(const std::string& callbackKey)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (AsyncRequest* r : _requests)
        if (r->callbackKey == callbackKey)
            r->cancelled = true;
}

void TextureCache::unbindAllImageAsync()
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (AsyncRequest* r : _requests)
        r->cancelled = true;
}

size_t TextureCache::getPendingAsyncCount() const
{
    return _requests.size();
}

NS_CC_END
