#include "cloud/pages/cloudStudy.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "browse/appleMenu.h"
#include "browse/browseKit.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossDBThread.h"
#include "cloud/ossService.h"
#include "cloud/pages/cloudLink.h"
#include "cloud/pages/cloudLinkText.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "medlink/dcmStoreRecord.h"
#include "nsui/NSUtils.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/widgets/NSProgress.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"

using browseKit::setText;
using browseKit::textOf;
using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr float kSeriesRowHeight = 75;
constexpr float kTitleRowHeight = 50;
constexpr float kMessageSeconds = 2;
// The progress bar's picture is this many points wide and high.
constexpr float kBarPicture = 22;
// Series folders lie three levels below the store root: patient, study, series.
constexpr int kSeriesDepth = 3;
constexpr const char* kIconSheet = "res/patient.plist";

// The columns of the studies-and-series answer.
enum Column {
    kStudyKey = 0,
    kStudyDate,
    kStudyTime,
    kStudyIDHospital,
    kStudyDesc,
    kStudyUID,
    kSeriesKey,
    kSeriesIDHospital,
    kSeriesDate,
    kSeriesTime,
    kSeriesDesc,
    kImageDesc,
    kProtocalDesc,
    kSeriesUID,
    kHospital,
    kModality,
    kUrl,
    kSize,
};

// A decimal text as a 64-bit number; 0 for anything else.
int64_t sizeOf(const std::string& text)
{
    if (text.empty() || text.size() > 19 || !browseKit::allDigits(text)) return 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The series folder's name part of a series UID: the text before the first
// ".ac.", which the uploads of other installations append.
std::string seriesFolderUid(const std::string& seriesUid)
{
    const size_t at = seriesUid.find(".ac.");
    return at == std::string::npos ? seriesUid : seriesUid.substr(0, at);
}

// The study and series folders that the store's folder rule gives, joined
// by "/" (the rule's patient part is left off: the opener gives it).
std::string studyAndSeriesFolders(const std::string& studyUid, const std::string& seriesUid)
{
    const std::string folder = dcmSDK::dcmStoreSeriesFolder("p", "p", studyUid, seriesFolderUid(seriesUid));
    const size_t slash = folder.find('/');
    return slash == std::string::npos ? std::string() : folder.substr(slash + 1);
}

// The root of the local store that the downloads import into.
std::string studyStoreRoot()
{
    dicomDB* database = ossService::studyStore ? ossService::studyStore() : nullptr;
    return database ? database->getDicomFolder() : std::string();
}

// The digits without leading zeros ("" stays "").
std::string withoutLeadingZeros(const std::string& digits)
{
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
}

}  // namespace

cloudStudy::listObject* cloudStudy::listObject::create()
{
    auto* row = new (std::nothrow) listObject();
    if (row) row->autorelease();
    return row;
}

cloudStudy* cloudStudy::create()
{
    auto* page = new (std::nothrow) cloudStudy();
    if (page && page->init()) {
        page->autorelease();
        return page;
    }
    delete page;
    return nullptr;
}

cloudStudy::~cloudStudy() = default;

bool cloudStudy::init()
{
    if (!NSUI::NSLayout::init()) return false;
    firstEntry = true;
    patientId = 0;
    return true;
}

void cloudStudy::cleanup()
{
    // Removes the page's observers and cancels its web requests, so jobs
    // still running no longer reach a page that has gone.
    NSUI::NSLayout::cleanup();
}

void cloudStudy::onEnterTransitionDidFinish()
{
    NSUI::NSLayout::onEnterTransitionDidFinish();
    if (!firstEntry) return;
    firstEntry = false;
    if (ossService* service = ossService::peekInstance())
        seriesAsked = service->queryPatientSeries(userId, patientId, "study");
}

void cloudStudy::setPatient(const std::string& user, int patient, const std::string& folder)
{
    userId = user;
    patientId = patient;
    patientFolder = folder;
}

