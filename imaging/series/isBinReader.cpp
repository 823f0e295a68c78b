#include "imaging/series/isBinReader.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/dicom/isDicomLanguage.h"
#include "imaging/dicom/isPixelRescale.h"
#include "imaging/series/isPixelLocations.h"
#include "imaging/series/isPrebin.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the cache files are read as little-endian memory");

namespace isImageSDK {

namespace {

const char kBinMagic[] = "ISImage.prebin";

NSUI::NSNotificationCenter* readerCentre() { return NSUI::NSNotificationCenter::getInstance(); }

// A fixed text field as a string, never past the field.
std::string fieldText(const char* field, size_t room) { return std::string(field, strnlen(field, room)); }

// A cache date-time; zeros in the date read as the empty date 1900-1-1.
isDateTime readDateTime(const isPrebinDateTime& in)
{
    isDateTime out;
    out.year = in.year != 0 ? in.year : 1900;
    out.month = in.month != 0 ? in.month : 1;
    out.day = in.day != 0 ? in.day : 1;
    out.hour = in.hour;
    out.minute = in.minute;
    out.second = in.second;
    return out;
}

int16_t sexCode(char sex) { return sex == 'M' ? 1 : (sex == 'F' ? 2 : 3); }

// The fields a volume keeps per slice, from either kind of record.
template <typename Record>
void copyPerSliceFields(const Record& r, isSliceInfo* s)
{
    s->instanceNumber = r.instanceNumber;
    s->slope = r.slope;
    s->intercept = r.intercept;
    s->representation = r.representation;
    s->decayFactor = r.decayFactor;
    s->decayCorrection = r.decayCorrection;
    s->totalDose = r.totalDose;
    s->units = r.units;
    s->suvFactor = r.suvFactor;
    s->halfLife = r.halfLife;
    s->acquisitionDateTime = readDateTime(r.acquisitionDateTime);
    s->injectionDateTime = readDateTime(r.injectionDateTime);
    s->datesValid = r.datesValid != 0;
}

// The fields a volume keeps once for all slices.
template <typename Record>
void copySharedFields(const Record& r, isSliceInfo* s)
{
    s->modality = r.modality;
    s->windowWidth = r.windowWidth;
    s->windowCenter = r.windowCenter;
    s->reserved = r.reserved;
    s->sex = sexCode(r.sex);
    s->weight = r.weight;
    s->size = r.size;
    // A spacing the scan assumed (1 mm) is no calibration: copies of the
    // slice, such as a favourite's file, leave it out.
    s->hasPixelSpacing = (r.assumed & kAssumedSpacing) == 0;
}

// A name must stay inside the series folder: not absolute, no ".."
// component, no zero byte.
bool isSafeName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Bytes of one slice of this size, or 0 when the size is impossible or over
// the largest slice buffer.
uint64_t sliceBytes(int64_t width, int64_t height, int64_t frames, int32_t pixelType)
{
    const int bpp = bytesPerPixel(pixelType);
    if (width < 1 || height < 1 || frames < 1 || bpp < 1) return 0;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(frames) * uint64_t(bpp);
    return bytes <= isImageData::kMaxSliceBytes ? bytes : 0;
}

// A stretch of the ".raw": bytes at offset, read into target.
struct RawPiece {
    uint64_t offset;
    uint64_t size;
    void* target;
};

// Reads size bytes at offset; false on an error or a short file.
bool preadFully(int fd, unsigned char* target, uint64_t size, uint64_t offset)
{
    while (size > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(size, 1ull << 30));
        const ssize_t got = pread(fd, target, chunk, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        target += got;
        offset += uint64_t(got);
        size -= uint64_t(got);
    }
    return true;
}

const std::atomic<bool> kNeverCancelled{false};

// Reads the file's bytes [begin, end) into the pieces that cover them, in
// steps of a few megabytes; false on a short read, or once cancel is raised
// (checked before each step).
bool readRange(int fd, const std::vector<RawPiece>& pieces, uint64_t begin, uint64_t end,
               const std::atomic<bool>& cancel)
{
    constexpr uint64_t kRestoreStep = uint64_t(4) << 20;
    for (const RawPiece& piece : pieces) {
        uint64_t from = std::max(begin, piece.offset);
        const uint64_t to = std::min(end, piece.offset + piece.size);
        while (from < to) {
            if (isBinReader::restoreStepHook) isBinReader::restoreStepHook(cancel);
            if (cancel.load(std::memory_order_acquire)) return false;
            const uint64_t step = std::min(kRestoreStep, to - from);
            if (!preadFully(fd, static_cast<unsigned char*>(piece.target) + (from - piece.offset), step, from))
                return false;
            from += step;
        }
    }
    return true;
}

// Reads the ".raw" (total bytes, laid out as the pieces say) into the
// pieces' buffers. A large file is read as a few large ranges on parallel
// threads: the cost of a restore is mostly the kernel copying into fresh
// pages, which one thread does at a fraction of the page cache's rate.
// False on a short read or once cancel is raised.
bool readPieces(int fd, const std::vector<RawPiece>& pieces, uint64_t total, uint64_t bytesPerThread,
                const std::atomic<bool>& cancel)
{
    constexpr unsigned kMaxThreads = 8;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t wanted = bytesPerThread > 0 ? total / bytesPerThread : 1;
    const unsigned threads = unsigned(std::max<uint64_t>(1, std::min<uint64_t>({wanted, cores, kMaxThreads})));
    if (threads < 2) return readRange(fd, pieces, 0, total, cancel);
    // Equal ranges, rounded up to whole pages.
    constexpr uint64_t kAlign = 4096;
    const uint64_t step = (total / threads + kAlign - 1) / kAlign * kAlign;
    std::atomic<bool> ok{true};
    auto work = [&](uint64_t begin) {
        const uint64_t end = std::min(total, begin + step);
        if (begin < end && !readRange(fd, pieces, begin, end, cancel)) ok = false;
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work, uint64_t(i) * step);
        } catch (const std::system_error&) {
            work(uint64_t(i) * step);
        }
    }
    work(0);
    for (std::thread& helper : helpers) helper.join();
    return ok.load();
}

}  // namespace

