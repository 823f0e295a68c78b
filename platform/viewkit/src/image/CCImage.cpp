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

bool Image::initWithImageData(const unsigned char* data, ssize_t dataLen)
{
    reset();
    if (!data || dataLen < 8)
        return false;
    if (png_sig_cmp(const_cast<png_bytep>(data), 0, 8) == 0) {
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
    FILE* f = fopen(FileUtils::getInstance()->getSuitableFOpen(path).c_str(), "wb");
    if (!f)
        return false;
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
    bool closed = fclose(f) == 0;
    return ok && closed;
}

bool Image::writeJpeg(const std::string& path, const unsigned char* pixels, int width, int height, bool rgba,
    int quality)
{
    if (!pixels || !sizeAllowed(width, height))
        return false;
    FILE* f = fopen(FileUtils::getInstance()->getSuitableFOpen(path).c_str(), "wb");
    if (!f)
        return false;
    bool ok = encodeJpeg(f, pixels, width, height, rgba, quality);
    bool closed = fclose(f) == 0;
    return ok && closed;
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
    const double k = std::min(double(maxWidth) / _width, double(maxHeight) / _height);
    const int w = std::max(1, std::min(maxWidth, int(_width * k + 0.5)));
    const int h = std::max(1, std::min(maxHeight, int(_height * k + 0.5)));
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
