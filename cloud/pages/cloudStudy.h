// cloudStudy: the studies and series of one patient in the user's cloud copy,
// shown over the cloud patient page. One title row per study, followed by its
// series in series-number order. From a series row the user downloads the
// series into the local study store, opens a downloaded series in the
// viewer, removes the cloud copy (after a confirmation) or shares it as a
// link. Download progress follows the sync service's job notifications.
//
// The page reads the cloud database only through the sync service's queued
// query and sends no web request itself. Everything runs on the engine
// thread.
//
// The opener creates the page, sizes it, calls setPatient and then buildUI.
#pragma once

#include <cstdint>
#include <string>

#include "nsui/UIJson.h"
#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSListView.h"

namespace NSUI {
class NSDBDataModel;
class NSNotificationData;
class UIHttpResponse;
}  // namespace NSUI

class cloudStudy : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
public:
    enum RowState : int32_t { RowInCloud = 0, RowLocal = 1, RowWorking = 2, RowFailed = 3 };

    // One row: a study title row (kind 0) or a series row (kind 1).
    class listObject : public cocos2d::Ref, public NSUI::UIJson {
    public:
        static listObject* create();

        int32_t kind = -1;  // -1 new, 0 study, 1 series
        std::string studyKey;
        std::string studyDateTime;
        std::string studyIDHospital;
        std::string studyDesc;
        std::string studyUID;
        std::string seriesKey;
        std::string seriesIDHospital;  // the series number
        std::string seriesDesc;
        std::string imageDesc;  // with the size text appended
        std::string protocalDesc;
        std::string seriesUID;
        std::string localPath;  // the series folder under the store root
        std::string hospital;
        std::string modality;
        std::string url;           // the object name in the cloud storage
        std::string size;          // the object's size in bytes, decimal
        int32_t commandIndex = 0;  // the sync service's job of the last download, 0 for none
        std::string status;
        float progress = 0.0f;  // 0..1, drawn as a bar
        int32_t state = RowInCloud;
    };

    // Width of the icon column at the table's right edge.
    static constexpr float kIconColumn = 64;
    // Height of the title bar above the table.
    static constexpr float kTopBar = 80;
    static constexpr int kTitleLayoutTag = 100;
    static constexpr int kSeriesLayoutTag = 101;
    static constexpr int kProgressTag = 1001;

    static cloudStudy* create();
    ~cloudStudy() override;

    bool init() override;
    void cleanup() override;
    void onEnterTransitionDidFinish() override;

    // The cloud user, the patient's key in the cloud database and the
    // patient's folder name in the local study store. Before buildUI.
    void setPatient(const std::string& userId, int patientId, const std::string& patientFolder);
    void buildUI();

    void onButton(cocos2d::Ref* sender);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, cocos2d::Vec2 point) override;
    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;

    // Inserts a row under its study key (nothing for an empty key).
    void addRow(const std::string& studyKey, listObject* row);
    // Queues the cloud removal of the series row at index and takes it (and
    // a study title left without series) out of the table.
    void removeSeriesRow(int64_t index);

    NSUI::NSListView* getTable() const { return table; }
    const std::string& getUserId() const { return userId; }
    int getPatientId() const { return patientId; }
    const std::string& getPatientFolder() const { return patientFolder; }

    // The size text appended to a series' image description: " (1024 Byte)",
    // " (1.00 KB)", " (1.00 MB)", " (3.00 GB)".
    static std::string sizeText(int64_t bytes);
    // "YYYYMMDDhhmmss" as "YYYY-MM-DD hh:mm:ss"; other texts unchanged.
    static std::string dateTimeText(const std::string& text);
    // Whether series number a sorts after b: as numbers when both are all
    // digits (empty counts as digits), else as texts.
    static bool seriesNumberGreater(const std::string& a, const std::string& b);

private:
    cloudStudy() = default;

    void fillFromModel(NSUI::NSDBDataModel* model);
    void onJobNotification(unsigned int id, NSUI::NSNotificationData* data);
    listObject* selectedRow(int64_t* index) const;
    // Starts (or restarts) the download of a series row.
    void startDownload(int64_t index, listObject* row);
    void retryDownload(int64_t index, listObject* row);
    bool hasFlow() const;
    void confirmRemove(listObject* row);
    void removeConfirmed(const std::string& command);
    void openSeries(int64_t index, listObject* row);
    // Whether the row's series folder exists inside the store root.
    bool isLocal(const listObject* row) const;

    std::string userId;
    int patientId = 0;
    std::string patientFolder;
    NSUI::NSListView* table = nullptr;
    bool firstEntry = true;
    // The request number of the page's question for its rows until its
    // answer has come; 0 then.
    int seriesAsked = 0;
};
