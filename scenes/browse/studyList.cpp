#include "browse/studyList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "browse/browseKit.h"
#include "browse/browseSites.h"
#include "browse/shareTo.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "imaging/dicom/isDicomLanguage.h"
#include "imaging/viewers/appManager.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSSpriteView.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewer.h"
#include "viewer/imageViewerPC.h"

using cocos2d::Size;
using cocos2d::Vec2;

using browseKit::allDigits;
using browseKit::loadLayout;
using browseKit::setText;
using browseKit::textOf;

namespace {

constexpr int kTitleLayoutTag = 100;
constexpr int kSeriesLayoutTag = 101;
constexpr int kProtocolPictureTag = 100;
constexpr int kProtocolTitleTag = 101;
// Room a protocol's title leaves at each side of its cell (the strip reaches
// one point past the panel's right edge).
constexpr float kProtocolTitleMargin = 4;
constexpr int kThumbnailCount = 6;
constexpr float kTitleRowHeight = 50;
constexpr float kSeriesRowHeight = 80;
constexpr float kSeriesRowHeightPortrait = 35;
// The widest a study title's description may be, and the gap it keeps
// after the date.
constexpr float kTitleDescWidth = 170;
constexpr float kTitleDescGap = 12;

bool portraitWindow()
{
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    return win.height > win.width;
}

std::string thumbnailName(int i) { return "thrumb" + std::to_string(i); }

// A stored file's record gives its study's date as the sort time
// "YYYY-MM-DD HH:MM:SS"; title rows show the date as the studies query
// does ("YYYY.MM.DD", empty when there is none).
std::string titleDateOf(const std::string& sortTime)
{
    if (sortTime.size() < 10 || sortTime[4] != '-' || sortTime[7] != '-') return std::string();
    return NSUI::dicomDateText(sortTime.substr(0, 4) + sortTime.substr(5, 2) + sortTime.substr(8, 2));
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Compares two all-digit texts as numbers of any length.
int compareDigits(const std::string& a, const std::string& b)
{
    size_t i = a.find_first_not_of('0'), j = b.find_first_not_of('0');
    const std::string x = i == std::string::npos ? "" : a.substr(i);
    const std::string y = j == std::string::npos ? "" : b.substr(j);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

// The thumbnail thread: up to six images of the series in instance-number
// order, each written as the PNG file "thrumb<k>" in the series folder. The
// store ticket keeps the store open until the thread has checked, under the
// store lock, that the series is still stored; the result goes back only as
// NOTIFY_THUMBNAIL_READY.
struct ThumbnailJob {
    std::shared_ptr<studyList::SharedState> shared;
    dicomDB::OutsideJob ticket;
    dicomDB* store = nullptr;
    std::string seriesId;
    std::string folder;  // absolute, ending in "/"
};

void makeThumbnails(ThumbnailJob& job)
{
    NSUI::NSDBDataModel images;
    if (job.ticket.admitted() && !job.shared->panelGone.load()) job.store->getSeriesImages(&images, job.seriesId);
    const int n = images.getRowCount();
    bool seriesGone = false;
    if (n > 0) {
        dcmSDK::dcmReader reader;
        reader.setLanguage(isImageSDK::engineLanguage());
        int written = 0;
        for (int index : studyList::thumbnailIndices(n)) {
            const std::string file = job.folder + images.getString(index, 1);
            struct stat info;
            if (::stat(file.c_str(), &info) != 0 || !studyList::thumbnailSizeAccepted(uint64_t(info.st_size))) continue;
            if (!reader.setFileName(file.c_str())) continue;
            if (reader.convertToPngFile((job.folder + thumbnailName(written)).c_str(), true)) ++written;
        }
        // The series may have been deleted while its thumbnails were made: the
        // delete (rows and folder) runs whole under the store lock, so a
        // series still stored now has its folder removed after these files
        // were written. A series gone already may have had its folder kept
        // by a file written during the removal: take back what was written
        // here and the folder when that leaves it empty.
        std::lock_guard<std::recursive_mutex> lock(job.store->getStoreLock());
        NSUI::NSDBDataModel still;
        job.store->getSeriesImages(&still, job.seriesId);
        if (still.getRowCount() == 0) {
            seriesGone = true;
            for (int i = 0; i < written; ++i) ::unlink((job.folder + thumbnailName(i)).c_str());
            ::rmdir(job.folder.c_str());
        }
    }
    job.ticket.release();
    if (n > 0 && !seriesGone) {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance())
            centre->postString(nullptr, NOTIFY_THUMBNAIL_READY, job.folder, nullptr, false);
    }
    job.shared->thumbnailJobRunning.store(false);
}

}  // namespace

// --- rows -------------------------------------------------------------------------

studyList::listObject* studyList::listObject::create()
{
    auto* row = new listObject();
    row->autorelease();
    return row;
}

studyList::protocalObject* studyList::protocalObject::create()
{
    auto* row = new protocalObject();
    row->autorelease();
    return row;
}

bool studyList::seriesNumberGreater(const std::string& a, const std::string& b)
{
    if (!a.empty() && !b.empty() && allDigits(a) && allDigits(b)) return compareDigits(a, b) > 0;
    return a > b;
}

std::string studyList::cutUtf8(const std::string& text, size_t limit)
{
    if (text.size() <= limit) return text;
    size_t end = limit;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::vector<int> studyList::thumbnailIndices(int imageCount)
{
    std::vector<int> out;
    if (imageCount <= 0) return out;
    const float step = float(imageCount) / 6.0f;
    for (int i = 0; i < kThumbnailCount; ++i) {
        const int index = int(std::floor(float(i) * step + 0.1f));
        if (index >= imageCount) break;
        if (!out.empty() && out.back() == index) continue;
        out.push_back(index);
    }
    return out;
}

bool studyList::thumbnailSizeAccepted(uint64_t bytes)
{
    // The limit is compared in single precision on purpose: sizes near it
    // round to the same float (607376128 is taken, 607376192 is not).
    return !(2.0f * static_cast<float>(bytes) > 1.2147523e9f);
}

// --- life -------------------------------------------------------------------------

studyList* studyList::create()
{
    auto* panel = new (std::nothrow) studyList();
    if (panel && panel->init()) {
        panel->autorelease();
        return panel;
    }
    delete panel;
    return nullptr;
}

cocos2d::Scene* studyList::createScene()
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    studyList* panel = create();
    if (!scene || !panel) return scene;
    panel->setContentSize(cocos2d::Director::getInstance()->getWinSize());
    panel->buildUI();
    panel->setTag(100);
    scene->addChild(panel);
    return scene;
}

studyList::~studyList()
{
    shared->panelGone.store(true);
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    releaseHeldUpdates();
}

void studyList::releaseHeldUpdates()
{
    for (NSUI::NSNotificationData* data : heldUpdates) data->release();
    heldUpdates.clear();
}

bool studyList::init()
{
    if (!NSLayout::init()) return false;
    usageEvents::record(5, "");
    patientID.clear();
    rowsReady = false;
    firstLoadPending = true;
    shownThumbnailFolder.clear();
    loading = false;
    stripWidth = 140;
    stripHeight = 140;
    portrait = portraitWindow();
    if (dicomDB* store = browseSites::studyStore()()) storeRoot = store->getDicomFolder();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    for (int id : {NOTIFY_DB_STUDY_LIST_UPDATE, NOTIFY_THUMBNAIL_READY, NOTIFY_PATIENT_REMOVED})
        centre->addObserver(this, nullptr, handler, id);
    for (int id : {NOTIFY_MENU_CLOUD_UPLOAD, NOTIFY_MENU_STUDY_1, NOTIFY_MENU_STUDY_2, NOTIFY_MENU_STUDY_3,
                   NOTIFY_MENU_STUDY_4, NOTIFY_MENU_STUDY_5, NOTIFY_MENU_STUDY_DELETE})
        centre->addObserver(this, this, handler, id);
    return true;
}

cocos2d::Rect studyList::studyTableFrame() const
{
    const Size size = getContentSize();
    return cocos2d::Rect(0, stripHeight, size.width - stripWidth, size.height - stripHeight);
}

cocos2d::Rect studyList::protocolStripFrame() const
{
    const Size size = getContentSize();
    return cocos2d::Rect(size.width - stripWidth + 1, 0, stripWidth, size.height - 40);
}

void studyList::buildUI()
{
    const Size size = getContentSize();
    if (cocos2d::Node* layout = loadLayout("studyList.csb", size, "studyList")) {
        addChild(layout);
        layoutNode = layout;
    } else {
        cocos2d::log("orvexa: study list: layout studyList.csb not found");
    }

    const cocos2d::Rect tableFrame = studyTableFrame();
    studyTable = NSUI::NSListView::create();
    studyTable->setContentSize(tableFrame.size);
    studyTable->setAnchorPoint(Vec2::ZERO);
    studyTable->setPosition(tableFrame.origin);
    studyTable->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    studyTable->setBackGroundColor(cocos2d::Color3B::WHITE);
    studyTable->setBlueScrollBar(true);
    studyTable->setDelegate(this);
    if (AppConfig* config = AppConfig::getInstance())
        setCellHighlightColor(config->getThemeColor());
    else
        enableCellHighlight();
    addChild(studyTable);

    const cocos2d::Rect stripFrame = protocolStripFrame();
    protocolStrip = NSUI::NSListView::create();
    protocolStrip->setContentSize(stripFrame.size);
    protocolStrip->setAnchorPoint(Vec2::ZERO);
    protocolStrip->setPosition(stripFrame.origin);
    protocolStrip->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    protocolStrip->setBackGroundColor(cocos2d::Color3B::WHITE);
    protocolStrip->setBlueScrollBar(true);
    protocolStrip->setDelegate(this);
    addChild(protocolStrip, getLocalZOrder() + 1);

    studyTable->reloadData();
    auto click = [this](cocos2d::Ref* sender) { onButton(sender); };
    for (const char* name : {"goBack", "btnFavorite", "btnDel", "btnShare", "btnUpload", "wifi"}) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep(name));
        if (!button) continue;
        button->addClickEventListener(click);
        if (std::string(name) == "wifi") {
            button->setPressedActionEnabled(true);
            button->setLocalZOrder(1000);
        }
    }

    for (int i = 0; i < kThumbnailCount; ++i)
        if (cocos2d::Node* image = getChildByNameDeep(thumbnailName(i))) image->setVisible(false);
    placeThumbnails();
    showThumbnails("");
}

