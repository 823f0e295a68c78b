// The patient list: the program's first scene. One table row per patient of
// the study store, a filter over the patient names, and the study list of
// the touched patient beside the table (below it in a portrait window). The
// table follows the store: files stored for a patient update its row, a new
// patient comes in on top, a patient the store no longer has leaves.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nsui/UIJson.h"
#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSListView.h"

namespace cocos2d {
class Label;
class Scene;
namespace ui {
class Button;
}
}  // namespace cocos2d

namespace NSUI {
class NSActivity;
class NSDBDataModel;
class NSMenu;
class NSTextField;
}  // namespace NSUI

class importDcm;

class patientList : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
public:
    // One row: a patient of the store.
    class listObject : public cocos2d::Ref, public NSUI::UIJson {
    public:
        static listObject* create();

        std::string patientID;          // the patient's id in the study database
        std::string patientIDHospital;  // the patient ID of the DICOM files
        std::string name;
        std::string birthday;
        std::string sex;
        std::string updateTime;
        std::string studyDesc;
        std::string seriesDate;  // at most 19 characters
        std::string dcmFolder;   // the patient's folder, relative to the store root
        int32_t studyNumber = 0;
        int32_t seriesNumber = 0;
        int32_t imageNumber = 0;
        int32_t orderKey = 0;  // restores the display order after filtering
        bool newFiles = false;
    };

    enum class WindowClass { desktop, wide, portrait };
    // Wide: w > h and w > 1800; portrait: h > w; else desktop.
    static WindowClass windowClass(const cocos2d::Size& size);

    // A scene of the window's size holding a built patient list.
    static cocos2d::Scene* createScene();
    static patientList* create();
    ~patientList() override;

    bool init() override;
    // Builds the layout, table, widgets and filter field; the content size
    // must be set before.
    void buildUI();
    // Lays the built scene out again for a window of that size (the window
    // was resized): the layout, the table, the study list (the same panel,
    // resized), the filter field and the main menu, by the geometry of the
    // window class chosen when it was built. The scene follows the engine's
    // resize event by itself.
    void layOutFor(const cocos2d::Size& size);
    void cleanup() override;
    void onEnterTransitionDidFinish() override;
    void onExit() override;

    // Table delegate.
    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;
    void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, cocos2d::Vec2 point) override;

    // The answer of the patients query; patients this list deleted while
    // it waited stay out.
    void onPatientsReady(NSUI::NSDBDataModel* table);
    // Keeps the rows whose name holds text (ASCII case-insensitive), in any
    // of its groups; an empty text shows every row. The button shows the
    // filter state.
    void applyFilter(cocos2d::ui::Button* filterButton, const std::string& text);
    // Shows "nodata" exactly when the table has no rows.
    void updateNoData();
    // A stored file (its record as JSON text): counts of its patient's row,
    // or a new row on top. Nothing for a patient this list deleted.
    void updateRowFromRecord(const std::string& record);
    // Removes the patient's row when the store no longer has the patient;
    // while it has it (one of its series went), asks the store again for
    // the row's counts and latest study date.
    void removePatientRow(const std::string& patientId);
    // The answer of a one-patient query: the row of that patient, shown or
    // hidden, takes its values; no row is added, nothing is selected.
    void onPatientRefreshed(NSUI::NSDBDataModel* table);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    // Imports a folder or a DICOM file (through the import service), or
    // unpacks a ".zip" archive on a worker into a folder of its own under
    // the scratch unzip folder and imports that. A path that does not exist
    // is ignored; "file:///storage/x" stands for "/storage/x".
    void importPath(const std::string& path, bool deleteSource);
    // A path as handed over: "file:///storage/x" becomes "/storage/x".
    static std::string handedOverPath(const std::string& path);
    // Raises the cancel token of every running unzip (the cancel button of
    // the busy overlay this list showed for them).
    void cancelUnzips();
    // Cancels every running unzip and waits until its worker has ended.
    void stopUnzips();
    size_t runningUnzips() const { return unzipJobs.size(); }
    // The folder below which archives are unpacked, ending with "/".
    const std::string& getUnzipRoot() const { return unzipRoot; }

    // The duties of the first entry after start: the example study on the
    // first run (or the removal of its unpacked folder later), expired
    // series caches, the web resources, retrieves left by an earlier run.
    void runStartDuties();
    // Worker body: copies the archive source (the resource "js.zip") into
    // folder and unpacks it into folder + "js"; a failed unzip removes
    // folder, so that the next start tries again.
    static void deployWebResources(const std::string& folder, const std::string& source);

    // Asks in a centred menu whether the patient of that row is to be
    // deleted; a yes comes back as NOTIFY_MENU_PATIENT_DELETE.
    void confirmDeletePatient(int64_t row);
    // Deletes the patient of the row given as decimal text, with its files
    // and series caches, when it is still a row of the table. After a
    // confirmation it deletes the patient that was asked about, wherever
    // its row has moved since (nothing when it is no longer shown).
    void deletePatient(const std::string& rowText);

    // Every button of the scene and of its main menu: decided by the
    // sender's name.
    void onButton(cocos2d::Ref* sender);
    // The object menu "patientObjectMenu" (made on first need) with every
    // item set to the command ("upload", "share", "del" or "send"), shown.
    NSUI::NSMenu* showObjectMenu(const std::string& command);
    // A command of the object menu on the selected patient, or on the
    // selected series of the embedded study list.
    void onPatientCommand(const std::string& command);
    void onSeriesCommand(const std::string& command);
    // The "chkMultiSel" check box: the embedded study list's selection mode.
    void onMultiSelectChanged(bool multi);
    // The selected patient's cell: the touched cell, else the visible cell
    // of the first selected row; null without one.
    NSUI::NSTableViewCell* selectedCell() const;
    // The share page and the send page for the cell's patient (none for a
    // cell that is not a row).
    void sharePatient(NSUI::NSTableViewCell* cell);
    void sendPatient(NSUI::NSTableViewCell* cell);
    // Queues the cloud upload of every series of the cell's patient: only
    // while logged in and with cloud space left.
    void uploadPatient(NSUI::NSTableViewCell* cell);
    void onUploadStudiesReady(NSUI::NSDBDataModel* result);
    // The screen-publishing node "http_service", made and started once.
    void startWebSharing();

    // The favourites badge on "btnFavorite": count, or one more for -1.
    void setFavoriteBadge(int count);
    // The send badge on "btnSend" for n nodes on the network (-1: no network).
    void showNodeCount(int count);
    // The grey bar over the table saying that there is no network.
    void showNetworkWarning(bool show);
    // The logo for the stored login state.
    void updateLogo();
    // On return to the foreground: a logged-in user's sync is started again;
    // otherwise the stored address and password (when both are sound) are
    // sent to the login service.
    void autoLogin();
    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    NSUI::NSListView* getTableView() const { return tableView; }
    const std::vector<listObject*>& getHiddenRows() const { return hiddenRows; }
    float getTableWidth() const { return tableWidth; }
    const std::string& getStoreRoot() const { return storeRoot; }

    // Upper-cases a to z only.
    static std::string upperAscii(std::string text);
    // A stored person name as people read it: the components of its first
    // non-empty group ("FAMILY^GIVEN^MIDDLE^PREFIX^SUFFIX") joined by
    // spaces, empty components left out ("DOE^JOHN^^^" shows "DOE JOHN").
    static std::string displayName(const std::string& stored);
    // Each non-empty group of a stored name (alphabetic, ideographic,
    // phonetic, separated by "=") as displayName shows a group.
    static std::vector<std::string> nameGroupsShown(const std::string& stored);
    // Whether the upper-cased text is part of the stored name, or of one of
    // its groups as shown (the name filter).
    static bool nameMatches(const std::string& stored, const std::string& upperText);
    // A series folder ("patient/study/series/") without its last two parts.
    static std::string patientFolderOf(const std::string& seriesFolder);

