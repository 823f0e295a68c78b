// isBinReader: the source of the image pipeline for one series. It reads the
// series cache ".prebin" (see isPrebin.h) into its output isImageData (the
// slices, their geometry and attributes, no pixels yet), then fills the
// pixels: from the ".raw" voxel cache beside it in one pass when that file
// has the right size, else on dcmLoadingThread workers, one per core the
// process may run on, that read the DICOM files in parallel: a file the
// folder scan of this process walked is read at the pixel offset it found
// (isPixelLocations) while it is unchanged, any other through the full
// reader. Each slice is rescaled into the output as it
// arrives; progress is posted; once every slice is in, the load is complete
// and announced, and then the ".raw" is written by the worker that finished
// it: in steps whose write-back is started and waited for as it goes (a
// 512 MB cache never piles up as dirty pages that stall the next load),
// under a temporary name of its own renamed when whole and synced, so that
// a program stopped meanwhile leaves no partial cache. A new load in the
// same reader, and letting the reader go, abandon a write still running.
//
// Use (a viewer scene's loader thread): create, setKey, setFile(folder,
// cache path), name it, check isValid, register it with isSharedObjects,
// update. Actors call prioritize for the slice on screen; scenes read
// isLoadComplete and rawCached, and refill released pixels with
// loadRawCache.
//
// Threads: setFile, execute and requestData run on the thread that updates
// the pipeline; run, writeSlice and onSliceLoaded on the workers;
// prioritize, isLoadComplete and loadRawCache on the engine thread.
// readerMutex guards the output's slice list while it changes, the counters
// and the waiters. A worker rescales its slice into the output outside
// readerMutex, holding pixelMutex shared: the slice is its own for that
// load (one request per slice and load generation, checked under
// readerMutex first). Whatever frees, rebuilds or refills the output's
// pixels, or starts a new load generation, holds pixelMutex exclusively, so
// it waits for running rescales and no later one writes into the old load.
// writeMutex is held while the ".raw" is written and while the output's
// pixels are freed or restored, so no buffer is freed under the writer.
// Lock order: pixelMutex, then writeMutex, then readerMutex; a worker's
// queueMutex is never taken under any of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "imaging/data/isImageFilter.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/NSLatch.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"

namespace dcmSDK {
class dcmReader;
}

namespace isImageSDK {

class isImageData;
class isSliceInfo;
class isBinReader;


// The slice key: hashKey of a slice's file path, as a signed number.
int32_t sliceKeyOf(const std::string& filePath);

// One slice to read. userData: the pixels read (new[]), type: the slice's
// index, text: its full path, requestId: its slice key.
class loadingRequest : public NSUI::NSThreadRequest {
public:
    // New, autoreleased.
    static loadingRequest* create();
    // Frees userData.
    ~loadingRequest() override;

    void freePixels();

    // frames * height * width of the slice.
    int32_t expectedCount = 0;
    // The library's pixel type of userData: 0 8-bit, 1 16-bit, 2 RGB.
    int32_t sourceType = 0;
    // Not retained; it outlives its workers.
    isBinReader* reader = nullptr;
    // The load the request belongs to.
    uint32_t generation = 0;
    // Set on the worker: the pixels went straight into the slice
    // (isBinReader::writeSlice), or the request was found stale there.
    bool pixelsWritten = false;
    bool dropped = false;
};

// One pixel-loading worker with a DICOM reader of its own.
class dcmLoadingThread : public NSUI::NSThread {
public:
    dcmLoadingThread();

    void run(NSUI::NSThreadRequest* request) override;
    // Puts the request of this slice key first, then the others fanning out
    // from it: nearest lower index, nearest higher index, and so on. Without
    // such a request the queue ends in descending index order.
    void prioritize(int32_t sliceKey);
    // The slice indices of the pending requests, in queue order.
    std::vector<int32_t> pendingSliceIndices();

protected:
    ~dcmLoadingThread() override;

private:
    dcmSDK::dcmReader* reader = nullptr;
};

class isBinReader : public isImageFilter, public NSUI::NSNotificationKey {
public:
    static constexpr int kMaxWorkers = 16;

    // A new reader with its workers (not started): one per core this
    // thread may run on (its affinity mask), 1 to kMaxWorkers, or
    // workerCountOverride when that is set. Not autoreleased:
    // the creator holds the reference. Null when init fails.
    static isBinReader* create();

    ~isBinReader() override;

    // Forgets the waiters, abandons a ".raw" write under way (its temporary
    // file is removed; the next opening loads from the DICOM files), cancels
    // every worker's requests, then stops the workers and waits until they
    // are gone, and unlinks the pipeline. The wait is for the slices being
    // read and at most one piece of the write: the engine thread lets
    // readers go.
    void cleanup() override;
    bool init() override;
    // Parses the ".prebin" into the output when this reader was modified.
    void execute() override;
    bool isReader() const override { return true; }
    void prioritize(cocos2d::Ref* owner, std::string filePath) override;
    // Loads the pixels: from the ".raw" when it fits, else on the workers.
    void requestData(isImageData* inputImage, isImageData* outputImage) override;
    virtual bool isValid();