void studyList::placeThumbnails()
{
    const float t = (getContentSize().width - stripWidth) / kThumbnailCount;
    thumbnailSize = std::min(t, stripHeight) - 10;
    for (int i = 0; i < kThumbnailCount; ++i) {
        auto* image = dynamic_cast<cocos2d::ui::ImageView*>(getChildByNameDeep(thumbnailName(i)));
        if (!image) continue;
        image->setPosition(Vec2((float(i) + 0.5f) * t, stripHeight / 2));
        // A picture shown already takes the new size.
        const Size picture = image->getVirtualRendererSize();
        const float edge = std::max(picture.width, picture.height);
        if (image->isVisible() && edge > 0) image->setScale(thumbnailSize / edge);
    }
}

void studyList::layOut()
{
    if (!studyTable || !protocolStrip) return;
    if (layoutNode) {
        layoutNode->setContentSize(getContentSize());
        cocos2d::ui::Helper::doLayout(layoutNode);
    }
    // The rows, their selection and the place scrolled to stay.
    const cocos2d::Rect tableFrame = studyTableFrame();
    studyTable->refitTo(tableFrame.size);
    studyTable->setPosition(tableFrame.origin);
    const cocos2d::Rect stripFrame = protocolStripFrame();
    protocolStrip->refitTo(stripFrame.size);
    protocolStrip->setPosition(stripFrame.origin);
    placeThumbnails();
    // A share under way keeps its overlay at the parent's left edge.
    for (cocos2d::Node* child : getChildren())
        if (dynamic_cast<shareTo*>(child)) child->setPositionX(-getPositionX());
}

