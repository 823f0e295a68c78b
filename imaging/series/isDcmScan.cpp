#include "imaging/series/isDcmScan.h"
#include "imaging/dicom/isDicomLanguage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "cocos2d.h"
#include "imaging/dicom/isDicomAttributes.h"
#include "imaging/series/isPixelLocations.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the cache files are written as little-endian memory");

namespace isImageSDK {

namespace {

// A pixel spacing that can be drawn: a finite number from 0.1 micrometre to
// 10 metres.
bool usableSpacing(double value) { return std::isfinite(value) && value >= 1e-4 && value <= 1e4; }

// Row and column directions that span a plane: finite, each of about unit
// length, and not along each other.
bool usableOrientation(const double o[6])
{
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(o[i])) return false;
    const double row = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    const double column = std::sqrt(o[3] * o[3] + o[4] * o[4] + o[5] * o[5]);
    if (row < 0.5 || row > 1.5 || column < 0.5 || column > 1.5) return false;
    const double cx = o[1] * o[5] - o[2] * o[4], cy = o[2] * o[3] - o[0] * o[5], cz = o[0] * o[4] - o[1] * o[3];
    return std::sqrt(cx * cx + cy * cy + cz * cz) / (row * column) > 0.1;
}

// Why a file's pixels cannot be shown, from its pixel description.
std::string pixelRefusal(dcmSDK::dcmReader& reader)
{
    unsigned short value = 0;
    char reason[96];
    if (reader.readDicomTagUint16(0x0028, 0x0002, value) && value != 1 && value != 3) {
        snprintf(reason, sizeof(reason), "samples per pixel %u not supported", value);
        return reason;
    }
    if (reader.readDicomTagUint16(0x0028, 0x0100, value) && value != 8 && value != 16) {
        snprintf(reason, sizeof(reason), "bits allocated %u not supported", value);
        return reason;
    }
    unsigned short rows = 0, columns = 0;
    if (!reader.readDicomTagUint16(0x0028, 0x0010, rows) || !reader.readDicomTagUint16(0x0028, 0x0011, columns) ||
        rows == 0 || columns == 0)
        return "rows or columns missing or 0";
    char text[64];
    if (reader.readDicomTagString(0x0028, 0x0008, text, sizeof(text))) {
        char* end = nullptr;
        const long frames = strtol(text, &end, 10);
        if (end == text || frames < 1 || frames > 32767) {
            snprintf(reason, sizeof(reason), "number of frames %.20s not supported", text);
            return reason;
        }
    }
    return "no pixel data that can be decoded";
}

const char kMagic[] = "ISImage.prebin";
const char kVersion[] = "v3.0";
const int kTextLength = 1024;
const size_t kThreadedFrom = 51;

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += "/";
    return folder;
}

void postProgress(int32_t value, int32_t* last)
{
    if (last) {
        if (*last == value) return;
        *last = value;
    }
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_PROGRESS_PERCENT, value, nullptr, true);
}

// Copies at most room - 1 bytes and terminates; the field is zero already.
void copyField(char* field, size_t room, const char* text)
{
    size_t n = strnlen(text, room - 1);
    // Keep whole UTF-8 characters.
    if (n == room - 1 && text[n] != '\0')
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    memcpy(field, text, n);
    field[n] = '\0';
}

void toPrebin(const isDateTime& in, isPrebinDateTime& out)
{
    out.year = in.year;
    out.month = in.month;
    out.day = in.day;
    out.hour = in.hour;
    out.minute = in.minute;
    out.second = in.second;
}

// Starts from all zeros, as the records do.
isDateTime zeroDateTime()
{
    isDateTime t;
    t.year = t.month = t.day = 0;
    return t;
}

struct Vec3d {
    double x, y, z;
};

Vec3d column(const isPrebinSliceRecord& r, int c)
{
    return {r.imageMatrix[c], r.imageMatrix[4 + c], r.imageMatrix[8 + c]};
}

