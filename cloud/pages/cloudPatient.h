// cloudPatient: the page of the logged-in user's cloud copy. One table holds
// two sorts of rows: the cloud jobs under way (uploads and downloads, with
// their step and progress, stopped ones that can be queued again, and
// downloaded series ready to open) above the patients of the user's cloud
// database. From the page the user syncs, filters by patient name, opens a
// cloud patient's studies and series, opens a downloaded series in the
// viewer, retries, cancels or removes (a cloud patient only after a
// confirmation), shares a patient's series as a link and downloads the
// series of a pasted link.
//
// The page talks to the cloud sync service through its operations and
// follows its notifications; it sends no web request of its own. Everything
// runs on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "nsui/UIJson.h"
#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSListView.h"
#include "ui/UIEditBox.h"

namespace NSUI {
class NSDBDataModel;
class NSNotificationData;
class NSResponseWindow;
class UIHttpResponse;
}  // namespace NSUI

class cloudPatient : public NSUI::NSLayout, public NSUI::NSTableViewDelegate, public cocos2d::ui::EditBoxDelegate {
public:
    // What a row is and what touching its icon does.
    enum Kind : int32_t {
        KindPatient = 0,          // a cloud patient: opens its studies and series
        KindUploadStopped = 1,    // an upload that failed or found its series present: queue it again
        KindDownloadStopped = 2,  // a download that failed: queue it again
        KindDownloaded = 3,       // a downloaded series: open it in the viewer
        KindWorking = 4,          // a job queued or running: no icon
    };

    // One row of the table: a job row (commandIndex 0 or more) or a cloud
    // patient row (commandIndex below 0).
    class listObject : public cocos2d::Ref, public NSUI::UIJson {
    public:
        static listObject* create();
        bool isPatient() const { return commandIndex < 0; }

        std::string id;    // hospital patient ID
        std::string name;  // patient name; a download row's size line
        std::string birthday;
        std::string sex;
        std::string seriesDate;  // series date and time, or the patient's update time
        std::string desc;
        std::string viewerArg;  // a downloaded series' folder under the store root
        // A download's series folder, as its import describes it.
        std::string seriesFolder;
        std::string objectName;  // a download's cloud object; empty for uploads and patients
        int64_t objectSize = 0;  // a download's object size in bytes
        std::string status;
        int32_t commandIndex = -1;  // the job number of a job row; -1 on a patient row
        int32_t patientID = 0;      // the patient's row id in the cloud database
        float progress = 0.0f;      // 0 to 1 of the running step
        int32_t kind = KindPatient;
        int32_t sortKey = 0;  // order in which the filter puts rows back
    };

    static constexpr float kMaxWidth = 900;
    static constexpr float kMaxHeight = 600;
    static constexpr float kTopBar = 80;
    static constexpr float kRowHeight = 75;
    // Width of the icon column at the table's right edge.
    static constexpr float kIconColumn = 64;
    static constexpr int kPageTag = 123;
    static constexpr int kCellLayoutTag = 100;
    static constexpr int kProgressTag = 101;

    // Opens a series folder (relative to the store root) in the desktop
    // viewer; by default pushes the viewer scene. Tests replace it.
    static std::function<void(const std::string& argument)> openViewer;

    static cloudPatient* create();
    // A dim window holding a new, built page, placed below the window's top
    // bar (never past the window's bottom). The caller adds the window.
    static NSUI::NSResponseWindow* createWindow();
    ~cloudPatient() override;

    bool init() override;
    void cleanup() override;
    void onEnterTransitionDidFinish() override;

    void buildUI();
    // Shows the page for the logged-in user: a message without a login or
    // before the user's cloud is ready, else the job rows and a query of
    // the cloud patients.
    void reload();
    void clearPage();
    // Puts back the rows an earlier filter took out, where they were, then
    // hides every row whose upper-cased name does not contain the
    // upper-cased text; an empty text only puts back.
    void applyFilter(cocos2d::Ref* button, const std::string& text);
    void onButton(cocos2d::Ref* sender);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, cocos2d::Vec2 point) override;
    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;
    void editBoxReturn(cocos2d::ui::EditBox* editBox) override;

    NSUI::NSListView* getTable() const { return table; }
    const std::vector<listObject*>& getHiddenRows() const { return hiddenRows; }
    const std::string& getUserId() const { return userId; }
    bool isRebuildRequested() const { return rebuildRequested; }

    // " (1024 Byte)", " (1.00 KB)", " (1.00 MB)", " (1.00 GB)" of a byte count.
    static std::string sizeText(int64_t bytes);
    // "1024 KB", "1.0 MB", "1.0 GB" of a count of kilobytes.
    static std::string allowanceText(int64_t kilobytes);
    // "YYYYMMDDhhmmss" as "YYYY-MM-DD hh:mm:ss"; other texts unchanged.
    static std::string dateTimeText(const std::string& text);

private:
    cloudPatient() = default;

    void addUploadRows();
    void addDownloadRows();
    void onJobNotification(unsigned int id, NSUI::NSNotificationData* data);
    void onUploadDone(int64_t index, listObject* row, const std::string& text);
    void onDownloadDone(listObject* row);
    void onCloudInfo(const std::string& text);
    void onPatients(NSUI::NSDBDataModel* model);
    void onPatientSeries(const std::string& text, NSUI::NSDBDataModel* model);
    void onLink(const std::string& link);
    void onSyncResult(NSUI::NSNotificationData* data);
    // Whether a cloud database answer is about this page's user.
    bool isOwnAnswer(const NSUI::NSNotificationData* data) const;
    void removePatientRow(int32_t patientId);
    void confirmRemovePatient(listObject* row);
    void onRemoveConfirmed(const std::string& text);
    void openStudies(listObject* row);
    void closeStudyPage();
    void openDownloaded(listObject* row);
    // Queues a stopped download again, or starts a new one when the service
    // no longer holds its job.
    void retryDownload(int64_t index, listObject* row);
    // A spinner named name at a point of the page.
    void showSpinner(const cocos2d::Vec2& at, const char* name);
    void removeSpinner(const char* name);
    cocos2d::Vec2 positionOf(cocos2d::Node* node) const;
    listObject* selectedRow(int64_t* index) const;
    int64_t indexOf(cocos2d::Ref* row) const;
    listObject* findJobRow(int32_t commandIndex, int64_t* index) const;
    listObject* findPatientRow(int32_t patientId, bool includeHidden) const;
    void showCentreText(const std::string& text);

    NSUI::NSListView* table = nullptr;
    std::vector<listObject*> hiddenRows;  // retained
    // Per hidden row, the sort key of the row shown above it when it was
    // hidden (kTopAnchor at the top).
    std::vector<int64_t> hiddenAnchors;
    static constexpr int64_t kTopAnchor = INT64_MIN;
    static constexpr int64_t kNoAnchor = INT64_MAX;
    int32_t nextJobKey = 1000000;
    int32_t nextPatientKey = 1000001;
    bool firstEntry = true;
    std::string userId;
    bool rebuildRequested = false;
    // Cloud patients whose removal the user confirmed and whose series list
    // has been asked for; only their answers remove anything.
    std::set<int32_t> removalsAsked;
    // The request number of this page's pending share question; 0 for none.
    int shareAsked = 0;
};