void studyList::onEnterTransitionDidFinish()
{
    NSLayout::onEnterTransitionDidFinish();
    if (!firstLoadPending) return;
    firstLoadPending = false;
    queryPatient();
}

void studyList::onExit()
{
    usageEvents::record(6, "");
    NSLayout::onExit();
}

void studyList::cleanup()
{
    NSLayout::cleanup();
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    if (dicomDB* store = browseSites::studyStore()()) {
        store->detachRequests(this);
        store->clearStudiesQueried();
    }
    shared->panelGone.store(true);
}

// --- choosing the patient ---------------------------------------------------------

void studyList::setPatient(const std::string& patientId)
{
    if (patientID.empty()) {
        patientID = patientId;
        // Built and on stage already: the first entry has passed.
        if (!firstLoadPending) queryPatient();
        return;
    }
    if (patientId == patientID) {
        wantedPatient.clear();
        return;
    }
    // The load under way ends first; the patient chosen last is then shown
    // (ignoring the choice would leave the studies of a patient the list no
    // longer selects, for the panel's commands to act on).
    if (loading) {
        wantedPatient = patientId;
        return;
    }
    rowsReady = false;
    patientID = patientId;
    if (studyTable) studyTable->removeAllRows();
    hideThumbnails();
    queryPatient();
}

