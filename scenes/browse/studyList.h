// The study list: the local studies and series of one patient, beside the
// patient list's table (under it in a portrait window). One title row per
// study, newest first, each followed by its series in series-number order;
// a strip of up to six thumbnails of the touched series; a strip of the
// display protocols that suit the selected series. The start button of the
// patient list opens the selection in the desktop viewer scene.
//
// Commands on the selected series row: delete (after a confirmation), an
// anonymised copy as a new series of the same study, share as a zip file,
// send to a DICOM node, queue for the cloud upload.
//
// The panel reads the study database through queued queries whose answers
// come back on the engine thread, and follows the store's notifications
// while files arrive. Thumbnails are made on a one-shot thread and kept as
// PNG files "thrumb0" ... "thrumb5" in the series folder. Threads the panel
// starts share only a small state with it, never the panel itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nsui/UIJson.h"
#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSListView.h"

namespace NSUI {
class NSDBDataModel;
class NSNotificationData;
}  // namespace NSUI

class dicomDB;

class studyList : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
public:
    // A row of the study table: a study title row (type 0) or a series row
    // (type 1).
    class listObject : public cocos2d::Ref, public NSUI::UIJson {
    public:
        static listObject* create();

        int32_t type = -1;  // 0 study title, 1 series; -1 when new
        std::string studyID;
        std::string studyDate;
        std::string studyIDHospital;
        std::string studyDesc;
        std::string seriesID;
        std::string seriesNumber;
        std::string seriesPara;
        std::string patientID;
        int32_t imageCount = 0;
        int32_t columns = 0;
        int32_t rows = 0;
        std::string hospital;
        std::string seriesDesc;
        std::string modality;
        std::string path;  // series folder relative to the store root
    };

    // A row of the protocol strip.
    class protocalObject : public cocos2d::Ref {
    public:
        static protocalObject* create();
        std::string file;
        std::string title;
        std::string type;
    };

    // What the panel's worker threads share with it: the thumbnail flag and
    // whether the panel is gone. Threads hold this, never the panel.
    struct SharedState {
        std::atomic<bool> thumbnailJobRunning{false};
        std::atomic<bool> panelGone{false};
    };

    static studyList* create();
    // A scene holding a window-sized built panel with tag 100.
    static cocos2d::Scene* createScene();
    ~studyList() override;

    bool init() override;
    // Builds the layout, the study table, the protocol strip, the buttons
    // and the thumbnail images; the content size must be set before.
    void buildUI();
    // Lays the built panel out again for its content size (set before, with
    // its place; the window was resized): the layout, the table, the strip
    // and the thumbnails, as buildUI places them. The rows, the selection,
    // the shown patient and the work under the panel (a share, a copy, an
    // open confirmation) stay.
    void layOut();
    // The rows of a portrait window (35 high, one line) or of a landscape
    // one. A new panel takes the window's class; the patient list gives it
    // its own, which it keeps when the window is resized.
    void setPortraitRows(bool portraitRows) { portrait = portraitRows; }
    void onEnterTransitionDidFinish() override;
    void onExit() override;
    void cleanup() override;

    // Shows the patient of that database id (see the rules in the source).
    void setPatient(const std::string& patientId);
    // Opens the selected series with the selected protocol in the viewer.
    void openSelectedSeries();
    // The table's selection mode, from the patient list's check box.
    void setMultiSelect(bool multi);

    // --- table delegate ---------------------------------------------------
    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;
    void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, cocos2d::Vec2 point) override;
    void tableCellRightClicked(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, cocos2d::Vec2 point) override;

    // --- rows --------------------------------------------------------------
    void onStudiesLoaded(NSUI::NSDBDataModel* table);
    // Inserts a row into the block of its study, in series-number order.
    void insertRowSorted(const std::string& studyId, listObject* row);
    // A stored file (NOTIFY_DB_STUDIES_READY): the rows follow it.
    void onStoredFile(NSUI::NSNotificationData* data);
    // Applies an 11-cell series row (owned buffer, deleted here).
    void updateSeriesRow(void* buffer);
    // True when a should sort after b as series numbers.
    static bool seriesNumberGreater(const std::string& a, const std::string& b);
    // A description cut at the last UTF-8 character boundary at or below
    // limit bytes.
    static std::string cutUtf8(const std::string& text, size_t limit);

    // --- thumbnails --------------------------------------------------------
    void loadThumbnails(listObject* row);
    // Loads the selected series' thumbnails once no job runs.
    void followSelectedSeries();
    bool hasThumbnails(const std::string& folder) const;
    void showThumbnails(const std::string& folder);
    // A thumbnail job's end (2018): its pictures show when its folder is a
    // series of the rows now listed (the list may show another patient by
    // then, whose touched row then gets its own job).
    void onThumbnailsMade(const std::string& folder);
    // The image indices a series of n images gives thumbnails of.
    static std::vector<int> thumbnailIndices(int imageCount);
    // True when a file of that size is converted (single-precision rule).
    static bool thumbnailSizeAccepted(uint64_t bytes);

    // --- protocols ---------------------------------------------------------
    void reloadProtocols();

    // --- commands ----------------------------------------------------------
    // The selected series row's cell, or null (none, or a title row).
    NSUI::NSTableViewCell* selectedSeriesCell() const;
    // The selected series row's index, -1 without one.
    int64_t selectedSeriesRow() const;
    void onButton(cocos2d::Ref* sender);
    // The cell menu at a point of the study table's space (as the table
    // reports a right click), in the panel's parent.
    void showCellMenu(const cocos2d::Vec2& point);
    void confirmDelete(int64_t row);
    void uploadSeries(NSUI::NSTableViewCell* cell = nullptr);
    void shareSeries(NSUI::NSTableViewCell* cell = nullptr);
    void sendSeries(NSUI::NSTableViewCell* cell = nullptr);
    void copySeries(NSUI::NSTableViewCell* cell = nullptr);
    void onCopiedSeriesDetail(NSUI::NSDBDataModel* table);
    // The cell menu's items (2054-2058), the cloud upload menu item (2050)
    // and a confirmed deletion (2059), addressed to the panel.
    void onCommandNotification(unsigned int id, NSUI::NSNotificationData* data);

    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    NSUI::NSListView* getStudyTable() const { return studyTable; }
    NSUI::NSListView* getProtocolStrip() const { return protocolStrip; }
    const std::string& getPatientID() const { return patientID; }
    bool isLoading() const { return loading; }
    bool areRowsReady() const { return rowsReady; }
    const std::string& getShownThumbnailFolder() const { return shownThumbnailFolder; }
    const std::shared_ptr<SharedState>& getSharedState() const { return shared; }
    // The study store's root folder, ending in "/".
    const std::string& getStoreRoot() const { return storeRoot; }