void cloudStudy::buildUI()
{
    const Size size = getContentSize();
    // The rows' icons.
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded(kIconSheet)) frames->addSpriteFramesWithFile(kIconSheet);
    if (cocos2d::Node* layout = cocos2d::CSLoader::createNode("cloudStudyPC.csb", false, false)) {
        layout->setContentSize(size);
        cocos2d::ui::Helper::doLayout(layout);
        AppConfig::getInstance()->applyTexts(layout, "");
        addChild(layout);
    } else {
        cocos2d::log("orvexa: cloud study page: layout cloudStudyPC.csb missing");
    }

    table = NSUI::NSListView::create();
    table->setContentSize(Size(size.width, std::max(0.0f, size.height - kTopBar)));
    table->setAnchorPoint(Vec2::ZERO);
    table->setPosition(Vec2::ZERO);
    table->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    table->setBackGroundColor(cocos2d::Color3B::WHITE);
    table->setBlueScrollBar(true);
    table->setDelegate(this);
    setCellHighlightColor(AppConfig::getInstance()->getThemeColor());
    addChild(table);
    table->reloadData();

    for (const char* name : {"goBack", "btnCloud", "btnDel", "btnShare"}) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep(name));
        if (!button) continue;
        if (std::string(name) != "goBack") button->setPressedActionEnabled(true);
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }

    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    for (int id : {NOTIFY_CLOUD_JOB_DONE, NOTIFY_CLOUD_JOB_FAILED, NOTIFY_CLOUD_STEP_DECODE, NOTIFY_CLOUD_STEP_UNZIP,
                   NOTIFY_CLOUD_STEP_DOWNLOAD, NOTIFY_CLOUD_STEP_IMPORT, NOTIFY_CLOUD_IMPORT_PROGRESS,
                   NOTIFY_CLOUD_TRANSFER_PROGRESS, NOTIFY_CLOUD_ZIP_PROGRESS, NOTIFY_CLOUD_STUDIES_READY})
        centre->addObserver(this, nullptr, callback, id);
    // The confirmation of a removal comes addressed to the page.
    centre->addObserver(this, this, callback, NOTIFY_MENU_STUDY_DELETE);
}

// --- texts -------------------------------------------------------------------------

std::string cloudStudy::sizeText(int64_t bytes)
{
    const int64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes > gib) return NSUI::formatString(" (%.2f GB)", double(bytes) / double(gib));
    if (bytes > mib) return NSUI::formatString(" (%.2f MB)", double(bytes) / double(mib));
    if (bytes > kib) return NSUI::formatString(" (%.2f KB)", double(bytes) / double(kib));
    return NSUI::formatString(" (%lld Byte)", static_cast<long long>(bytes));
}

std::string cloudStudy::dateTimeText(const std::string& text)
{
    if (text.size() != 14) return text;
    return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + " " + text.substr(8, 2) + ":" +
           text.substr(10, 2) + ":" + text.substr(12, 2);
}

bool cloudStudy::seriesNumberGreater(const std::string& a, const std::string& b)
{
    if (browseKit::allDigits(a) && browseKit::allDigits(b)) {
        const std::string x = withoutLeadingZeros(a), y = withoutLeadingZeros(b);
        if (x.size() != y.size()) return x.size() > y.size();
        return x > y;
    }
    return a > b;
}

// --- filling -----------------------------------------------------------------------