void studyList::queryPatient()
{
    dicomDB* store = browseSites::studyStore()();
    if (patientID.empty() || !store) return;
    rowsReady = false;
    // Files announced before this query are in its answer.
    releaseHeldUpdates();
    loading = store->queryStudies([this](NSUI::NSDBDataModel* table) { onStudiesLoaded(table); }, patientID, this);
}

void studyList::hideThumbnails()
{
    // No folder's pictures are shown now: the next showThumbnails of any
    // folder, also the one shown before (its files made again), loads them.
    shownThumbnailFolder.clear();
    for (int i = 0; i < kThumbnailCount; ++i)
        if (cocos2d::Node* image = getChildByNameDeep(thumbnailName(i))) image->setVisible(false);
}

// --- rows -------------------------------------------------------------------------

void studyList::onStudiesLoaded(NSUI::NSDBDataModel* table)
{
    loading = false;
    if (!studyTable) return;
    if (!wantedPatient.empty()) {
        const std::string next = wantedPatient;
        wantedPatient.clear();
        setPatient(next);
        return;
    }
    std::string studyId;
    // A studies query goes ahead of a deletion queued before it: series
    // deleted here may still be in the answer. They stay out, and so does
    // the title row of a study that had no other series.
    std::set<std::string> studiesWithSeries, studiesWithDeleted;
    const int32_t count = table ? table->getRowCount() : 0;
    for (int32_t r = 0; r < count; ++r) {
        if (table->getRowColumnCount(r) == 0) continue;
        listObject* row = listObject::create();
        if (table->getString(r, 0) == "study") {
            row->type = 0;
            row->studyID = table->getString(r, 1);
            row->patientID = table->getString(r, 2);
            row->studyIDHospital = table->getString(r, 3);
            row->studyDate = table->getString(r, 4);
            row->studyDesc = table->getString(r, 5);
            studyId = row->studyID;
        } else {
            row->type = 1;
            row->seriesID = table->getString(r, 0);
            row->patientID = table->getString(r, 1);
            row->seriesDesc = table->getString(r, 3);
            row->path = table->getString(r, 4);
            row->imageCount = atoi(table->getString(r, 5).c_str());
            row->columns = atoi(table->getString(r, 6).c_str());
            row->rows = atoi(table->getString(r, 7).c_str());
            row->hospital = table->getString(r, 8);
            row->modality = table->getString(r, 9);
            row->seriesPara = table->getString(r, 10);
            row->seriesNumber = table->getString(r, 11);
            row->studyID = table->getString(r, 12);
            if (deletedSeries.count(row->seriesID)) {
                studiesWithDeleted.insert(studyId);
                continue;
            }
            studiesWithSeries.insert(studyId);
        }
        insertRowSorted(studyId, row);
    }
    for (const std::string& emptied : studiesWithDeleted) {
        if (studiesWithSeries.count(emptied)) continue;
        for (int64_t i = 0; i < studyTable->getRowCount(); ++i) {
            auto* object = dynamic_cast<listObject*>(studyTable->getRowData(i));
            if (object && object->type == 0 && object->studyID == emptied) {
                studyTable->removeItem(i);
                break;
            }
        }
    }
    rowsReady = true;
    std::vector<NSUI::NSNotificationData*> held;
    held.swap(heldUpdates);
    for (NSUI::NSNotificationData* data : held) {
        onStoredFile(data);
        data->release();
    }
    if (studyTable->getRowCount() >= 2) {
        studyTable->selectRow(1);
        if (NSUI::NSTableViewCell* cell = studyTable->cellAtIndex(1)) tableCellTouched(studyTable, cell, Vec2(1, 1));
    }
}

void studyList::insertRowSorted(const std::string& studyId, listObject* row)
{
    if (studyId.empty() || !row || !studyTable) return;
    const int64_t count = studyTable->getRowCount();
    int64_t title = -1;
    for (int64_t i = 0; i < count; ++i) {
        auto* object = dynamic_cast<listObject*>(studyTable->getRowData(i));
        if (object && object->type == 0 && object->studyID == studyId) {
            title = i;
            break;
        }
    }
    if (title < 0) {
        studyTable->insertRow(count, row);
        return;
    }
    int64_t at = title + 1;
    for (; at < count; ++at) {
        auto* object = dynamic_cast<listObject*>(studyTable->getRowData(at));
        if (!object || object->type == 0 || seriesNumberGreater(object->seriesNumber, row->seriesNumber)) break;
    }
    studyTable->insertRow(at, row);
}

