#include "store/service/dataServiceThread.h"

#include <memory>

#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "store/service/convertorRecord.h"
#include "store/service/serviceNotifications.h"

using isImageSDK::isSliceInfo;

namespace {

// Runs whose last slice never came (a cut that failed midway) are
// forgotten beyond this many.
constexpr size_t kKeptRuns = 8;

}  // namespace

reformatRequest::~reformatRequest() { isSliceInfo::freeWithPixels(slice); }

isSliceInfo* reformatRequest::takeSlice()
{
    isSliceInfo* taken = slice;
    slice = nullptr;
    return taken;
}

void dataServiceThread::run(NSUI::NSThreadRequest* request)
{
    auto* job = static_cast<reformatRequest*>(request);
    const std::string runId = job->text;
    writeReformatImage(job->takeSlice(), runId, job->storeRoot, job->remaining);
}

const dataServiceThread::RunUids& dataServiceThread::uidsOf(const std::string& runId)
{
    for (const auto& run : runs)
        if (run.runId == runId) return run;
    if (runs.size() >= kKeptRuns) runs.pop_front();
    runs.push_back({runId, dcmSDK::newRandomUid(), dcmSDK::newRandomUid()});
    return runs.back();
}

void dataServiceThread::endRun(const std::string& runId)
{
    for (auto it = runs.begin(); it != runs.end(); ++it)
        if (it->runId == runId) {
            runs.erase(it);
            return;
        }
}

std::string dataServiceThread::writeReformatImage(isSliceInfo* slice, const std::string& runId,
                                                  const std::string& storeRoot, int remaining)
{
    std::unique_ptr<isSliceInfo, void (*)(isSliceInfo*)> owned(slice, &isSliceInfo::freeWithPixels);
    if (!slice) return "";
    const RunUids uids = uidsOf(runId);
    if (remaining <= 0) endRun(runId);
    if (storeRoot.empty()) {
        cocos2d::log("reformat: no study store, slice %d dropped", int(slice->instanceNumber));
        return "";
    }

    convertorRecord::Record record;
    std::unique_ptr<int16_t[]> converted;
    std::string reason;
    if (!convertorRecord::fillFromSlice(*slice, record, converted, reason)) {
        cocos2d::log("reformat: slice %d not written: %s", int(slice->instanceNumber), reason.c_str());
        return "";
    }
    const std::string path = storeRoot + "reformat/" + NSUI::timestampText() + ".dcm";
    convertorRecord::setText(record.outputPath, path);
    record.flag = true;
    convertorRecord::setText(record.studyUID, uids.study);
    convertorRecord::setText(record.seriesUID, uids.series);
    convertorRecord::setText(record.imageUID, dcmSDK::newRandomUid());
    convertorRecord::setText(record.imageNumber, std::to_string(slice->instanceNumber));
    convertorRecord::setText(record.seriesNumber, "se" + runId);
    convertorRecord::setText(record.studyID, "st" + runId);

    convertorRecord::makeFolderOf(path);
    if (!convertor.convert(record)) {
        cocos2d::log("reformat: %s not written: %s", path.c_str(), convertor.getLastError().c_str());
        return "";
    }
    // Never makes a centre off the engine thread: at exit it may be gone.
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) {
        auto* data = new NSUI::NSNotificationData();
        data->text = path;
        data->intValue3 = 1;
        centre->postNotification(nullptr, NOTIFY_LOCAL_FILES_ADDED, data, 0, true);
        data->release();
    }
    return path;
}
