// Files in the store that no image row names: a crash between a file's
// write and its record, records still queued when the program was killed, or
// a series whose folder could not be removed when it was deleted. Folders of
// deleted series set aside for removal (storePaths::kDeletedSeriesPrefix) that
// an earlier run did not finish removing go. Each series
// folder is one background job on the store's worker: the scenes' queries and
// the records of received files go ahead of the check. The job holds the
// store lock only for the lookup of the folder's recorded files; the files
// are read without it, and each is recorded by a request of its own.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "cocos2d.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmStoreRecord.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/config/NSLanguage.h"
#include "store/db/dicomDB.h"
#include "store/db/storeNotifications.h"
#include "store/db/storePaths.h"
#include "store/service/dataService.h"

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// When this run began (the library was loaded). A temporary copy last written
// before it was cut short by an earlier run; a newer one is being filled by a
// writer of this run (an import or a transfer that started beside the check).
const timespec kRunBegan = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

std::mutex fileReadHookMutex;
std::function<void(const std::string&)> fileReadHookFunction;

std::function<void(const std::string&)> fileReadHook()
{
    std::lock_guard<std::mutex> lock(fileReadHookMutex);
    return fileReadHookFunction;
}

bool writtenBeforeThisRun(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    return info.st_mtim.tv_sec < kRunBegan.tv_sec ||
           (info.st_mtim.tv_sec == kRunBegan.tv_sec && info.st_mtim.tv_nsec < kRunBegan.tv_nsec);
}

void reconcileFolder(dicomDB* store, const std::string& root, const std::string& relative)
{
    const std::string folder = root + relative;
    std::vector<std::string> names;
    NSUI::listFiles(folder, names, false, false);
    if (names.empty()) return;
    NSUI::NSDBDataModel rows;
    const std::string bare = relative.substr(0, relative.size() - 1);
    {
        std::lock_guard<std::recursive_mutex> lock(store->getStoreLock());
        if (!store->getDatabase()->query(kReconcileRecordedFilesSql, {relative, bare}, &rows)) return;
    }
    std::set<std::string> recorded;
    for (int r = 0; r < rows.getRowCount(); ++r) recorded.insert(rows.getString(r, 0));
    dcmSDK::dcmReadTag tags;
    tags.language = NSUI::currentLanguageCode();
    for (const auto& name : names) {
        // The rest waits for the next start.
        if (store->isStopping()) return;
        const std::string path = folder + name;
        if (startsWith(name, ".")) {
            // A copy that a crash cut short.
            if (endsWith(name, ".part") && writtenBeforeThisRun(path)) remove(path.c_str());
            continue;
        }
        if (startsWith(name, "thrumb") || recorded.count(name)) continue;
        const bool read = tags.setFileName(path.c_str());
        if (const auto hook = fileReadHook()) hook(path);
        if (!read) continue;
        dcmSDK::dcmStoreTarget target;
        dcmSDK::dcmPlanStoreTarget(tags, name, target);
        DCM_MESSAGE* record = dcmSDK::dcmNewStoreRecord(tags, target, name);
        if (!record) continue;
        // The row names the file where it lies.
        memset(record->seriesFolder, 0, sizeof record->seriesFolder);
        memcpy(record->seriesFolder, relative.data(), std::min(relative.size(), sizeof record->seriesFolder - 1));
        cocos2d::log("store: recording a file found without its row: %s", path.c_str());
        auto* data = new NSUI::NSNotificationData();
        data->buffer = record;
        data->ownsBuffer = true;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_DICOM_RECORD_NEW, data, 0, true);
        data->release();
    }
}

}  // namespace

// The series rows by their folder (with or without its trailing separator),
// then their images: both through an index, as this runs once per folder.
const char* const kReconcileRecordedFilesSql =
    "select image.file from series,image where series.path in (?,?) and image.seriesID=series.ID";

void setReconcileFileReadHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(fileReadHookMutex);
    fileReadHookFunction = std::move(hook);
}

void reconcileStore(dicomDB* store)
{
    if (!store || !store->isReady()) return;
    const std::string root = store->getDicomFolder();
    std::vector<std::string> patients;
    NSUI::listSubfolders(root, patients);
    for (const auto& patient : patients) {
        std::vector<std::string> studies;
        NSUI::listSubfolders(patient, studies);
        for (const auto& study : studies) {
            // Folders of deleted series whose removal an earlier run did not
            // finish.
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(study, ec)) {
                const std::string name = entry.path().filename().string();
                if (startsWith(name, storePaths::kDeletedSeriesPrefix) && entry.is_directory(ec) && !entry.is_symlink(ec)) {
                    const std::string aside = entry.path().string();
                    store->queueBackgroundJob([root, aside] { storePaths::removeFolderInside(root, aside, 3); });
                }
            }
            std::vector<std::string> series;
            NSUI::listSubfolders(study, series);
            for (const auto& folder : series) {
                std::string relative = folder.substr(root.size());
                while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
                if (relative.empty()) continue;
                relative += "/";
                store->queueBackgroundJob([store, root, relative] { reconcileFolder(store, root, relative); });
            }
        }
    }
}
