// The study list's commands on the selected series row: delete (after a
// confirmation), an anonymised copy as a new series of the same study, share
// as a zip file, send to a DICOM node, queue for the cloud upload; the
// panel's buttons and its cell menu.
//
// Delete, copy, share and send touch files, so they act only on a row whose
// folder resolves to a series folder of the store (three levels below the
// store root). A study title row's folder is the store root itself: with a
// title row selected the commands do nothing.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "browse/appleMenu.h"
#include "browse/browseKit.h"
#include "browse/browseSites.h"
#include "browse/seriesCopy.h"
#include "browse/shareTo.h"
#include "browse/studyList.h"
#include "cocos2d.h"
#include "nsui/UIJson.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSMenu.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/loginState.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

using browseKit::textOf;

namespace {

// A series folder lies at patient/study/series below the store root.
constexpr int kSeriesDepth = 3;
constexpr int64_t kMinCloudSpace = 1024;
constexpr float kMessageSeconds = 2;
constexpr float kCloudStateDelay = 1.0f;
constexpr int kCellMenuItems = 5;
constexpr int kCellMenuWidth = 250;
constexpr int kCellMenuHeightLimit = 200;
constexpr int kSeriesColumns = 25;

bool isRowId(const std::string& id)
{
    return !id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// --- the row a command acts on ---------------------------------------------------

studyList::listObject* studyList::seriesRowAt(int64_t index) const
{
    if (!studyTable || index < 0 || index >= studyTable->getRowCount()) return nullptr;
    auto* row = dynamic_cast<listObject*>(studyTable->getRowData(index));
    return row && row->type == 1 ? row : nullptr;
}

int64_t studyList::rowIndexOf(const cocos2d::Ref* object) const
{
    if (!studyTable || !object) return -1;
    const std::vector<cocos2d::Ref*>& rows = studyTable->getRowDatas();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == object) return int64_t(i);
    return -1;
}

int64_t studyList::selectedSeriesRow() const
{
    if (!studyTable) return -1;
    int64_t index = -1;
    // The touched cell counts only while the row it shows is selected: in
    // multi-select a touch may have toggled it off, and a cell that scrolled
    // away may show another row now.
    NSUI::NSTableViewCell* cell = studyTable->getSelectedCell();
    if (cell && cell->getIndex() >= 0 && studyTable->isSelected(studyTable->getRowData(cell->getIndex()))) {
        index = cell->getIndex();
    } else {
        const std::vector<cocos2d::Ref*>& selected = studyTable->getSelectedDatas();
        if (selected.size() == 1) index = rowIndexOf(selected.front());
    }
    return seriesRowAt(index) ? index : -1;
}

NSUI::NSTableViewCell* studyList::selectedSeriesCell() const
{
    const int64_t index = selectedSeriesRow();
    return index >= 0 ? studyTable->cellAtIndex(index) : nullptr;
}

int64_t studyList::commandRow(NSUI::NSTableViewCell* cell) const
{
    if (!cell) return selectedSeriesRow();
    // Only a cell of this table that shows a series row.
    const int64_t index = cell->getIndex();
    if (!studyTable || index < 0 || studyTable->cellAtIndex(index) != cell) return -1;
    return seriesRowAt(index) ? index : -1;
}

bool studyList::seriesFolderOf(const listObject* row, std::string& folder) const
{
    folder.clear();
    if (!row || row->type != 1 || storeRoot.empty() || row->path.empty()) {
        cocos2d::log("orvexa: study list: series %s has no folder in the store", row ? row->seriesID.c_str() : "");
        return false;
    }
    const std::string candidate = storePaths::asFolder(storePaths::join(storeRoot, row->path));
    if (storePaths::depthInside(storeRoot, candidate) != kSeriesDepth) {
        cocos2d::log("orvexa: study list: %s is not a series folder of the store", candidate.c_str());
        return false;
    }
    folder = candidate;
    return true;
}

// --- buttons and the cell menu ---------------------------------------------------

void studyList::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::Node*>(sender);
    if (!button) return;
    const std::string name = button->getName();
    cocos2d::Director* director = cocos2d::Director::getInstance();
    if (name == "goBack") {
        // Only a scene pushed over another goes back; popping the last scene
        // would end the program.
        if (director->getSceneStackSize() > 1) director->popSceneIfTop(getScene());
    } else if (name == "btnFavorite") {
        if (director->getTopScene() != getScene()) return;  // pushed already by this frame's click
        if (cocos2d::Scene* scene = browseSites::pages().favoritesScene()) director->pushScene(scene);
    } else if (name == "btnDel") {
        const int64_t row = selectedSeriesRow();
        if (row >= 0) confirmDelete(row);
    } else if (name == "btnUpload") {
        uploadSeries();
    } else if (name == "btnShare") {
        shareSeries();
    } else if (name == "wifi") {
        sendSeries();
    }
}