double distance(const Vec3d& a, const Vec3d& b)
{
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The step from a to b along the unit vector n, with its sign.
double stepAlong(const Vec3d& a, const Vec3d& b, const Vec3d& n)
{
    return (b.x - a.x) * n.x + (b.y - a.y) * n.y + (b.z - a.z) * n.z;
}

// Distance of p from the line through q along d.
double pointLineDistance(const Vec3d& p, const Vec3d& q, const Vec3d& d)
{
    double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len == 0) return distance(p, q);
    Vec3d v{p.x - q.x, p.y - q.y, p.z - q.z};
    Vec3d c{v.y * d.z - v.z * d.y, v.z * d.x - v.x * d.z, v.x * d.y - v.y * d.x};
    return std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) / len;
}

bool writeAll(FILE* f, const void* data, size_t size) { return size == 0 || fwrite(data, size, 1, f) == 1; }

bool writeHeader(FILE* f, const char* kind, size_t count)
{
    isPrebinHeader header;
    memset(&header, 0, sizeof(header));
    memcpy(header.magic, kMagic, sizeof(kMagic));
    memcpy(header.version, kVersion, sizeof(kVersion));
    NSUI::DateTimeFields now;
    NSUI::parseDateTime(NSUI::currentTimeText(), now);
    header.writtenAt = {now.year, now.month, now.day, now.hour, now.minute, now.second};
    copyField(header.kind, sizeof(header.kind), kind);
    header.count = static_cast<int16_t>(static_cast<uint16_t>(count));
    return writeAll(f, &header, sizeof(header));
}

bool writeNames(FILE* f, const std::string& names)
{
    isPrebinNamesLength length;
    memset(&length, 0, sizeof(length));
    length.namesLength = static_cast<int32_t>(names.size());
    return writeAll(f, &length, sizeof(length)) && writeAll(f, names.data(), names.size());
}

bool finish(FILE* f, bool ok)
{
    if (fclose(f) != 0) ok = false;
    return ok;
}

// Removes the temporary files of the ".raw" at raw that writers left (a
// program stopped during the write). A write still under way loses its
// file and publishes nothing.
void removeRawTemporaries(const std::string& raw)
{
    const size_t slash = raw.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : raw.substr(0, slash);
    const std::string rawName = slash == std::string::npos ? raw : raw.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> found;
    while (const dirent* entry = readdir(dir))
        if (isRawTemporaryOf(entry->d_name, rawName)) found.push_back(folder + "/" + entry->d_name);
    closedir(dir);
    for (const std::string& path : found) unlink(path.c_str());
}

}  // namespace

// A file's or folder's modification time, to the nanosecond; 0 when
// unreadable.
static std::pair<long long, long long> folderStamp(const std::string& folder)
{
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return {0, 0};
    return {static_cast<long long>(info.st_mtim.tv_sec), static_cast<long long>(info.st_mtim.tv_nsec)};
}

// A cache carries, as its own modification time, that of its folder when
// the folder was listed for it.
static void stampCache(const std::string& path, const std::pair<long long, long long>& stamp)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(stamp.first);
    times[1].tv_nsec = static_cast<long>(stamp.second);
    if (stamp.first == 0 || utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        cocos2d::log("orvexa: scan: %s keeps no folder time; it is made anew at each opening", path.c_str());
}

