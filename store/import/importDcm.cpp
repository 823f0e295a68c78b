#include "store/import/importDcm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "medlink/dcmDurable.h"
#include "medlink/dcmStoreRecord.h"
#include "nsui/NSLatch.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/config/NSLanguage.h"
#include "store/db/dicomDB.h"
#include "store/db/storeNotifications.h"

namespace {

std::atomic<int> imported{0};
std::atomic<int> skipped{0};
std::atomic<int> failed{0};
std::atomic<int> inFlight{0};
std::atomic<unsigned long> tempCounter{0};
// Copies handed to the commit whose outcome is not known yet.
NSUI::NSLatch committing;

std::mutex importHookMutex;
std::function<std::string(const std::string&)> fileNameHook;

const char* const kMediaDirectoryClass = "1.2.840.10008.1.3.10";

// Rides with a posted record; counts it until its payload is gone.
class recordToken : public cocos2d::Ref {
public:
    recordToken() { inFlight.fetch_add(1); }
    ~recordToken() override
    {
        inFlight.fetch_sub(1);
        dicomDB::noteRecordProgress();
    }
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Streams source into a temporary name beside its target. Answers the
// descriptor of the written copy (its write-back started) for the commit,
// which renames it into place once it is on stable storage: a failed copy
// leaves no partial file and an existing file intact. -1 on failure.
int copyToTemp(const std::string& source, const std::string& temp)
{
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat info;
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        close(in);
        return -1;
    }
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    bool ok = true;
    // The kernel copies between the files without a pass through a buffer
    // of ours (as cp does); where it cannot (another kind of file system,
    // an old kernel), before any byte is written, the loop below copies.
    off_t done = 0;
    while (done < info.st_size) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(info.st_size - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;  // the file ended early; the loop below finds its end too
        if (n < 0) {
            if (done > 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
                ok = false;
            break;
        }
        done += n;
    }
    // Also copies whatever the file has grown by since fstat.
    std::vector<char> buffer(done >= info.st_size ? 1 << 16 : 1 << 20);
    for (; ok;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    if (!ok) {
        close(out);
        unlink(temp.c_str());
        return -1;
    }
    sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    return out;
}

// Whether two regular files hold the same bytes.
bool sameBytes(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
        sa.st_size != sb.st_size)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (fa.gcount() == 0) return true;
        if (std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
    }
}

// The name to write in folder: the planned name unless a file there holds
// another image; then name_1, name_2, ... (the first free one or the first
// holding the same image). Stored files are read with the same reader that
// read the source, so an image always meets its own copy. An image without
// an instance UID meets its copy by its bytes: importing the same file
// again writes the same name.
std::string chooseName(const std::string& folder, const std::string& name, const std::string& uid,
                       const std::string& source)
{
    dcmSDK::dcmReadTag stored;
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? name : name + "_" + std::to_string(n);
        // Held by another image still on its way into the folder.
        if (!dcmSDK::dcmStoreNameFree(folder + candidate, uid)) continue;
        // A copy of this image on its way there (another transfer syntax,
        // say) is renamed over the file while it would be read here.
        if (dcmSDK::dcmStoreNameHeldFor(folder + candidate, uid)) return candidate;
        struct stat info;
        if (lstat((folder + candidate).c_str(), &info) != 0) return candidate;
        if (!S_ISREG(info.st_mode)) continue;
        if (uid.empty()) {
            if (sameBytes(folder + candidate, source)) return candidate;
            continue;
        }
        if (stored.setFileName((folder + candidate).c_str()) && uid == stored.getTag(0x0008, 0x0018))
            return candidate;
    }
    return dcmSDK::dcmChooseStoreName(folder, name, uid);
}

// chooseName, reserved until the commit ends; empty when no name could be
// reserved.
std::string reserveName(const std::string& folder, const std::string& name, const std::string& uid,
                        const std::string& source)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string chosen = chooseName(folder, name, uid, source);
        if (dcmSDK::dcmReserveStoreName(folder + chosen, uid)) return chosen;
    }
    return std::string();
}

void waitForStore(const NSUI::NSThreadRequest* request)
{
    // Records that the store has not taken yet; the import waits for it to
    // catch up so that a huge folder cannot pile them up.
    // Woken by every record taken; the bounded wait lets a cancel through
    // and gives up after five minutes without progress.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (inFlight.load() + dicomDB::getRecordBacklog() <= importDcm::kMaxRecordsInFlight) return;
        if (request && request->isCancelled()) return;
        dicomDB::waitForRecordProgress(std::chrono::milliseconds(50));
    }
}

}  // namespace