protected:
    patientList() = default;

    void wireWidgets();
    void replaceFilterField();
    // The filter field (made again when its width changes) and its button:
    // as wide as the layout made it, narrower where the buttons at the top
    // bar's right end would otherwise be covered.
    void fitFilterField();
    // The table's size and place for the scene's size (and tableWidth).
    void placeTable();
    // The object menu under the button that opened it: at the button's x
    // (ending there when leftOfButton), inside the window.
    void placeObjectMenu(NSUI::NSMenu* menu, cocos2d::Node* button, bool leftOfButton);
    void showMainMenu();
    void onFilterFieldEvent(cocos2d::Ref* sender, int type);
    void onFilterButton(cocos2d::ui::Button* button);
    // The row of a patient in the table or among the hidden rows (the row
    // and where it is: its table index, or -1 when hidden); null when none.
    listObject* findRow(const std::string& patientId, int64_t& tableIndex) const;
    // Row i of a patients query answer into row (all but its order key and
    // new-files mark).
    static void fillRow(listObject* row, NSUI::NSDBDataModel* table, int32_t i);
    void restoreHiddenRows();
    // After filtering: the patient of the study list stays selected while
    // its row is shown; when the filter hid it, the study list goes.
    void followFilteredPatient();
    void showRow(int64_t row, const cocos2d::Vec2& point);
    // The study list panel's size and place for the scene's size.
    void placeStudyList(cocos2d::Node* panel);
    // A badge (picture and count) beside a button, made on first need.
    cocos2d::Label* makeBadge(cocos2d::Node* button, const std::string& name, float dx);

    struct UnzipJob;
    // A NOTIFY_ARCHIVE_UNPACKED for one of this scene's unzips.
    void onArchiveUnpacked(const std::string& folder, bool unpacked);
    // The text key of the reason an archive with that unzip code was refused.
    static const char* archiveRefusalKey(int code);
    void startImport(const std::string& path, bool deleteSource);
    // The unzips have ended: the busy overlay this list showed for them goes
    // (only that one, never another owner's), and so does its cancel.
    void endUnzipOverlay();

    NSUI::NSListView* tableView = nullptr;  // a child
    importDcm* importer = nullptr;          // retained; made on the first import
    std::vector<std::shared_ptr<UnzipJob>> unzipJobs;
    NSUI::NSActivity* unzipOverlay = nullptr;  // retained: the busy overlay shown for the unzips
    std::string unzipRoot;
    std::string storeRoot;
    std::string webResourceFolder;
    int32_t rowKeyBase = 10000;
    std::vector<listObject*> hiddenRows;  // retained
    std::string confirmedDeleteId;        // the patient of the open delete confirmation
    std::string studyListPatient;         // the patient the study list shows
    cocos2d::Size laidOutWindow;          // the window size of the last layout
    // Patients this list deleted. Their files recorded before the deletion
    // ran still announce them (2002) after their rows went; those notices
    // are ignored. Row IDs are never given out again, so a file stored after
    // the deletion makes a patient (and a row) of a new ID.
    std::set<std::string> deletedPatients;
    float tableWidth = 450;
    float topBarHeight = 80;
    float leftBarWidth = 80;
    float bottomListHeight = 0;
    float titleHeight = 0;
    cocos2d::Node* layoutNode = nullptr;  // the loaded layout, a child
    cocos2d::Size filterSize;             // the filter field's size in the layout
    float filterWidth = 0;                // the filter field's width now
    float filterButtonOffset = 0;         // from the field's right end to the filter button
    int filterFontSize = 0;
    bool firstEnter = true;
    bool built = false;
    WindowClass windowKind = WindowClass::desktop;
};
