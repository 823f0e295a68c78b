#include "CCImage.h"
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <jpeglib.h>
#include <png.h>
#include "CCConsole.h"
#include "CCFileUtils.h"

NS_CC_BEGIN

namespace {

struct JpegError
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

void jpegOutputMessage(j_common_ptr) {}

// Only plain C data lives in these frames, so the jump back from the error
// handler skips no destructor. Returns a malloc'ed RGB buffer or null.
unsigned char* decodeJpeg(const unsigned char* data, size_t len, int* outW, int* outH)
{
    jpeg_decompress_struct cinfo;
    JpegError jerr;
    unsigned char* volatile out = nullptr;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jpegErrorExit;
    jerr.pub.output_message = jpegOutputMessage;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(out);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, (unsigned long)len);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    if (!Image::sizeAllowed(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t w = cinfo.output_width, h = cinfo.output_height;
    if (cinfo.output_components != 3 || !Image::sizeAllowed(w, h)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    out = static_cast<unsigned char*>(malloc(w * h * 3));
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + size_t(cinfo.output_scanline) * w * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *outW = int(w);
    *outH = int(h);
    return out;
}

bool encodeJpeg(FILE* file, const unsigned char* pixels, int width, int height, bool rgba, int quality)
{
    jpeg_compress_struct cinfo;
    JpegError jerr;
    unsigned char* volatile row = nullptr;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jpegErrorExit;
    jerr.pub.output_message = jpegOutputMessage;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(row);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    row = static_cast<unsigned char*>(malloc(size_t(width) * 3));
    if (!row) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    const size_t bpp = rgba ? 4 : 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned char* src = pixels + size_t(cinfo.next_scanline) * size_t(width) * bpp;
        for (int x = 0; x < width; ++x) {
            row[x * 3] = src[x * bpp];
            row[x * 3 + 1] = src[x * bpp + 1];
            row[x * 3 + 2] = src[x * bpp + 2];
        }
        JSAMPROW r = row;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(row);
    return true;
}

std::string lowerExtension(const std::string& name)
{
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The size of a width x height picture shrunk to fit inside maxWidth x
// maxHeight, its aspect kept, each side at least 1 pixel.
void fittedSize(int width, int height, int maxWidth, int maxHeight, int* outW, int* outH)
{
    const double k = std::min(double(maxWidth) / width, double(maxHeight) / height);
    *outW = std::max(1, std::min(maxWidth, int(width * k + 0.5)));
    *outH = std::max(1, std::min(maxHeight, int(height * k + 0.5)));
}

// The area-average shrink of Image::scaleToFit fed with decoded rows as they
// arrive, so the whole picture is never held. Target pixel (x, y) covers the
// source columns [colStart[x], colStart[x + 1]) and rows [rowStart[y],
// rowStart[y + 1]); when shrinking, these tile the source exactly. Rows in
// order need the sums of one target row; an interlaced picture's passes
// visit the rows many times, so then every target pixel keeps its sum.
class BoxShrinker
{
public:
    bool init(int srcW, int srcH, int dstW, int dstH, int bpp, bool wholeGrid)
    {
        if (dstW < 1 || dstH < 1 || dstW > srcW || dstH > srcH)
            return false;
        _srcW = srcW;
        _dstW = dstW;
        _dstH = dstH;
        _bpp = bpp;
        _wholeGrid = wholeGrid;
        _colStart.resize(size_t(dstW) + 1);
        _rowStart.resize(size_t(dstH) + 1);
        for (int x = 0; x <= dstW; ++x)
            _colStart[x] = int((long long)x * srcW / dstW);
        for (int y = 0; y <= dstH; ++y)
            _rowStart[y] = int((long long)y * srcH / dstH);
        _rowOf.resize(size_t(srcH));
        for (int y = 0; y < dstH; ++y)
            for (int sy = _rowStart[y]; sy < _rowStart[y + 1]; ++sy)
                _rowOf[sy] = y;
        if (wholeGrid) {
            _colOf.resize(size_t(srcW));
            for (int x = 0; x < dstW; ++x)
                for (int sx = _colStart[x]; sx < _colStart[x + 1]; ++sx)
                    _colOf[sx] = x;
        }
        _sums.assign(size_t(dstW) * (wholeGrid ? dstH : 1) * bpp, 0);
        free(_out);
        _out = static_cast<unsigned char*>(malloc(size_t(dstW) * dstH * bpp));
        return _out != nullptr;
    }

    ~BoxShrinker() { free(_out); }

    // A whole source row (rows arrive in order, top first).
    void addRow(int sy, const unsigned char* row)
    {
        const int y = _rowOf[sy];
        unsigned long long* sums = _sums.data() + (_wholeGrid ? size_t(y) * _dstW * _bpp : 0);
        if (_bpp == 4)
            addSpans<4>(sums, row);
        else
            addSpans<3>(sums, row);
        if (!_wholeGrid && sy + 1 == _rowStart[y + 1])
            emitRow(y, sums);
    }

    // Every step-th pixel of source row sy from column first on (one row of
    // an interlace pass); pixels are bpp bytes, packed.
    void addSparseRow(int sy, int first, int step, const unsigned char* pixels)
    {
        unsigned long long* sums = _sums.data() + size_t(_rowOf[sy]) * _dstW * _bpp;
        for (int sx = first; sx < _srcW; sx += step, pixels += _bpp) {
            unsigned long long* s = sums + size_t(_colOf[sx]) * _bpp;
            for (int c = 0; c < _bpp; ++c)
                s[c] += pixels[c];
        }
    }

    // The shrunk picture (malloc'ed, the caller owns it); rows of a whole
    // grid are averaged here.
    unsigned char* finish()
    {
        if (_wholeGrid)
            for (int y = 0; y < _dstH; ++y)
                emitRow(y, _sums.data() + size_t(y) * _dstW * _bpp);
        unsigned char* out = _out;
        _out = nullptr;
        return out;
    }

private:
    template <int BPP>
    void addSpans(unsigned long long* sums, const unsigned char* row) const
    {
        for (int x = 0; x < _dstW; ++x, sums += BPP) {
            unsigned long long s[BPP] = {};
            const unsigned char* src = row + size_t(_colStart[x]) * BPP;
            const unsigned char* end = row + size_t(_colStart[x + 1]) * BPP;
            for (; src < end; src += BPP)
                for (int c = 0; c < BPP; ++c)
                    s[c] += src[c];
            for (int c = 0; c < BPP; ++c)
                sums[c] += s[c];
        }
    }

    void emitRow(int y, unsigned long long* sums)
    {
        const unsigned long long rows = (unsigned long long)(_rowStart[y + 1] - _rowStart[y]);
        unsigned char* dst = _out + size_t(y) * _dstW * _bpp;
        for (int x = 0; x < _dstW; ++x) {
            const unsigned long long n = rows * (unsigned long long)(_colStart[x + 1] - _colStart[x]);
            for (int c = 0; c < _bpp; ++c, ++sums, ++dst) {
                *dst = (unsigned char)((*sums + n / 2) / n);
                *sums = 0;
            }
        }
    }

    int _srcW = 0, _dstW = 0, _dstH = 0, _bpp = 0;
    bool _wholeGrid = false;
    std::vector<int> _colStart, _rowStart, _colOf, _rowOf;
    std::vector<unsigned long long> _sums;
    unsigned char* _out = nullptr;
};

void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Where a PNG's bytes come from: a file, or bytes in memory.
struct PngSource
{
    FILE* file = nullptr;
    const unsigned char* data = nullptr;
    size_t size = 0;
};

void pngReadMemory(png_structp png, png_bytep out, size_t need)
{
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (src->size < need)
        png_error(png, "read beyond end of data");
    std::memcpy(out, src->data, need);
    src->data += need;
    src->size -= need;
}

// A decoded (or shrunk) PNG: a malloc'ed buffer of 8-bit RGB or RGBA.
struct PngPixels
{
    unsigned char* data = nullptr;
    int width = 0, height = 0;
    bool alpha = false;
};

// Decodes a PNG to 8-bit RGB, or RGBA when it has any transparency: every
// colour type and depth expanded, grey widened to RGB, the file's gamma (or,
// without one, sRGB for 8-bit and linear light for 16-bit samples) brought
// to sRGB; the transforms libpng's simplified reader uses for that output.
// With maxWidth > 0 the rows are shrunk into the box as they are decoded
// (BoxShrinker) and the whole picture is never held: interlace passes are
// taken as they come, each pass row's pixels added where they belong; a
// picture that already fits is left to the whole decode (*fits set, no
// pixels). Only plain C data lives in this frame, so the jump back from
// libpng's error handler skips no destructor. False when the PNG does not
// decode.
bool decodePng(PngSource* source, int maxWidth, int maxHeight, BoxShrinker* box, PngPixels* out, bool* fits)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    unsigned char* volatile buf = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(buf);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (source->file)
        png_init_io(png, source->file);
    else
        png_set_read_fn(png, source, pngReadMemory);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    int numTrans = 0;
    png_get_tRNS(png, info, nullptr, &numTrans, nullptr);
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || numTrans > 0;
    if (!Image::sizeAllowed(width, height))
        png_error(png, "picture too large");
    const bool shrink = maxWidth > 0 && (int(width) > maxWidth || int(height) > maxHeight);
    if (maxWidth > 0 && !shrink) {
        *fits = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_expand(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, bitDepth == 16 ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    if (bitDepth == 16)
        png_set_scale_16(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    // Chunks after the header that cannot change the pixels are skipped.
    static const png_byte kPixelChunks[] = {98, 75, 71, 68, 0, 99, 72, 82, 77, 0, 103, 65, 77, 65, 0, 105, 67, 67, 80,
        0, 115, 66, 73, 84, 0, 115, 82, 71, 66, 0}; // bKGD cHRM gAMA iCCP sBIT sRGB
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPixelChunks, int(sizeof kPixelChunks / 5));
    const int passes = shrink ? 1 : png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int bpp = alpha ? 4 : 3;
    const size_t rowBytes = size_t(width) * bpp;
    if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != bpp ||
        png_get_rowbytes(png, info) != rowBytes)
        png_error(png, "unexpected row format");
    int w = int(width), h = int(height);
    if (!shrink) {
        buf = static_cast<unsigned char*>(malloc(rowBytes * height));
        if (!buf)
            png_error(png, "out of memory");
        // De-interlacing fills each row over the passes.
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y)
                png_read_row(png, buf + rowBytes * y, nullptr);
    } else {
        fittedSize(int(width), int(height), maxWidth, maxHeight, &w, &h);
        if (!box->init(int(width), int(height), w, h, bpp, interlaced))
            png_error(png, "out of memory");
        buf = static_cast<unsigned char*>(malloc(rowBytes));
        if (!buf)
            png_error(png, "out of memory");
        if (!interlaced) {
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, buf, nullptr);
                box->addRow(int(y), buf);
            }
        } else {
            for (int pass = 0; pass < 7; ++pass) {
                const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
                if (rows == 0 || PNG_PASS_COLS(width, pass) == 0)
                    continue; // libpng skips empty passes
                for (png_uint_32 r = 0; r < rows; ++r) {
                    png_read_row(png, buf, nullptr);
                    box->addSparseRow(int(PNG_ROW_FROM_PASS_ROW(r, pass)), int(PNG_PASS_START_COL(pass)),
                        int(1u << PNG_PASS_COL_SHIFT(pass)), buf);
                }
            }
        }
        free(buf);
        buf = box->finish();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    out->data = buf;
    out->width = w;
    out->height = h;
    out->alpha = alpha;
    return true;
}

} // namespace

bool Image::sizeAllowed(long long width, long long height)
{
    return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_PIXELS;
}

Image::Image() = default;

Image::~Image()
{
    reset();
}

void Image::reset()
{
    free(_data);
    _data = nullptr;
    _dataLen = 0;
    _width = _height = 0;
    _hasAlpha = false;
    _fileType = Format::UNKNOWN;
}

bool Image::initWithImageFile(const std::string& path)
{
    std::string full = FileUtils::getInstance()->fullPathForFilename(path);
    if (full.empty())
        return false;
    Data d = FileUtils::getInstance()->getDataFromFile(full);
    if (d.isNull())
        return false;
    return initWithImageData(d.getBytes(), d.getSize());
}

void Image::adoptPixels(unsigned char* data, int width, int height, bool alpha, Format format)
{
    _data = data;
    _dataLen = ssize_t(size_t(width) * size_t(height) * (alpha ? 4 : 3));
    _width = width;
    _height = height;
    _hasAlpha = alpha;
    _fileType = format;
}

bool Image::initWithImageFileFitted(const std::string& path, int maxWidth, int maxHeight)
{
    reset();
    if (maxWidth < 1 || maxHeight < 1)
        return false;
    std::string full = FileUtils::getInstance()->fullPathForFilename(path);
    if (full.empty())
        return false;
    FILE* f = fopen(FileUtils::getInstance()->getSuitableFOpen(full).c_str(), "rb");
    if (!f)
        return false;
    unsigned char sig[8];
    const bool png = fread(sig, 1, sizeof sig, f) == sizeof sig && png_sig_cmp(sig, 0, sizeof sig) == 0;
    if (png) {
        rewind(f);
        PngSource source;
        source.file = f;
        BoxShrinker box;
        PngPixels pixels;
        bool fits = false;
        const bool ok = decodePng(&source, maxWidth, maxHeight, &box, &pixels, &fits);
        fclose(f);
        if (ok) {
            adoptPixels(pixels.data, pixels.width, pixels.height, pixels.alpha, Format::PNG);
            return true;
        }
        if (!fits)
            return false;
    } else {
        fclose(f);
    }
    // Other formats, and pictures that need no shrinking: the whole decode.
    return initWithImageFile(path) && scaleToFit(maxWidth, maxHeight);
}

bool Image::initWithImageData(const unsigned char* data, ssize_t dataLen)
{
    reset();
    if (!data || dataLen < 8)
        return false;
    // libpng's simplified reader (the quickest whole decode) reads 16-bit
    // interlaced pictures wrongly: those go through the row reader, which
    // de-interlaces them itself. The header's bit depth is byte 24 and its
    // interlace method byte 28.
    const bool sixteenBitInterlaced = dataLen > 28 && data[24] == 16 && data[28] == 1;
    if (png_sig_cmp(const_cast<png_bytep>(data), 0, 8) == 0 && !sixteenBitInterlaced) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, data, size_t(dataLen)))
            return false;
        if (!sizeAllowed(img.width, img.height)) {
            png_image_free(&img);
            return false;
        }
        bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        size_t size = PNG_IMAGE_SIZE(img);
        auto* buf = static_cast<unsigned char*>(malloc(size));
        if (!buf) {
            png_image_free(&img);
            return false;
        }
        if (!png_image_finish_read(&img, nullptr, buf, 0, nullptr)) {
            free(buf);
            png_image_free(&img);
            return false;
        }
        _data = buf;
        _dataLen = ssize_t(size);
        _width = int(img.width);
        _height = int(img.height);
        _hasAlpha = alpha;
        _fileType = Format::PNG;
        return true;
    }
    if (png_sig_cmp(const_cast<png_bytep>(data), 0, 8) == 0) {
        PngSource source;
        source.data = data;
        source.size = size_t(dataLen);
        PngPixels pixels;
        bool fits = false;
        if (!decodePng(&source, 0, 0, nullptr, &pixels, &fits))
            return false;
        adoptPixels(pixels.data, pixels.width, pixels.height, pixels.alpha, Format::PNG);
        return true;
    }
    if (data[0] == 0xFF && data[1] == 0xD8) {
        int w = 0, h = 0;
        unsigned char* buf = decodeJpeg(data, size_t(dataLen), &w, &h);
        if (!buf)
            return false;
        _data = buf;
        _dataLen = ssize_t(size_t(w) * size_t(h) * 3);
        _width = w;
        _height = h;
        _hasAlpha = false;
        _fileType = Format::JPG;
        return true;
    }
    return false;
}