void studyList::onStoredFile(NSUI::NSNotificationData* data)
{
    if (!data || !studyTable) return;
    // Without rows and without a load under way (the shown patient was
    // removed) the next load counts the file.
    if (!rowsReady && !loading) return;
    if (!rowsReady) {
        data->retain();
        heldUpdates.push_back(data);
        return;
    }
    const std::string& text = data->text;
    const std::string patient = NSUI::UIJson::getJsonValue(text, "patientID");
    if (patient != patientID) return;
    const std::string studyId = NSUI::UIJson::getJsonValue(text, "studyID");
    const std::string seriesId = NSUI::UIJson::getJsonValue(text, "seriesID");
    if (deletedSeries.count(seriesId)) return;
    int64_t title = -1, series = -1;
    for (int64_t i = 0; i < studyTable->getRowCount(); ++i) {
        auto* object = dynamic_cast<listObject*>(studyTable->getRowData(i));
        if (!object) continue;
        if (object->type == 0 && object->studyID == studyId && title < 0) title = i;
        if (object->type == 1 && object->seriesID == seriesId && series < 0) series = i;
    }
    auto newSeriesRow = [&] {
        listObject* row = listObject::create();
        row->type = 1;
        row->studyID = studyId;
        row->seriesID = seriesId;
        row->patientID = patient;
        return row;
    };
    if (title >= 0 && series >= 0) {
        auto* object = dynamic_cast<listObject*>(studyTable->getRowData(series));
        object->imageCount += 1;
        studyTable->reloadRow(series);
        return;
    }
    if (title >= 0) {
        studyTable->insertRow(title + 1, newSeriesRow());
    } else {
        listObject* row = listObject::create();
        row->type = 0;
        row->studyID = studyId;
        row->patientID = patient;
        row->studyIDHospital = NSUI::UIJson::getJsonValue(text, "studyIDHospital");
        row->studyDate = titleDateOf(NSUI::UIJson::getJsonValue(text, "studyDate"));
        row->studyDesc = NSUI::UIJson::getJsonValue(text, "studyDesc");
        studyTable->insertRow(0, row);
        studyTable->insertRow(1, newSeriesRow());
    }
    updateSeriesRow(data->getBuffer());
}

void studyList::updateSeriesRow(void* buffer)
{
    // The buffer is the store's one-row table; the payload that carries it
    // owns it and frees it with the payload.
    auto* table = static_cast<NSUI::NSDBDataModel*>(buffer);
    if (!table || !studyTable || table->getRowCount() < 1) return;
    const std::string seriesId = table->getString(0, 0);
    for (int64_t i = 0; i < studyTable->getRowCount(); ++i) {
        auto* row = dynamic_cast<listObject*>(studyTable->getRowData(i));
        if (!row || row->type != 1 || row->seriesID != seriesId) continue;
        row->seriesDesc = table->getString(0, 2);
        row->path = table->getString(0, 3);
        row->imageCount = table->getInt(0, 4);
        row->columns = table->getInt(0, 5);
        row->rows = table->getInt(0, 6);
        row->hospital = table->getString(0, 7);
        row->modality = table->getString(0, 8);
        row->seriesPara = table->getString(0, 9);
        row->seriesNumber = table->getString(0, 10);
        studyTable->reloadRow(i);
        return;
    }
}

// --- table delegate ---------------------------------------------------------------

Size studyList::tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object)
{
    if (table == studyTable) {
        auto* item = dynamic_cast<listObject*>(object);
        const float width = getContentSize().width - stripWidth;
        if (item && item->type == 0) return Size(width, kTitleRowHeight);
        return Size(width, portrait ? kSeriesRowHeightPortrait : kSeriesRowHeight);
    }
    if (table == protocolStrip) return Size(stripWidth, portrait ? 0.7f * stripWidth : stripWidth);
    return Size::ZERO;
}

