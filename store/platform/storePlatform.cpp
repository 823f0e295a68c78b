#include "store/platform/storePlatform.h"

#include <cstdio>
#include <cstdint>
#include <algorithm>

#include "cocos2d.h"
#include "SimpleAudioEngine.h"
#include "imaging/series/isDcmScan.h"
#include "nsui/capture/NSCapture.h"

namespace storePlatform {


namespace {

uint32_t bigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool pngSize(FILE* file, int& width, int& height)
{
    unsigned char header[24];
    if (fread(header, 1, sizeof header, file) != sizeof header) return false;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (std::equal(signature, signature + 8, header) == false) return false;
    if (std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR") return false;
    width = static_cast<int>(bigEndian32(header + 16));
    height = static_cast<int>(bigEndian32(header + 20));
    return width > 0 && height > 0;
}

bool jpegSize(FILE* file, int& width, int& height)
{
    if (fgetc(file) != 0xFF || fgetc(file) != 0xD8) return false;
    for (;;) {
        if (fgetc(file) != 0xFF) return false;
        int marker = fgetc(file);
        while (marker == 0xFF) marker = fgetc(file);
        if (marker == EOF) return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        unsigned char length[2];
        if (fread(length, 1, 2, file) != 2) return false;
        const int segment = (length[0] << 8) | length[1];
        if (segment < 2) return false;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                  marker != 0xCC;
        if (startOfFrame) {
            unsigned char frame[5];
            if (fread(frame, 1, 5, file) != 5) return false;
            height = (frame[1] << 8) | frame[2];
            width = (frame[3] << 8) | frame[4];
            return width > 0 && height > 0;
        }
        if (fseek(file, segment - 2, SEEK_CUR) != 0) return false;
    }
}

}  // namespace

bool pictureSize(const std::string& path, int& width, int& height)
{
    width = height = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = pngSize(file, width, height);
    if (!ok) {
        rewind(file);
        ok = jpegSize(file, width, height);
    }
    fclose(file);
    return ok;
}

void stampCornerImage(const std::string& picture, bool sized, const std::string& overlay)
{
    NSUI::stampCornerImage(picture, sized, overlay);
}

void playEffect(const std::string& path)
{
    CocosDenshion::SimpleAudioEngine::getInstance()->playEffect(path.c_str());
}

void deleteSeriesCache(const std::string& seriesFolder)
{
    isImageSDK::isDcmScan scan;
    scan.deleteBufferFiles(seriesFolder);
}

}  // namespace storePlatform
