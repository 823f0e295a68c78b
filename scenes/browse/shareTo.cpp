#include "browse/shareTo.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/browseKit.h"
#include "browse/browseSites.h"
#include "browse/captureList.h"
#include "cocos2d.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/platform/NSDialogs.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"

using browseKit::textOf;

namespace {

constexpr float kFailMessageSeconds = 1.5f;
const char* const kZipSuffix = ".zip";

// The folder when it lies, links resolved, inside the study store at the
// depth of a patient or a series folder; else empty.
std::string shareableFolder(const std::string& folder)
{
    dicomDB* store = browseSites::studyStore()();
    if (!store) return std::string();
    const std::string root = store->getDicomFolder();
    if (root.empty()) return std::string();
    const int depth = storePaths::depthInside(root, folder);
    if (depth != shareTo::kPatientDepth && depth != shareTo::kSeriesDepth) return std::string();
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    if (ec || !std::filesystem::is_directory(resolved, ec)) return std::string();
    return resolved.string();
}

// The series folders that exist, links resolved, in resolved; false when one
// of them is not a series folder of the study store inside source (itself
// resolved). A folder that is gone has nothing to share and is left out.
bool seriesFoldersInside(const std::string& source, const std::vector<std::string>& folders,
                         std::vector<std::string>& resolved)
{
    dicomDB* store = browseSites::studyStore()();
    const std::string root = store ? store->getDicomFolder() : std::string();
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) continue;
        const std::string path = std::filesystem::canonical(folder, ec).string();
        if (ec || root.empty() || storePaths::depthInside(root, path) != shareTo::kSeriesDepth ||
            storePaths::depthInside(source, path) < 1 || !std::filesystem::is_directory(path, ec))
            return false;
        resolved.push_back(path);
    }
    return true;
}

// A new empty file with a unique hidden name in the target's folder; empty
// when none can be made there.
std::string makeTempFileBeside(const std::string& target)
{
    const std::string folder = storePaths::parentPath(target);
    if (folder == target) return std::string();
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[6] = {};
        if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) return std::string();
        char suffix[sizeof(bytes) * 2 + 1] = {};
        for (size_t i = 0; i < sizeof(bytes); ++i) std::snprintf(suffix + 2 * i, 3, "%02x", bytes[i]);
        const std::string path = storePaths::join(folder, std::string(".share-") + suffix + ".part");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

