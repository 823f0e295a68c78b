// The series picker: lets the user put another series into a viewer scene.
// It opens on the series of the patient selected in the patient list; "goBack"
// turns to the list of all patients, which a name filter narrows, and choosing
// a patient there lists that patient's series again. Choosing a series posts
// its folder (relative to the store root) to the owner as
// NOTIFY_SERIES_CHOSEN and closes the picker.
//
// The picker never reads the store's tables itself: the patient rows come
// from the patient list (it answers NOTIFY_SELECT_SERIES_REQUEST with its
// table), the series rows from the study database's queued studies query.
// Two forms: a modal pop-up window over the owner's scene, and a
// full-window scene that the owner pushes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSListView.h"

namespace cocos2d {
class Scene;
}
namespace NSUI {
class NSDBDataModel;
class NSResponseWindow;
}  // namespace NSUI

class selectSeries : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
public:
    // A patient row.
    class listObject : public cocos2d::Ref {
    public:
        static listObject* create();
        std::string patientKey;   // the patient's id in the study database, shown as "id"
        std::string name;         // as people read it ("DOE^JOHN" shows "DOE JOHN")
        std::string description;  // at most 30 bytes
        std::string date;
        int32_t rowId = 0;  // the row-id base plus the row's place in the patient list
    };

    // A series row, from one series row of the studies query.
    class studyObject : public cocos2d::Ref {
    public:
        static studyObject* create();
        std::string seriesKey;
        std::string dateTime;     // see formatDateTime
        std::string description;  // at most 30 bytes
        std::string folder;       // relative to the store root
        int32_t imageCount = 0;
        int32_t columns = 0;
        int32_t rows = 0;
        std::string modality;
    };

    enum Mode : int { kPopup = 0, kScene = 1 };
    static constexpr int32_t kRowIdBase = 10000;
    static constexpr size_t kDescriptionBytes = 30;

    // The pop-up form: a modal window holding the picker, hanging centred
    // from the window's top edge; the caller adds the window to its scene.
    // The result goes to owner (an addressee only: never retained).
    static NSUI::NSResponseWindow* createWindow(cocos2d::Ref* owner);
    // The full-window form: a scene holding the picker; the caller pushes it.
    static cocos2d::Scene* createScene(cocos2d::Ref* owner);
    // Constructed and initialised, autoreleased; not yet built.
    static selectSeries* create();

    bool init() override;
    // Loads the layout, makes both tables and the filter field; the content
    // size must be set before.
    void buildUI(int mode);
    void setOwner(cocos2d::Ref* owner);
    void cleanup() override;
    void onEnterTransitionDidFinish() override;
    // The return key closes the picker.
    bool onResponseReturn() override;

    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;

    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // Follows a resized window: the pop-up form keeps its width, takes the
    // window's height up to its own, and hangs centred from the window's
    // top; the full-window form takes the window. The top bar stays at the
    // top, the tables fill the rest and keep their rows and selection.
    void layOutFor(const cocos2d::Size& window);
    void onSeriesQueried(NSUI::NSDBDataModel* table);
    void onButtonClick(cocos2d::Ref* sender);
    void onFilterFieldEvent(cocos2d::Ref* sender, int type);
    // Keeps the patient rows whose upper-cased name holds text (already
    // upper-case); an empty text shows every row. Empties the series table.
    void applyFilter(const std::string& text);
    // Pops the scene (full-window form), then removes the modal window, or
    // the picker itself without one.
    void close();

    // "20170504 132208" (eight digits, a separator, six digits) becomes
    // "2017-05-04 13:22:08"; any other text is returned as it is.
    static std::string formatDateTime(const std::string& text);
    // The tables' height for a picker of that height; rows' heights.
    static float tableHeightFor(float pickerHeight, bool phone);
    static float patientRowHeight() { return 75; }
    static float seriesRowHeight(bool phone) { return phone ? 75 : 60; }
    // The row of a table's selected cell (the touched cell, else the first
    // selected row, in view or not); -1 without one.
    static int64_t selectedIndex(NSUI::NSTableView* table);

    NSUI::NSListView* getPatientTable() const { return patientTable; }
    NSUI::NSListView* getSeriesTable() const { return seriesTable; }
    const std::vector<listObject*>& getHiddenRows() const { return hiddenRows; }
    int getMode() const { return mode; }
    unsigned int getOwnerId() const { return ownerId; }
    bool isFirstEntryPending() const { return firstEntry; }

protected:
    selectSeries() = default;
    ~selectSeries() override;

    void replaceFilterField();
    void showFilterWidgets(bool show);
    void queryPatientSeries(const std::string& patientKey);

    NSUI::NSListView* patientTable = nullptr;  // a child
    NSUI::NSListView* seriesTable = nullptr;   // a child
    std::vector<listObject*> hiddenRows;       // retained
    // The patient whose series were asked for last; only their answer fills
    // the series page.
    std::string chosenPatient;
    int32_t rowIdBase = kRowIdBase;
    int mode = kPopup;
    unsigned int ownerId = 0;  // the owner's reference id; 0 without one
    bool firstEntry = false;
    bool phone = false;
};