uint64_t isBinReader::restoreBytesPerThread = 32ull << 20;
int32_t isBinReader::workerCountOverride = 0;
std::function<void(const std::atomic<bool>&)> isBinReader::restoreStepHook;

int32_t isBinReader::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int32_t(std::max(1u, std::thread::hardware_concurrency()));
}

int32_t sliceKeyOf(const std::string& filePath) { return static_cast<int32_t>(NSUI::hashKey(filePath)); }

// ---------------------------------------------------------------------------
// loadingRequest

loadingRequest* loadingRequest::create()
{
    auto* request = new (std::nothrow) loadingRequest();
    if (request) request->autorelease();
    return request;
}

loadingRequest::~loadingRequest() { freePixels(); }

void loadingRequest::freePixels()
{
    delete[] static_cast<unsigned char*>(userData);
    userData = nullptr;
}

// ---------------------------------------------------------------------------
// dcmLoadingThread

dcmLoadingThread::dcmLoadingThread() : reader(new dcmSDK::dcmReader()) {}

dcmLoadingThread::~dcmLoadingThread() { delete reader; }

void dcmLoadingThread::run(NSUI::NSThreadRequest* base)
{
    auto* request = static_cast<loadingRequest*>(base);
    reader->setLanguage(engineLanguage());
    request->freePixels();
    request->pixelsWritten = false;
    request->dropped = false;
    // A request cancelled before it started is not worth a read.
    if (!request->isCancelled() && request->reader) {
        const std::string path = cocos2d::FileUtils::getInstance()->getSuitableFOpen(request->text);
        int type = -1;
        int count = 0;
        const void* pixels = nullptr;
        // Where the scan found the pixels, when the file is still the one
        // it walked; else the whole file through the full reader.
        dcmSDK::dcmPixelLocation where;
        if (isPixelLocations::find(path, where)) pixels = reader->readPixelsAt(path.c_str(), where, type, count);
        if (!pixels && reader->setFileName(path.c_str())) pixels = reader->readDicomPixelPointer(type, count);
        if (pixels && count > 0 && count == request->expectedCount && type >= 0 && type <= 2) {
            request->sourceType = type;
            // Straight from the reader's buffer into the slice: no copy of
            // our own, and no reader lock while the values are rescaled.
            request->reader->writeSlice(request, pixels);
        }
    }
    if (request->reader) request->reader->onSliceLoaded(request);
}