void cloudStudy::fillFromModel(NSUI::NSDBDataModel* model)
{
    if (!model || !table) return;
    for (int32_t i = 0; i < model->getRowCount(); ++i) {
        auto cell = [&](int column) { return model->getString(i, column); };
        listObject* study = listObject::create();
        study->kind = 0;
        study->studyKey = cell(kStudyKey);
        study->studyUID = cell(kStudyUID);
        study->studyIDHospital = cell(kStudyIDHospital);
        study->studyDesc = cell(kStudyDesc);
        study->studyDateTime = dateTimeText(cell(kStudyDate) + cell(kStudyTime));

        listObject* series = listObject::create();
        series->kind = 1;
        series->studyKey = study->studyKey;
        series->studyUID = study->studyUID;
        series->studyIDHospital = study->studyIDHospital;
        series->studyDesc = study->studyDesc;
        series->studyDateTime = study->studyDateTime;
        series->seriesKey = cell(kSeriesKey);
        series->seriesIDHospital = cell(kSeriesIDHospital);
        series->seriesDesc = cell(kSeriesDesc);
        series->imageDesc = cell(kImageDesc) + sizeText(sizeOf(cell(kSize)));
        series->protocalDesc = cell(kProtocalDesc);
        series->seriesUID = cell(kSeriesUID);
        series->hospital = cell(kHospital);
        series->modality = cell(kModality);
        series->url = cell(kUrl);
        series->size = cell(kSize);
        const std::string below = studyAndSeriesFolders(series->studyUID, series->seriesUID);
        series->localPath = below.empty() ? std::string() : patientFolder + "/" + below;
        series->state = isLocal(series) ? RowLocal : RowInCloud;

        addRow(study->studyKey, study);
        addRow(series->studyKey, series);
    }
    table->reloadData();
}

bool cloudStudy::isLocal(const listObject* row) const
{
    if (!row || row->localPath.empty() || patientFolder.empty()) return false;
    const std::string root = studyStoreRoot();
    if (root.empty()) return false;
    const std::string folder = storePaths::join(root, row->localPath);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return false;
    // Only a folder that stays inside the store, where the store puts a
    // series, counts (no "..", no link leading elsewhere).
    return storePaths::depthInside(root, folder) == kSeriesDepth;
}

void cloudStudy::addRow(const std::string& studyKey, listObject* row)
{
    if (studyKey.empty() || !row || !table) return;
    const int64_t count = table->getRowCount();
    if (row->kind == 0) {
        for (int64_t i = 0; i < count; ++i) {
            auto* other = dynamic_cast<listObject*>(table->getRowData(i));
            if (other && other->kind == 0 && other->studyKey == studyKey) return;
        }
        table->insertItem(count, row);
        return;
    }
    int64_t title = -1;
    for (int64_t i = 0; i < count; ++i) {
        auto* other = dynamic_cast<listObject*>(table->getRowData(i));
        if (other && other->kind == 0 && other->studyKey == studyKey) {
            title = i;
            break;
        }
    }
    if (title < 0) {
        table->insertItem(count, row);
        return;
    }
    int64_t at = title + 1;
    for (; at < count; ++at) {
        auto* other = dynamic_cast<listObject*>(table->getRowData(at));
        if (!other || other->kind == 0 || seriesNumberGreater(other->seriesIDHospital, row->seriesIDHospital)) break;
    }
    table->insertItem(at, row);
}

// --- notifications -------------------------------------------------------------------

void cloudStudy::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (id == NOTIFY_CLOUD_STUDIES_READY) {
        // Only the answer to this page's own question: one asked by a page
        // closed while it waited names another patient, or another user.
        if (!data || seriesAsked == 0 || NSUI::UIJson::getJsonValue(data->text, "tag") != "study" ||
            NSUI::UIJson::getJsonValue(data->text, "request") != std::to_string(seriesAsked) ||
            ossDBPostData::userOf(data) != userId ||
            NSUI::UIJson::getJsonValue(data->text, "patientID") != std::to_string(patientId))
            return;
        seriesAsked = 0;
        fillFromModel(static_cast<NSUI::NSDBDataModel*>(data->getBuffer()));
        return;
    }
    if (id == NOTIFY_MENU_STUDY_DELETE) {
        if (data) removeConfirmed(data->text);
        return;
    }
    onJobNotification(id, data);
}

