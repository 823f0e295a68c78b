#include "browse/seriesCopy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cocos2d.h"
#include "medlink/dcmConvertor.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"

namespace {

// Series folders lie at patient/study/series below the store root.
constexpr int kCopySeriesDepth = 3;
// What takes the place of the patient's name and IDs and the series number.
const char* const kReplacement = "XXXXXX";
// Attribute texts read back from the first copied file, at most this long.
constexpr int kTagTextSize = 256;

// The folder with links resolved, without a trailing "/"; empty when it
// does not exist.
std::string resolved(const std::string& folder)
{
    char real[PATH_MAX];
    if (!realpath(folder.c_str(), real)) return std::string();
    return real;
}

// Names of the regular files directly in the folder (no folders, no
// symbolic links), in byte order.
std::vector<std::string> plainFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A new folder named by a timestamp text in parent ("/"-terminated); its
// path ending in "/", or empty when none could be made.
std::string makeCopyFolder(const std::string& parent)
{
    // The clock moves on between tries; a name that exists is never reused.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string folder = parent + NSUI::timestampText() + "/";
        if (mkdir(folder.c_str(), 0755) == 0) return folder;
        if (errno != EEXIST) break;
    }
    return std::string();
}

std::string tagText(dcmSDK::dcmReader& reader, unsigned short group, unsigned short element)
{
    char text[kTagTextSize];
    memset(text, 0, sizeof text);
    if (!reader.readDicomTagString(group, element, text, sizeof text)) return std::string();
    return text;
}

}  // namespace

seriesCopyResult anonymizeSeries(dicomDB* db, const std::string& storeRoot, const std::string& sourceFolder,
                                 const std::string& studyId, const std::atomic<bool>* stop)
{
    seriesCopyResult result;
    auto stopped = [stop] { return stop && stop->load(); };
    if (!db || stopped()) return result;
    // Only a series folder of the store is copied, and the copy goes beside
    // it: a folder elsewhere (a link out of the store, a patient or study
    // folder) is refused.
    if (storeRoot.empty() || sourceFolder.empty() ||
        storePaths::depthInside(storeRoot, sourceFolder) != kCopySeriesDepth) {
        cocos2d::log("orvexa: series copy: %s is not a series folder of the store", sourceFolder.c_str());
        return result;
    }
    // Paths with links resolved, so that the copy's folder relative to the
    // root is the one the store's own paths use.
    const std::string root = resolved(storeRoot) + "/";
    const std::string source = resolved(sourceFolder) + "/";
    if (root.size() <= 1 || source.size() <= root.size() || source.compare(0, root.size(), root) != 0) {
        cocos2d::log("orvexa: series copy: %s is not a series folder of the store", sourceFolder.c_str());
        return result;
    }
    const std::string target = makeCopyFolder(storePaths::parentPath(source) + "/");
    if (target.empty()) {
        cocos2d::log("orvexa: series copy: cannot make a folder beside %s: %s", source.c_str(), strerror(errno));
        return result;
    }
    const std::string relative = target.substr(root.size());
    result.folder = relative;

    dcmSDK::dcmConvertor convertor;
    dcmSDK::dcmReader reader;
    char buffer[dcmSDK::dcmConvertor::kHideInfoBufferSize];
    // One text for the whole run: every file of this copy gets one new
    // series UID, and the next copy of the same series another one.
    const std::string runText = NSUI::timestampText();
    int counter = 1;
    std::string seriesId;
    auto* files = cocos2d::FileUtils::getInstance();
    for (const std::string& name : plainFiles(source)) {
        if (stopped()) break;
        memset(buffer, 0, sizeof buffer);
        snprintf(buffer, sizeof buffer, "%s", runText.c_str());
        // Files that are not DICOM (thumbnails, damaged files) fail here
        // and take no number.
        if (!convertor.hideInfo(source + name, target + name, kReplacement, buffer)) continue;
        ++result.filesWritten;
        if (seriesId.empty() && reader.setFileName(files->getSuitableFOpen(target + name).c_str())) {
            const std::string uid = tagText(reader, 0x0020, 0x000E);
            const std::string date = tagText(reader, 0x0008, 0x0021);
            const std::string time = tagText(reader, 0x0008, 0x0031);
            const std::string studyDesc = tagText(reader, 0x0008, 0x1030);
            const std::string seriesDesc = tagText(reader, 0x0008, 0x103E);
            if (!db->insertSeries(studyId, uid, date, time, studyDesc, seriesDesc, relative, seriesId)) {
                seriesId.clear();
                cocos2d::log("orvexa: series copy: the series of %s cannot be recorded", target.c_str());
                break;
            }
        }
        // Before the series row exists a file cannot be recorded; it keeps
        // its number all the same.
        if (db->insertImage(seriesId, buffer, std::to_string(counter), name)) ++result.imagesRecorded;
        ++counter;
    }
    result.seriesId = seriesId;
    // A copy that wrote nothing leaves no empty folder in the study.
    if (result.filesWritten == 0 && rmdir(target.c_str()) == 0) result.folder.clear();
    return result;
}
