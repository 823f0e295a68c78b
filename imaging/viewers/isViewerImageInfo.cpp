// The DICOM texts of a cell's overlay: read from the first slice's file on a
// one-shot thread, stored on the image data and posted to the cell from the
// engine thread.
#include <memory>
#include <string>

#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/isViewerImage.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"

namespace isImageSDK {

namespace {

// The attribute's text; false when it is absent or empty. Control
// characters and backslashes are dropped, so that a received value can
// neither break the flat JSON nor carry a second value into the overlay.
bool readText(dcmSDK::dcmReader& reader, unsigned short group, unsigned short element, std::string& out)
{
    char buffer[256] = {};
    if (!reader.readDicomTagString(group, element, buffer, sizeof buffer)) return false;
    out.clear();
    for (const char* p = buffer; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '\\') continue;
        out.push_back(*p);
    }
    return !out.empty();
}

bool readFirst(dcmSDK::dcmReader& reader, std::initializer_list<std::pair<unsigned short, unsigned short>> tags,
               std::string& out)
{
    for (const auto& tag : tags)
        if (readText(reader, tag.first, tag.second, out)) return true;
    return false;
}

// "hh:mm:ss" (or "hh:mm" for a time without seconds) of a DICOM time; empty
// for a value that is no time.
std::string timeText(const std::string& value)
{
    int hour = 0, minute = 0, second = 0;
    if (!NSUI::dicomTimeFields(value, hour, minute, second)) return std::string();
    std::string text = NSUI::formatString("%02d:%02d", hour, minute < 0 ? 0 : minute);
    if (second >= 0) text += NSUI::formatString(":%02d", second);
    return text;
}

// A value that only holds a number that is zero ("000Y", "0.000000"): what a
// writer puts where it knows nothing.
bool isZeroPlaceholder(const std::string& value)
{
    bool digit = false;
    for (char c : value) {
        if (c == '0') {
            digit = true;
            continue;
        }
        if (c >= '1' && c <= '9') return false;
        if (c != '.' && c != ' ' && c != '+' && c != '-' && !(c == 'D' || c == 'W' || c == 'M' || c == 'Y'))
            return false;
    }
    return digit;
}

struct InfoJob {
    std::string path;
    unsigned int cellId = 0;
    isImageData* data = nullptr;  // retained; released on the engine thread
    std::string json;
    bool ok = false;
};

}  // namespace

bool isViewerImage::readOverlayInfoText(const std::string& path, std::string& json)
{
    dcmSDK::dcmReader reader;
    if (path.empty() || !reader.setFileName(path.c_str())) return false;
    std::string text, value;
    if (readText(reader, 0x0020, 0x0010, value)) NSUI::UIJson::setJsonValue(text, "studyID", value);
    if (readText(reader, 0x0020, 0x0011, value)) NSUI::UIJson::setJsonValue(text, "seriesID", value);
    if (readText(reader, 0x0008, 0x0080, value)) {
        for (char& c : value)
            if (c == ',') c = '_';
        NSUI::UIJson::setJsonValue(text, "hospital", value);
    }
    // The date and the time as the patient list writes them ("YYYY.MM.DD"),
    // each only when the file has a valid one: never zeros in its place.
    std::string date, time;
    if (readFirst(reader, {{0x0008, 0x0021}, {0x0008, 0x0020}, {0x0008, 0x0022}}, date))
        date = NSUI::dicomDateText(date);
    if (readFirst(reader, {{0x0008, 0x0031}, {0x0008, 0x0030}, {0x0008, 0x0032}}, time)) time = timeText(time);
    if (!time.empty()) NSUI::UIJson::setJsonValue(text, "seriesTime", date.empty() ? time : date + " " + time);
    if (readText(reader, 0x0010, 0x0010, value)) NSUI::UIJson::setJsonValue(text, "patient", value);
    std::string info;
    if (readText(reader, 0x0010, 0x0040, value) && value != "0000") info = value;
    std::string birth;
    if (readText(reader, 0x0010, 0x1010, value) && !isZeroPlaceholder(value))
        info += " " + value;
    else if (readText(reader, 0x0010, 0x0030, value) && !(birth = NSUI::dicomDateText(value)).empty())
        info += " " + birth;
    if (readText(reader, 0x0010, 0x1030, value) && !isZeroPlaceholder(value)) info += " W=" + value;
    NSUI::UIJson::setJsonValue(text, "patientInfo", info);
    if (readFirst(reader, {{0x0018, 0x1030}, {0x0008, 0x103E}, {0x0008, 0x1030}}, value))
        NSUI::UIJson::setJsonValue(text, "imageDesc", value);
    json = text;
    return true;
}

void isViewerImage::readOverlayInfo(isViewerImage* cell)
{
    if (!cell) return;
    isImageData* data = cell->getImageData();
    if (!data) return;
    data->update();
    isSliceInfo* first = data->getSlice(0);
    if (!first || first->filePath.empty()) return;
    // Everything the thread needs is taken here: the cell may go while it
    // runs, and only its reference id is kept.
    auto* job = new InfoJob();
    job->path = first->filePath;
    job->cellId = cell->getRefID();
    data->retain();
    job->data = data;
    NSUI::NSRunableThread::create(
        [](void* argument) {
            auto* run = static_cast<InfoJob*>(argument);
            run->ok = readOverlayInfoText(run->path, run->json);
            cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread([run] {
                std::unique_ptr<InfoJob> done(run);
                if (done->ok) {
                    done->data->getFirstPhase()->setInfoText(done->json);
                    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) {
                        auto* payload = new NSUI::NSNotificationData();
                        payload->text = done->json;
                        centre->postNotification(nullptr, NOTIFY_OVERLAY_DICOM_INFO, payload,
                                                 static_cast<int>(done->cellId), false);
                        payload->release();
                    }
                }
                done->data->release();
            });
        },
        job, nullptr, nullptr);
}

}  // namespace isImageSDK