bool hasContent(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

shareTo* shareTo::create()
{
    auto* node = new (std::nothrow) shareTo();
    if (node && node->init()) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

bool shareTo::init()
{
    if (!Node::init()) return false;
    setName("shareTo");
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    centre->addObserver(this, this, callback, NOTIFY_SHARE_ZIP_DONE);
    centre->addObserver(this, nullptr, callback, NOTIFY_ACTIVITY_CANCELLED);
    observing = true;
    return true;
}

void shareTo::cleanup()
{
    // A zip still running is stopped; its worker removes its own temporary
    // file, and its result finds no observer.
    detachFromJob();
    if (observing) {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
        observing = false;
    }
    Node::cleanup();
}

void shareTo::detachFromJob()
{
    if (!job) return;
    job->cancel = true;
    job.reset();
    NSUI::NSActivity* overlay = NSUI::NSActivity::current();
    if (overlay && overlay->getParent() == this) NSUI::NSActivity::dismiss();
}

std::string shareTo::zipPathFor(const std::string& chosen)
{
    const size_t n = std::char_traits<char>::length(kZipSuffix);
    if (chosen.size() >= n && chosen.compare(chosen.size() - n, n, kZipSuffix) == 0) return chosen;
    return chosen + kZipSuffix;
}

void shareTo::shareFolder(const std::string& folder, const std::string& text,
                          const std::vector<std::string>& seriesFolders)
{
    if (job) return;  // one share per node
    sourceFolder = folder;
    name = text;
    const std::string source = folder.empty() ? std::string() : shareableFolder(folder);
    if (source.empty()) {
        cocos2d::log("orvexa: share: %s is not a series or patient folder of the study store", folder.c_str());
        // A folder gone from the disk while its rows are still listed.
        if (!folder.empty()) showFailure();
        removeSelf();
        return;
    }
    // A patient's own series: never the whole folder in their place.
    std::vector<std::string> parts;
    if (!seriesFoldersInside(source, seriesFolders, parts) || (parts.empty() && !seriesFolders.empty())) {
        cocos2d::log("orvexa: share: the series given are not series folders inside %s", folder.c_str());
        showFailure();
        removeSelf();
        return;
    }
    const std::string chosen = NSUI::chooseSavePath(true);
    if (chosen.empty()) {
        removeSelf();
        return;
    }
    zipPath = zipPathFor(chosen);
    // The dialog asked before replacing the name it was given; a name it did
    // not see (".zip" added) never replaces a file: the next free one is taken.
    if (zipPath != chosen) zipPath = captureList::freeTargetPath("", zipPath);

    job = std::make_shared<Job>();
    job->source = source;
    job->parts = parts;
    job->zipPath = zipPath;
    job->nodeId = getRefID();
    startZip();
}

void shareTo::startZip()
{
    if (NSUI::NSActivity* overlay = NSUI::NSActivity::show(this)) {
        overlay->enableBKColor(true, cocos2d::Color3B::BLACK, 0.25f);
        overlay->textColor = cocos2d::Color4B::WHITE;
        overlay->setText(textOf("compressData"));
        overlay->addButton(textOf("cancelButton"), cocos2d::Color3B(21, 170, 254));
    }
    // The worker holds the job, never the node; the result is posted on the
    // engine thread to the node's id, which nothing observes once the node
    // has gone.
    std::shared_ptr<Job> work = job;
    NSUI::NSRunableThread::create([work](void*) { work->ok = zipJob(*work); }, nullptr, nullptr,
                                  [work]() {
                                      auto* centre = NSUI::NSNotificationCenter::existingInstance();
                                      if (!centre) return;
                                      auto* data = NSUI::NSNotificationData::create();
                                      data->intValue = work->ok ? 0 : -1;
                                      centre->postNotification(nullptr, NOTIFY_SHARE_ZIP_DONE, data,
                                                               static_cast<int>(work->nodeId), false);
                                  });
}

bool shareTo::zipJob(Job& job)
{
    job.tempPath = makeTempFileBeside(job.zipPath);
    if (job.tempPath.empty()) {
        cocos2d::log("orvexa: share: cannot write beside %s", job.zipPath.c_str());
        return false;
    }
    bool ok = NSUI::zipFiles(job.tempPath, job.source, job.parts, "", nullptr, &job.cancel);
    ok = ok && !job.cancel && hasContent(job.tempPath);
    if (ok && std::rename(job.tempPath.c_str(), job.zipPath.c_str()) != 0) {
        cocos2d::log("orvexa: share: cannot write %s", job.zipPath.c_str());
        ok = false;
    }
    if (!ok) unlink(job.tempPath.c_str());
    return ok;
}

void shareTo::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (id == NOTIFY_ACTIVITY_CANCELLED) {
        if (job) job->cancel = true;
    } else if (id == NOTIFY_SHARE_ZIP_DONE) {
        if (!job) return;
        finish(data && data->intValue >= 0);
    }
}

void shareTo::finish(bool ok)
{
    job.reset();
    if (NSUI::NSActivity::current()) NSUI::NSActivity::dismiss();
    if (!ok) showFailure();
    removeSelf();
}

void shareTo::showFailure()
{
    if (auto* control = dynamic_cast<NSUI::UIControlBase*>(getParent()))
        control->showMessage(textOf("compressFail"), kFailMessageSeconds);
}

void shareTo::removeSelf()
{
    // The parent may hold the last reference; the node stays valid until
    // the end of the frame.
    retain();
    removeFromParent();
    autorelease();
}