bool Image::initWithRawData(const unsigned char* data, ssize_t dataLen, int width, int height, int bitsPerComponent,
    bool preMulti)
{
    reset();
    if (!data || bitsPerComponent != 8 || !sizeAllowed(width, height))
        return false;
    size_t need = size_t(width) * size_t(height) * 4;
    if (dataLen < ssize_t(need))
        return false;
    _data = static_cast<unsigned char*>(malloc(need));
    if (!_data)
        return false;
    std::memcpy(_data, data, need);
    _dataLen = ssize_t(need);
    _width = width;
    _height = height;
    _hasAlpha = true;
    _premultiplied = preMulti;
    _fileType = Format::RAW_DATA;
    return true;
}

bool Image::initWithRGBData(const unsigned char* data, ssize_t dataLen, int width, int height)
{
    reset();
    if (!data || !sizeAllowed(width, height))
        return false;
    size_t need = size_t(width) * size_t(height) * 3;
    if (dataLen < ssize_t(need))
        return false;
    _data = static_cast<unsigned char*>(malloc(need));
    if (!_data)
        return false;
    std::memcpy(_data, data, need);
    _dataLen = ssize_t(need);
    _width = width;
    _height = height;
    _hasAlpha = false;
    _fileType = Format::RAW_DATA;
    return true;
}

