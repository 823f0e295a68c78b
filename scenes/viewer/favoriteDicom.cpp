#include "viewer/favoriteDicom.h"

#include <cmath>
#include <memory>

#include "cocos2d.h"
#include "imaging/data/isNotificationIds.h"
#include "medlink/dcmConvertor.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "store/service/convertorRecord.h"
#include "store/service/dataService.h"

using isImageSDK::isSliceInfo;

namespace viewerFavorite {

float imageScale(float spacingX, float spacingY)
{
    if (!std::isfinite(spacingX) || !std::isfinite(spacingY) || spacingX <= 0 || spacingY <= 0) return 1.0f;
    return spacingX / spacingY;
}

std::string saveFavoriteDicom(isSliceInfo* request, const std::string& dataFolder)
{
    std::unique_ptr<isSliceInfo, void (*)(isSliceInfo*)> owned(request, &isSliceInfo::freeWithPixels);
    if (!request) return "";
    convertorRecord::Record record;
    std::unique_ptr<int16_t[]> converted;
    std::string reason;
    if (!convertorRecord::fillFromSlice(*request, record, converted, reason)) {
        cocos2d::log("favorite: capture not written: %s", reason.c_str());
        return "";
    }
    const std::string path = dataFolder + "favorite/" + NSUI::timestampText() + ".dcm";
    convertorRecord::setText(record.outputPath, path);
    convertorRecord::setText(record.studyUID, dcmSDK::newRandomUid());
    convertorRecord::setText(record.seriesUID, dcmSDK::newRandomUid());
    // The convertor makes the SOP Instance UID of an empty image UID.
    convertorRecord::setText(record.imageNumber, "1");
    convertorRecord::setText(record.seriesNumber, "1");
    convertorRecord::setText(record.studyID, "9000");
    convertorRecord::makeFolderOf(path);

    dcmSDK::dcmConvertor convertor;
    if (!convertor.convert(record)) {
        cocos2d::log("favorite: %s not written: %s", path.c_str(), convertor.getLastError().c_str());
        return "";
    }
    // The program's final clean-up may take the centre down while this
    // thread ends: the centre cannot go while this posts, and once it has
    // gone the result is only logged.
    const float scale = imageScale(request->spacingX, request->spacingY);
    const bool posted = NSUI::NSNotificationCenter::withExistingInstance([&](NSUI::NSNotificationCenter* centre) {
        auto* data = new NSUI::NSNotificationData();
        data->text = path;
        data->floatValue = scale;
        centre->postNotification(nullptr, NOTIFY_FAVORITE_SAVED, data, 0, false);
        data->release();
    });
    if (!posted) cocos2d::log("favorite: %s written after the program's clean-up; not recorded", path.c_str());
    return path;
}

void startFavoriteDicom(isSliceInfo* request)
{
    std::string dataFolder;
    if (dataService::hasInstance())
        if (dicomDB* store = dataService::getInstance()->getDicomDB()) dataFolder = store->getDataFolder();
    if (dataFolder.empty()) dataFolder = cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/";
    auto* job = new std::pair<isSliceInfo*, std::string>(request, dataFolder);
    NSUI::NSRunableThread::create(
        [](void* argument) {
            std::unique_ptr<std::pair<isSliceInfo*, std::string>> capture(
                static_cast<std::pair<isSliceInfo*, std::string>*>(argument));
            saveFavoriteDicom(capture->first, capture->second);
        },
        job, nullptr, nullptr);
}

}  // namespace viewerFavorite