void cloudStudy::onJobNotification(unsigned int id, NSUI::NSNotificationData* data)
{
    if (!data || !table) return;
    if (NSUI::UIJson::getJsonValue(data->text, "ossCommand") != "download") return;
    const std::string index = NSUI::UIJson::getJsonValue(data->text, "commandIndex");
    if (index.empty() || !browseKit::allDigits(index) || index.size() > 9) return;
    const int32_t commandIndex = std::atoi(index.c_str());
    if (commandIndex <= 0) return;
    int64_t at = -1;
    listObject* row = nullptr;
    for (int64_t i = 0; i < table->getRowCount(); ++i) {
        auto* candidate = dynamic_cast<listObject*>(table->getRowData(i));
        if (candidate && candidate->kind == 1 && candidate->commandIndex == commandIndex) {
            at = i;
            row = candidate;
            break;
        }
    }
    if (!row) return;
    const float percent = float(data->intValue) / 100.0f;
    switch (id) {
    case NOTIFY_CLOUD_STEP_DOWNLOAD:
        row->status = textOf("cloud_status1");
        row->progress = 0;
        row->state = RowWorking;
        break;
    case NOTIFY_CLOUD_TRANSFER_PROGRESS:
        row->status = textOf("cloud_status1");
        row->progress = percent;
        row->state = RowWorking;
        break;
    case NOTIFY_CLOUD_STEP_DECODE:
        row->status = textOf("cloud_status5");
        row->progress = 0;
        row->state = RowWorking;
        break;
    case NOTIFY_CLOUD_STEP_UNZIP:
        row->status = textOf("cloud_status2");
        row->progress = 0;
        row->state = RowWorking;
        break;
    case NOTIFY_CLOUD_ZIP_PROGRESS:
        row->status = textOf("cloud_status2");
        row->progress = percent;
        row->state = RowWorking;
        break;
    case NOTIFY_CLOUD_STEP_IMPORT:
        row->status = textOf("cloud_status3");
        row->progress = 0;
        row->state = RowWorking;
        break;
    case NOTIFY_CLOUD_IMPORT_PROGRESS:
        row->status = textOf("cloud_status3");
        row->progress = percent;
        row->state = RowWorking;
        break;
    case NOTIFY_CLOUD_JOB_DONE:
        row->status = textOf("cloud_status4");
        row->progress = 0;
        row->state = RowLocal;
        break;
    case NOTIFY_CLOUD_JOB_FAILED: {
        const std::string info = NSUI::UIJson::getJsonValue(data->text, "info");
        row->status = info.empty() ? textOf("cloud_failed_conn") : info;
        row->progress = 0;
        row->state = RowFailed;
        break;
    }
    default: return;
    }
    table->reloadRow(at);
}

void cloudStudy::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response) return;
    if (!response->succeeded || response->responseCode != 200)
        showMessage(textOf("cloud_failed_conn"), kMessageSeconds);
}

// --- table ---------------------------------------------------------------------------

Size cloudStudy::tableCellSizeForRow(NSUI::NSTableView* view, int64_t, cocos2d::Ref* object)
{
    if (view != table) return Size::ZERO;
    auto* row = dynamic_cast<listObject*>(object);
    const float width = getContentSize().width;
    return Size(width, row && row->kind == 0 ? kTitleRowHeight : kSeriesRowHeight);
}

