#include "CCGlyphCache.h"
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include FT_FREETYPE_H
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCTexture2D.h"

NS_CC_BEGIN

namespace glyphs {

namespace {

// Faces read their file through a descriptor of their own with pread, not
// through a mapping: a font file truncated or rewritten while it is open
// gives FreeType short reads (an error for that glyph) instead of a SIGBUS,
// and a file replaced by a rename leaves the open face on the old one.
unsigned long streamRead(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    int fd = int(stream->descriptor.value);
    if (count == 0)  // a seek: 0 when the offset lies in the file
        return offset <= stream->size ? 0 : 1;
    if (fd < 0) return 0;
    unsigned long done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buffer + done, count - done, off_t(offset + done));
        if (n <= 0) break;
        done += static_cast<unsigned long>(n);
    }
    return done;
}

void streamClose(FT_Stream stream)
{
    int fd = int(stream->descriptor.value);
    if (fd >= 0) ::close(fd);
    stream->descriptor.value = -1;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t glyphKey(uint32_t face, unsigned int px, unsigned int cp)
{
    return (uint64_t(face) << 37) | (uint64_t(std::min(px, 0xFFFFu)) << 21) | uint64_t(cp & 0x1FFFFF);
}

constexpr int kPadding = 2;  // blank texels between glyphs: a quad takes one of them (filtering at sub-pixel positions)

}  // namespace

struct FaceFile {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;

    static bool read(const std::string& path, FaceFile& out)
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return false;
        out.dev = st.st_dev;
        out.ino = st.st_ino;
        out.size = st.st_size;
        out.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return true;
    }
    bool operator==(const FaceFile& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
    }
};

struct GlyphCache::Face {
    uint32_t id = 0;
    std::string path;
    FT_Face face = nullptr;
    std::unique_ptr<FT_StreamRec> stream;
    FaceFile file;
    unsigned int px = 0;  // pixel size set on the face

    ~Face()
    {
        if (face) FT_Done_Face(face);  // closes the stream
    }
};

struct GlyphCache::Page {
    Texture2D* texture = nullptr;
    uint64_t serial = 0;
    struct Shelf {
        int y, height, x;
    };
    std::vector<Shelf> shelves;
    int nextY = 0;
    unsigned int lastUsedFrame = 0;

    ~Page()
    {
        if (texture) texture->release();
    }
};

GlyphCache& GlyphCache::get()
{
    static GlyphCache cache;
    return cache;
}

GlyphCache::GlyphCache()
{
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    _ft = lib;
    FcInit();
}

GlyphCache::~GlyphCache()
{
    _pages.clear();
    _faces.clear();
    if (_ft) FT_Done_FreeType(static_cast<FT_Library>(_ft));
    FcFini();
}

unsigned int GlyphCache::currentFrame() const
{
    return Director::hasInstance() ? Director::getInstance()->getTotalFrames() : 0;
}

void GlyphCache::setLimits(size_t maxGlyphs, int maxPages, int pageSize)
{
    _maxGlyphs = std::max<size_t>(1, maxGlyphs);
    _maxPages = std::max(1, maxPages);
    if (pageSize != _pageSize) {
        _pageSize = std::max(64, pageSize);
        purge();
    }
}

void GlyphCache::purge()
{
    _byPrimary.clear();
    _glyphs.clear();
    dropTextures();
}

void GlyphCache::dropTextures()
{
    _pages.clear();
    ++_epoch;
}

// Fonts

std::string GlyphCache::match(const std::string& family, unsigned int cp)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern) return "";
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
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch && FcCharSetHasChar(cs, cp) &&
                FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                path = reinterpret_cast<const char*>(file);
        }
        if (set) FcFontSetDestroy(set);
    } else {
        FcPattern* found = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch)
            path = reinterpret_cast<const char*>(file);
        if (found) FcPatternDestroy(found);
    }
    if (charset) FcCharSetDestroy(charset);
    FcPatternDestroy(pattern);
    return path;
}

// A font file for the name: an existing file as it is, else fontconfig's best
// match for the family (sans-serif for "" and unknown families).
std::string GlyphCache::resolve(const std::string& name)
{
    auto it = _byName.find(name);
    if (it != _byName.end()) return it->second;
    std::string path;
    if (!name.empty() && FileUtils::getInstance()->isFileExist(name))
        path = FileUtils::getInstance()->fullPathForFilename(name);
    if (path.empty()) path = match(name.empty() ? "sans-serif" : name, 0);
    if (path.empty() && !name.empty()) path = match("sans-serif", 0);
    _byName[name] = path;
    return path;
}

