#include "medlink/dcmReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "dcmFile.h"
#include "dcmHeaderWalk.h"
#include "dcmInternal.h"
#include "medlink/dcmPrescan.h"

namespace dcmSDK {

dcmReader::dcmReader() = default;
dcmReader::~dcmReader() = default;

void dcmReader::setLanguage(int value) { language = value; }

void dcmReader::closeFile()
{
    if (file) located = file->takeBuffer(locatedCapacity);
    file.reset();
}

void dcmReader::lendBuffer()
{
    if (file) file->adoptBuffer(std::move(located), locatedCapacity);
}

bool dcmReader::setFileName(const char* path)
{
    header.reset();
    headerPath.clear();
    closeFile();
    file = dcmFile::open(path, lastError);
    lendBuffer();
    return file != nullptr;
}

bool dcmReader::setFileNameHeaderOnly(const char* path)
{
    header.reset();
    headerPath.clear();
    closeFile();
    // The same files are refused as by setFileName, with its reason: the
    // pre-scan's limits, and (through the full reader) the 4:2:2 checks.
    if (!dcmPrescanFile(path).ok) return setFileName(path);
    std::unique_ptr<dcmHeaderWalk> walk(new dcmHeaderWalk());
    // A walked file has the "DICM" preamble, which the full reader takes.
    if (!walk->open(path)) return setFileName(path);
    std::string photometric;
    if (walk->text(0x0028, 0x0004, photometric) != HeaderAnswer::absent &&
        photometric.find("422") != std::string::npos)
        return setFileName(path);
    header = std::move(walk);
    headerPath = path;
    return true;
}

bool dcmReader::fullFile()
{
    if (file) return true;
    if (!header) return false;
    file = dcmFile::open(headerPath.c_str());
    lendBuffer();
    return file != nullptr;
}

bool dcmReader::readDicomPixelType(int& type)
{
    if (!file && header) {
        const HeaderAnswer answer = header->pixelType(type);
        if (answer != HeaderAnswer::unsure) return answer == HeaderAnswer::found;
    }
    if (!fullFile()) return false;
    PixelHeader header;
    if (!file->readPixelHeader(header)) return false;
    type = header.type;
    return true;
}

bool dcmReader::readDicomTagString(unsigned short group, unsigned short element, char* buffer, int length)
{
    if (!buffer || length < 1) return false;
    std::string value;
    HeaderAnswer answer = HeaderAnswer::unsure;
    if (!file && header) answer = header->text(group, element, value);
    if (answer == HeaderAnswer::absent) return false;
    if (answer == HeaderAnswer::unsure && (!fullFile() || !file->readString(group, element, value))) return false;
    copyTextCut(value, buffer, length);
    return true;
}

bool dcmReader::readFunctionalGroupString(unsigned short macroGroup, unsigned short macroElement, unsigned short group,
                                          unsigned short element, char* buffer, int length)
{
    if (!buffer || length < 1) return false;
    // Without either sequence at the top level (nearly every file) the walk
    // answers; the sequences themselves are the full reader's.
    if (!file && header && !header->hasTop(kSharedFunctionalGroups) && !header->hasTop(kPerFrameFunctionalGroups))
        return false;
    std::string value;
    if (!fullFile() || !file->readFunctionalGroupString(macroGroup, macroElement, group, element, value)) return false;
    copyTextCut(value, buffer, length);
    return true;
}

bool dcmReader::readDicomTagUint16(unsigned short group, unsigned short element, unsigned short& value)
{
    uint16_t v = 0;
    HeaderAnswer answer = HeaderAnswer::unsure;
    if (!file && header) answer = header->number(group, element, v);
    if (answer == HeaderAnswer::absent) return false;
    if (answer == HeaderAnswer::unsure && (!fullFile() || !file->readUint16(group, element, v))) return false;
    value = v;
    return true;
}

void* dcmReader::readDicomPixelPointer(int& type, int& count)
{
    type = -1;
    count = 0;
    if (!fullFile()) return nullptr;
    return file->decodePixels(type, count);
}

bool dcmReader::pixelLocation(dcmPixelLocation& where)
{
    return header && header->pixelLocation(where);
}

bool dcmReader::pixelDataShort(uint64_t& stored, uint64_t& needed)
{
    return header && header->pixelShortfall(stored, needed);
}

namespace {

bool readFully(int fd, unsigned char* target, uint64_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = pread(fd, target, size_t(std::min<uint64_t>(size, 1ull << 30)), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        target += got;
        offset += uint64_t(got);
        size -= uint64_t(got);
    }
    return true;
}

// The file behind fd is the one described: same identity and the same
// Pixel Data element header at the same place, its value inside the file.
bool sameFile(int fd, const dcmPixelLocation& where, uint64_t need)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const int64_t changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    if (uint64_t(st.st_dev) != where.device || uint64_t(st.st_ino) != where.inode ||
        uint64_t(st.st_size) != where.size || modified != where.modified || changed != where.changed)
        return false;
    if (where.elementSize != 8 && where.elementSize != 12) return false;
    // The recorded header's length field is the recorded length.
    const unsigned char* length = where.element + where.elementSize - 4;
    if ((uint32_t(length[0]) | uint32_t(length[1]) << 8 | uint32_t(length[2]) << 16 | uint32_t(length[3]) << 24) !=
        where.valueLength)
        return false;
    if (where.elementAt + where.elementSize != where.valueAt || where.valueLength < need ||
        where.valueAt > where.size || where.size - where.valueAt < where.valueLength)
        return false;
    unsigned char element[12];
    return readFully(fd, element, where.elementSize, where.elementAt) &&
           std::memcmp(element, where.element, where.elementSize) == 0;
}

}  // namespace