void importThread::run(NSUI::NSThreadRequest* request)
{
    if (!request || stopping) return;
    if (request->type == kRemoveFolderRequest) {
        // Queued after the folder's files: what is left once their copies
        // are committed (files that were not DICOM or failed) goes with it.
        if (!committing.waitFor(std::chrono::seconds(60)))
            cocos2d::log("import: copies still being committed; %s is left", request->text.c_str());
        else {
            std::error_code ec;
            std::filesystem::remove_all(request->text, ec);
            if (ec) cocos2d::log("import: %s could not be removed (%s)", request->text.c_str(), ec.message().c_str());
        }
        return;
    }
    auto importOne = [&](const std::string& file, bool deleteSource) {
        waitForStore(request);
        std::string result;
        importDcm::importFile(file, reader, root, deleteSource, result, false);
    };
    if (request->type == kFolderRequest || request->type == kFolderRequest + 1) {
        // The tree is walked here, not by addFolder: a folder of many files
        // on slow media would hold the engine's thread while listed.
        std::vector<std::string> files;
        NSUI::listFiles(request->text, files, true, true);
        for (const auto& file : files) {
            if (stopping || request->isCancelled()) return;
            importOne(file, request->type == kFolderRequest + 1);
        }
        // Files taken from a folder of ours (a retrieve's download folder):
        // once their copies are committed the sources are gone, and the
        // folder goes when nothing else (a file that failed) is left in it.
        if (request->type == kFolderRequest + 1 && committing.waitFor(std::chrono::seconds(60)))
            ::rmdir(request->text.c_str());
        return;
    }
    importOne(request->text, request->type == 1);
}

importDcm* importDcm::create()
{
    auto* service = new importDcm();
    if (!service->init()) {
        delete service;
        return nullptr;
    }
    service->autorelease();
    return service;
}

importDcm::~importDcm() { stop(); }

bool importDcm::init()
{
    worker = new importThread();
    return true;
}

void importDcm::stop()
{
    if (!worker) return;
    stopThreadAndWait(worker);
    worker = nullptr;
    // Copies already written are recorded before the store goes (bounded:
    // each pass of the commit ends).
    committing.waitFor(std::chrono::seconds(60));
}

void importDcm::setRoot(const std::string& folder)
{
    if (worker) worker->root = folder;
}

void importDcm::addFolder(const std::string& path, bool deleteSource)
{
    if (!worker) return;
    auto* request = new NSUI::NSThreadRequest();
    request->text = path;
    if (cocos2d::FileUtils::getInstance()->isDirectoryExist(path))
        request->type = importThread::kFolderRequest + (deleteSource ? 1 : 0);
    else
        request->type = deleteSource ? 1 : 0;
    worker->postRequest(request);
    request->release();
}

void importDcm::removeWhenDone(const std::string& folder)
{
    if (!worker || folder.empty()) return;
    auto* request = new NSUI::NSThreadRequest();
    request->text = folder;
    request->type = importThread::kRemoveFolderRequest;
    worker->postRequest(request);
    request->release();
}

bool importDcm::importFile(const std::string& source, dcmSDK::dcmReadTag& tags, const std::string& root,
                           bool deleteSource, std::string& result)
{
    return importFile(source, tags, root, deleteSource, result, true);
}