std::string isDcmScan::cacheFolder() { return cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/dcmbuf/"; }

std::string isDcmScan::bufferPathFor(std::string folder)
{
    folder = withSlash(folder);
    std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    // Folders under the writable path are keyed by their relative path; any
    // other folder by its whole path.
    std::string keyText = folder.compare(0, writable.size(), writable) == 0 ? folder.substr(writable.size()) : folder;
    return cacheFolder() + NSUI::hashString(keyText) + ".prebin";
}

std::string isDcmScan::getBufferPath(std::string folder)
{
    auto* files = cocos2d::FileUtils::getInstance();
    std::string cache = cacheFolder();
    if (!files->isDirectoryExist(cache)) files->createDirectory(cache);
    std::string path = bufferPathFor(folder);
    return files->isFileExist(path) ? path : std::string();
}

bool isDcmScan::isValidBuffer(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char header[sizeof(isPrebinHeader)];
    bool ok = fread(header, sizeof(header), 1, f) == 1;
    fclose(f);
    return ok && memcmp(header, kMagic, sizeof(kMagic)) == 0 && memcmp(header + 15, kVersion, sizeof(kVersion)) == 0;
}

bool isDcmScan::isBufferOf(const std::string& path, const std::string& folder)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    isPrebinHeader header;
    bool ok = fread(&header, sizeof(header), 1, f) == 1;
    long records = 0;
    if (ok && memcmp(header.kind, "volume", 7) == 0) {
        isPrebinVolumeRecord volume;
        ok = fread(&volume, sizeof(volume), 1, f) == 1 && volume.sliceCount >= 1;
        records = ok ? long(volume.sliceCount) * long(sizeof(isPrebinVolumeSliceRecord)) : 0;
    } else if (ok && memcmp(header.kind, "series", 7) == 0) {
        ok = header.count >= 1;
        records = long(header.count) * long(sizeof(isPrebinSliceRecord));
    } else {
        ok = false;
    }
    isPrebinNamesLength length{};
    ok = ok && fseek(f, records, SEEK_CUR) == 0 && fread(&length, sizeof(length), 1, f) == 1 && length.namesLength >= 1;
    std::string first;
    for (int32_t i = 0; ok && i < length.namesLength; ++i) {
        const int c = fgetc(f);
        if (c == EOF) ok = false;
        if (!ok || c == ',') break;
        first += char(c);
    }
    fclose(f);
    first = isPrebinUnescapeName(first);
    if (!ok || first.empty() || first.find("..") != std::string::npos) return false;
    struct stat info;
    if (stat((withSlash(folder) + first).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A file came, went or was replaced since the listing (its record's
    // removal of the cache can be lost to a crash or come too early).
    return folderStamp(path) == folderStamp(folder);
}

void isDcmScan::noteRefusal(isDcmScan_scan* job, const std::string& reason, bool ofDicomFile)
{
    std::lock_guard<std::recursive_mutex> lock(*job->jobMutex);
    if (job->refusal.empty() || (ofDicomFile && !job->refusalOfDicomFile)) {
        job->refusal = reason;
        job->refusalOfDicomFile = ofDicomFile;
    }
}

bool isDcmScan::createBuffer(std::string folder)
{
    folder = withSlash(folder);
    std::string path = bufferPathFor(folder);
    cocos2d::log("create buffer:%s", path.c_str());

    // A file stored into the folder during the scan has its record, which
    // removes the series' cache, before this cache is written: that cache
    // would be kept without the file. The folder is listed and scanned
    // again when it changed meanwhile (a file coming after the write
    // removes the written cache itself).
    for (int pass = 0;; ++pass) {
        refusal.clear();
        refusalOfDicomFile = false;
        const auto stamp = folderStamp(folder);
        std::vector<std::string> files;
        NSUI::listFiles(folder.substr(0, folder.size() - 1), files, true, true);
        if (files.empty()) {
            refusal = "the series folder is empty";
            return false;
        }

        // A ".raw" left from an earlier cache would restore pixels into the
        // wrong slices.
        std::string raw = path.substr(0, path.size() - 7) + ".raw";
        auto* fileUtils = cocos2d::FileUtils::getInstance();
        if (fileUtils->isFileExist(raw)) fileUtils->removeFile(raw);
        removeRawTemporaries(raw);

        int32_t last = -1;
        postProgress(2, &last);
        std::vector<std::string> names;
        names.reserve(files.size());
        const size_t n = files.size();
        for (size_t i = 0; i < n; ++i) {
            postProgress(static_cast<int32_t>(double(i) * 10.0 / double(n) + 2.0), &last);
            const std::string& file = files[i];
            names.push_back(file.size() > folder.size() ? file.substr(folder.size()) : file);
        }
        const bool ok = scanFolder(folder, path, names);
        if (!ok) fileUtils->removeFile(path);
        if (ok) stampCache(path, stamp);
        // Still changing after five passes: the cache is used for this
        // opening, and its time tells the next one to scan again.
        if (!ok || pass >= 4 || folderStamp(folder) == stamp) return ok;
    }
}

bool isDcmScan::scanFolder(const std::string& folder, const std::string& path, const std::vector<std::string>& names)
{
    std::recursive_mutex jobMutex;
    int32_t counter = 0;
    int32_t lastProgress = 12 - 1;
    const size_t n = names.size();
    std::vector<isDcmScan_scan> jobs(n < kThreadedFrom ? 1 : 4);
    for (auto& job : jobs) {
        job.folder = withSlash(folder);
        job.jobMutex = &jobMutex;
        job.progressCounter = &counter;
        job.total = static_cast<int32_t>(n);
        job.lastProgress = &lastProgress;
    }
    if (jobs.size() == 1) {
        jobs[0].files = names;
        scanFiles(&jobs[0]);
    } else {
        for (size_t i = 0; i < n; ++i) jobs[i & 3].files.push_back(names[i]);
        std::vector<std::thread> threads;
        for (auto& job : jobs) threads.emplace_back(&isDcmScan::scanFiles, this, &job);
        for (auto& thread : threads) thread.join();
    }

    if (cancelled()) return false;
    std::vector<isDcmScan_result> results;
    bool notVolume = false;
    if (jobs.size() == 1) {
        results = std::move(jobs[0].results);
        notVolume = jobs[0].notVolume;
    } else {
        // Back in listing order: file i was job i & 3's (i >> 2)-th file.
        std::vector<size_t> next(4, 0);
        for (size_t i = 0; i < n; ++i) {
            isDcmScan_scan& job = jobs[i & 3];
            size_t k = next[i & 3];
            if (k < job.results.size() && job.results[k].name == names[i]) {
                results.push_back(std::move(job.results[k]));
                ++next[i & 3];
            }
        }
        for (auto& job : jobs) notVolume = notVolume || job.notVolume;
    }

    if (results.empty()) {
        // The reason a file was left out, for the user: one about a DICOM
        // file before one about a file that is not (a picture beside the
        // images).
        for (const auto& job : jobs)
            if (!job.refusal.empty() && (refusal.empty() || (job.refusalOfDicomFile && !refusalOfDicomFile))) {
                refusal = job.refusal;
                refusalOfDicomFile = job.refusalOfDicomFile;
            }
        if (refusal.empty()) refusal = "no DICOM image in the folder";
        return false;
    }
    // Images in the order of their numbers (the files' names say nothing of
    // it); those without a number, or with the same one, keep the listing's.
    auto byNumber = [](const isDcmScan_result& a, const isDcmScan_result& b) {
        return a.instanceNumber < b.instanceNumber;
    };
    if (notVolume || results.size() == 1) {
        std::stable_sort(results.begin(), results.end(), byNumber);
        return writeSeriesBuffer(path, results);
    }

    postProgress(94, nullptr);
    bool volume = true;
    const isPrebinSliceRecord& first = results[0].record;
    const Vec3d firstP = column(first, 3), firstN = column(first, 2);
    for (const auto& result : results) {
        const isPrebinSliceRecord& r = result.record;
        if (r.width != first.width || r.height != first.height || r.positionVariant != first.positionVariant ||
            r.headFeet != first.headFeet || r.modality != first.modality || r.pixelType != first.pixelType ||
            std::fabs(r.spacingX - first.spacingX) > 0.001 || std::fabs(r.spacingY - first.spacingY) > 0.001) {
            volume = false;
            break;
        }
        bool sameAxes = true;
        for (int row = 0; row < 3 && sameAxes; ++row)
            for (int c = 0; c < 3; ++c)
                if (std::fabs(r.imageMatrix[row * 4 + c] - first.imageMatrix[row * 4 + c]) > 0.0001) sameAxes = false;
        if (!sameAxes || pointLineDistance(column(r, 3), firstP, firstN) > 0.01) {
            volume = false;
            break;
        }
    }
    postProgress(97, nullptr);
    std::stable_sort(results.begin(), results.end(), byNumber);
    if (volume) {
        // Equal steps, all the same way along the normal: positions that go
        // back and forth (two places taken in turn) are no volume.
        const double length = distance(firstN, {0, 0, 0});
        const Vec3d n = length > 0 ? Vec3d{firstN.x / length, firstN.y / length, firstN.z / length} : firstN;
        double firstStep = stepAlong(column(results[0].record, 3), column(results[1].record, 3), n);
        if (firstStep == 0.0) volume = false;
        for (size_t k = 1; volume && k + 1 < results.size(); ++k) {
            double step = stepAlong(column(results[k].record, 3), column(results[k + 1].record, 3), n);
            if (std::fabs(step - firstStep) > 0.01) volume = false;
        }
    }
    postProgress(99, nullptr);
    if (!volume) return writeSeriesBuffer(path, results);

    Vec3d a = column(results.front().record, 3), b = column(results.back().record, 3);
    Vec3d n3 = column(results.back().record, 2);
    cocos2d::Vec3 direction(float(b.x - a.x), float(b.y - a.y), float(b.z - a.z));
    direction.normalize();
    cocos2d::Vec3 normal(float(n3.x), float(n3.y), float(n3.z));
    if (cocos2d::Vec3::angle(normal, direction) > 1.0f) std::reverse(results.begin(), results.end());
    return writeVolumeBuffer(path, results);
}

void isDcmScan::scanFiles(isDcmScan_scan* job)
{
    dcmSDK::dcmReader reader;
    reader.setLanguage(engineLanguage());
    char text[kTextLength];
    auto readText = [&](unsigned short group, unsigned short element) {
        return reader.readDicomTagString(group, element, text, kTextLength);
    };
    // Also where enhanced multi-frame images keep it.
    auto readImageText = [&](unsigned short group, unsigned short element) {
        return readImageAttribute(reader, group, element, text, kTextLength);
    };
    auto readNumber = [&](unsigned short group, unsigned short element, int16_t& field) {
        unsigned short value = 0;
        if (reader.readDicomTagUint16(group, element, value)) field = static_cast<int16_t>(value);
    };
    auto* fileUtils = cocos2d::FileUtils::getInstance();

    for (const std::string& name : job->files) {
        if (cancelled()) return;
        {
            std::lock_guard<std::recursive_mutex> lock(*job->jobMutex);
            postProgress(static_cast<int32_t>(double(*job->progressCounter) * 80.0 / double(job->total) + 12.0),
                         job->lastProgress);
            ++*job->progressCounter;
        }
        std::string path = fileUtils->getSuitableFOpen(job->folder + name);
        // Headers only: the pixels are the loaders' work.
        if (!reader.setFileNameHeaderOnly(path.c_str())) {
            noteRefusal(job, *reader.getLastError() ? reader.getLastError() : "not a DICOM file", false);
            continue;
        }

        isDcmScan_result result;
        isPrebinSliceRecord& r = result.record;
        memset(&r, 0, sizeof(r));
        int libraryType = -1;
        if (!reader.readDicomPixelType(libraryType)) {
            noteRefusal(job, pixelRefusal(reader));
            continue;
        }
        uint64_t storedBytes = 0, neededBytes = 0;
        if (reader.pixelDataShort(storedBytes, neededBytes)) {
            char reason[96];
            snprintf(reason, sizeof(reason), "pixel data shorter than the header says (%llu of %llu bytes)",
                     static_cast<unsigned long long>(storedBytes), static_cast<unsigned long long>(neededBytes));
            noteRefusal(job, reason);
            continue;
        }

        r.modality = readText(0x0008, 0x0060) ? modalityCode(text) : 7;
        r.positionVariant = 0;
        r.headFeet = 0;
        if (readText(0x0018, 0x5100)) {
            if (!patientPositionCode(text, r.positionVariant, r.headFeet)) {
                r.positionVariant = 0;
                r.headFeet = 2;
            }
        } else if (r.modality == 0 || r.modality == 1 || r.modality == 3) {
            r.headFeet = 2;
        }
        bool geometry = true;
        double position[3] = {0, 0, 0};
        if (!readText(0x0020, 0x0032) || parseMultiValue(text, position, 3) != 3) {
            position[0] = position[1] = position[2] = 0;
            geometry = false;
            job->notVolume = true;
        }
        double orientation[6] = {1, 0, 0, 0, 1, 0};
        const bool hasOrientation = readText(0x0020, 0x0037);
        if (!hasOrientation || parseMultiValue(text, orientation, 6) != 6 || !usableOrientation(orientation)) {
            // Present but unusable (all zero, row along column, not a
            // number): shown as axial, and the viewer says so.
            if (hasOrientation) r.assumed |= kAssumedOrientation;
            const double identity[6] = {1, 0, 0, 0, 1, 0};
            memcpy(orientation, identity, sizeof(identity));
            geometry = false;
            job->notVolume = true;
        }
        r.hasGeometry = geometry ? 1 : 0;
        unsigned short columns = 0, rows = 0;
        if (!reader.readDicomTagUint16(0x0028, 0x0011, columns) || !reader.readDicomTagUint16(0x0028, 0x0010, rows)) {
            noteRefusal(job, "rows or columns missing");
            continue;
        }
        r.width = columns;
        r.height = rows;
        int frames = checkedInt(readText(0x0028, 0x0008) ? text : nullptr, 1);
        if (frames > 1) job->notVolume = true;
        r.frames = static_cast<int16_t>(frames < 1 || frames > 32767 ? 1 : frames);
        double spacing[2] = {1.0, 1.0};
        if (readImageText(0x0028, 0x0030) && parseMultiValue(text, spacing, 2) == 2 && usableSpacing(spacing[0]) &&
            usableSpacing(spacing[1])) {
            r.spacingY = static_cast<float>(spacing[0]);
            r.spacingX = static_cast<float>(spacing[1]);
        } else {
            // Missing or unusable (zero, negative, too small to draw, not a
            // number): 1 mm, as common viewers do, and the viewer says so.
            r.spacingX = r.spacingY = 1.0f;
            r.assumed |= kAssumedSpacing;
        }
        double matrix[12];
        buildImageMatrix(orientation, position, r.positionVariant, r.headFeet, matrix);
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 4; ++c) r.imageMatrix[row * 4 + c] = clampedFloat(matrix[c * 3 + row]);
        r.imageMatrix[15] = 1.0f;

        if (readText(0x0008, 0x0080)) copyField(r.institution, sizeof(r.institution), text);
        if (readText(0x0008, 0x103E)) copyField(r.seriesDescription, sizeof(r.seriesDescription), text);
        isDateTime seriesTime = zeroDateTime();
        if (readText(0x0008, 0x0021) && strlen(text) == 8) parseDicomDateTime(seriesTime, text, 1);
        if (readText(0x0008, 0x0031) && strlen(text) >= 6) parseDicomDateTime(seriesTime, text, 2);
        toPrebin(seriesTime, r.seriesDateTime);
        if (readText(0x0010, 0x0010)) copyField(r.patientName, sizeof(r.patientName), text);
        if (readText(0x0010, 0x0020)) copyField(r.patientId, sizeof(r.patientId), text);
        if (readText(0x0010, 0x0040)) r.sex = strcmp(text, "F") == 0 ? 'F' : strcmp(text, "M") == 0 ? 'M' : 'U';
        if (readText(0x0010, 0x1010)) copyField(r.age, sizeof(r.age), text);
        if (readText(0x0010, 0x1030)) r.weight = checkedFloat(text, r.weight);
        if (readText(0x0010, 0x1020)) r.size = checkedFloat(text, r.size);
        if (readText(0x0020, 0x0010)) copyField(r.studyId, sizeof(r.studyId), text);
        if (readText(0x0020, 0x0011)) copyField(r.seriesNumber, sizeof(r.seriesNumber), text);
        if (readText(0x0020, 0x0013)) {
            result.instanceNumber = checkedInt(text, 0);
            r.instanceNumber = static_cast<int16_t>(result.instanceNumber);
        } else {
            job->notVolume = true;
        }
        if (readText(0x0018, 0x0022)) copyField(r.scanOptions, sizeof(r.scanOptions), text);
        readNumber(0x0018, 0x1060, r.triggerTime);
        readNumber(0x0054, 0x0061, r.rrIntervals);
        readNumber(0x0054, 0x0071, r.timeSlots);
        readNumber(0x0054, 0x0081, r.sliceCount4D);
        readNumber(0x0054, 0x0101, r.timeSlices);
        unsigned short value = 0;
        r.bitsAllocated = reader.readDicomTagUint16(0x0028, 0x0100, value) ? value : 8;
        r.intercept = checkedFloat(readImageText(0x0028, 0x1052) ? text : nullptr, 0.0f);
        r.slope = checkedFloat(readImageText(0x0028, 0x1053) ? text : nullptr, 1.0f);
        r.representation = reader.readDicomTagUint16(0x0028, 0x0103, value) && value > 0 ? 1 : 0;
        if (readText(0x0028, 0x0004) && strcmp(text, "MONOCHROME1") == 0) r.representation += 2;

        // The pixel type; files the layer cannot hand over as such are skipped.
        if (r.bitsAllocated == 8) {
            if (libraryType == 0)
                r.pixelType = 0;
            else if (libraryType == 2)
                r.pixelType = 4;
            else {
                noteRefusal(job, "8-bit pixels of this layout not supported");
                continue;
            }
        } else if (r.bitsAllocated == 24 && libraryType == 2) {
            r.pixelType = 4;
        } else if (r.bitsAllocated == 16 && libraryType == 1) {
            const bool fractional = std::trunc(r.slope) != r.slope || std::trunc(r.intercept) != r.intercept;
            if (r.modality == 1 || fractional || r.slope > 1.0f)
                r.pixelType = 2;
            else if (r.representation == 1 || r.representation == 3 || r.intercept < 0 || r.slope < 0)
                r.pixelType = 1;
            else
                r.pixelType = 3;
        } else {
            noteRefusal(job, "bits allocated " + std::to_string(r.bitsAllocated) +
                                 (libraryType == 2 ? " with colour" : "") + " not supported");
            continue;
        }

        const bool pet = r.modality == 1;
        r.windowCenter = checkedFloat(readImageText(0x0028, 0x1050) ? text : nullptr, pet ? 10000.0f : 128.0f);
        r.windowWidth = checkedFloat(readImageText(0x0028, 0x1051) ? text : nullptr, pet ? 20000.0f : 255.0f);
        if (pet) {
            isDateTime acquisition = zeroDateTime();
            isDateTime injection = zeroDateTime();
            isPetAttributes petValues;
            r.datesValid = readPetAttributes(reader, petValues, acquisition, injection) ? 1 : 0;
            r.decayFactor = petValues.decayFactor;
            r.decayCorrection = petValues.decayCorrection;
            r.totalDose = petValues.totalDose;
            r.suvFactor = petValues.suvFactor;
            r.halfLife = petValues.halfLife;
            r.units = petValues.units;
            toPrebin(acquisition, r.acquisitionDateTime);
            toPrebin(injection, r.injectionDateTime);
        }
        result.name = name;
        result.folder = job->folder;
        std::lock_guard<std::recursive_mutex> lock(*job->jobMutex);
        // The loaders read the pixels where this walk found them.
        dcmSDK::dcmPixelLocation where;
        if (reader.pixelLocation(where))
            isPixelLocations::put(path, where);
        else
            isPixelLocations::forget(path);
        job->results.push_back(std::move(result));
    }
}

std::string isDcmScan::joinNames(const std::vector<isDcmScan_result>& results)
{
    std::string names;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i) names += ",";
        const std::string& name = results[i].name;
        if (name.find_first_of(",%") == std::string::npos) {
            names += name;
            continue;
        }
        for (char c : name) {
            if (c == '%')
                names += "%25";
            else if (c == ',')
                names += "%2C";
            else
                names += c;
        }
    }
    return names;
}