void* dcmReader::readPixelsAt(const char* path, const dcmPixelLocation& where, int& type, int& count)
{
    type = -1;
    count = 0;
    header.reset();
    headerPath.clear();
    closeFile();
    if (!path || (where.type != 0 && where.type != 1) || where.rows == 0 || where.columns == 0 || where.frames < 1 ||
        where.frames > kMaxFrames || where.bitsAllocated != (where.type == 0 ? 8 : 16))
        return nullptr;
    const uint64_t n = uint64_t(where.frames) * where.rows * where.columns;
    const uint64_t need = n * (where.type == 0 ? 1 : 2);
    if (need > kMaxPixelBytes) return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    bool ok = sameFile(fd, where, need);
    if (ok && locatedCapacity < need) {
        located.reset(new (std::nothrow) uint8_t[size_t(need)]);
        locatedCapacity = located ? need : 0;
        ok = located != nullptr;
    }
    ok = ok && readFully(fd, located.get(), need, where.valueAt);
    ::close(fd);
    if (!ok) return nullptr;
    PixelHeader h;
    h.rows = where.rows;
    h.columns = where.columns;
    h.frames = where.frames;
    h.bitsAllocated = where.bitsAllocated;
    h.bitsStored = where.bitsStored;
    h.highBit = where.highBit;
    h.representation = where.representation;
    h.type = where.type;
    if (h.bitsStored == 0 || h.bitsStored > h.bitsAllocated || h.highBit >= h.bitsAllocated ||
        h.highBit + 1 < h.bitsStored)
        return nullptr;
    maskGrey(located.get(), n, h);
    type = where.type;
    count = int(n);
    return located.get();
}

bool dcmReader::convertToPngFile(const char* path, bool flag)
{
    dcmSavePngCallback save = savePngCallback();
    if (!path || !save || !fullFile()) return false;
    int type = -1;
    int count = 0;
    void* raw = readDicomPixelPointer(type, count);
    if (!raw) return false;
    PixelHeader header;
    if (!file->readPixelHeader(header)) return false;
    const size_t pixelsPerFrame = size_t(header.rows) * header.columns;
    std::vector<unsigned char> rgb(pixelsPerFrame * 3);
    if (type == 2) {
        std::copy(static_cast<unsigned char*>(raw), static_cast<unsigned char*>(raw) + pixelsPerFrame * 3, rgb.begin());
    } else {
        std::vector<double> values(pixelsPerFrame);
        std::string text;
        double slope = 1.0, intercept = 0.0;
        if (file->readString(0x0028, 0x1053, text) && !text.empty()) slope = atof(text.c_str());
        if (file->readString(0x0028, 0x1052, text) && !text.empty()) intercept = atof(text.c_str());
        const bool isSigned = header.representation != 0;
        for (size_t i = 0; i < pixelsPerFrame; ++i) {
            double v;
            if (type == 0)
                v = static_cast<unsigned char*>(raw)[i];
            else if (isSigned)
                v = static_cast<int16_t*>(raw)[i];
            else
                v = static_cast<uint16_t*>(raw)[i];
            values[i] = v * slope + intercept;
        }
        double low, high;
        std::string centreText, widthText;
        double centre = 0.0, width = 0.0;
        if (file->readString(0x0028, 0x1050, centreText) && file->readString(0x0028, 0x1051, widthText)) {
            centre = atof(centreText.c_str());
            width = atof(widthText.c_str());
        }
        if (width >= 1.0) {
            low = centre - width / 2.0;
            high = centre + width / 2.0;
        } else {
            auto range = std::minmax_element(values.begin(), values.end());
            low = *range.first;
            high = *range.second;
        }
        const double span = high > low ? high - low : 1.0;
        const bool invert = header.photometric == "MONOCHROME1";
        for (size_t i = 0; i < pixelsPerFrame; ++i) {
            double t = (values[i] - low) / span * 255.0;
            t = std::min(255.0, std::max(0.0, t));
            unsigned char g = static_cast<unsigned char>(std::lround(invert ? 255.0 - t : t));
            rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = g;
        }
    }
    if (!flag) return save(header.columns, header.rows, rgb.data(), path);
    int width = 0, height = 0;
    thumbnailSize(header.columns, header.rows, pixelAspect(), width, height);
    if (width == header.columns && height == header.rows) return save(width, height, rgb.data(), path);
    std::vector<unsigned char> small = reduceRgb(rgb, header.columns, header.rows, width, height);
    return save(width, height, small.data(), path);
}