void studyList::showCellMenu(const Vec2& point)
{
    cocos2d::Node* parent = getParent();
    if (!parent || !studyTable) return;
    auto* menu = dynamic_cast<NSUI::NSMenu*>(parent->getChildByName("cellMenu"));
    if (!menu) {
        menu = NSUI::NSMenu::create();
        if (!menu) return;
        menu->setAnchorPoint(Vec2::ZERO);
        menu->setMenuLayout("toolDisk.csb", Vec2::ZERO, Size(0, 40), false, true);
        menu->minWidth = kCellMenuWidth;
        static const char* const titles[kCellMenuItems] = {"study_menu_1", "study_menu_2", "study_menu_3",
                                                           "study_menu_4", "study_menu_5"};
        static const int keys[kCellMenuItems] = {NOTIFY_MENU_STUDY_1, NOTIFY_MENU_STUDY_2, NOTIFY_MENU_STUDY_3,
                                                 NOTIFY_MENU_STUDY_4, NOTIFY_MENU_STUDY_5};
        NSUI::NSMenu::menuObject* first = nullptr;
        NSUI::NSMenu::menuObject* last = nullptr;
        for (int i = 0; i < kCellMenuItems; ++i) {
            NSUI::NSMenu::menuObject* item = NSUI::NSMenu::menuObject::create();
            item->title = textOf(titles[i]);
            item->target = this;
            item->key = keys[i];
            if (last)
                last->next = item;
            else
                first = item;
            last = item;
        }
        menu->addItems(first, kCellMenuHeightLimit);
        menu->setName("cellMenu");
        parent->addChild(menu, NSUI::NSMenu::kMenuZOrder);
    }
    // The click comes in the table's space; the menu opens beside it in the
    // parent's space, left of or below it where it would cross the right or
    // the top edge.
    Vec2 at = parent->convertToNodeSpace(studyTable->convertToWorldSpace(point));
    const Size size = menu->getMenuSize();
    const Size bounds = parent->getContentSize();
    if (at.y + size.height > bounds.height) at.y -= size.height;
    if (at.x + size.width > bounds.width) at.x -= size.width;
    menu->setPosition(at);
    menu->setVisible(true);
}

void studyList::onCommandNotification(unsigned int id, NSUI::NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_MENU_CLOUD_UPLOAD:
    case NOTIFY_MENU_STUDY_3: uploadSeries(); break;
    case NOTIFY_MENU_STUDY_1: copySeries(); break;
    case NOTIFY_MENU_STUDY_2: sendSeries(); break;
    case NOTIFY_MENU_STUDY_4: shareSeries(); break;
    case NOTIFY_MENU_STUDY_5: {
        const int64_t row = selectedSeriesRow();
        if (row >= 0) confirmDelete(row);
        break;
    }
    case NOTIFY_MENU_STUDY_DELETE:
        if (data) deleteConfirmedSeries(data->text);
        break;
    default: break;
    }
}

// --- delete ----------------------------------------------------------------------

void studyList::confirmDelete(int64_t index)
{
    listObject* row = seriesRowAt(index);
    std::string folder;
    if (!row || !seriesFolderOf(row, folder)) return;
    appleMenu* menu = appleMenu::create();
    if (!menu) return;
    // The answer names the series, not its row: rows may come and go while
    // the question is open.
    std::string command;
    NSUI::UIJson::setJsonValue(command, "seriesID", row->seriesID);
    NSUI::UIJson::setJsonValue(command, "folder", folder);
    menu->addItem(textOf("study_delete_1"), this, NOTIFY_MENU_STUDY_DELETE, command);
    menu->addItem(textOf("study_delete_2"), nullptr, 0, "");
    menu->setTitle("Series:" + row->seriesNumber, "");
    menu->show();
}