bool Image::writePng(const std::string& path, const unsigned char* pixels, int width, int height, bool rgba, bool fast)
{
    if (!pixels || !sizeAllowed(width, height))
        return false;
    return writeFileWhole(FileUtils::getInstance()->getSuitableFOpen(path), [&](FILE* f) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = png_uint_32(width);
        img.height = png_uint_32(height);
        img.format = rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        if (fast)
            img.flags |= PNG_IMAGE_FLAG_FAST;
        int ok = png_image_write_to_stdio(&img, f, 0, pixels, 0, nullptr);
        png_image_free(&img);
        return ok != 0;
    });
}

bool Image::writeJpeg(const std::string& path, const unsigned char* pixels, int width, int height, bool rgba,
    int quality)
{
    if (!pixels || !sizeAllowed(width, height))
        return false;
    return writeFileWhole(FileUtils::getInstance()->getSuitableFOpen(path),
        [&](FILE* f) { return encodeJpeg(f, pixels, width, height, rgba, quality); });
}

bool Image::saveToFile(const std::string& filename, bool isToRGB)
{
    if (!_data)
        return false;
    std::string ext = lowerExtension(filename);
    if (ext == ".png") {
        if (_hasAlpha && isToRGB) {
            size_t n = size_t(_width) * size_t(_height);
            auto* rgb = static_cast<unsigned char*>(malloc(n * 3));
            if (!rgb)
                return false;
            for (size_t i = 0; i < n; ++i)
                std::memcpy(rgb + i * 3, _data + i * 4, 3);
            bool ok = writePng(filename, rgb, _width, _height, false);
            free(rgb);
            return ok;
        }
        return writePng(filename, _data, _width, _height, _hasAlpha);
    }
    if (ext == ".jpg" || ext == ".jpeg")
        return writeJpeg(filename, _data, _width, _height, _hasAlpha, 90);
    log("Image::saveToFile: unknown picture type of %s", filename.c_str());
    return false;
}