void dcmLoadingThread::prioritize(int32_t sliceKey)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (!pendingRequests) return;
    std::vector<NSUI::NSThreadRequest*> items;
    std::vector<NSUI::NSThreadRequest*> tail;  // the stop marker stays last
    for (auto* request : *pendingRequests) (request == stopSentinel ? tail : items).push_back(request);
    std::stable_sort(items.begin(), items.end(),
                     [](NSUI::NSThreadRequest* a, NSUI::NSThreadRequest* b) { return a->type < b->type; });
    size_t first = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->requestId == sliceKey) {
            first = i;
            break;
        }
    }
    std::vector<NSUI::NSThreadRequest*> lower(items.begin(), items.begin() + std::min(first, items.size()));
    std::reverse(lower.begin(), lower.end());
    std::vector<NSUI::NSThreadRequest*> higher;
    if (first < items.size()) higher.assign(items.begin() + first + 1, items.end());

    pendingRequests->clear();
    if (first < items.size()) pendingRequests->push_back(items[first]);
    for (size_t i = 0; i < lower.size() || i < higher.size(); ++i) {
        if (i < lower.size()) pendingRequests->push_back(lower[i]);
        if (i < higher.size()) pendingRequests->push_back(higher[i]);
    }
    for (auto* request : tail) pendingRequests->push_back(request);
}

std::vector<int32_t> dcmLoadingThread::pendingSliceIndices()
{
    std::vector<int32_t> out;
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (!pendingRequests) return out;
    for (auto* request : *pendingRequests)
        if (request != stopSentinel) out.push_back(request->type);
    return out;
}

// ---------------------------------------------------------------------------
// isBinReader

isBinReader* isBinReader::create()
{
    auto* reader = new (std::nothrow) isBinReader();
    if (reader != nullptr && !reader->init()) {
        delete reader;
        return nullptr;
    }
    return reader;
}

isBinReader::~isBinReader() { isBinReader::cleanup(); }

bool isBinReader::init()
{
    if (!isFilterObject::init()) return false;
    modified = false;
    informationModified = false;
    input = nullptr;
    output = nullptr;
    inputImage = nullptr;
    outputImage = nullptr;
    cachePath.clear();
    seriesFolder.clear();
    valid = false;
    rawCached = true;
    workerCount = workerCountOverride > 0 ? std::min<int32_t>(workerCountOverride, kMaxWorkers)
                                          : std::min<int32_t>(availableCores(), kMaxWorkers);
    makeWorkers();
    return true;
}

void isBinReader::makeWorkers()
{
    workers = new dcmLoadingThread*[size_t(workerCount)];
    for (int i = 0; i < workerCount; ++i) workers[i] = new dcmLoadingThread();
}

void isBinReader::cancelWorkers()
{
    if (!workers) return;
    for (int i = 0; i < workerCount; ++i) workers[i]->cancelAllRequests();
}

dcmLoadingThread* isBinReader::getWorker(int index)
{
    if (!workers || index < 0 || index >= workerCount) return nullptr;
    return workers[index];
}

void isBinReader::cleanup()
{
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        waiters.clear();
    }
    if (workers) {
        // Run on the engine thread (the last release of a reader): nothing
        // here waits for more than the slices being read and one piece of a
        // ".raw" write. The write is abandoned, not waited out (the next
        // opening loads from the DICOM files), and every worker's requests
        // are cancelled before any worker is waited for, so that none goes
        // on loading meanwhile, or completes the load and starts a write.
        raiseRawWriteStop();
        cancelWorkers();
        for (int i = 0; i < workerCount; ++i) {
            NSUI::NSThreadSafeDestroy guard;
            guard.stopThreadAndWait(workers[i]);
        }
        delete[] workers;
        workers = nullptr;
        lowerRawWriteStop();
    }
    isImageFilter::cleanup();
}

void isBinReader::setCancelFlag(std::shared_ptr<const std::atomic<bool>> flag)
{
    std::lock_guard<std::recursive_mutex> lock(readerMutex);
    cancelFlag = std::move(flag);
}

bool isBinReader::isValid() { return valid.load(std::memory_order_acquire); }

std::string isBinReader::rawPathFor(const std::string& prebinPath)
{
    if (prebinPath.size() < 7) return prebinPath + ".raw";
    return prebinPath.substr(0, prebinPath.size() - 7) + ".raw";
}

void isBinReader::resetOutputLocked()
{
    ++generation;
    loadedCount = 0;
    failedCount = 0;
    parsed = false;
    loadEnded = false;
    fileNames.clear();
    if (outputImage) {
        outputImage->releaseAll();
        outputImage->reset();
    }
}

bool isBinReader::setFile(std::string folder, std::string path)
{
    if (folder.empty() || folder.back() != '/') folder += "/";
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        if (path == cachePath) return !path.empty();
    }
    cancelWorkers();
    getOutput();
    {
        raiseRawWriteStop();
        std::unique_lock<std::shared_mutex> pixelsLock(pixelMutex);
        std::lock_guard<std::recursive_mutex> writeLock(writeMutex);
        lowerRawWriteStop();
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        resetOutputLocked();
        modified = true;
        informationModified = true;
        valid = false;
        cachePath = path;
        seriesFolder = folder;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    isPrebinHeader header;
    const bool whole = fread(&header, sizeof(header), 1, f) == 1;
    fclose(f);
    if (whole && std::memcmp(header.magic, kBinMagic, sizeof(kBinMagic)) == 0) valid = true;
    return true;
}