    // Points the reader at a series folder and its ".prebin". False when
    // the cache path is empty or the file cannot be opened; isValid tells
    // whether it starts with the magic. The same path again changes nothing.
    bool setFile(std::string folder, std::string cachePath);
    // Fills the output's pixels from the ".raw". False when the reader is
    // not valid, the file is missing, of the wrong size (it is then
    // deleted), unreadable, or the output's pixels are not allocated, or the
    // output is a phase chain. True at once when there is nothing to read.
    bool loadRawCache();
    // A flag the updating thread's owner may raise (a viewer scene's loader,
    // cancelled when the scene is left or another series is chosen): a
    // restore from the ".raw" in requestData stops before its next step,
    // and requestData then starts no load. The output stays incomplete and
    // the next update starts the pixels over. Null forgets the flag.
    void setCancelFlag(std::shared_ptr<const std::atomic<bool>> flag);
    // The output is parsed and its load has ended (every slice arrived or
    // failed); the ".raw" may still be being written.
    bool isLoadComplete();
    // Engine thread, once the load is complete: splits the output into its
    // phases (isImageData::buildPhases) with its pixels held. A ".raw" still
    // being written is abandoned first (a phase chain never reads one back),
    // so no buffer is freed under the writer. Nothing for single-phase data.
    void buildOutputPhases();
    // The ".raw" of the last complete load is still being written.
    bool isRawWritePending() const { return rawWriting.load(std::memory_order_acquire); }
    // The last load ended with slices that could not be read.
    bool hasLoadFailures();
    // Once parsed: what the scan assumed for unusable values of any slice
    // (kAssumedSpacing, kAssumedOrientation bits of isPrebin.h).
    uint8_t assumedGeometry() const { return assumed.load(std::memory_order_acquire); }
    // On the worker's thread, with the pixels its reader returned: rescales
    // them into the request's slice, outside readerMutex. Sets the request's
    // pixelsWritten, or dropped when the request no longer belongs to the
    // current load.
    void writeSlice(loadingRequest* request, const void* pixels);
    // The completion of one request, on the worker's thread.
    void onSliceLoaded(loadingRequest* request);
    // Tells the owner waiting for the slice that it is in.
    void postSliceLoaded(int32_t sliceKey, uint32_t ownerRefId);

    bool rawCachedNow() const { return rawCached.load(std::memory_order_acquire); }

    // The ".raw" path beside a ".prebin" path.
    static std::string rawPathFor(const std::string& prebinPath);

    // A ".raw" restore reads on one more thread (up to the cores, at most
    // 8) for every this many bytes: 32 MB. Test hook; set it before any
    // reader restores.
    static uint64_t restoreBytesPerThread;

    // Test hook: the worker count of readers created from now on; 0 (the
    // default) counts the cores.
    static int32_t workerCountOverride;
    // Test hook: called on the writing thread before each piece of a ".raw"
    // write (written or waited for), with the write's stop request.
    static std::function<void(NSUI::NSLatch& stop)> rawWritePieceHook;
    // Test hook: called on a restoring thread before each step of a restore
    // from the ".raw", with the cancel flag (a lowered one when none is set).
    static std::function<void(const std::atomic<bool>& cancel)> restoreStepHook;
    // Cores the calling thread may run on, at least 1.
    static int32_t availableCores();

    // Test hook: worker i (0 to workerCount - 1), or null.
    dcmLoadingThread* getWorker(int index);

    struct Waiter {
        cocos2d::Ref* owner;  // not retained, never dereferenced
        unsigned int ownerRefId;
        int32_t sliceKey;
    };

    std::atomic<bool> valid{false};
    std::atomic<uint8_t> assumed{0};
    std::string cachePath;
    std::string seriesFolder;
    std::vector<std::string> fileNames;
    dcmLoadingThread** workers = nullptr;
    int32_t workerCount = 1;
    std::vector<Waiter> waiters;
    int32_t loadedCount = 0;
    // True when the output's pixels can be restored from the ".raw".
    std::atomic<bool> rawCached{true};
    std::recursive_mutex readerMutex;

private:
    isBinReader() = default;

    void cancelWorkers();
    void makeWorkers();
    // Empties the output; counts, flags and the load generation reset.
    void resetOutputLocked();
    bool parseCache();
    void finishLoad(uint32_t loadGeneration, bool allLoaded);
    bool writeRawCache();
    // loadRawCache, stopping before its next step once cancel is raised.
    bool restoreRaw(const std::atomic<bool>& cancel);
    // Under readerMutex: the request is cancelled, of an earlier load, or its
    // slice is gone, another file or already loaded.
    bool isStaleLocked(const loadingRequest* request);

    std::shared_mutex pixelMutex;
    std::recursive_mutex writeMutex;
    int32_t failedCount = 0;
    uint32_t generation = 0;
    // The generation whose output was split into phases (-1: none). Its
    // ".raw" is not written: the output then holds one phase, not the
    // stack the cache stands for.
    int64_t phasesSplitGeneration = -1;
    bool parsed = false;
    bool loadEnded = false;
    // From the end of a load until its ".raw" write is over.
    std::atomic<bool> rawWriting{false};
    // The stop request of the ".raw" write, released (raised) by a new load,
    // a new file, a rebuild and the clean-up: a running write stops before
    // its next piece and removes its temporary file.
    NSUI::NSLatch rawWriteStop{1};
    void raiseRawWriteStop();
    // Once no write runs any more (writeMutex held, or no worker left).
    void lowerRawWriteStop();
    // The loader's cancel flag (setCancelFlag), under readerMutex.
    std::shared_ptr<const std::atomic<bool>> cancelFlag;
};

}  // namespace isImageSDK