// A font file that has the code point, or "".
std::string GlyphCache::fallback(unsigned int cp)
{
    auto it = _byCodepoint.find(cp);
    if (it != _byCodepoint.end()) return it->second;
    std::string path = match("sans-serif", cp);
    _byCodepoint[cp] = path;
    return path;
}

GlyphCache::Face* GlyphCache::openFace(const std::string& path)
{
    if (!_ft || path.empty()) return nullptr;
    call("FT_Open_Face");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return nullptr;
    }
    auto f = std::make_unique<Face>();
    f->path = path;
    f->file.dev = st.st_dev;
    f->file.ino = st.st_ino;
    f->file.size = st.st_size;
    f->file.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f->stream = std::make_unique<FT_StreamRec>();
    std::memset(f->stream.get(), 0, sizeof(FT_StreamRec));
    f->stream->size = (unsigned long)st.st_size;
    f->stream->descriptor.value = fd;
    f->stream->read = streamRead;
    f->stream->close = streamClose;
    FT_Open_Args args;
    std::memset(&args, 0, sizeof(args));
    args.flags = FT_OPEN_STREAM;
    args.stream = f->stream.get();
    FT_Face face = nullptr;
    if (FT_Open_Face(static_cast<FT_Library>(_ft), &args, 0, &face) != 0 || !face) {
        // FreeType has closed the stream.
        return nullptr;
    }
    f->face = face;
    f->id = _nextFaceId++;
    Face* raw = f.get();
    _faces[f->id] = std::move(f);
    return raw;
}

uint32_t GlyphCache::faceIdForPath(const std::string& path)
{
    if (path.empty()) return 0;
    auto it = _faceByPath.find(path);
    if (it != _faceByPath.end()) return it->second;
    Face* f = openFace(path);
    uint32_t id = f ? f->id : 0;
    _faceByPath[path] = id;  // a failure is tried again after the next check of the files
    return id;
}

GlyphCache::Face* GlyphCache::face(uint32_t id)
{
    auto it = _faces.find(id);
    return it == _faces.end() ? nullptr : it->second.get();
}

std::string GlyphCache::facePath(uint32_t id) const
{
    auto it = _faces.find(id);
    return it == _faces.end() ? std::string() : it->second->path;
}

uint32_t GlyphCache::primaryFace(const std::string& name) { return faceIdForPath(resolve(name)); }

uint32_t GlyphCache::faceFor(uint32_t primary, unsigned int cp)
{
    const uint64_t key = (uint64_t(primary) << 32) | cp;
    auto it = _faceForCp.find(key);
    if (it != _faceForCp.end()) return it->second;
    uint32_t result = primary;
    Face* p = face(primary);
    call("FT_Get_Char_Index");
    if (!p || !FT_Get_Char_Index(p->face, cp)) {
        uint32_t fb = faceIdForPath(fallback(cp));
        Face* f = face(fb);
        if (f) {
            call("FT_Get_Char_Index");
            if (FT_Get_Char_Index(f->face, cp)) result = fb;
        }
    }
    _faceForCp[key] = result;
    return result;
}

bool GlyphCache::setSize(Face& f, unsigned int px)
{
    if (f.px == px) return true;
    call("FT_Set_Pixel_Sizes");
    if (FT_Set_Pixel_Sizes(f.face, 0, px) != 0) {
        f.px = 0;
        return false;
    }
    f.px = px;
    return true;
}

FaceMetrics GlyphCache::metrics(uint32_t id, unsigned int px)
{
    const uint64_t key = (uint64_t(id) << 32) | px;
    auto it = _metrics.find(key);
    if (it != _metrics.end()) return it->second;
    FaceMetrics m;
    Face* f = face(id);
    if (f && setSize(*f, px)) {
        m.valid = true;
        m.ascender = float(f->face->size->metrics.ascender) / 64.0f;
        m.lineHeight = float(f->face->size->metrics.height) / 64.0f;
    }
    _metrics[key] = m;
    return m;
}