void isBinReader::execute()
{
    if (!isModified()) return;
    if (input != nullptr) input->execute();
    modified = false;
    flagConsumersModified();

    if (!outputImage || !isValid()) return;
    cancelWorkers();
    // The output is emptied and rebuilt: no worker may write into it, and a
    // ".raw" still being written of it is abandoned.
    raiseRawWriteStop();
    std::unique_lock<std::shared_mutex> pixelsLock(pixelMutex);
    {
        std::lock_guard<std::recursive_mutex> writeLock(writeMutex);
        lowerRawWriteStop();
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        resetOutputLocked();
    }
    if (!parseCache()) {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        outputImage->releaseAll();
        outputImage->reset();
        fileNames.clear();
    }
}

// Reads the whole ".prebin" and builds the output. A damaged file (short,
// counts that disagree or are out of bounds, impossible sizes, names that
// leave the folder) is deleted, the reader becomes invalid and the output
// stays empty. A file of another kind is left in place.
bool isBinReader::parseCache()
{
    std::string path;
    std::string folder;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        path = cachePath;
        folder = seriesFolder;
    }
    auto damaged = [&]() {
        cocos2d::FileUtils::getInstance()->removeFile(path);
        valid = false;
        return false;
    };

    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> data;
    struct stat info;
    if (fstat(fileno(f), &info) == 0 && info.st_size > 0) {
        data.resize(size_t(info.st_size));
        data.resize(fread(data.data(), 1, data.size(), f));
    }
    fclose(f);
    const size_t size = data.size();
    if (size < sizeof(isPrebinHeader)) return damaged();
    isPrebinHeader header;
    std::memcpy(&header, data.data(), sizeof(header));

    const bool isVolume = std::memcmp(header.kind, "volume", 7) == 0;
    const bool isSeries = !isVolume && std::memcmp(header.kind, "series", 7) == 0;
    if (!isVolume && !isSeries) return false;

    size_t pos = sizeof(isPrebinHeader);
    isPrebinVolumeRecord volumeRecord;
    std::vector<isPrebinVolumeSliceRecord> volumeSlices;
    std::vector<isPrebinSliceRecord> records;
    int64_t expected = 0;
    if (isVolume) {
        if (size - pos < sizeof(volumeRecord)) return damaged();
        std::memcpy(&volumeRecord, data.data() + pos, sizeof(volumeRecord));
        pos += sizeof(volumeRecord);
        expected = volumeRecord.sliceCount;
        if (expected < 1 || uint64_t(expected) > (size - pos) / sizeof(isPrebinVolumeSliceRecord)) return damaged();
        if (sliceBytes(volumeRecord.width, volumeRecord.height, 1, volumeRecord.pixelType) == 0) return damaged();
        volumeSlices.resize(size_t(expected));
        std::memcpy(volumeSlices.data(), data.data() + pos, size_t(expected) * sizeof(isPrebinVolumeSliceRecord));
        pos += size_t(expected) * sizeof(isPrebinVolumeSliceRecord);
    } else {
        expected = header.count;
        if (expected < 0) return damaged();
        if (uint64_t(expected) > (size - pos) / sizeof(isPrebinSliceRecord)) return damaged();
        records.resize(size_t(expected));
        if (expected > 0)
            std::memcpy(records.data(), data.data() + pos, size_t(expected) * sizeof(isPrebinSliceRecord));
        pos += size_t(expected) * sizeof(isPrebinSliceRecord);
        for (const auto& r : records)
            if (sliceBytes(r.width, r.height, r.frames, r.pixelType) == 0) return damaged();
    }

    if (size - pos < sizeof(isPrebinNamesLength)) return damaged();
    isPrebinNamesLength namesRecord;
    std::memcpy(&namesRecord, data.data() + pos, sizeof(namesRecord));
    pos += sizeof(namesRecord);
    if (namesRecord.namesLength < 1 || uint64_t(namesRecord.namesLength) > size - pos) return damaged();
    const std::string namesText(reinterpret_cast<const char*>(data.data() + pos), size_t(namesRecord.namesLength));
    std::vector<std::string> names;
    NSUI::splitString(namesText, ",", names);
    if (int64_t(names.size()) != expected) return damaged();
    for (auto& name : names) {
        name = isPrebinUnescapeName(name);
        if (!isSafeName(name)) return damaged();
    }

    std::lock_guard<std::recursive_mutex> lock(readerMutex);
    isImageData* out = outputImage;
    char keyText[64];
    if (isVolume) {
        const isPrebinVolumeRecord& v = volumeRecord;
        const int32_t dims[3] = {v.width, v.height, v.sliceCount};
        const float space[3] = {v.spacingX, v.spacingY, v.meanSliceDistance};
        out->initVolume(dims, space, v.pixelType, v.positionVariant, v.headFeet, NSUI::mat4FromRowMajor(v.imageMatrix));
        if (out->slices.size() != size_t(expected)) {
            // The pixels could not be allocated (already reported).
            out->releaseAll();
            out->reset();
            return true;
        }
        snprintf(keyText, sizeof(keyText), "%s,%s", fieldText(v.studyId, sizeof(v.studyId)).c_str(),
                 fieldText(v.seriesNumber, sizeof(v.seriesNumber)).c_str());
        out->setKey(static_cast<int32_t>(NSUI::hashKey(std::string(keyText))));
        for (size_t j = 0; j < volumeSlices.size(); ++j) {
            const isPrebinVolumeSliceRecord& r = volumeSlices[j];
            isSliceInfo* s = out->slices[j];
            copyPerSliceFields(r, s);
            copySharedFields(v, s);
            s->filePath = folder + names[j];
            s->loaded = false;
        }
    } else {
        for (size_t j = 0; j < records.size(); ++j) {
            const isPrebinSliceRecord& r = records[j];
            isSliceInfo* s = out->addSlice(r.width, r.height, r.frames, r.spacingX, r.spacingY, r.pixelType,
                                           r.positionVariant, r.headFeet, NSUI::mat4FromRowMajor(r.imageMatrix));
            if (!s) {
                out->releaseAll();
                out->reset();
                return true;
            }
            s->hasGeometry = r.hasGeometry != 0;
            copyPerSliceFields(r, s);
            copySharedFields(r, s);
            s->scanOptions = fieldText(r.scanOptions, sizeof(r.scanOptions));
            s->triggerTime = r.triggerTime;
            s->rrIntervals = r.rrIntervals;
            s->timeSlots = r.timeSlots;
            s->sliceCount4D = r.sliceCount4D;
            s->timeSlices = r.timeSlices;
            s->filePath = folder + names[j];
            s->loaded = false;
            if (j == 0) {
                snprintf(keyText, sizeof(keyText), "%s,%s", fieldText(r.studyId, sizeof(r.studyId)).c_str(),
                         fieldText(r.seriesNumber, sizeof(r.seriesNumber)).c_str());
                out->setKey(static_cast<int32_t>(NSUI::hashKey(std::string(keyText))));
            }
        }
    }
    uint8_t assumedBits = isVolume ? volumeRecord.assumed : 0;
    for (const auto& r : records) assumedBits |= r.assumed;
    assumed.store(assumedBits, std::memory_order_release);
    fileNames = names;
    parsed = true;
    return true;
}

