#include "cloud/ossDBThread.h"

#include <cstdint>
#include <cstdlib>

#include "CCConsole.h"
#include "cloud/cloudNotificationIds.h"
#include "nsui/UIJson.h"

using NSUI::NSNotificationCenter;
using NSUI::UIJson;

namespace {

// Hands the table to a new payload and posts it; the centre keeps the payload.
void postTable(int id, NSUI::NSDBDataModel* table, const std::string& text, const std::string& userId)
{
    auto* data = new ossDBTableData();
    data->buffer = table;
    data->text = text;
    data->userId = userId;
    NSNotificationCenter::getInstance()->postNotification(nullptr, id, data, 0, true);
    data->release();
}

}  // namespace

ossDBRequest* ossDBRequest::make(int type, const std::string& text, const std::string& userId)
{
    auto* request = new ossDBRequest();
    request->type = type;
    request->text = text;
    request->userId = userId;
    return request;
}

ossDBTableData::ossDBTableData() = default;

ossDBTableData::~ossDBTableData() { releasePayload(); }

void ossDBTableData::releasePayload()
{
    delete table();
    buffer = nullptr;
    NSNotificationData::releasePayload();
}

ossDBThread::ossDBThread() : database(new ossDB()) {}

ossDBThread::~ossDBThread()
{
    database->release();
    database = nullptr;
}

void ossDBThread::run(NSUI::NSThreadRequest* request)
{
    if (!request) return;
    switch (request->type) {
    case kPatients: {
        auto* table = new NSUI::NSDBDataModel();
        database->getPatients(request->text, table);
        postTable(NOTIFY_CLOUD_PATIENTS_READY, table, std::string(), request->text);
        break;
    }
    case kStudiesAndSeries: {
        auto* table = new NSUI::NSDBDataModel();
        const std::string userId = UIJson::getJsonValue(request->text, "userid");
        database->getStudiesAndSeries(userId, table, UIJson::getJsonValue(request->text, "patientID"));
        postTable(NOTIFY_CLOUD_STUDIES_READY, table, request->text, userId);
        break;
    }
    case kCloudInfo: {
        int64_t space = 0, flow = 0;
        if (!database->getCloudInfo(request->text, space, flow)) break;
        std::string text;
        UIJson::setJsonValue(text, "space", std::to_string(space));
        UIJson::setJsonValue(text, "flow", std::to_string(flow));
        UIJson::setJsonValue(text, "userid", request->text);
        ossDBPostData::post(nullptr, NOTIFY_CLOUD_INFO, text, request->text);
        break;
    }
    case kCollectChanges: {
        std::string changes;
        database->collectChanges(request->text, changes);
        NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CLOUD_SYNC_CHANGES,
                                                        changes.empty() ? std::string() : request->text + "," + changes,
                                                        owner, true);
        break;
    }
    case kApplyAnswer: applyAnswer(request); break;
    default: break;
    }
}

void ossDBThread::applyAnswer(NSUI::NSThreadRequest* request)
{
    const std::string& answer = request->text;
    auto* typed = dynamic_cast<ossDBRequest*>(request);
    const std::string userId = UIJson::getJsonValue(answer, "userid");
    bool applied = false;
    int64_t flow = 0;
    size_t begin = 0, end = 0;
    if (!typed || typed->userId.empty() || userId != typed->userId) {
        cocos2d::log("cloud sync answer refused: not for the user whose changes were sent (answer of %zu bytes)",
                     answer.size());
    } else if (UIJson::findJsonValue(answer, "flow", begin, end) &&
               !ossDB::parseInteger(UIJson::getJsonValue(answer, "flow"), flow)) {
        cocos2d::log("cloud sync answer refused: its flow is not a number (answer of %zu bytes)", answer.size());
    } else {
        applied = database->applySyncAnswer(
            userId, flow, UIJson::getJsonValue(answer, "flowinfo"), UIJson::getJsonValue(answer, "spaceinfo"),
            UIJson::getJsonValue(answer, "time"), UIJson::getJsonValue(answer, "serieslist"),
            UIJson::getJsonValue(answer, "flowlist"), storage, abortFlag);
    }
    NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CLOUD_SYNC_APPLIED,
                                                    applied ? answer : std::string(), owner, true);
}
