#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include "CCGL.h"
#include "CCGeometry.h"
#include "CCRef.h"

NS_CC_BEGIN

class Image;

// A GL texture with its format and size. Without a GL context the texture
// keeps its pixels in memory instead (getCpuPixels) and gets a made-up name.
class CC_DLL Texture2D : public Ref
{
public:
    enum class PixelFormat { AUTO, RGBA8888, RGB888, AI88, A8, I8, AI1616, NONE };
    struct TexParams
    {
        GLuint minFilter, magFilter, wrapS, wrapT;
    };

    Texture2D();
    ~Texture2D() override;

    static int bytesPerPixel(PixelFormat format);

    // dataLen must cover pixelsWide * pixelsHigh pixels of the format (rows
    // packed, bottom-up as GL takes them: row 0 is texture coordinate 0).
    // AI88 is uploaded as luminance-alpha, A8 as alpha, I8 as luminance.
    // AI1616 is luminance-alpha with 16 bits per channel: the data is
    // unsigned shorts in the machine's byte order, kept at full precision
    // (the shader reads each channel as value / 65535).
    bool initWithData(const void* data, ssize_t dataLen, PixelFormat pixelFormat, int pixelsWide, int pixelsHigh,
        const Size& contentSize);
    bool initWithImage(Image* image);
    // Replaces a rectangle of pixels of the texture's format.
    bool updateWithData(const void* data, int offsetX, int offsetY, int width, int height);

    GLuint getName() const { return _name; }
    int getPixelsWide() const { return _pixelsWide; }
    int getPixelsHigh() const { return _pixelsHigh; }
    const Size& getContentSize() const { return _contentSize; }
    Size getContentSizeInPixels() const { return Size(float(_pixelsWide), float(_pixelsHigh)); }
    PixelFormat getPixelFormat() const { return _pixelFormat; }
    bool hasPremultipliedAlpha() const { return false; }
    float getMaxS() const { return 1.0f; }
    float getMaxT() const { return 1.0f; }
    void setTexParameters(const TexParams& params);
    void setAntiAliasTexParameters();
    void setAliasTexParameters();
    const std::vector<unsigned char>& getCpuPixels() const { return _cpuPixels; }
    // The key under which the texture cache holds it.
    const std::string& getPath() const { return _path; }
    void setPath(const std::string& path) { _path = path; }

private:
    void releaseGLTexture();
    GLuint _name = 0;
    int _pixelsWide = 0, _pixelsHigh = 0;
    Size _contentSize;
    PixelFormat _pixelFormat = PixelFormat::NONE;
    std::vector<unsigned char> _cpuPixels;
    std::string _path;
};

// Textures by full path. Picture rows are uploaded top row first, so that
// texture coordinate (0, 0) is the top-left pixel, as sprites expect.
class CC_DLL TextureCache : public Ref
{
public:
    static TextureCache* getInstance();
    static void destroyInstance();

    Texture2D* addImage(const std::string& path);
    Texture2D* addImage(Image* image, const std::string& key);
    // Decodes on the loader thread; makes the texture and calls back on the
    // engine thread, once per request, with null when the picture did not
    // load. Requests under a key can be forgotten with unbindImageAsync.
    void addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback,
        const std::string& callbackKey);
    void addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback);
    // The same for a picture shown small: the loader thread reads the
    // picture shrunk to fit inside maxPixels (Image::initWithImageFileFitted)
    // and the texture is cached under thumbnailKey(path, maxPixels), never
    // the full picture.
    void addThumbnailAsync(const std::string& path, const Size& maxPixels,
        const std::function<void(Texture2D*)>& callback, const std::string& callbackKey);
    // The cache key of such a thumbnail: the picture's full path and the
    // box, rounded up to whole pixels.
    std::string thumbnailKey(const std::string& path, const Size& maxPixels) const;
    void unbindImageAsync(const std::string& callbackKey);
    void unbindAllImageAsync();

    Texture2D* getTextureForKey(const std::string& key) const;
    void removeTexture(Texture2D* texture);
    void removeTextureForKey(const std::string& key);
    void removeAllTextures();
    size_t getTextureCount() const { return _textures.size(); }
    // Calls fn with each cached texture (engine thread; fn must not change
    // the cache).
    void forEachTexture(const std::function<void(Texture2D*)>& fn) const
    {
        for (const auto& kv : _textures)
            fn(kv.second);
    }
    // Requests whose callback has not run yet.
    size_t getPendingAsyncCount() const;
    // Tests: while held, finished requests wait and no callback runs; they
    // are delivered, in order, from the frame after the hold is lifted.
    void setAsyncCompletionsHeld(bool held) { _completionsHeld = held; }
    // The director marks each frame of its loop (engine thread). Pictures
    // asked for during a frame go to the loader thread when the frame is
    // done: decoding a picture beside the frame's drawing slows the drawing
    // down (the two share the memory bus, and often a core), while the time
    // between frames is free. Asked for outside a frame, they go at once.
    static void setFrameInProgress(bool inFrame);
    static bool isFrameInProgress();

private:
    TextureCache();
    ~TextureCache() override;
    struct AsyncRequest
    {
        std::string path;    // full path, or "" when not found
        std::string key;     // cache key
        std::string callbackKey;
        std::function<void(Texture2D*)> callback;
        Image* image = nullptr;
        int fitWidth = 0, fitHeight = 0; // a thumbnail's box; 0: the whole picture
        bool done = false;
        bool cancelled = false;
    };
    void loaderLoop();
    void queueAsync(AsyncRequest* request);
    void passToLoader(const std::vector<AsyncRequest*>& requests);
    void deliverAsync(float);
    std::string keyFor(const std::string& path) const;

    std::unordered_map<std::string, Texture2D*> _textures;
    mutable std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<AsyncRequest*> _toLoad;
    std::deque<AsyncRequest*> _requests; // in order of asking (engine thread)
    std::vector<AsyncRequest*> _heldForFrame; // asked for during this frame (engine thread)
    std::thread _loader;
    bool _quit = false;
    bool _completionsHeld = false;
};

// Limits of the GL implementation.
class CC_DLL Configuration
{
public:
    static Configuration* getInstance();
    // GL_MAX_TEXTURE_SIZE, or 4096 without a context; the override when one
    // is set.
    int getMaxTextureSize() const;
    // A smaller limit than the GL implementation's (tests of large
    // pictures); 0 or less removes it.
    void setMaxTextureSizeOverride(int size) { _maxTextureSizeOverride = size > 0 ? size : 0; }

private:
    int _maxTextureSizeOverride = 0;
};

NS_CC_END