void studyList::deleteConfirmedSeries(const std::string& command)
{
    const std::string seriesId = NSUI::UIJson::getJsonValue(command, "seriesID");
    const std::string asked = NSUI::UIJson::getJsonValue(command, "folder");
    if (!isRowId(seriesId)) return;
    int64_t index = -1;
    listObject* row = nullptr;
    for (int64_t i = 0; studyTable && i < studyTable->getRowCount(); ++i) {
        listObject* candidate = seriesRowAt(i);
        if (candidate && candidate->seriesID == seriesId) {
            row = candidate;
            index = i;
            break;
        }
    }
    // Nothing when the series is no longer shown (another patient, or gone).
    std::string folder;
    if (!row || !seriesFolderOf(row, folder)) return;
    if (folder != asked) {
        cocos2d::log("orvexa: study list: series %s moved since the question; not deleted", seriesId.c_str());
        return;
    }
    dicomDB* store = browseSites::studyStore()();
    if (!store) return;
    // The store's worker drops the series caches, then the series with its
    // folder (and its study and patient when left empty), after every file
    // already queued for it, also when the program closes first; the patient
    // list then refreshes on 2015.
    const std::string patient = row->patientID;
    auto done = [this, seriesId, patient](bool deleted) {
        if (!deleted) onSeriesKept(seriesId, patient);
    };
    if (!store->queueDeleteSeries(seriesId, folder, patient, done, this)) {
        cocos2d::log("orvexa: study list: the store is not ready; series %s kept", seriesId.c_str());
        return;
    }
    // Files of the series recorded before the deletion still announce it
    // afterwards; they must not bring its row back.
    deletedSeries.insert(seriesId);
    // The rows go now; a study title row left without series goes too.
    studyTable->removeItem(index);
    if (index >= 1) {
        auto* before = dynamic_cast<listObject*>(studyTable->getRowData(index - 1));
        auto* after =
            index < studyTable->getRowCount() ? dynamic_cast<listObject*>(studyTable->getRowData(index)) : nullptr;
        if (before && before->type == 0 && (!after || after->type == 0)) studyTable->removeItem(index - 1);
    }
    if (!shownThumbnailFolder.empty() && storePaths::asFolder(shownThumbnailFolder) == folder) showThumbnails("");
    reloadProtocols();
}

void studyList::onSeriesKept(const std::string& seriesId, const std::string& patientId)
{
    deletedSeries.erase(seriesId);
    // A load under way ran after the deletion and lists the series.
    if (patientId != patientID || loading) return;
    rowsReady = false;
    if (studyTable) studyTable->removeAllRows();
    hideThumbnails();
    queryPatient();
}

// --- anonymised copy ---------------------------------------------------------------

void studyList::copySeries(NSUI::NSTableViewCell* cell)
{
    listObject* row = seriesRowAt(commandRow(cell));
    std::string folder;
    if (!row || !seriesFolderOf(row, folder)) return;
    dicomDB* store = browseSites::studyStore()();
    if (!store) return;
    // The ticket keeps the store open until the thread ends; the thread
    // holds the shared state, never the panel.
    auto ticket = std::make_shared<dicomDB::OutsideJob>(store->beginOutsideJob());
    if (!ticket->admitted()) {
        cocos2d::log("orvexa: study list: the store is closing; no copy made");
        return;
    }
    std::shared_ptr<SharedState> state = shared;
    const std::string root = storeRoot;
    const std::string studyId = row->studyID;
    cocos2d::Scheduler* scheduler = cocos2d::Director::getInstance()->getScheduler();
    studyList* panel = this;
    NSUI::NSRunableThread::create(
        [store, ticket, state, root, folder, studyId, scheduler, panel](void*) mutable {
            // The copy stops between files once the panel has gone (the
            // program is closing), so that closing the store waits little.
            const seriesCopyResult result = anonymizeSeries(store, root, folder, studyId, &state->panelGone);
            // The new row comes from the detail query, asked on the engine
            // thread only while the panel is there; its clean-up detaches the
            // query, so no answer reaches a panel that has gone. The ticket
            // goes last: the program's close waits for it before it ends the
            // engine.
            if (!result.seriesId.empty()) {
                const std::string seriesId = result.seriesId;
                scheduler->performFunctionInCocosThread([state, panel, seriesId] {
                    if (state->panelGone.load()) return;
                    dicomDB* current = browseSites::studyStore()();
                    if (!current) return;
                    std::string query;
                    NSUI::UIJson::setJsonValue(query, "seriesid", seriesId);
                    current->querySeriesDetail(
                        [panel](NSUI::NSDBDataModel* table) { panel->onCopiedSeriesDetail(table); }, query, panel);
                });
            }
            ticket->release();
        },
        nullptr, nullptr, {});
}