NSUI::NSTableViewCell* studyList::tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size size)
{
    NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
    if (!cell) cell = table->dequeueCell();
    if (!cell) cell = NSUI::NSTableViewCell::create();
    if (table == studyTable) {
        auto* object = dynamic_cast<listObject*>(table->getRowData(row));
        if (!object) return cell;
        const bool title = object->type == 0;
        const int tag = title ? kTitleLayoutTag : kSeriesLayoutTag;
        cell->removeChildByTag(title ? kSeriesLayoutTag : kTitleLayoutTag);
        cocos2d::Node* content = cell->getChildByTag(tag);
        if (content && content->getContentSize() != size) {
            cell->removeChild(content);
            content = nullptr;
        }
        if (!content) {
            const char* file = title ? "studyRecordTitle.csb" : (portrait ? "studyRecordBS.csb" : "studyRecord.csb");
            content = loadLayout(file, size, "");
            if (!content) return cell;
            content->setTag(tag);
            cell->addChild(content);
        }
        if (title) {
            setText(content, "id", object->studyIDHospital);
            setText(content, "time", object->studyDate);
            setText(content, "desc", object->studyDesc);
            // The description, anchored at the row's right end, keeps to the
            // room after the date (a narrow panel would run it under it).
            auto* desc = dynamic_cast<cocos2d::ui::Text*>(content->getChildByName("desc"));
            cocos2d::Node* time = content->getChildByName("time");
            if (desc && time) {
                const float room =
                    desc->getPositionX() - (time->getPositionX() + time->getContentSize().width + kTitleDescGap);
                desc->setTextAreaSize(
                    Size(std::max(0.0f, std::min(kTitleDescWidth, room)), desc->getTextAreaSize().height));
            }
        } else {
            setText(content, "id", object->seriesNumber);
            setText(content, "seriesPara", object->seriesPara);
            setText(content, "imageDesc",
                    NSUI::formatString("%ix%i of %i", object->columns, object->rows, object->imageCount));
            setText(content, "hospital", object->hospital);
            setText(content, "modality", object->modality);
            setText(content, "seriesDesc", object->seriesDesc);
        }
        return cell;
    }
    if (table == protocolStrip) {
        auto* object = dynamic_cast<protocalObject*>(table->getRowData(row));
        auto* picture = dynamic_cast<NSUI::NSSpriteView*>(cell->getChildByTag(kProtocolPictureTag));
        auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(kProtocolTitleTag));
        const float pictureHeight = std::max(0.0f, size.height - 40);
        if (!picture) {
            picture = NSUI::NSSpriteView::create();
            picture->setTag(kProtocolPictureTag);
            cell->addChild(picture);
        }
        picture->setContentSize(Size(stripWidth, pictureHeight));
        picture->setAnchorPoint(Vec2(0.5f, 0.5f));
        picture->setPosition(Vec2(size.width / 2, pictureHeight / 2 + 30));
        picture->setTouchEnabled(false);
        if (!label) {
            label = cocos2d::Label::createWithSystemFont("", "", 15);
            label->setTag(kProtocolTitleTag);
            label->setTextColor(cocos2d::Color4B(170, 170, 170, 255));
            cell->addChild(label);
        }
        label->setAnchorPoint(Vec2(0.5f, 0.5f));
        label->setPosition(Vec2(size.width / 2, 15));
        // A title wider than its cell ends with an ellipsis inside it.
        label->setDimensions(std::max(0.0f, size.width - 2 * kProtocolTitleMargin), 0);
        label->setHorizontalAlignment(cocos2d::TextHAlignment::CENTER);
        label->setOverflow(cocos2d::Label::Overflow::ELLIPSIS);
        if (object) {
            picture->setPicture(object->file, 0);
            label->setString(object->title);
        }
        return cell;
    }
    return cell;
}

void studyList::tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, Vec2)
{
    if (table != studyTable || !cell) return;
    if (auto* row = dynamic_cast<listObject*>(studyTable->getRowData(cell->getIndex()))) loadThumbnails(row);
    reloadProtocols();
}

void studyList::tableCellRightClicked(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, Vec2 point)
{
    if (table != studyTable || !cell) return;
    // A right click selects nothing by itself: the menu's commands (delete
    // among them) would act on the row selected before, not on the one
    // under the pointer. That row becomes the selected (touched) one first.
    const int64_t index = cell->getIndex();
    if (index >= 0) {
        studyTable->selectRow(index);
        if (NSUI::NSTableViewCell* shown = studyTable->cellAtIndex(index))
            tableCellTouched(studyTable, shown, Vec2(1, 1));
    }
    showCellMenu(point);
}

void studyList::setMultiSelect(bool multi)
{
    if (!studyTable || studyTable->multiSelect == multi) return;
    studyTable->multiSelect = multi;
    if (multi) return;
    // Back to one row: the last touched (or first selected) row stays.
    NSUI::NSTableViewCell* cell = studyTable->getSelectedCell();
    const int64_t keep = cell ? cell->getIndex() : -1;
    studyTable->clearSelection();
    if (keep >= 0) studyTable->selectRow(keep);
    // The strip offers what suits the one series left.
    reloadProtocols();
}

