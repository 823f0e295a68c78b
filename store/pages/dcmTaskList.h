// dcmTaskList: every DICOM transfer the program knows, the data service's
// send tasks and the retrieve tasks of the DICOM layer, with state and
// progress. Failed tasks are retried from their row; a task that does not
// run is removed through the row's delete strip. Progress follows the data
// service's notifications while the page is open.
#pragma once

#include <string>

#include "CCNode.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/UIControlBase.h"
#include "nsui/widgets/UIControlGenerater.h"

namespace NSUI {
class NSResponseWindow;
}
class dcmTask;
class dcmSendingObject;
class dcmGetingObject;

class dcmTaskList : public cocos2d::Node,
                    public NSUI::NSTableViewDelegate,
                    public NSUI::UIJson,
                    public NSUI::UIControlGenerater,
                    public NSUI::UIControlBase,
                    public NSUI::UILocalConfig {
public:
    // The message shown when a running retrieve is to be deleted.
    static constexpr const char* kRetrieveRunningText = "The downloading task can not be removed.";
    static constexpr float kMessageSeconds = 1.5f;

    // A dim window holding a new, built page; the caller adds it.
    static NSUI::NSResponseWindow* createWindow();
    static dcmTaskList* create();

    bool init() override;
    void cleanup() override;
    bool onResponseReturn() override;

    // Adds the table, fills it with the send queue and the retrieve tasks,
    // binds "btn_back" and observes the progress notifications.
    void buildPage();
    void onButton(cocos2d::Ref* sender);
    NSUI::NSListView* getTable() const { return table; }

    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;
    void tableLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override;

    // What a row shows: "ip", "path", "ratio" (and whether it shows), and
    // whether the retry button shows.
    struct RowTexts {
        std::string ip, path, ratio;
        bool ratioVisible = true;
        bool retryVisible = false;
    };
    static RowTexts rowTexts(dcmTask* task);

private:
    friend class dcmTaskListScene;
    dcmTaskList() = default;
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    void redraw(cocos2d::Ref* row);
    void deleteRow(int64_t index);
    void retry(dcmTask* task);

    NSUI::NSListView* table = nullptr;
    cocos2d::Node* layout = nullptr;
    cocos2d::Size pageSize;
    bool phone = false;
    bool observing = false;
};