void studyList::onCopiedSeriesDetail(NSUI::NSDBDataModel* table)
{
    if (!table || !studyTable || !rowsReady || table->getRowCount() < 1 ||
        table->getRowColumnCount(0) != kSeriesColumns)
        return;
    const std::string studyId = table->getString(0, 14);
    const std::string seriesId = table->getString(0, 23);
    int64_t titleIndex = -1;
    listObject* title = nullptr;
    for (int64_t i = 0; i < studyTable->getRowCount(); ++i) {
        auto* row = dynamic_cast<listObject*>(studyTable->getRowData(i));
        if (!row) continue;
        if (row->type == 1 && row->seriesID == seriesId) return;
        if (row->type == 0 && row->studyID == studyId && !title) {
            title = row;
            titleIndex = i;
        }
    }
    if (!title) return;
    listObject* row = listObject::create();
    row->type = 1;
    row->studyID = studyId;
    row->seriesID = seriesId;
    row->patientID = title->patientID;
    row->seriesDesc = table->getString(0, 12);
    row->path = table->getString(0, 13);
    row->seriesNumber = table->getString(0, 15);
    row->hospital = table->getString(0, 16);
    row->modality = table->getString(0, 17);
    row->seriesPara = table->getString(0, 18);
    row->imageCount = table->getInt(0, 20);
    row->rows = table->getInt(0, 21);
    row->columns = table->getInt(0, 22);
    studyTable->insertItem(titleIndex + 1, row);
}

// --- share, send, upload -------------------------------------------------------------

void studyList::shareSeries(NSUI::NSTableViewCell* cell)
{
    listObject* row = seriesRowAt(commandRow(cell));
    std::string folder;
    if (!row || !seriesFolderOf(row, folder)) return;
    shareTo* share = shareTo::create();
    if (!share) return;
    addChild(share);
    // The share's overlay covers the parent from its left edge.
    share->setPositionX(-getPositionX());
    share->shareFolder(folder, row->seriesID);
    usageEvents::record(15, "");
}

void studyList::sendSeries(NSUI::NSTableViewCell* cell)
{
    listObject* row = seriesRowAt(commandRow(cell));
    std::string folder;
    if (!row || !seriesFolderOf(row, folder)) return;
    cocos2d::Scene* scene = getScene();
    if (!scene) return;
    if (cocos2d::Node* window = browseSites::pages().sendWindow(folder, row->seriesID, {})) scene->addChild(window);
}

void studyList::uploadSeries(NSUI::NSTableViewCell* cell)
{
    listObject* row = seriesRowAt(commandRow(cell));
    if (!row || !isRowId(row->seriesID)) return;
    const std::string userId = currentLoginId();
    if (userId.empty()) {
        browseSites::pages().loginPage();
        showMessage(textOf("account_need_login"), kMessageSeconds);
        return;
    }
    if (browseSites::cloud().cloudInfo(userId).first < kMinCloudSpace) {
        showMessage("The space of cloud is not enouth", kMessageSeconds);
        return;
    }
    browseSites::cloud().uploadSeries(userId, std::atoll(row->seriesID.c_str()));
    NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_CLOUD_UPLOAD_QUEUED, nullptr, 0, true);
    // A second later the patient list updates its cloud button.
    scheduleOnce(
        [this](float) {
            NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_OPEN_CLOUD_PAGE, nullptr, 0, true);
        },
        kCloudStateDelay, "study_upload");
}