bool isDcmScan::writeSeriesBuffer(const std::string& path, const std::vector<isDcmScan_result>& results)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = writeHeader(f, "series", results.size());
    for (size_t i = 0; ok && i < results.size(); ++i) ok = writeAll(f, &results[i].record, sizeof(isPrebinSliceRecord));
    ok = ok && writeNames(f, joinNames(results));
    return finish(f, ok);
}

bool isDcmScan::writeVolumeBuffer(const std::string& path, const std::vector<isDcmScan_result>& results)
{
    if (results.empty()) return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const isPrebinSliceRecord& first = results[0].record;
    isPrebinVolumeRecord volume;
    memset(&volume, 0, sizeof(volume));
    volume.width = first.width;
    volume.height = first.height;
    volume.sliceCount = static_cast<int32_t>(results.size());
    volume.spacingX = first.spacingX;
    volume.spacingY = first.spacingY;
    volume.assumed = 0;
    for (const auto& result : results) volume.assumed |= result.record.assumed;
    double sum = 0;
    for (size_t k = 0; k + 1 < results.size(); ++k)
        sum += distance(column(results[k].record, 3), column(results[k + 1].record, 3));
    volume.meanSliceDistance = results.size() > 1 ? clampedFloat(sum / double(results.size() - 1)) : 0.0f;
    volume.positionVariant = first.positionVariant;
    volume.headFeet = first.headFeet;
    memcpy(volume.imageMatrix, first.imageMatrix, sizeof(volume.imageMatrix));
    volume.modality = first.modality;
    memcpy(volume.institution, first.institution, sizeof(volume.institution));
    memcpy(volume.seriesDescription, first.seriesDescription, sizeof(volume.seriesDescription));
    volume.seriesDateTime = first.seriesDateTime;
    memcpy(volume.patientName, first.patientName, sizeof(volume.patientName));
    memcpy(volume.patientId, first.patientId, sizeof(volume.patientId));
    volume.sex = first.sex;
    memcpy(volume.age, first.age, sizeof(volume.age));
    volume.weight = first.weight;
    volume.size = first.size;
    memcpy(volume.studyId, first.studyId, sizeof(volume.studyId));
    memcpy(volume.seriesNumber, first.seriesNumber, sizeof(volume.seriesNumber));
    volume.pixelType = first.pixelType;
    volume.windowWidth = first.windowWidth;
    volume.windowCenter = first.windowCenter;
    volume.reserved = first.reserved;

    bool ok = writeHeader(f, "volume", results.size()) && writeAll(f, &volume, sizeof(volume));
    for (size_t i = 0; ok && i < results.size(); ++i) {
        const isPrebinSliceRecord& r = results[i].record;
        isPrebinVolumeSliceRecord s;
        memset(&s, 0, sizeof(s));
        s.instanceNumber = r.instanceNumber;
        s.bitsAllocated = r.bitsAllocated;
        s.intercept = r.intercept;
        s.slope = r.slope;
        s.representation = r.representation;
        s.acquisitionDateTime = r.acquisitionDateTime;
        s.injectionDateTime = r.injectionDateTime;
        s.datesValid = r.datesValid;
        s.halfLife = r.halfLife;
        s.decayCorrection = r.decayCorrection;
        s.decayFactor = r.decayFactor;
        s.totalDose = r.totalDose;
        s.units = r.units;
        s.suvFactor = r.suvFactor;
        ok = writeAll(f, &s, sizeof(s));
    }
    ok = ok && writeNames(f, joinNames(results));
    return finish(f, ok);
}