bool importDcm::importFile(const std::string& source, dcmSDK::dcmReadTag& tags, const std::string& root,
                           bool deleteSource, std::string& result, bool wait, std::string* seriesFolder)
{
    result.clear();
    if (seriesFolder) seriesFolder->clear();
    const size_t slash = source.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= source.size()) {
        skipped.fetch_add(1);
        return false;
    }
    const std::string fileName = source.substr(slash + 1);
    // Only regular files (links followed): opening a named pipe would wait
    // for a writer for ever, and a device could be read without end.
    struct stat info {};
    if (stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        cocos2d::log("import fail:%s (not a regular file)", source.c_str());
        skipped.fetch_add(1);
        return false;
    }
    tags.language = NSUI::currentLanguageCode();
    if (!tags.setFileName(source.c_str())) {
        cocos2d::log("import fail:%s (%s)", source.c_str(), *tags.getLastError() ? tags.getLastError() : "not a DICOM file");
        skipped.fetch_add(1);
        return false;
    }
    if (strcmp(tags.getTag(0x0008, 0x0016), kMediaDirectoryClass) == 0 ||
        strcmp(tags.getTag(0x0002, 0x0002), kMediaDirectoryClass) == 0) {
        cocos2d::log("import fail:%s (a directory of media, not an image)", source.c_str());
        skipped.fetch_add(1);
        return false;
    }
    dcmSDK::dcmStoreTarget target;
    dcmSDK::dcmPlanStoreTarget(tags, fileName, target);
    {
        std::lock_guard<std::mutex> lock(importHookMutex);
        if (fileNameHook)
            target.fileName = fileNameHook(target.sopInstanceUID.empty() ? fileName : target.sopInstanceUID);
    }
    result = target.seriesFolder + "," + target.mappedPatientID;
    if (seriesFolder) *seriesFolder = target.seriesFolder;

    std::string base = root;
    if (!base.empty() && base.back() != '/') base += "/";
    const std::string folder = base + target.seriesFolder + "/";
    if (!dcmSDK::dcmMakeStoreFolders(folder)) {
        cocos2d::log("import fail:%s (folder %s cannot be made)", source.c_str(), folder.c_str());
        failed.fetch_add(1);
        return false;
    }
    const std::string name = reserveName(folder, target.fileName, target.sopInstanceUID, source);
    const std::string temp = folder + "." + name + "." + std::to_string(tempCounter.fetch_add(1)) + ".part";
    const int fd = name.empty() ? -1 : copyToTemp(source, temp);
    DCM_MESSAGE* record = fd < 0 ? nullptr : dcmSDK::dcmNewStoreRecord(tags, target, name);
    if (!record) {
        cocos2d::log("import fail:%s (cannot be copied to %s)", source.c_str(), (folder + name).c_str());
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        if (!name.empty()) dcmSDK::dcmReleaseStoreName(folder + name);
        failed.fetch_add(1);
        return false;
    }
    const std::string sex = record->patientSex;
    const std::string birthDate = record->patientBirthDate;
    const std::string stored = folder + name;
    // The file counts as imported (recorded, its source removed) only once
    // it is on stable storage.
    auto finish = [record, source, stored, deleteSource](bool ok) {
        if (!ok) {
            cocos2d::log("import fail:%s (cannot be stored as %s)", source.c_str(), stored.c_str());
            free(record);
            failed.fetch_add(1);
            return;
        }
        // After the program's final clean-up there is no centre to post to
        // (and none may be made): the copy stays unrecorded, its source kept.
        // The centre cannot go while this posts (a commit can end on the
        // committer's thread while the program ends).
        const bool posted = NSUI::NSNotificationCenter::withExistingInstance([record](NSUI::NSNotificationCenter* centre) {
            auto* data = new NSUI::NSNotificationData();
            data->buffer = record;
            data->ownsBuffer = true;
            auto* token = new recordToken();
            data->setObject(token);
            token->release();
            centre->postNotification(nullptr, NOTIFY_DICOM_RECORD_NEW, data, 0, true);
            data->release();
        });
        if (!posted) {
            cocos2d::log("import: %s not recorded, the program is ending", source.c_str());
            free(record);
            failed.fetch_add(1);
            return;
        }
        imported.fetch_add(1);
        if (deleteSource && remove(source.c_str()) != 0)
            cocos2d::log("import: the source %s could not be removed", source.c_str());
    };
    if (!wait) {
        committing.countUp();
        dcmSDK::dcmCommitFileAsync(fd, temp, stored, [finish](bool ok) {
            finish(ok);
            committing.countDown();
        });
        result += "," + target.patientName + "," + sex + "," + birthDate;
        return true;
    }
    const bool ok = dcmSDK::dcmCommitFile(fd, temp, stored);
    finish(ok);
    if (!ok) return false;
    result += "," + target.patientName + "," + sex + "," + birthDate;
    return true;
}

int importDcm::importedCount() { return imported.load(); }
int importDcm::skippedCount() { return skipped.load(); }
int importDcm::failedCount() { return failed.load(); }
int importDcm::recordsInFlight() { return inFlight.load(); }

void importDcm::setFileNameHook(std::function<std::string(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(importHookMutex);
    fileNameHook = std::move(hook);
}