void GlyphCache::revalidateFaces()
{
    // Once per frame, and once a second (every few hundred calls) where no
    // frames are drawn.
    const unsigned int frame = currentFrame();
    _frameNow = frame;
    if (frame == _lastCheckFrame && (++_callsSinceCheck & 255) != 0) return;
    const int64_t now = nowMs();
    if (frame == _lastCheckFrame && now - _lastCheckMs < 1000) return;
    _lastCheckFrame = frame;
    _lastCheckMs = now;
    // Pages made past the limit in a busy frame go once they are out of use.
    if (int(_pages.size()) > _maxPages) {
        for (auto it = _pages.begin(); it != _pages.end() && int(_pages.size()) > _maxPages;) {
            if ((*it)->lastUsedFrame != frame) {
                it = _pages.erase(it);
                ++_epoch;
            } else {
                ++it;
            }
        }
    }
    std::vector<uint32_t> stale;
    for (auto& kv : _faces) {
        FaceFile current;
        // A file that has gone keeps its open face (the descriptor still
        // reads the old file); one that changed is opened again.
        if (FaceFile::read(kv.second->path, current) && !(current == kv.second->file)) stale.push_back(kv.first);
    }
    for (auto it = _faceByPath.begin(); it != _faceByPath.end();) {
        if (it->second == 0)
            it = _faceByPath.erase(it);
        else
            ++it;
    }
    if (stale.empty()) return;
    for (uint32_t id : stale) {
        log("Label: font file %s changed; reopening it", _faces[id]->path.c_str());
        _faceByPath.erase(_faces[id]->path);
        _faces.erase(id);
        for (auto it = _glyphs.begin(); it != _glyphs.end();) {
            if (uint32_t(it->first >> 37) == id)
                it = _glyphs.erase(it);
            else
                ++it;
        }
        for (auto it = _metrics.begin(); it != _metrics.end();) {
            if (uint32_t(it->first >> 32) == id)
                it = _metrics.erase(it);
            else
                ++it;
        }
    }
    _faceForCp.clear();
    _byPrimary.clear();
    for (auto& kv : _glyphs) kv.second.aliases.clear();
    ++_epoch;  // labels lay out again with the new faces
}

// Glyphs and the atlas

void GlyphCache::touchPage(Texture2D* texture)
{
    const unsigned int frame = currentFrame();
    for (auto& p : _pages)
        if (p->texture == texture) p->lastUsedFrame = frame;
}

bool GlyphCache::place(Entry& e)
{
    Glyph& g = e.glyph;
    g.page = nullptr;
    if (g.width <= 0 || g.height <= 0) return true;
    const int w = g.width + kPadding, h = g.height + kPadding;
    if (w + kPadding > _pageSize || h + kPadding > _pageSize) return false;
    const unsigned int frame = currentFrame();

    auto tryPage = [&](Page& p) -> bool {
        // The lowest shelf that is tall enough without wasting much height.
        Page::Shelf* best = nullptr;
        for (auto& s : p.shelves) {
            if (s.height >= h && s.height <= h + std::max(4, h / 4) && s.x + w + kPadding <= _pageSize &&
                (!best || s.height < best->height))
                best = &s;
        }
        if (!best && p.nextY + h + kPadding <= _pageSize) {
            p.shelves.push_back({p.nextY, h, kPadding});
            p.nextY += h;
            best = &p.shelves.back();
        }
        if (!best) return false;
        g.page = p.texture;
        g.x = best->x;
        g.y = best->y + kPadding;
        g.pageSerial = p.serial;
        best->x += w;
        p.lastUsedFrame = frame;
        p.texture->updateWithData(e.bitmap.data(), g.x, g.y, g.width, g.height);
        return true;
    };
    static uint64_t s_serial = 0;
    auto initPage = [&](Page& p) -> bool {
        std::vector<unsigned char> zero(size_t(_pageSize) * size_t(_pageSize), 0);
        auto* tex = new Texture2D();
        if (!tex->initWithData(zero.data(), ssize_t(zero.size()), Texture2D::PixelFormat::A8, _pageSize, _pageSize,
                               Size(float(_pageSize), float(_pageSize)))) {
            tex->release();
            return false;
        }
        if (p.texture) p.texture->release();
        p.texture = tex;
        p.serial = ++s_serial;
        p.shelves.clear();
        p.nextY = kPadding;
        p.lastUsedFrame = frame;
        return true;
    };

    for (auto& p : _pages)
        if (tryPage(*p)) return true;
    Page* target = nullptr;
    if (int(_pages.size()) < _maxPages) {
        _pages.push_back(std::make_unique<Page>());
        target = _pages.back().get();
    } else {
        // Recycle the page used longest ago, unless every page is drawn in
        // this frame (then one more page is made; the limit is met again
        // when pages fall out of use).
        for (auto& p : _pages)
            if (p->lastUsedFrame != frame && (!target || p->lastUsedFrame < target->lastUsedFrame)) target = p.get();
        if (!target) {
            _pages.push_back(std::make_unique<Page>());
            target = _pages.back().get();
        }
        ++_epoch;  // labels that drew from the recycled page lay out again
    }
    if (!initPage(*target)) {
        if (!target->texture)
            _pages.erase(std::find_if(_pages.begin(), _pages.end(),
                                      [&](const std::unique_ptr<Page>& p) { return p.get() == target; }));
        return false;
    }
    return tryPage(*target);
}