NSUI::NSTableViewCell* cloudStudy::tableCellAtIndex(NSUI::NSTableView* view, int64_t index, Size size)
{
    NSUI::NSTableViewCell* cell = view->cellAtIndex(index);
    if (!cell) cell = view->dequeueCell();
    if (!cell) cell = NSUI::NSTableViewCell::create();
    if (view != table) return cell;
    auto* row = dynamic_cast<listObject*>(table->getRowData(index));
    if (!row) return cell;
    const bool title = row->kind == 0;
    const int tag = title ? kTitleLayoutTag : kSeriesLayoutTag;
    cell->removeChildByTag(title ? kSeriesLayoutTag : kTitleLayoutTag);
    cocos2d::Node* content = cell->getChildByTag(tag);
    if (content && content->getContentSize() != size) {
        cell->removeChild(content);
        cell->removeChildByTag(kProgressTag);
        content = nullptr;
    }
    if (!content) {
        content = browseKit::loadLayout(title ? "cloudStudyRecordTitle.csb" : "cloudStudyRecord.csb", size, "");
        if (!content) return cell;
        content->setTag(tag);
        cell->addChild(content);
        if (!title && !cell->getChildByTag(kProgressTag)) {
            if (NSUI::NSProgress* bar = NSUI::NSProgress::create()) {
                bar->unitLength = size.width;
                bar->setScaleY(3.0f / kBarPicture);
                bar->setAnchorPoint(Vec2::ZERO);
                bar->setPosition(Vec2(0, 2));
                bar->setTag(kProgressTag);
                bar->setVisible(false);
                cell->addChild(bar, content->getLocalZOrder() + 1);
            }
        }
    }
    if (title) {
        cell->removeChildByTag(kProgressTag);
        setText(content, "id", row->studyIDHospital);
        setText(content, "time", row->studyDateTime);
        setText(content, "desc", row->studyDesc);
        return cell;
    }
    setText(content, "id", row->seriesIDHospital);
    setText(content, "status", row->status);
    setText(content, "imageDesc", row->protocalDesc + " -- " + row->imageDesc);
    setText(content, "hospital", row->hospital);
    setText(content, "modality", row->modality);
    setText(content, "seriesDesc", row->seriesDesc);
    if (auto* icon = dynamic_cast<cocos2d::Sprite*>(content->getChildByNameDeep("cmd"))) {
        const bool local = row->state == RowLocal;
        const std::string frame = local ? "imgs/goBack.png" : "imgs/clouddown.png";
        if (auto* picture = cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame))
            icon->setSpriteFrame(picture);
        icon->setFlippedX(false);
        icon->setFlippedY(!local);
        icon->setVisible(row->state != RowWorking);
    }
    if (auto* bar = dynamic_cast<NSUI::NSProgress*>(cell->getChildByTag(kProgressTag))) {
        bar->setScaleX(bar->unitLength * row->progress / kBarPicture);
        bar->setVisible(row->progress > 0);
    }
    return cell;
}

void cloudStudy::tableCellTouched(NSUI::NSTableView* view, NSUI::NSTableViewCell* cell, Vec2 point)
{
    if (view != table || !cell || !table) return;
    if (point.x < table->getContentSize().width - kIconColumn) return;
    const int64_t index = cell->getIndex();
    auto* row = dynamic_cast<listObject*>(table->getRowData(index));
    if (!row || row->kind != 1) return;
    switch (row->state) {
    case RowFailed: retryDownload(index, row); break;
    case RowInCloud:
        if (hasFlow()) startDownload(index, row);
        break;
    case RowLocal: openSeries(index, row); break;
    default: break;
    }
}

// --- commands ------------------------------------------------------------------------

cloudStudy::listObject* cloudStudy::selectedRow(int64_t* index) const
{
    if (index) *index = -1;
    if (!table) return nullptr;
    NSUI::NSTableViewCell* cell = table->getSelectedCell();
    if (!cell || cell->getIndex() < 0) return nullptr;
    auto* row = dynamic_cast<listObject*>(table->getRowData(cell->getIndex()));
    if (row && index) *index = cell->getIndex();
    return row;
}

bool cloudStudy::hasFlow() const
{
    int64_t space = 0, flow = 0;
    if (const ossService* service = ossService::peekInstance()) service->getCloudInfo(userId, space, flow);
    if (flow >= ossService::kMinimumAllowance) return true;
    NSUI::showMessageBox(textOf("cloud_no_flow"), kMessageSeconds);
    return false;
}

void cloudStudy::startDownload(int64_t index, listObject* row)
{
    ossService* service = ossService::peekInstance();
    if (!service || !row || row->kind != 1) return;
    const int commandIndex = service->downloadSeries(userId, row->url, sizeOf(row->size));
    // A refused download leaves the row as it was: the service has shown
    // why, and no job will ever report on it.
    if (commandIndex <= 0) return;
    row->commandIndex = commandIndex;
    row->state = RowWorking;
    row->status = textOf("cloud_status1");
    row->progress = 0;
    table->reloadRow(index);
}

