#pragma once
// Fonts, rendered glyphs and the atlas textures that labels draw from.
// Internal to the engine; Label's static functions expose what callers and
// tests need.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include "CCGL.h"

NS_CC_BEGIN

class Texture2D;

namespace glyphs {

// A glyph of one face at one pixel size: metrics in pixels and where its
// bitmap lies in the atlas.
struct Glyph {
    float advance = 0;
    int left = 0, top = 0;  // bitmap origin relative to the pen (FreeType's bitmap_left/top)
    int width = 0, height = 0;
    // Atlas slot; valid while the page of that serial lives.
    Texture2D* page = nullptr;
    int x = 0, y = 0;
    uint64_t pageSerial = 0;
};

struct FaceMetrics {
    bool valid = false;
    float ascender = 0, lineHeight = 0;
};

// Where a face comes from, so that a replaced font file is noticed.
struct FaceFile;

class GlyphCache {
public:
    static GlyphCache& get();

    // Everything below runs under this lock.
    std::mutex mutex;

    // Face ids (0: none) for a font name (a file or a fontconfig family) and
    // for the face that draws a code point with that primary face.
    uint32_t primaryFace(const std::string& name);
    uint32_t faceFor(uint32_t primary, unsigned int cp);
    FaceMetrics metrics(uint32_t face, unsigned int px);
    // The glyph, rendered on first use and placed in the atlas; nullptr when
    // the face cannot load it. The pointer is valid until the next call.
    const Glyph* glyph(uint32_t face, unsigned int px, unsigned int cp);
    // The same for the face that draws cp with the primary face (faceFor),
    // remembered per primary face so that a hit is one look-up.
    const Glyph* glyphFor(uint32_t primary, unsigned int px, unsigned int cp);
    // The glyph if it is cached, without rendering it.
    const Glyph* cached(uint32_t face, unsigned int px, unsigned int cp) const;
    // Marks the atlas pages a label draws from as used in this frame (pages
    // in use this frame are never recycled in it).
    void touchPage(Texture2D* page);
    uint64_t atlasEpoch() const { return _epoch; }
    // Checks the font files of the open faces against the disk, at most once
    // per frame; faces whose file changed are dropped with their glyphs.
    // Called before each layout.
    void revalidateFaces();

    std::string facePath(uint32_t face) const;
    int pageSize() const { return _pageSize; }
    size_t glyphCount() const { return _glyphs.size(); }
    size_t pageCount() const { return _pages.size(); }

    void setHook(void (*hook)(const char*)) { _hook = hook; }
    void setLimits(size_t maxGlyphs, int maxPages, int pageSize);
    // Drops glyphs and atlas pages (the GL context is going away, or a test
    // wants a cold cache). Faces stay open.
    void purge();
    void dropTextures();
    // dropTextures under the lock (the GL context comes or goes).
    static void dropAtlas()
    {
        GlyphCache& cache = get();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.dropTextures();
    }

private:
    GlyphCache();
    ~GlyphCache();

    struct Face;
    struct Page;
    struct Entry {
        uint64_t key = 0;
        uint64_t lastUse = 0;
        Glyph glyph;
        std::vector<unsigned char> bitmap;  // width x height, rows from the top
        std::vector<uint64_t> aliases;      // its keys in _byPrimary
    };
    Entry* entry(uint32_t face, unsigned int px, unsigned int cp);
    void use(Entry& e);
    void evictTo(size_t keep);

    Face* face(uint32_t id);
    Face* openFace(const std::string& path);
    uint32_t faceIdForPath(const std::string& path);
    std::string resolve(const std::string& name);
    std::string fallback(unsigned int cp);
    std::string match(const std::string& family, unsigned int cp);
    bool setSize(Face& f, unsigned int px);
    bool place(Entry& e);
    unsigned int currentFrame() const;
    void call(const char* what) const
    {
        if (_hook) _hook(what);
    }

    void* _ft = nullptr;  // FT_Library
    void (*_hook)(const char*) = nullptr;
    uint32_t _nextFaceId = 1;
    std::unordered_map<uint32_t, std::unique_ptr<Face>> _faces;
    std::unordered_map<std::string, uint32_t> _faceByPath;
    std::unordered_map<std::string, std::string> _byName;
    std::unordered_map<unsigned int, std::string> _byCodepoint;
    std::unordered_map<uint64_t, uint32_t> _faceForCp;   // (primary, cp) -> face
    std::unordered_map<uint64_t, FaceMetrics> _metrics;  // (face, px)
    // Glyphs by (face, pixel size, code point), and by (primary face, pixel
    // size, code point). Least recently used ones go in bulk when the cache
    // is full.
    std::unordered_map<uint64_t, Entry> _glyphs;
    std::unordered_map<uint64_t, Entry*> _byPrimary;
    uint64_t _useClock = 0;
    std::vector<std::unique_ptr<Page>> _pages;
    uint64_t _epoch = 1;
    size_t _maxGlyphs = 16384;
    int _maxPages = 8;
    int _pageSize = 1024;
    unsigned int _lastCheckFrame = ~0u;
    int64_t _lastCheckMs = 0;
    unsigned int _callsSinceCheck = 0;
    unsigned int _frameNow = 0;  // the frame of the last check
};

}  // namespace glyphs

NS_CC_END