const Glyph* GlyphCache::cached(uint32_t faceId, unsigned int px, unsigned int cp) const
{
    auto it = _glyphs.find(glyphKey(faceId, px, cp));
    return it == _glyphs.end() ? nullptr : &it->second.glyph;
}

// A hit: newest use, and a place in the atlas again if its page went.
void GlyphCache::use(Entry& e)
{
    e.lastUse = ++_useClock;
    if (!e.glyph.page) return;
    for (auto& p : _pages) {
        if (p->serial == e.glyph.pageSerial) {
            p->lastUsedFrame = _frameNow;
            return;
        }
    }
    place(e);  // the bitmap is kept: no FreeType call
}

// Drops the least recently used glyphs, down to keep.
void GlyphCache::evictTo(size_t keep)
{
    if (_glyphs.size() <= keep) return;
    std::vector<uint64_t> uses;
    uses.reserve(_glyphs.size());
    for (auto& kv : _glyphs) uses.push_back(kv.second.lastUse);
    const size_t drop = _glyphs.size() - keep;
    std::nth_element(uses.begin(), uses.begin() + long(drop - 1), uses.end());
    const uint64_t cutoff = uses[drop - 1];
    for (auto it = _glyphs.begin(); it != _glyphs.end();) {
        if (it->second.lastUse <= cutoff) {
            for (uint64_t alias : it->second.aliases) _byPrimary.erase(alias);
            it = _glyphs.erase(it);
        } else {
            ++it;
        }
    }
}

GlyphCache::Entry* GlyphCache::entry(uint32_t faceId, unsigned int px, unsigned int cp)
{
    const uint64_t key = glyphKey(faceId, px, cp);
    auto it = _glyphs.find(key);
    if (it != _glyphs.end()) {
        use(it->second);
        return &it->second;
    }
    Face* f = face(faceId);
    if (!f || !setSize(*f, px)) return nullptr;
    call("FT_Get_Char_Index");
    FT_UInt index = FT_Get_Char_Index(f->face, cp);
    call("FT_Load_Glyph");
    if (FT_Load_Glyph(f->face, index, FT_LOAD_RENDER) != 0) return nullptr;
    // Room first (a quarter of the cache at a time), so that the new entry
    // is not among the ones that go.
    if (_glyphs.size() >= _maxGlyphs) evictTo((_maxGlyphs - 1) - (_maxGlyphs - 1) / 4);
    FT_GlyphSlot slot = f->face->glyph;
    Entry& e = _glyphs[key];
    e.key = key;
    e.lastUse = ++_useClock;
    e.glyph.advance = float(slot->advance.x) / 64.0f;
    e.glyph.left = slot->bitmap_left;
    e.glyph.top = slot->bitmap_top;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.pitch > 0 && bm.width > 0 && bm.rows > 0) {
        e.glyph.width = int(bm.width);
        e.glyph.height = int(bm.rows);
        e.bitmap.resize(size_t(bm.width) * bm.rows);
        for (unsigned int r = 0; r < bm.rows; ++r)
            std::memcpy(&e.bitmap[size_t(r) * bm.width], bm.buffer + size_t(r) * size_t(bm.pitch), bm.width);
    }
    if (!place(e)) log("Label: a glyph of %d x %d pixels does not fit the glyph atlas", e.glyph.width, e.glyph.height);
    return &e;
}

const Glyph* GlyphCache::glyph(uint32_t faceId, unsigned int px, unsigned int cp)
{
    Entry* e = entry(faceId, px, cp);
    return e ? &e->glyph : nullptr;
}

const Glyph* GlyphCache::glyphFor(uint32_t primary, unsigned int px, unsigned int cp)
{
    const uint64_t key = glyphKey(primary, px, cp);
    auto it = _byPrimary.find(key);
    if (it != _byPrimary.end()) {
        use(*it->second);
        return &it->second->glyph;
    }
    Entry* e = entry(faceFor(primary, cp), px, cp);
    if (!e) return nullptr;
    e->aliases.push_back(key);
    _byPrimary[key] = e;
    return &e->glyph;
}

}  // namespace glyphs

NS_CC_END