protected:
    studyList() = default;

    // --- panel members (studyList.cpp) ---
    // Lets go of the stored-file notices held for a load.
    void releaseHeldUpdates();
    // Queues the studies query of patientID; loading while it is queued.
    void queryPatient();
    void hideThumbnails();
    // The thumbnail images' places and size for the panel's width.
    void placeThumbnails();
    // Where the study table and the protocol strip go in the panel's size:
    // the table above the thumbnail strip, the protocols at the right edge.
    cocos2d::Rect studyTableFrame() const;
    cocos2d::Rect protocolStripFrame() const;
    cocos2d::Node* layoutNode = nullptr;                 // the loaded layout, a child
    NSUI::NSListView* studyTable = nullptr;              // a child
    NSUI::NSListView* protocolStrip = nullptr;           // a child
    std::vector<NSUI::NSNotificationData*> heldUpdates;  // retained
    std::string patientID;
    std::string storeRoot;
    bool rowsReady = false;
    bool firstLoadPending = true;
    std::string shownThumbnailFolder;
    bool loading = false;
    // A patient chosen while another one's studies load: shown once that
    // load has ended (its rows are then dropped).
    std::string wantedPatient;
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    // Series this panel deleted. Their files recorded before the deletion
    // ran still announce them (2001) after their rows went, and a studies
    // answer that overtook the deletion still lists them; both are ignored.
    // Row IDs are never given out again, so a file stored after the
    // deletion makes a series (and a row) of a new ID.
    std::set<std::string> deletedSeries;
    float stripWidth = 140;
    float stripHeight = 140;
    float thumbnailSize = 0;
    // The rows' window class (setPortraitRows).
    bool portrait = false;

    // --- command members (studyListCommands.cpp) ---
    // The series row at that index, or null (out of range, a title row).
    listObject* seriesRowAt(int64_t index) const;
    int64_t rowIndexOf(const cocos2d::Ref* object) const;
    // The row a command acts on: the cell's (when it shows a series row of
    // this table), else the selected series row; -1 without one.
    int64_t commandRow(NSUI::NSTableViewCell* cell) const;
    // The row's folder (absolute, ending in "/") when it resolves to a series
    // folder three levels below the store root; false (and one log line)
    // otherwise.
    bool seriesFolderOf(const listObject* row, std::string& folder) const;
    // A confirmed deletion: the command text names the series and its folder.
    void deleteConfirmedSeries(const std::string& command);
    // The store kept a series this panel deleted (its database refused):
    // the patient's rows are loaded again, with that series.
    void onSeriesKept(const std::string& seriesId, const std::string& patientId);
};