void isBinReader::requestData(isImageData*, isImageData* image)
{
    if (!isValid()) return;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        if (cachePath.empty()) return;
    }
    std::shared_ptr<const std::atomic<bool>> cancel;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        cancel = cancelFlag;
    }
    if (image) image->execute();
    if (!outputImage || !outputImage->hasSlices) return;
    if (restoreRaw(cancel ? *cancel : kNeverCancelled)) return;
    if (!isValid()) return;
    // Cancelled (during the restore or before the load): nothing more is
    // read, and the next update starts the pixels over.
    if (cancel && cancel->load(std::memory_order_acquire)) {
        informationModified = true;
        return;
    }

    rawCached = false;
    if (!workers)
        makeWorkers();
    else
        cancelWorkers();

    struct Item {
        std::string path;
        int32_t expected;
    };
    std::vector<Item> items;
    uint32_t loadGeneration = 0;
    {
        // Rescales of the cancelled load end first; later ones see the new
        // generation and write nothing. A ".raw" still being written of the
        // pixels about to be refilled is abandoned first.
        raiseRawWriteStop();
        std::unique_lock<std::shared_mutex> pixelsLock(pixelMutex);
        std::lock_guard<std::recursive_mutex> writeLock(writeMutex);
        lowerRawWriteStop();
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        ++generation;
        loadGeneration = generation;
        loadedCount = 0;
        failedCount = 0;
        loadEnded = false;
        items.reserve(outputImage->slices.size());
        for (isSliceInfo* slice : outputImage->slices) {
            slice->loaded = false;
            items.push_back({slice->filePath, int32_t(slice->frames) * slice->height * slice->width});
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        loadingRequest* request = loadingRequest::create();
        if (!request) continue;
        request->retain();
        request->text = items[i].path;
        request->requestId = sliceKeyOf(items[i].path);
        request->reader = this;
        request->type = int32_t(i);
        request->expectedCount = items[i].expected;
        request->generation = loadGeneration;
        workers[i % size_t(workerCount)]->postRequest(request);
        request->release();
    }
}

