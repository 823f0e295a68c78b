#pragma once
#include <string>
#include <sys/types.h>
#include "CCRef.h"

NS_CC_BEGIN

// A decoded picture in memory: 8-bit RGB (3 bytes a pixel) or RGBA (4 bytes),
// rows from the top down. PNG (libpng) and JPEG (libjpeg-turbo) are read and
// written; grey pictures are widened to RGB. Pictures wider or higher than
// MAX_SIDE or with more than MAX_PIXELS pixels are refused.
class CC_DLL Image : public Ref
{
public:
    enum class Format { JPG, PNG, RAW_DATA, UNKNOWN };
    static const int MAX_SIDE = 32768;
    static const long long MAX_PIXELS = 1LL << 27;

    Image();
    ~Image() override;

    bool initWithImageFile(const std::string& path);
    // The picture at path shrunk to fit inside maxWidth x maxHeight: the same
    // pixels as initWithImageFile followed by scaleToFit, but a PNG is shrunk
    // row by row as it is decoded and never held whole (a thumbnail of a
    // large picture costs little memory). False when the file does not
    // decode or a limit is below 1.
    bool initWithImageFileFitted(const std::string& path, int maxWidth, int maxHeight);
    bool initWithImageData(const unsigned char* data, ssize_t dataLen);
    // Raw 8-bit RGBA pixels (rows from the top), dataLen >= width * height * 4.
    bool initWithRawData(const unsigned char* data, ssize_t dataLen, int width, int height, int bitsPerComponent,
        bool preMulti = false);
    // Raw 8-bit RGB pixels, dataLen >= width * height * 3.
    bool initWithRGBData(const unsigned char* data, ssize_t dataLen, int width, int height);

    unsigned char* getData() const { return _data; }
    ssize_t getDataLen() const { return _dataLen; }
    Format getFileType() const { return _fileType; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    bool hasAlpha() const { return _hasAlpha; }
    int getBitPerPixel() const { return _hasAlpha ? 32 : 24; }
    bool hasPremultipliedAlpha() const { return _premultiplied; }

    // By the name's extension: ".png" or ".jpg"/".jpeg" (any case); JPEG at
    // quality 90. isToRGB drops the alpha channel (JPEG always does).
    bool saveToFile(const std::string& filename, bool isToRGB = true);

    // The encoders on their own, for callers with pixels of their own.
    // fast trades file size for encoding speed (pictures written many times
    // a second). A picture appears under its name only whole: a write that
    // fails leaves whatever the name held before.
    static bool writePng(const std::string& path, const unsigned char* pixels, int width, int height, bool rgba,
                         bool fast = false);
    static bool writeJpeg(const std::string& path, const unsigned char* pixels, int width, int height, bool rgba,
        int quality);
    static bool sizeAllowed(long long width, long long height);

    // Shrinks the picture in place to fit inside maxWidth x maxHeight, its
    // aspect kept (each side at least 1 pixel), each new pixel the average of
    // the source pixels it covers. A picture that already fits is left as it
    // is (never enlarged). False when there is no picture or a limit is below
    // 1.
    bool scaleToFit(int maxWidth, int maxHeight);

private:
    void reset();
    // Takes a decoded picture (malloc'ed, 3 or 4 bytes a pixel) as this one.
    void adoptPixels(unsigned char* data, int width, int height, bool alpha, Format format);
    unsigned char* _data = nullptr; // malloc'ed
    ssize_t _dataLen = 0;
    int _width = 0, _height = 0;
    bool _hasAlpha = false;
    bool _premultiplied = false;
    Format _fileType = Format::UNKNOWN;
};

NS_CC_END