// --- thumbnails -------------------------------------------------------------------

void studyList::loadThumbnails(listObject* row)
{
    if (!row || row->type == 0 || shared->thumbnailJobRunning.load()) return;
    // Thumbnails are written only into a series folder of the store.
    std::string folder;
    if (!seriesFolderOf(row, folder)) return;
    shared->thumbnailJobRunning.store(true);
    if (hasThumbnails(folder)) {
        showThumbnails(folder);
        shared->thumbnailJobRunning.store(false);
        return;
    }
    hideThumbnails();
    dicomDB* store = browseSites::studyStore()();
    auto job = std::make_shared<ThumbnailJob>();
    job->shared = shared;
    job->store = store;
    if (store) job->ticket = store->beginOutsideJob();
    if (!job->ticket.admitted()) {
        shared->thumbnailJobRunning.store(false);
        return;
    }
    job->seriesId = row->seriesID;
    job->folder = folder;
    NSUI::NSRunableThread::create([job](void*) { makeThumbnails(*job); }, nullptr, nullptr, nullptr);
}

void studyList::followSelectedSeries()
{
    // The thread clears its flag just after posting its notice: until then
    // the selected series is tried again each frame.
    if (shared->thumbnailJobRunning.load()) {
        scheduleOnce([this](float) { followSelectedSeries(); }, 0, "followSelectedSeries");
        return;
    }
    if (listObject* selected = seriesRowAt(selectedSeriesRow())) loadThumbnails(selected);
}

bool studyList::hasThumbnails(const std::string& folder) const { return fileExists(folder + thumbnailName(0)); }

void studyList::onThumbnailsMade(const std::string& folder)
{
    if (!studyTable) return;
    // A series touched while the job ran started nothing: the strip goes on
    // with it rather than showing the pictures of the series left.
    if (listObject* selected = seriesRowAt(selectedSeriesRow())) {
        std::string selectedFolder;
        if (seriesFolderOf(selected, selectedFolder) && selectedFolder != folder) {
            followSelectedSeries();
            return;
        }
    }
    for (int64_t i = 0; i < studyTable->getRowCount(); ++i) {
        auto* row = dynamic_cast<listObject*>(studyTable->getRowData(i));
        std::string rowFolder;
        if (row && row->type != 0 && seriesFolderOf(row, rowFolder) && rowFolder == folder) {
            showThumbnails(folder);
            return;
        }
    }
    NSUI::NSTableViewCell* cell = studyTable->getSelectedCell();
    if (auto* row = cell ? dynamic_cast<listObject*>(studyTable->getRowData(cell->getIndex())) : nullptr)
        loadThumbnails(row);
}

void studyList::showThumbnails(const std::string& folder)
{
    if (folder.empty()) {
        hideThumbnails();
        return;
    }
    if (folder == shownThumbnailFolder) return;
    shownThumbnailFolder = folder;
    auto* textures = cocos2d::TextureCache::getInstance();
    for (int i = 0; i < kThumbnailCount; ++i) {
        auto* image = dynamic_cast<cocos2d::ui::ImageView*>(getChildByNameDeep(thumbnailName(i)));
        if (!image) continue;
        const std::string file = folder + thumbnailName(i);
        if (!fileExists(file)) {
            image->setVisible(false);
            continue;
        }
        // The files are rewritten under the same names: a cached texture of
        // an earlier file would show the old picture.
        textures->removeTextureForKey(file);
        image->ignoreContentAdaptWithSize(true);
        image->loadTexture(file);
        const Size picture = image->getVirtualRendererSize();
        const float edge = std::max(picture.width, picture.height);
        image->setScale(edge > 0 ? thumbnailSize / edge : 1.0f);
        image->setVisible(true);
    }
}

// --- protocols --------------------------------------------------------------------