bool Image::scaleToFit(int maxWidth, int maxHeight)
{
    if (!_data || _width <= 0 || _height <= 0 || maxWidth < 1 || maxHeight < 1)
        return false;
    if (_width <= maxWidth && _height <= maxHeight)
        return true;
    int w = 0, h = 0;
    fittedSize(_width, _height, maxWidth, maxHeight, &w, &h);
    const int bpp = _hasAlpha ? 4 : 3;
    auto* out = static_cast<unsigned char*>(malloc(size_t(w) * h * bpp));
    if (!out)
        return false;
    // Box filter: each target pixel covers the source rectangle
    // [x0, x1) x [y0, y1), at least one pixel wide and high.
    std::vector<unsigned long> sum(bpp);
    for (int y = 0; y < h; ++y) {
        const int y0 = int((long long)y * _height / h);
        const int y1 = std::max(y0 + 1, int((long long)(y + 1) * _height / h));
        for (int x = 0; x < w; ++x) {
            const int x0 = int((long long)x * _width / w);
            const int x1 = std::max(x0 + 1, int((long long)(x + 1) * _width / w));
            std::fill(sum.begin(), sum.end(), 0UL);
            for (int sy = y0; sy < y1; ++sy) {
                const unsigned char* src = _data + (size_t(sy) * _width + x0) * bpp;
                for (int sx = x0; sx < x1; ++sx, src += bpp)
                    for (int c = 0; c < bpp; ++c)
                        sum[c] += src[c];
            }
            const unsigned long n = (unsigned long)(y1 - y0) * (unsigned long)(x1 - x0);
            unsigned char* dst = out + (size_t(y) * w + x) * bpp;
            for (int c = 0; c < bpp; ++c)
                dst[c] = (unsigned char)((sum[c] + n / 2) / n);
        }
    }
    free(_data);
    _data = out;
    _dataLen = ssize_t(w) * h * bpp;
    _width = w;
    _height = h;
    return true;
}

NS_CC_END