bool isBinReader::isStaleLocked(const loadingRequest* request)
{
    isImageData* out = outputImage;
    const size_t index = size_t(request->type);
    return !out || cachePath.empty() || !isValid() || request->isCancelled() || request->generation != generation ||
           request->type < 0 || index >= out->slices.size() || out->slices[index]->filePath != request->text ||
           out->slices[index]->loaded;
}

void isBinReader::writeSlice(loadingRequest* request, const void* pixels)
{
    // Held until the values are in: nothing frees or refills the output's
    // pixels, and no new load starts, meanwhile.
    std::shared_lock<std::shared_mutex> pixelsLock(pixelMutex);
    isSliceInfo* slice = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        if (isStaleLocked(request)) {
            request->dropped = true;
            return;
        }
        slice = outputImage->slices[size_t(request->type)];
    }
    // The slice is this request's alone: one request per slice and load
    // generation, and the generation cannot move while pixelsLock is held.
    rescalePixelsInto(slice, pixels, request->sourceType, size_t(request->expectedCount));
    request->pixelsWritten = true;
}

void isBinReader::postSliceLoaded(int32_t sliceKey, uint32_t ownerRefId)
{
    auto* data = new NSUI::NSNotificationData();
    data->intValue2 = sliceKey;
    // Addressed by the owner's id: the owner itself is not touched here, it
    // may be gone.
    readerCentre()->postNotification(this, NOTIFY_SLICE_LOADED, data, int(ownerRefId), true);
    data->release();
}

void isBinReader::onSliceLoaded(loadingRequest* request)
{
    bool ended = false;
    bool allLoaded = false;
    uint32_t loadGeneration = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        isImageData* out = outputImage;
        // A cancelled request, or one of an earlier load, never counts.
        if (request->dropped || isStaleLocked(request)) {
            request->freePixels();
            return;
        }
        isSliceInfo* slice = out->slices[size_t(request->type)];
        const size_t total = out->slices.size();
        if (!request->pixelsWritten && !request->userData) {
            ++failedCount;
            readerCentre()->postNotification(this, NOTIFY_DICOM_LOAD_FAILED, nullptr, 0, true);
        } else {
            ++loadedCount;
            // Pixels handed in a request's own buffer are rescaled here.
            if (!request->pixelsWritten)
                rescalePixelsInto(slice, request->userData, request->sourceType, size_t(request->expectedCount));
            request->freePixels();
            slice->loaded = true;

            // Posted once the slice is in: an observer that makes its picture
            // again on this finds the slice loaded.
            auto* payload = new NSUI::NSNotificationData();
            payload->intValue2 = out->key;
            payload->floatValue = float(loadedCount) / float(total);
            readerCentre()->postNotification(this, NOTIFY_LOAD_PROGRESS, payload, 0, true);
            payload->release();
            const int32_t key = request->requestId;
            std::vector<Waiter> kept;
            for (const Waiter& waiter : waiters) {
                if (waiter.sliceKey == key)
                    postSliceLoaded(key, waiter.ownerRefId);
                else
                    kept.push_back(waiter);
            }
            waiters.swap(kept);
        }
        ended = size_t(loadedCount + failedCount) == total;
        allLoaded = failedCount == 0;
        loadGeneration = generation;
    }
    if (ended) finishLoad(loadGeneration, allLoaded);
}

void isBinReader::finishLoad(uint32_t loadGeneration, bool allLoaded)
{
    const std::string raw = rawPathFor(cachePath);
    bool write = false;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        if (loadGeneration != generation) return;
        write = allLoaded && !cocos2d::FileUtils::getInstance()->isFileExist(raw);
        if (write) rawWriting.store(true, std::memory_order_release);
        loadEnded = true;
        // Posted before the lock goes, so whoever sees the load complete
        // also finds the announcement already queued.
        auto* payload = new NSUI::NSNotificationData();
        payload->setKey(getKey(), nullptr);
        readerCentre()->postNotification(this, NOTIFY_VOLUME_READY, payload, 0, false);
        payload->release();
    }
    if (!write) return;
    // The load is complete; the cache is written after it, off the
    // caller's path. writeMutex keeps the buffers while they are written.
    bool wrote = false;
    {
        std::lock_guard<std::recursive_mutex> writeLock(writeMutex);
        bool current = false;
        {
            std::lock_guard<std::recursive_mutex> lock(readerMutex);
            current = loadGeneration == generation && phasesSplitGeneration != int64_t(generation);
        }
        if (current && !rawWriteStop.isReleased()) wrote = writeRawCache();
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        if (wrote && loadGeneration == generation) rawCached = true;
    }
    rawWriting.store(false, std::memory_order_release);
}