void isDcmScan::deleteBufferFiles(std::string folder)
{
    auto* files = cocos2d::FileUtils::getInstance();
    std::string path = bufferPathFor(folder);
    std::string raw = path.substr(0, path.size() - 7) + ".raw";
    if (files->isFileExist(path)) files->removeFile(path);
    if (files->isFileExist(raw)) files->removeFile(raw);
    removeRawTemporaries(raw);
}

void isDcmScan::removeSeriesBuffer(std::string folder)
{
    std::string path = getBufferPath(folder);
    if (path.empty()) return;
    auto* files = cocos2d::FileUtils::getInstance();
    files->removeFile(path);
    std::string raw = path.substr(0, path.size() - 7) + ".raw";
    if (files->isFileExist(raw)) files->removeFile(raw);
    removeRawTemporaries(raw);
}

void isDcmScan::clearExpiredBuffers()
{
    std::string cache = cacheFolder();
    std::vector<std::string> files;
    NSUI::listFiles(cache.substr(0, cache.size() - 1), files, true, true);
    time_t nowSeconds = time(nullptr);
    struct tm now;
    localtime_r(&nowSeconds, &now);
    const long long nowKey = (((((now.tm_year + 1900LL) * 100 + now.tm_mon + 1) * 100 + now.tm_mday) * 100 +
                               now.tm_hour) * 100 + now.tm_min) * 100 + now.tm_sec;
    for (const std::string& file : files) {
        // The ".raw" files and the temporary files of writers that stopped.
        const bool raw = file.size() >= 4 && file.compare(file.size() - 4, 4, ".raw") == 0;
        if (!raw && !isRawTemporaryPath(file)) continue;
        struct stat info;
        if (stat(file.c_str(), &info) != 0) continue;
        struct tm modified;
        localtime_r(&info.st_mtime, &modified);
        int year = modified.tm_year + 1900, month = modified.tm_mon + 1, day = modified.tm_mday;
        for (int k = 0; k < 7; ++k) NSUI::nextDay(year, month, day);
        const long long expiry = ((((year * 100LL + month) * 100 + day) * 100 + modified.tm_hour) * 100 +
                                  modified.tm_min) * 100 + modified.tm_sec;
        // More than seven days old: the seventh day after is already past.
        if (expiry < nowKey) {
            cocos2d::FileUtils::getInstance()->removeFile(file);
            cocos2d::log("Clear Buffer:%s", file.c_str());
        }
    }
}

}  // namespace isImageSDK