void studyList::reloadProtocols()
{
    if (!protocolStrip || !studyTable) return;
    protocolStrip->removeAllRows();
    isImageSDK::seriesSummary summary;
    summary.seriesCount = 0;
    summary.totalSlices = 0;
    summary.volumeCapable = true;
    summary.multiPhase = false;
    for (cocos2d::Ref* object : studyTable->getSelectedDatas()) {
        auto* row = dynamic_cast<listObject*>(object);
        if (!row || row->type != 1) continue;
        ++summary.seriesCount;
        summary.totalSlices += row->imageCount;
        if (row->imageCount < 6 || (row->modality == "MR" && row->seriesDesc.find("Loc") != std::string::npos))
            summary.volumeCapable = false;
        summary.hasCT = summary.hasCT || row->modality == "CT";
        summary.hasMR = summary.hasMR || row->modality == "MR";
        summary.hasPET = summary.hasPET || row->modality == "PT";
    }
    NSUI::NSTableViewCell* cell = studyTable->getSelectedCell();
    auto* touched = cell ? dynamic_cast<listObject*>(studyTable->getRowData(cell->getIndex())) : nullptr;
    if (summary.seriesCount < 1 || !touched || touched->type != 1) return;
    std::vector<isImageSDK::protocalRecord*> records;
    isImageSDK::appManager::getAvailableProtocols(records, summary);
    for (isImageSDK::protocalRecord* record : records) {
        protocalObject* row = protocalObject::create();
        row->file = record->file;
        row->title = record->title;
        row->type = record->type;
        protocolStrip->pushBackItem(row);
    }
    if (protocolStrip->getRowCount() > 0) protocolStrip->selectRow(0);
}

// --- opening ----------------------------------------------------------------------

void studyList::openSelectedSeries()
{
    if (!protocolStrip || !studyTable) return;
    // One viewer for a double click: the first click's viewer is on top
    // until the frame ends.
    if (cocos2d::Director::getInstance()->getTopScene() != getScene()) return;
    const auto& protocols = protocolStrip->getSelectedDatas();
    auto* protocol = protocols.empty() ? nullptr : dynamic_cast<protocalObject*>(protocols.front());
    if (!protocol) return;
    // The strip may still offer the protocols of a larger selection (a row
    // touched off in several-series mode reports no tap): it is made again
    // for the series selected now, keeping the protocol chosen when it still
    // suits them, else taking the first; one series never opens in a layout
    // of several.
    const std::string chosen = protocol->type;
    reloadProtocols();
    protocol = nullptr;
    for (int64_t i = 0; i < protocolStrip->getRowCount() && !protocol; ++i) {
        auto* offered = dynamic_cast<protocalObject*>(protocolStrip->getRowData(i));
        if (offered && offered->type == chosen) {
            protocolStrip->selectRow(i);
            protocol = offered;
        }
    }
    if (!protocol && protocolStrip->getRowCount() > 0)
        protocol = dynamic_cast<protocalObject*>(protocolStrip->getRowData(0));
    if (!protocol) return;
    std::vector<listObject*> series;
    for (cocos2d::Ref* object : studyTable->getSelectedDatas()) {
        auto* row = dynamic_cast<listObject*>(object);
        if (row && row->type == 1) series.push_back(row);
    }
    if (series.empty()) return;
    // The phone layout's viewer shows one series at a time: it opens the
    // first of the selection.
    if (NSUI::isPhoneLayout()) {
        if (cocos2d::Scene* scene = imageViewer::createScene(series.front()->path))
            cocos2d::Director::getInstance()->pushScene(scene);
        return;
    }
    std::string argument;
    if (series.size() == 1) {
        argument = series.front()->path;
    } else {
        for (size_t i = 0; i < series.size(); ++i)
            NSUI::UIJson::setJsonValue(argument, "series" + std::to_string(i + 1), series[i]->path);
        NSUI::UIJson::setJsonValue(argument, "num", NSUI::formatString("%i", int(series.size())));
    }
    cocos2d::Scene* scene = imageViewerPC::createScene(argument);
    if (!scene) return;
    if (auto* viewer = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")))
        viewer->setProtocol(protocol->type);
    cocos2d::Director::getInstance()->pushScene(scene);
}

// --- notifications ----------------------------------------------------------------

void studyList::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_DB_STUDY_LIST_UPDATE: onStoredFile(data); break;
    case NOTIFY_THUMBNAIL_READY:
        if (data) onThumbnailsMade(data->text);
        break;
    case NOTIFY_PATIENT_REMOVED:
        if (!data || data->text != patientID) break;
        if (studyTable) studyTable->removeAllRows();
        if (protocolStrip) protocolStrip->removeAllRows();
        hideThumbnails();
        shownThumbnailFolder.clear();
        rowsReady = false;
        releaseHeldUpdates();
        break;
    case NOTIFY_MENU_CLOUD_UPLOAD:
    case NOTIFY_MENU_STUDY_1:
    case NOTIFY_MENU_STUDY_2:
    case NOTIFY_MENU_STUDY_3:
    case NOTIFY_MENU_STUDY_4:
    case NOTIFY_MENU_STUDY_5:
    case NOTIFY_MENU_STUDY_DELETE: onCommandNotification(id, data); break;
    default: break;
    }
}