double dcmReader::pixelAspect()
{
    // Pixel Spacing is "row spacing\column spacing", Pixel Aspect Ratio
    // "vertical\horizontal"; either gives a pixel's height over its width.
    auto pair = [this](uint16_t element, double& first, double& second) {
        std::string text;
        if (!file->readString(0x0028, element, text)) return false;
        const char* begin = text.c_str();
        char* end = nullptr;
        first = std::strtod(begin, &end);
        if (end == begin || *end != '\\') return false;
        begin = end + 1;
        second = std::strtod(begin, &end);
        return end != begin && std::isfinite(first) && std::isfinite(second) && first > 0.0 && second > 0.0;
    };
    double a = 0.0, b = 0.0;
    if (pair(0x0030, a, b) || pair(0x0034, a, b)) {
        const double aspect = a / b;
        if (aspect > 0.01 && aspect < 100.0) return aspect;
    }
    return 1.0;
}

void dcmReader::thumbnailSize(int columns, int rows, double aspect, int& width, int& height)
{
    // The picture's shape on the patient: columns wide, rows x aspect high.
    const double shapeWidth = double(columns);
    const double shapeHeight = double(rows) * aspect;
    const int longer = std::min(kThumbnailSide, std::max(columns, rows));
    if (shapeWidth >= shapeHeight) {
        width = longer;
        height = int(std::lround(double(longer) * shapeHeight / shapeWidth));
    } else {
        height = longer;
        width = int(std::lround(double(longer) * shapeWidth / shapeHeight));
    }
    width = std::max(1, width);
    height = std::max(1, height);
}

std::vector<unsigned char> dcmReader::reduceRgb(const std::vector<unsigned char>& rgb, int columns, int rows,
                                                int width, int height)
{
    // Each output pixel is the mean of the source pixels under it (at least
    // the one it falls on where the picture is stretched).
    auto spans = [](int from, int to) {
        std::vector<std::pair<int, int>> out(static_cast<size_t>(to));
        for (int i = 0; i < to; ++i) {
            const int first = int(int64_t(i) * from / to);
            const int last = std::max(first + 1, int((int64_t(i + 1) * from + to - 1) / to));
            out[size_t(i)] = {first, std::min(last, from)};
        }
        return out;
    };
    const auto across = spans(columns, width);
    const auto down = spans(rows, height);
    std::vector<unsigned char> out(size_t(width) * height * 3);
    std::vector<uint64_t> sums(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), uint64_t(0));
        for (int sy = down[size_t(y)].first; sy < down[size_t(y)].second; ++sy) {
            const unsigned char* line = rgb.data() + size_t(sy) * columns * 3;
            for (int x = 0; x < width; ++x) {
                uint64_t* sum = &sums[size_t(x) * 3];
                for (int sx = across[size_t(x)].first; sx < across[size_t(x)].second; ++sx) {
                    sum[0] += line[size_t(sx) * 3];
                    sum[1] += line[size_t(sx) * 3 + 1];
                    sum[2] += line[size_t(sx) * 3 + 2];
                }
            }
        }
        const uint64_t lines = uint64_t(down[size_t(y)].second - down[size_t(y)].first);
        for (int x = 0; x < width; ++x) {
            const uint64_t count = lines * uint64_t(across[size_t(x)].second - across[size_t(x)].first);
            unsigned char* pixel = &out[(size_t(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<unsigned char>((sums[size_t(x) * 3 + c] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace dcmSDK