void cloudStudy::retryDownload(int64_t index, listObject* row)
{
    ossService* service = ossService::peekInstance();
    if (!service || !row) return;
    const std::string commandIndex = std::to_string(row->commandIndex);
    bool queued = false;
    for (const ossService::ossObject* entry : service->getDownloadList())
        queued = queued || (entry && entry->commandIndex == commandIndex);
    // The service no longer holds the failed job (it was cancelled): a new
    // one, so that the row does not wait for a job that never runs.
    if (!queued) {
        if (hasFlow()) startDownload(index, row);
        return;
    }
    row->state = RowWorking;
    row->status = textOf("cloud_status1");
    row->progress = 0;
    table->reloadRow(index);
    service->queueDownload(commandIndex);
}

void cloudStudy::openSeries(int64_t index, listObject* row)
{
    // The folder may have gone since the list was made; a missing folder is
    // not opened.
    if (!isLocal(row)) {
        row->state = RowInCloud;
        table->reloadRow(index);
        return;
    }
    // One viewer for a double click: the first click's viewer is on top
    // until the frame ends.
    if (cocos2d::Director::getInstance()->getTopScene() != getScene()) return;
    cocos2d::Scene* scene = imageViewerPC::createScene(row->localPath);
    if (scene) cocos2d::Director::getInstance()->pushScene(scene);
}

void cloudStudy::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    if (name == "goBack") {
        removeFromParent();
        return;
    }
    int64_t index = -1;
    listObject* row = selectedRow(&index);
    if (name == "btnCloud") {
        if (!hasFlow()) return;
        // A study title row has nothing to download.
        if (!row || row->kind != 1) return;
        if (row->state == RowFailed)
            retryDownload(index, row);
        else
            startDownload(index, row);
        return;
    }
    if (name == "btnDel") {
        if (row && row->kind == 1) confirmRemove(row);
        return;
    }
    if (name == "btnShare") {
        if (!row || row->kind != 1) {
            showMessage(textOf("cloud_noseries"), kMessageSeconds);
            return;
        }
        const std::string link = cloudLinkText::makeLink(AppConfig::getServerUrl(), {{row->url, sizeOf(row->size)}});
        if (cloudLink* popup = cloudLink::createWindow(this)) popup->setLink(cloudLink::Share, link);
    }
}

void cloudStudy::confirmRemove(listObject* row)
{
    appleMenu* menu = appleMenu::create();
    if (!menu) return;
    // The answer names the series, not its row: rows may come and go while
    // the question is open.
    std::string command;
    NSUI::UIJson::setJsonValue(command, "seriesKey", row->seriesKey);
    NSUI::UIJson::setJsonValue(command, "url", row->url);
    menu->addItem(textOf("study_delete_1"), this, NOTIFY_MENU_STUDY_DELETE, command);
    menu->addItem(textOf("study_delete_2"), nullptr, 0, "");
    menu->setTitle("Series:" + row->seriesIDHospital, "");
    menu->show();
}

void cloudStudy::removeConfirmed(const std::string& command)
{
    if (!table) return;
    const std::string seriesKey = NSUI::UIJson::getJsonValue(command, "seriesKey");
    const std::string url = NSUI::UIJson::getJsonValue(command, "url");
    if (seriesKey.empty()) return;
    for (int64_t i = 0; i < table->getRowCount(); ++i) {
        auto* row = dynamic_cast<listObject*>(table->getRowData(i));
        if (row && row->kind == 1 && row->seriesKey == seriesKey && row->url == url) {
            removeSeriesRow(i);
            break;
        }
    }
    if (table->getRowCount() == 0) removeFromParent();
}

void cloudStudy::removeSeriesRow(int64_t index)
{
    if (!table) return;
    auto* row = dynamic_cast<listObject*>(table->getRowData(index));
    if (!row || row->kind != 1) return;
    row->retain();
    if (ossService* service = ossService::peekInstance())
        service->queueRemove(userId, row->url, std::to_string(patientId), row->studyKey, row->seriesKey);
    table->removeItem(index);
    auto* above = index > 0 ? dynamic_cast<listObject*>(table->getRowData(index - 1)) : nullptr;
    auto* below = dynamic_cast<listObject*>(table->getRowData(index));
    if (above && above->kind == 0 && (!below || below->kind == 0)) table->removeItemByData(above);
    row->release();
}