namespace {

// Writes a ".raw" in pieces of kRawPiece and checks the write's stop request
// before each piece: an abandoned write ends within one piece, never after
// the whole file. The write-back of every kRawStep bytes is started as they
// are written and that of the step before waited for, a piece at a time, so
// the cache never holds more than two steps of dirty pages.
class RawWriter {
public:
    RawWriter(int fd, NSUI::NSLatch& stop) : fd(fd), stop(stop) {}

    // False on an error or once the stop request is raised.
    bool write(const unsigned char* data, uint64_t size)
    {
        uint64_t done = 0;
        while (done < size) {
            if (stopped()) return false;
            const uint64_t piece = std::min(kRawPiece, size - done);
            uint64_t written = 0;
            while (written < piece) {
                const ssize_t n = ::pwrite(fd, data + done + written, size_t(piece - written), off_t(offset + written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                written += uint64_t(n);
            }
            offset += piece;
            done += piece;
            if (offset - started >= kRawStep) {
                startWriteBack();
                if (!waitWriteBack(started - kRawStep)) return false;
            }
        }
        return true;
    }

    // Waits for the write-back of everything written; false once the stop
    // request is raised.
    bool drain()
    {
        startWriteBack();
        return waitWriteBack(offset);
    }

private:
    static constexpr uint64_t kRawPiece = uint64_t(1) << 20;
    static constexpr uint64_t kRawStep = uint64_t(8) << 20;

    bool stopped()
    {
        if (isBinReader::rawWritePieceHook) isBinReader::rawWritePieceHook(stop);
        return stop.isReleased();
    }
    void startWriteBack()
    {
#if defined(SYNC_FILE_RANGE_WRITE)
        if (offset > started) sync_file_range(fd, off_t(started), off_t(offset - started), SYNC_FILE_RANGE_WRITE);
#endif
        started = offset;
    }
    bool waitWriteBack(uint64_t limit)
    {
        while (waited < limit) {
            if (stopped()) return false;
            const uint64_t piece = std::min(kRawPiece, limit - waited);
#if defined(SYNC_FILE_RANGE_WRITE)
            sync_file_range(fd, off_t(waited), off_t(piece),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#endif
            waited += piece;
        }
        return true;
    }

    int fd;
    NSUI::NSLatch& stop;
    uint64_t offset = 0;   // bytes written
    uint64_t started = 0;  // bytes whose write-back was started
    uint64_t waited = 0;   // bytes whose write-back was waited for
};

}  // namespace

std::function<void(NSUI::NSLatch&)> isBinReader::rawWritePieceHook;

void isBinReader::raiseRawWriteStop() { rawWriteStop.release(); }

void isBinReader::lowerRawWriteStop()
{
    if (rawWriteStop.isReleased()) rawWriteStop.countUp();
}

// Under writeMutex: the output's buffers stay while they are written. The
// file is written under a temporary name of this write's own, synced and
// renamed; a failed or abandoned write removes it. A second writer of the
// same ".raw" (another instance of the program on the same data) never
// shares that file, so a rename only publishes bytes one writer wrote.
bool isBinReader::writeRawCache()
{
    const std::string path = rawPathFor(cachePath);
    std::string part = isRawTemporaryTemplate(path);
    const int fd = ::mkostemp(&part[0], O_CLOEXEC);
    if (fd < 0) return false;
    RawWriter writer(fd, rawWriteStop);
    bool ok = true;
    isImageData* out = outputImage;
    if (out->volume && out->oneBlock && out->voxels) {
        const uint64_t bytes = uint64_t(out->dimensions[0]) * uint64_t(out->dimensions[1]) *
                               uint64_t(out->slices.size()) * uint64_t(bytesPerPixel(out->pixelType));
        ok = writer.write(static_cast<const unsigned char*>(out->voxels), bytes);
    } else {
        for (isSliceInfo* slice : out->slices) {
            const uint64_t bytes = slice->bufferBytes();
            if (bytes == 0) continue;
            if (!slice->pixels || !writer.write(static_cast<const unsigned char*>(slice->pixels), bytes)) {
                ok = false;
                break;
            }
        }
    }
    ok = ok && writer.drain();
    if (ok && ::fdatasync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (rawWriteStop.isReleased()) ok = false;
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(part.c_str());
    return ok;
}

bool isBinReader::loadRawCache() { return restoreRaw(kNeverCancelled); }

bool isBinReader::restoreRaw(const std::atomic<bool>& cancel)
{
    if (!isValid() || !outputImage) return false;
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        if (cachePath.empty()) return false;
        path = rawPathFor(cachePath);
    }
    outputImage->execute();
    std::unique_lock<std::shared_mutex> pixelsLock(pixelMutex);
    std::lock_guard<std::recursive_mutex> writeLock(writeMutex);
    std::lock_guard<std::recursive_mutex> lock(readerMutex);
    isImageData* out = outputImage;
    // The ".raw" holds one series; a chain of phases is not its layout.
    if (out->multiPhase || out->nextPhase != nullptr || (out->headPhase != nullptr && out->headPhase != out))
        return false;
    const bool block = out->volume && out->oneBlock && out->voxels;
    uint64_t expected = 0;
    if (block) {
        expected = uint64_t(out->dimensions[0]) * uint64_t(out->dimensions[1]) * uint64_t(out->slices.size()) *
                   uint64_t(bytesPerPixel(out->pixelType));
    } else {
        for (isSliceInfo* slice : out->slices) {
            const uint64_t bytes = slice->bufferBytes();
            // Released pixels: allocateVoxels first.
            if (bytes > 0 && !slice->pixels) return false;
            expected += bytes;
        }
    }
    if (expected < 1) return true;
    auto* files = cocos2d::FileUtils::getInstance();
    if (!files->isFileExist(path)) return false;
    if (uint64_t(files->getFileSize(path)) != expected) {
        files->removeFile(path);
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<RawPiece> pieces;
    if (block) {
        pieces.push_back({0, expected, out->voxels});
    } else {
        uint64_t at = 0;
        for (isSliceInfo* slice : out->slices) {
            const uint64_t bytes = slice->bufferBytes();
            if (bytes > 0) pieces.push_back({at, bytes, slice->pixels});
            at += bytes;
        }
    }
    const bool ok = readPieces(fd, pieces, expected, restoreBytesPerThread, cancel);
    ::close(fd);
    // A file cut short after its size was checked, or a cancelled restore,
    // restores nothing.
    if (!ok) return false;
    for (isSliceInfo* slice : out->slices) slice->loaded = true;
    loadedCount = int32_t(out->slices.size());
    failedCount = 0;
    loadEnded = true;
    return true;
}

void isBinReader::prioritize(cocos2d::Ref* owner, std::string filePath)
{
    if (!workers) return;
    const int32_t key = sliceKeyOf(filePath);
    for (int i = 0; i < workerCount; ++i) workers[i]->prioritize(key);
    std::lock_guard<std::recursive_mutex> lock(readerMutex);
    // A slice that arrived before it was asked for is answered at once: its
    // answer went out before this owner waited, and an owner that made its
    // picture while the slice was missing would otherwise wait for good.
    if (outputImage) {
        for (const isSliceInfo* slice : outputImage->slices) {
            if (slice->filePath != filePath) continue;
            if (slice->loaded) {
                postSliceLoaded(key, owner ? owner->getRefID() : 0u);
                return;
            }
            break;
        }
    }
    for (const Waiter& waiter : waiters)
        if (waiter.owner == owner && waiter.sliceKey == key) return;
    waiters.push_back({owner, owner ? owner->getRefID() : 0u, key});
}

bool isBinReader::isLoadComplete()
{
    std::lock_guard<std::recursive_mutex> lock(readerMutex);
    if (!outputImage || cachePath.empty() || !isValid() || !parsed) return false;
    return outputImage->slices.empty() || loadEnded;
}

void isBinReader::buildOutputPhases()
{
    if (!outputImage) return;
    {
        std::lock_guard<std::recursive_mutex> lock(readerMutex);
        if (outputImage->detectPhases() == 0) return;
    }
    raiseRawWriteStop();
    std::unique_lock<std::shared_mutex> pixelsLock(pixelMutex);
    std::lock_guard<std::recursive_mutex> writeLock(writeMutex);
    lowerRawWriteStop();
    std::lock_guard<std::recursive_mutex> lock(readerMutex);
    outputImage->buildPhases();
    // A ".raw" write of this load that has not started yet must not write
    // the first phase as if it were the whole stack.
    phasesSplitGeneration = int64_t(generation);
}

bool isBinReader::hasLoadFailures()
{
    std::lock_guard<std::recursive_mutex> lock(readerMutex);
    return failedCount > 0;
}

}  // namespace isImageSDK
