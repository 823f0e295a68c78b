// isDcmScan: turns one series folder of DICOM files into its ".prebin"
// series cache (see isPrebin.h), deciding whether the files form one regular
// volume or a plain series, and manages the cache folder: cache paths,
// validity, deletion and the age clean-up of ".raw" files and of the
// temporary files their writers left.
//
// Stateless between calls but for an optional cancel flag: make one on the
// stack, call one operation. createBuffer runs on the caller's thread; with
// 51 files or more it scans on four threads of its own and waits for them.
// Progress is posted as NOTIFY_PROGRESS_PERCENT (2 to 99), only when the
// percentage changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/series/isPrebin.h"
#include "nsui/NSNotificationIds.h"

namespace isImageSDK {


class isDcmScan {
public:
    // One file that could be read.
    struct isDcmScan_result {
        isPrebinSliceRecord record;
        // Instance Number as read; the record keeps it in 16 bits.
        int32_t instanceNumber = 0;
        std::string name;
        std::string folder;
    };

    // One scan job, run on a scan thread or inline.
    struct isDcmScan_scan {
        std::string folder;
        std::vector<std::string> files;
        std::recursive_mutex* jobMutex = nullptr;
        std::vector<isDcmScan_result> results;
        int32_t* progressCounter = nullptr;
        int32_t total = 0;
        bool notVolume = false;
        // Last percentage posted by the whole scan (under jobMutex).
        int32_t* lastProgress = nullptr;
        // Why the first left-out file was left out; a DICOM file's reason
        // takes the place of a reason about a file that is not DICOM.
        std::string refusal;
        bool refusalOfDicomFile = false;
    };

    isDcmScan() = default;
    virtual ~isDcmScan() = default;

    // The folder's ".prebin" path when that file exists, else "". Makes the
    // cache folder when it is missing.
    std::string getBufferPath(std::string folder);
    // The ".prebin" path of a folder, whether or not it exists.
    static std::string bufferPathFor(std::string folder);
    // The cache folder: writable path + "vo/tmp/dcmbuf/".
    static std::string cacheFolder();

    // A whole header with the magic and the current version.
    bool isValidBuffer(const std::string& path);
    // True when the cache at path names files of folder (its first named file
    // is there: a cache is named by a short hash of its folder's path, which
    // two folders can share) and the folder is as it was listed for it (the
    // cache's modification time is the folder's at the listing).
    static bool isBufferOf(const std::string& path, const std::string& folder);
    // Lists the folder (and subfolders) and writes its ".prebin". False when
    // the folder holds no readable DICOM image or writing failed; then no
    // ".prebin" is left. Any ".raw" beside it, and its temporary files, are
    // removed.
    bool createBuffer(std::string folder);
    // After a createBuffer that found no image: why the files were left out
    // (the first reason met), for the user.
    const std::string& refusalReason() const { return refusal; }
    bool scanFolder(const std::string& folder, const std::string& path, const std::vector<std::string>& names);
    void scanFiles(isDcmScan_scan* job);

    bool writeSeriesBuffer(const std::string& path, const std::vector<isDcmScan_result>& results);
    bool writeVolumeBuffer(const std::string& path, const std::vector<isDcmScan_result>& results);

    // Removes the folder's ".prebin", ".raw" and the ".raw"'s temporary
    // files (isPrebin.h) where they exist.
    void deleteBufferFiles(std::string folder);
    // The same, starting from getBufferPath.
    void removeSeriesBuffer(std::string folder);
    // Removes every ".raw", and every temporary file of one, of the cache
    // folder and its subfolders modified more than seven days ago (local
    // calendar). ".prebin" files stay.
    void clearExpiredBuffers();

    // The names text of a file: names joined by ",", each name holding "," or
    // "%" escaped as "%2C" and "%25".
    static std::string joinNames(const std::vector<isDcmScan_result>& results);

    // A flag another thread may raise to abandon createBuffer: the scan
    // threads stop after the file they are reading, nothing is written and
    // createBuffer answers false. The flag outlives the call.
    void setCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }

private:
    bool cancelled() const { return cancelFlag && cancelFlag->load(std::memory_order_acquire); }

    const std::atomic<bool>* cancelFlag = nullptr;
    std::string refusal;
    bool refusalOfDicomFile = false;
    static void noteRefusal(isDcmScan_scan* job, const std::string& reason, bool ofDicomFile = true);
};

}  // namespace isImageSDK
