// The PACS query and retrieve page: searches a remote DICOM node for the
// studies of a patient, lists each study with its series below it, and
// retrieves chosen series into the download folder, from where the patient
// list imports them. The node (address, port, AE title) is remembered in the
// settings. Query answers, retrieve progress and results arrive as
// notifications of the data service.
#pragma once

#include <string>
#include <vector>

#include "CCNode.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/UIControlGenerater.h"

namespace cocos2d {
namespace ui {
class Text;
}
}  // namespace cocos2d

namespace NSUI {
class NSNotificationData;
class NSResponseWindow;
class NSTextField;
}  // namespace NSUI

class dcmFinder : public cocos2d::Node,
                  public NSUI::NSTableViewDelegate,
                  public NSUI::UIJson,
                  public NSUI::UIControlGenerater,
                  public NSUI::NSThreadSafeDestroy,
                  public NSUI::UILocalConfig {
public:
    // One table row: a study, or a series of the study row above it.
    class listObject : public cocos2d::Ref {
    public:
        static listObject* create();

        bool isStudy = false;
        std::string studyDateTime;
        std::string institution;
        std::string studyDescription;
        std::string patientName;
        std::string patientID;
        std::string birthDate;
        std::string sex;
        std::string studyUID;
        std::string studyID;
        std::string modality;
        std::string seriesDescription;
        std::string seriesUID;
        std::string seriesNumber;
        std::string instanceCount;
        float progress = 0.0f;  // 0 to 1
        // Series rows: 1 not retrieved, 0 retrieving, 2 failed (retry
        // offered), 3 retrieved.
        int32_t state = 1;
    };

    // Cell layouts by tag.
    static constexpr int kSeriesLayoutTag = 100;
    static constexpr int kStudyLayoutTag = 200;

    // The page in a modal pop-up window; the caller adds the window to its
    // scene.
    static NSUI::NSResponseWindow* createWindow();
    // The phone layout's form: a scene of its own holding a built page.
    static cocos2d::Scene* createScene();
    static dcmFinder* create();

    bool init() override;
    void buildPage();
    void onEnterTransitionDidFinish() override;
    void cleanup() override;
    // The return key closes the page as "btn_back" does.
    bool onResponseReturn() override;

    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;

    void onButton(cocos2d::Ref* sender);
    // "btnSearch": queries the node for the studies of the patient field.
    void search();
    // "btnDownload" and "retry": retrieves the series of the row.
    void retrieve(listObject* row);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    // The query text for a patient field: "*", the field trimmed, "*".
    static std::string queryText(std::string patient);
    // The text as the label's column shows it: whole when it fits the
    // label's text area, else its longest prefix (whole characters) that
    // fits with "…" after it. Labels without an area take any text.
    static std::string fitToColumn(const cocos2d::ui::Text* label, const std::string& text);
    // The download folder: the writable path + "vo/tmp/dicomdown/".
    static std::string downloadFolder();

    NSUI::NSListView* getTableView() const { return tableView; }
    cocos2d::Node* getLayout() const { return layout; }

protected:
    dcmFinder() = default;

    // The node as the fields give it now.
    struct PacsNode {
        std::string address, port, title;
    };
    PacsNode nodeFields() const;
    ~dcmFinder() override;

    void onStudyFound(const struct findStudyRecord& record);
    void onSeriesFound(const struct findSeriesRecord& record);
    void onProgress(const std::string& text);
    void onRetrieveEnded(const std::string& text, bool done);
    listObject* findSeriesRow(const std::string& seriesUID, int64_t& index) const;
    void reloadRow(int64_t index);

    NSUI::NSListView* tableView = nullptr;
    cocos2d::Node* layout = nullptr;
    // "editIP", "editPort" and "editTitle" as buildPage made them (children
    // of the layout); null before.
    NSUI::NSTextField* nodeFieldWidgets[3] = {};
    bool firstEntry = false;
    bool observing = false;
};
