#include "cloud/pages/cloudPatient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "CCDevice.h"
#include "base64.h"
#include "browse/appleMenu.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossDB.h"
#include "cloud/ossDBThread.h"
#include "cloud/ossService.h"
#include "cloud/pages/cloudLink.h"
#include "cloud/pages/cloudLinkText.h"
#include "cloud/pages/cloudStudy.h"
#include "cloud/pages/searchUI.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "medlink/dcmStoreRecord.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/UIHttpPhisical.h"
#include "nsui/widgets/NSProgress.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/loginState.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"

using cocos2d::Node;
using cocos2d::Size;
using cocos2d::Vec2;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {

const char* const kCellLayout = "cloudPatientUpload.csb";
const char* const kReadySettingPrefix = "oss_cloud_isready_";
const char* const kInfoWait = "cloudinfoWait";
const char* const kPatientsWait = "waitQueryPatient";
const char* const kSyncWait = "cloudSyncWait";
const char* const kShareWait = "cloudShareWait";
const char* const kRemoveWait = "removePatientWait";
const cocos2d::Color4B kLabelColour(221, 174, 21, 255);
// A spinner or the centre message lies above the table.
constexpr int kOverTable = 1000;
constexpr int kStudyPageZ = 10010;
// A link row's description: first characters, "......", last characters.
constexpr int kLinkHead = 20;
constexpr int kLinkTail = 25;
// The series list of one cloud patient has 18 cells a row.
constexpr int kSeriesCells = 18;
constexpr int kUrlCell = 16;
constexpr int kSizeCell = 17;
constexpr int kStudyIdCell = 0;
constexpr int kSeriesIdCell = 6;

std::string text(const char* key) { return AppConfig::getInstance()->getText(key); }

std::string upper(std::string value)
{
    for (char& c : value)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return value;
}

void setLabel(Node* parent, const char* name, const std::string& value)
{
    if (auto* label = dynamic_cast<cocos2d::ui::Text*>(parent->getChildByNameDeep(name))) label->setString(value);
}

std::string unbase64(const std::string& value)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<unsigned>(value.size()));
}

std::vector<std::string> splitAt(const std::string& value, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = value.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(value.substr(from, at - from));
    parts.push_back(value.substr(from));
    return parts;
}

std::string storeRoot()
{
    dicomDB* store = ossService::studyStore ? ossService::studyStore() : nullptr;
    return store ? store->getDicomFolder() : std::string();
}

int32_t readIndex(const std::string& value) { return static_cast<int32_t>(std::atoi(value.c_str())); }

}  // namespace

std::function<void(const std::string&)> cloudPatient::openViewer = [](const std::string& argument) {
    if (cocos2d::Scene* scene = imageViewerPC::createScene(argument))
        cocos2d::Director::getInstance()->pushScene(scene);
};

// --- rows ---------------------------------------------------------------------------

cloudPatient::listObject* cloudPatient::listObject::create()
{
    auto* row = new (std::nothrow) listObject();
    if (row) row->autorelease();
    return row;
}

// --- texts --------------------------------------------------------------------------

std::string cloudPatient::sizeText(int64_t bytes)
{
    char buffer[64];
    if (bytes < 1025)
        std::snprintf(buffer, sizeof buffer, " (%lld Byte)", static_cast<long long>(bytes));
    else if (bytes <= 1048576)
        std::snprintf(buffer, sizeof buffer, " (%.2f KB)", double(float(bytes) / 1024.0f));
    else if (bytes <= 1073741824)
        std::snprintf(buffer, sizeof buffer, " (%.2f MB)", double(float(bytes) / 1048576.0f));
    else
        std::snprintf(buffer, sizeof buffer, " (%.2f GB)", double(float(bytes) / 1073741824.0f));
    return buffer;
}

std::string cloudPatient::allowanceText(int64_t kilobytes)
{
    char buffer[64];
    if (kilobytes > 1048576)
        std::snprintf(buffer, sizeof buffer, "%.1f GB", double(float(kilobytes) / 1048576.0f));
    else if (kilobytes > 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", double(float(kilobytes) / 1024.0f));
    else
        std::snprintf(buffer, sizeof buffer, "%lld KB", static_cast<long long>(kilobytes));
    return buffer;
}

std::string cloudPatient::dateTimeText(const std::string& value)
{
    if (value.size() != 14) return value;
    return value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2) + " " + value.substr(8, 2) + ":" +
           value.substr(10, 2) + ":" + value.substr(12, 2);
}

// --- making -------------------------------------------------------------------------

cloudPatient* cloudPatient::create()
{
    auto* page = new (std::nothrow) cloudPatient();
    if (page && page->init()) {
        page->autorelease();
        return page;
    }
    delete page;
    return nullptr;
}

NSUI::NSResponseWindow* cloudPatient::createWindow()
{
    NSUI::NSResponseWindow* window = NSUI::NSResponseWindow::create();
    if (!window) return nullptr;
    cloudPatient* page = create();
    if (!page) return nullptr;
    page->enableAndroidReturnKey(true);
    page->setTag(kPageTag);
    const Size area = window->getContentSize();
    page->setContentSize(Size(std::min(area.width, kMaxWidth), std::min(area.height, kMaxHeight)));
    page->buildUI();
    window->addChild(page);
    window->updateChildrenToHighZOrder();
    // Hung below the window's top bar; in a window too low for that, its
    // top goes up so that its last rows stay inside the window.
    const float topBar = AppConfig::getInstance()->topBarHeight;
    page->setAnchorPoint(Vec2(0.5f, 1.0f));
    page->setPosition(Vec2(area.width / 2, std::max(area.height - topBar, page->getContentSize().height)));
    window->setAnchorPoint(Vec2::ZERO);
    window->setPosition(Vec2::ZERO);
    return window;
}

cloudPatient::~cloudPatient()
{
    for (listObject* row : hiddenRows) row->release();
    hiddenRows.clear();
}

bool cloudPatient::init()
{
    if (!NSUI::NSLayout::init()) return false;
    nextJobKey = 1000000;
    nextPatientKey = 1000001;
    firstEntry = true;
    userId.clear();
    rebuildRequested = false;
    return true;
}

void cloudPatient::buildUI()
{
    const Size size = getContentSize();
    AppConfig* config = AppConfig::getInstance();
    Node* layout = cocos2d::CSLoader::createNode("cloudPatientPC.csb", false, false);
    if (layout) {
        layout->setContentSize(size);
        cocos2d::ui::Helper::doLayout(layout);
        config->applyTexts(layout, "cloudPatient");
        layout->setAnchorPoint(Vec2::ZERO);
        layout->setPosition(Vec2::ZERO);
        addChild(layout);
    } else {
        cocos2d::log("orvexa: cloud patients: layout cloudPatientPC.csb missing");
    }

    table = NSUI::NSListView::create();
    addChild(table, getLocalZOrder() + 10);
    table->setContentSize(Size(size.width, size.height - kTopBar));
    table->setAnchorPoint(Vec2::ZERO);
    table->setPosition(Vec2::ZERO);
    table->enableBKColor(true, cocos2d::Color3B::WHITE, 255);
    table->setBlueScrollBar(true);
    if (layout)
        if (Node* placeholder = layout->getChildByNameDeep("list")) placeholder->removeFromParent();
    setCellHighlightColor(config->getThemeColor());
    table->setDelegate(this);
    table->reloadData();

    if (layout) {
        for (const char* name : {"btnCloud", "btnDel", "goBack", "btnShare", "btnSync", "filter", "search"}) {
            auto* button = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name));
            if (!button) continue;
            button->setPressedActionEnabled(true);
            button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
            if (std::string(name) == "filter") button->setLocalZOrder(getLocalZOrder() + 1000);
        }
        auto* model = dynamic_cast<cocos2d::ui::TextField*>(layout->getChildByNameDeep("editFilter"));
        if (NSUI::NSTextField* field = replaceTextField(model)) {
            field->setBackgroundFrames("uitoolres/editfocuspc.png", "uitoolres/editfocuspc.png");
            field->setTextColor(config->inputTextColor);
            field->setPlaceHolderColor(config->inputPlaceholderColor);
            field->setPlaceHolder(text("patient_filter"));
            field->createBackground();
            field->setName("editFilter");
            field->addEventListener([this, field](cocos2d::Ref*, NSUI::NSTextField::EventType type) {
                if (type != NSUI::NSTextField::ENTER) return;
                Node* parent = field->getParent();
                applyFilter(parent ? parent->getChildByNameDeep("filter") : nullptr, field->getString());
            });
        }
    }

    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* poster, unsigned int id, NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    for (int id : {int(NOTIFY_LOGIN_STATE),
                   int(NOTIFY_CLOUD_UPLOAD_QUEUED),
                   int(NOTIFY_CLOUD_JOB_DONE),
                   int(NOTIFY_CLOUD_JOB_FAILED),
                   int(NOTIFY_CLOUD_TRANSFER_PROGRESS),
                   int(NOTIFY_CLOUD_ZIP_PROGRESS),
                   int(NOTIFY_CLOUD_IMPORT_PROGRESS),
                   int(NOTIFY_CLOUD_STEP_ENCODE),
                   int(NOTIFY_CLOUD_STEP_DECODE),
                   int(NOTIFY_CLOUD_STEP_UPLOAD_BEGIN),
                   int(NOTIFY_CLOUD_STEP_UNZIP),
                   int(NOTIFY_CLOUD_STEP_SEND),
                   int(NOTIFY_CLOUD_STEP_DOWNLOAD),
                   int(NOTIFY_CLOUD_STEP_IMPORT),
                   int(NOTIFY_CLOUD_STEP_IMPORT_ITEM),
                   int(NOTIFY_CLOUD_SERIES_PRESENT),
                   int(NOTIFY_CLOUD_INFO),
                   int(NOTIFY_CLOUD_PATIENTS_READY),
                   int(NOTIFY_CLOUD_STUDIES_READY),
                   int(NOTIFY_CLOUD_READY),
                   int(NOTIFY_CLOUD_SYNC_RESULT),
                   int(NOTIFY_CLOUD_PATIENT_REMOVED)})
        centre->addObserver(this, nullptr, callback, id);
    // Addressed to this page only: a pasted link, the search box's text and
    // the answer of the removal confirmation.
    for (int id : {int(NOTIFY_CLOUD_LINK_ACTION), int(NOTIFY_FILTER_TEXT_CHANGED), int(NOTIFY_MENU_PATIENT_DELETE)})
        centre->addObserver(this, this, callback, id);

    struct Label {
        const char* name;
        std::string value;
        Vec2 at;
        float fontSize;
        Vec2 anchor;
    } const labels[] = {
        {"", text("cloud_cloudinfo"), Vec2(size.width - 10, size.height - 15), 15, Vec2(1, 0.5f)},
        {"cloudinfo_space", "", Vec2(size.width - 10, size.height - 30), 15, Vec2(1, 0.5f)},
        {"cloudinfo_flow", "", Vec2(size.width - 10, size.height - 45), 15, Vec2(1, 0.5f)},
        {"txtMsg", "", Vec2(size.width / 2, size.height / 2), 35, Vec2(0.5f, 0.5f)},
    };
    for (const Label& entry : labels) {
        NSUI::NSText* label = createText(entry.value, entry.at, entry.fontSize, entry.anchor);
        if (!label) continue;
        label->setTextColor(kLabelColour);
        label->setName(entry.name);
        const bool message = std::string(entry.name) == "txtMsg";
        addChild(label, message ? getLocalZOrder() + kOverTable : getLocalZOrder() + 20);
        if (message) label->setVisible(false);
    }
}

void cloudPatient::onEnterTransitionDidFinish()
{
    NSUI::NSLayout::onEnterTransitionDidFinish();
    if (firstEntry && currentLoginId().empty()) {
        showLoginPage();
        showMessage(NSUI::getLanguageText("account_need_login"), 2);
    }
    firstEntry = false;
    reload();
}

void cloudPatient::cleanup()
{
    // The base cancels the page's web requests and removes its observers.
    NSUI::NSLayout::cleanup();
}

// --- the page's content --------------------------------------------------------------

void cloudPatient::showCentreText(const std::string& value)
{
    if (auto* label = dynamic_cast<cocos2d::ui::Text*>(getChildByName("txtMsg"))) {
        label->setString(value);
        label->setVisible(true);
    }
}

void cloudPatient::reload()
{
    const std::string loginId = currentLoginId();
    // The studies of the user before (a forced logout, another login) are
    // neither shown nor worked on any more.
    if (loginId != userId) closeStudyPage();
    if (loginId.empty()) {
        userId.clear();
        removalsAsked.clear();
        shareAsked = 0;
        clearPage();
        showCentreText(text("cloud_status14"));
        return;
    }
    if (loginId == userId && !rebuildRequested) return;
    if (loginId != userId) {
        // The questions of the user before are not this user's.
        removalsAsked.clear();
        shareAsked = 0;
    }
    userId = loginId;
    clearPage();
    const std::string readyKey = kReadySettingPrefix + userId;
    if (NSUI::UILocalConfig::getLocalConfig(readyKey.c_str(), "0") == "0") {
        showCentreText(text("cloud_status13"));
        return;
    }
    addUploadRows();
    addDownloadRows();
    const Size size = getContentSize();
    showSpinner(Vec2(size.width - 60, size.height - 30), kInfoWait);
    showSpinner(Vec2(size.width / 2, size.height / 2), kPatientsWait);
    if (ossService* service = ossService::peekInstance()) service->queryCloudData(userId);
}

void cloudPatient::addUploadRows()
{
    ossService* service = ossService::peekInstance();
    if (!service || !table) return;
    for (ossService::ossObject* entry : service->getUploadList()) {
        // Another user's jobs (queued before a change of login) are neither
        // shown here nor run or cancelled from this page.
        if (!entry || entry->userId != userId) continue;
        listObject* row = listObject::create();
        if (!row) continue;
        if (entry->failed) {
            row->kind = KindUploadStopped;
            if (entry->present) row->status = text("cloud_status8");
        } else {
            row->kind = KindWorking;
            row->status = text("cloud_status6");
        }
        row->commandIndex = readIndex(entry->commandIndex);
        const auto& record = entry->record.text;
        using R = cloudSeriesRecord;
        row->id = record[R::kHospitalPatientId];
        row->name = record[R::kPatientName];
        row->birthday = record[R::kBirthday];
        row->sex = record[R::kSex];
        row->seriesDate = dateTimeText(record[R::kSeriesDate] + record[R::kSeriesTime]);
        row->desc = record[R::kStudyDesc].size() <= 5 ? record[R::kSeriesDesc] : record[R::kStudyDesc];
        row->desc += "  [" + record[R::kModality] + "]  [" + record[R::kImageDesc] + "]";
        row->sortKey = --nextJobKey;
        table->insertItem(0, row);
    }
}

void cloudPatient::addDownloadRows()
{
    ossService* service = ossService::peekInstance();
    if (!service || !table) return;
    for (ossService::ossObject* entry : service->getDownloadList()) {
        if (!entry || entry->userId != userId) continue;  // as above
        listObject* row = listObject::create();
        if (!row) continue;
        if (entry->failed) {
            row->kind = KindDownloadStopped;
        } else {
            row->kind = KindWorking;
            row->status = text("cloud_status6");
        }
        row->commandIndex = readIndex(entry->commandIndex);
        row->objectName = entry->objectName;
        row->objectSize = entry->record.size;
        row->name = text("cloud_status7") + sizeText(entry->record.size);
        row->sortKey = --nextJobKey;
        table->insertItem(0, row);
    }
}

void cloudPatient::clearPage()
{
    if (table) table->removeAllRows();
    for (listObject* row : hiddenRows) row->release();
    hiddenRows.clear();
    hiddenAnchors.clear();
    if (Node* label = getChildByName("txtMsg")) label->setVisible(false);
    for (const char* name : {kInfoWait, kPatientsWait, kSyncWait, kShareWait, kRemoveWait}) removeSpinner(name);
}

void cloudPatient::showSpinner(const Vec2& at, const char* name)
{
    Node* spinner = NSUI::UIControlGenerater::showWaitNode(this, at);
    if (!spinner) return;
    // A named spinner stands for one pending request; the next one gets a
    // new spinner.
    spinner->setName(name);
    spinner->setLocalZOrder(getLocalZOrder() + kOverTable);
}

void cloudPatient::removeSpinner(const char* name)
{
    while (Node* spinner = getChildByName(name)) spinner->removeFromParent();
}

Vec2 cloudPatient::positionOf(Node* node) const
{
    if (!node || !node->getParent()) return Vec2(getContentSize().width / 2, getContentSize().height / 2);
    return convertToNodeSpace(node->getParent()->convertToWorldSpace(node->getPosition()));
}

// --- table --------------------------------------------------------------------------

Size cloudPatient::tableCellSizeForRow(NSUI::NSTableView*, int64_t, cocos2d::Ref*)
{
    return Size(getContentSize().width, kRowHeight);
}

NSUI::NSTableViewCell* cloudPatient::tableCellAtIndex(NSUI::NSTableView* view, int64_t index, Size size)
{
    NSUI::NSTableViewCell* cell = view->cellAtIndex(index);
    if (!cell) cell = view->dequeueCell();
    if (!cell) cell = NSUI::NSTableViewCell::create();
    Node* layout = cell->getChildByTag(kCellLayoutTag);
    auto* bar = dynamic_cast<NSUI::NSProgress*>(cell->getChildByTag(kProgressTag));
    if (!layout) {
        layout = cocos2d::CSLoader::createNode(kCellLayout, false, false);
        if (!layout) return cell;
        layout->setContentSize(size);
        cocos2d::ui::Helper::doLayout(layout);
        AppConfig::getInstance()->applyTexts(layout, "");
        layout->setLocalZOrder(view->getLocalZOrder() + 10);
        layout->setTag(kCellLayoutTag);
        cell->addChild(layout);
        bar = NSUI::NSProgress::create();
        if (bar) {
            bar->unitLength = size.width;
            bar->setScaleY(3.0f / 22.0f);
            bar->setAnchorPoint(Vec2::ZERO);
            bar->setPosition(Vec2(0, 2));
            bar->setVisible(false);
            bar->setTag(kProgressTag);
            bar->setLocalZOrder(layout->getLocalZOrder() + 1);
            cell->addChild(bar);
        }
    }
    auto* row = dynamic_cast<listObject*>(view->getRowData(index));
    if (!row) return cell;
    setLabel(layout, "name", row->name);
    setLabel(layout, "id", row->id);
    setLabel(layout, "birthday", row->birthday);
    setLabel(layout, "sex", row->sex);
    setLabel(layout, "seriesDate", row->seriesDate);
    setLabel(layout, "desc", row->desc);
    setLabel(layout, "status", row->status);
    if (auto* icon = dynamic_cast<cocos2d::Sprite*>(layout->getChildByNameDeep("cmd"))) {
        const char* frame = row->kind == KindUploadStopped     ? "imgs/cloudup.png"
                            : row->kind == KindDownloadStopped ? "imgs/clouddown.png"
                                                               : "imgs/goBack.png";
        if (cocos2d::SpriteFrame* picture = cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame))
            icon->setSpriteFrame(picture);
        icon->setFlippedX(false);
        icon->setFlippedY(row->kind == KindUploadStopped || row->kind == KindDownloadStopped);
        icon->setVisible(row->kind >= KindPatient && row->kind <= KindDownloaded);
        // The icon column is the cell's right edge, whatever the page's width.
        icon->setPosition(Vec2(size.width - kIconColumn / 2, size.height / 2));
    }
    if (bar) {
        bar->setScaleX(bar->unitLength * row->progress / 22.0f);
        bar->setVisible(row->progress > 0);
    }
    return cell;
}

void cloudPatient::tableCellTouched(NSUI::NSTableView* view, NSUI::NSTableViewCell* cell, Vec2 point)
{
    if (!cell || point.x < view->getContentSize().width - kIconColumn) return;
    const int64_t index = cell->getIndex();
    auto* row = dynamic_cast<listObject*>(view->getRowData(index));
    if (!row) return;
    ossService* service = ossService::peekInstance();
    switch (row->kind) {
    case KindPatient:
        if (row->isPatient()) openStudies(row);
        return;
    case KindDownloadStopped: retryDownload(index, row); return;
    case KindDownloaded: openDownloaded(row); return;
    default:
        if (row->commandIndex <= 0) return;
        row->kind = KindWorking;
        row->status = text("cloud_status6");
        view->reloadRow(index);
        if (service) service->queueUpload(row->commandIndex);
        return;
    }
}

void cloudPatient::openStudies(listObject* row)
{
    // The patient's folder in the study store, by the store's own rule.
    const std::string series = dcmSDK::dcmStoreSeriesFolder(row->name, row->id, "", "");
    const std::string folder = series.substr(0, series.find('/'));
    if (auto* box = dynamic_cast<cocos2d::ui::EditBox*>(getChildByNameDeep("editFilterPC"))) box->closeKeyboard();
    cloudStudy* page = cloudStudy::create();
    if (!page) return;
    page->setContentSize(getContentSize());
    page->setAnchorPoint(Vec2::ZERO);
    page->setPosition(Vec2::ZERO);
    page->setPatient(userId, row->patientID, folder);
    page->buildUI();
    page->updateChildrenToHighZOrder();
    addChild(page, getLocalZOrder() + kStudyPageZ);
}

void cloudPatient::retryDownload(int64_t index, listObject* row)
{
    ossService* service = ossService::peekInstance();
    if (!service || userId.empty()) return;
    const std::string commandIndex = std::to_string(row->commandIndex);
    const auto& entries = service->getDownloadList();
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const ossService::ossObject* entry) { return entry && entry->commandIndex == commandIndex; })) {
        service->queueDownload(commandIndex);
    } else {
        // The service has dropped the job (its object was removed
        // meanwhile): a new one, so that the row does not wait for a job
        // that never runs. A refused one leaves the row stopped; the service
        // has said why.
        const int started = service->downloadSeries(userId, row->objectName, row->objectSize);
        if (started <= 0) return;
        row->commandIndex = started;
    }
    row->kind = KindWorking;
    row->status = text("cloud_status6");
    table->reloadRow(index);
}

void cloudPatient::closeStudyPage()
{
    const cocos2d::Vector<Node*> children = getChildren();
    for (Node* child : children)
        if (dynamic_cast<cloudStudy*>(child)) child->removeFromParent();
}

void cloudPatient::openDownloaded(listObject* row)
{
    // Only a folder that stays inside the store root once resolved opens.
    const std::string root = storeRoot();
    if (root.empty() || row->viewerArg.empty() ||
        storePaths::depthInside(root, storePaths::join(root, row->viewerArg)) < 1) {
        cocos2d::log("orvexa: cloud patients: %s is not a series of the store", row->viewerArg.c_str());
        return;
    }
    // Once for a double click: the first click's viewer is on top until the
    // frame ends.
    if (cocos2d::Director::getInstance()->getTopScene() != getScene()) return;
    if (openViewer) openViewer(row->viewerArg);
}

// --- buttons ------------------------------------------------------------------------

cloudPatient::listObject* cloudPatient::selectedRow(int64_t* index) const
{
    NSUI::NSTableViewCell* cell = table ? table->getSelectedCell() : nullptr;
    if (!cell || cell->getIndex() < 0) return nullptr;
    auto* row = dynamic_cast<listObject*>(table->getRowData(cell->getIndex()));
    if (row && index) *index = cell->getIndex();
    return row;
}

int64_t cloudPatient::indexOf(cocos2d::Ref* row) const
{
    if (!table) return -1;
    const auto& rows = const_cast<NSUI::NSListView*>(table)->getRowDatas();
    const auto it = std::find(rows.begin(), rows.end(), row);
    return it == rows.end() ? -1 : int64_t(it - rows.begin());
}

void cloudPatient::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    if (name == "goBack") {
        // Kept alive to the end of the frame: the click is still being
        // handled by one of the page's buttons.
        retain();
        autorelease();
        if (dynamic_cast<NSUI::NSResponseWindow*>(getParent()))
            getParent()->removeFromParent();
        else
            removeFromParent();
        return;
    }
    if (userId.empty()) return;
    ossService* service = ossService::peekInstance();
    if (name == "btnSync") {
        if (getChildByName(kSyncWait)) return;
        showSpinner(positionOf(node), kSyncWait);
        if (service) service->beginSync(userId);
    } else if (name == "filter") {
        Node* parent = node->getParent();
        auto* field = parent ? dynamic_cast<NSUI::NSTextField*>(parent->getChildByNameDeep("editFilter")) : nullptr;
        auto* widget = dynamic_cast<cocos2d::ui::Widget*>(node);
        if (!widget || widget->getUserString() != "1") {
            if (field && !field->getString().empty()) applyFilter(node, field->getString());
            return;
        }
        auto* box = parent ? dynamic_cast<cocos2d::ui::EditBox*>(parent->getChildByNameDeep("editFilterPC")) : nullptr;
        if (!field && !box) return;
        if (box) {
            const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            // The Enter key that applied the filter does not clear it again.
            if (now - std::atoll(box->getUserString().c_str()) < 100) return;
            box->setText("");
        }
        if (field) field->setString("");
        applyFilter(node, "");
    } else if (name == "search") {
        if (searchUI* box = searchUI::createWindow()) box->setTarget(this);
    } else if (name == "btnShare" || name == "share") {
        if (getChildByName(kShareWait)) return;
        listObject* row = selectedRow(nullptr);
        if (!row) {
            showMessage(text("cloud_noseries"), 2);
            return;
        }
        if (!row->isPatient() || !row->objectName.empty()) return;
        showSpinner(positionOf(node), kShareWait);
        if (service) shareAsked = service->queryPatientSeries(userId, row->patientID, "share");
    } else if (name == "btnCloud") {
        int64_t space = 0, flow = 0;
        if (service) service->getCloudInfo(userId, space, flow);
        if (flow < ossService::kMinimumAllowance) {
            showMessage(text("cloud_no_flow"), 2);
            return;
        }
        if (cloudLink* popup = cloudLink::createWindow(this))
            popup->setLink(cloudLink::Download, cocos2d::Device::getClipBoardText());
    } else if (name == "btnDel") {
        int64_t index = -1;
        listObject* row = selectedRow(&index);
        if (!row) return;
        if (!row->isPatient()) {
            if (service) {
                if (!row->objectName.empty())
                    service->cancelDownload(std::to_string(row->commandIndex));
                else
                    service->cancelUpload(row->commandIndex);
            }
            table->removeRow(index);
        } else if (!getChildByName(kRemoveWait)) {
            confirmRemovePatient(row);
        }
    }
}

void cloudPatient::confirmRemovePatient(listObject* row)
{
    appleMenu* menu = appleMenu::create();
    if (!menu) return;
    // The answer names the cloud patient, not its row: rows come and go
    // while the question is open.
    menu->addItem(text("study_delete_1"), this, NOTIFY_MENU_PATIENT_DELETE, std::to_string(row->patientID));
    menu->addItem(text("study_delete_2"), nullptr, 0, "");
    menu->setTitle(row->name, "");
    menu->show();
    // Above this page's dim window, which would otherwise cover it.
    if (menu->getParent()) menu->setLocalZOrder(NSUI::NSResponseWindow::zOrderCounter() + 1);
}

void cloudPatient::onRemoveConfirmed(const std::string& value)
{
    int64_t patientId = 0;
    if (!ossDB::parseInteger(value, patientId) || patientId <= 0 || patientId > INT32_MAX) return;
    if (userId.empty() || getChildByName(kRemoveWait) || !findPatientRow(int32_t(patientId), true)) return;
    removalsAsked.insert(int32_t(patientId));
    Node* button = getChildByNameDeep("btnDel");
    showSpinner(positionOf(button), kRemoveWait);
    if (ossService* service = ossService::peekInstance()) service->queryPatientSeries(userId, int(patientId), "remove");
}

// --- the name filter -----------------------------------------------------------------

void cloudPatient::editBoxReturn(cocos2d::ui::EditBox* box)
{
    if (!box) return;
    applyFilter(getChildByNameDeep("filter"), box->getText());
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    box->setUserString(std::to_string(now));
}

void cloudPatient::applyFilter(cocos2d::Ref* sender, const std::string& filterText)
{
    if (!table) return;
    std::vector<cocos2d::Ref*>& rows = table->getRowDatas();
    auto keyOf = [](cocos2d::Ref* row) { return static_cast<listObject*>(row)->sortKey; };
    // Hidden rows go back where they were: after the row that preceded them
    // when they were hidden (rows made since stay where they were put). A
    // row whose predecessor has gone goes before the first row with a
    // greater sort key. The table's and hiddenRows' references move with
    // the rows.
    int64_t previous = -1;
    for (size_t i = 0; i < hiddenRows.size(); ++i) {
        listObject* hidden = hiddenRows[i];
        const int64_t anchor = i < hiddenAnchors.size() ? hiddenAnchors[i] : kNoAnchor;
        int64_t at = -1;
        if (i > 0 && anchor == hiddenAnchors[i - 1] && previous >= 0) {
            at = previous + 1;
        } else if (anchor == kTopAnchor) {
            at = 0;
        } else if (anchor != kNoAnchor) {
            const auto found =
                std::find_if(rows.begin(), rows.end(), [&](cocos2d::Ref* row) { return keyOf(row) == anchor; });
            if (found != rows.end()) at = int64_t(found - rows.begin()) + 1;
        }
        if (at < 0)
            at = std::find_if(rows.begin(), rows.end(),
                              [&](cocos2d::Ref* row) { return keyOf(row) > hidden->sortKey; }) -
                 rows.begin();
        rows.insert(rows.begin() + at, hidden);
        previous = at;
    }
    hiddenRows.clear();
    hiddenAnchors.clear();
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    const bool filtering = !filterText.empty();
    if (button) {
        const char* frame = filtering ? "imgs/removefilter.png" : "imgs/filter.png";
        if (cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame)) {
            button->loadTextureNormal(frame, cocos2d::ui::Widget::TextureResType::PLIST);
            button->loadTexturePressed(frame, cocos2d::ui::Widget::TextureResType::PLIST);
        }
        button->setUserString(filtering ? "1" : "0");
    }
    if (filtering) {
        const std::string wanted = upper(filterText);
        std::vector<cocos2d::Ref*> kept;
        for (cocos2d::Ref* shown : rows) {
            auto* row = static_cast<listObject*>(shown);
            if (upper(row->name).find(wanted) == std::string::npos) {
                hiddenRows.push_back(row);
                hiddenAnchors.push_back(kept.empty() ? kTopAnchor : int64_t(keyOf(kept.back())));
            } else {
                kept.push_back(shown);
            }
        }
        rows.swap(kept);
    }
    table->reloadData();
}

// --- notifications ------------------------------------------------------------------

void cloudPatient::onNotification(cocos2d::Ref*, unsigned int id, NSNotificationData* data)
{
    ossService* service = ossService::peekInstance();
    switch (id) {
    case NOTIFY_LOGIN_STATE: reload(); return;
    case NOTIFY_CLOUD_UPLOAD_QUEUED: rebuildRequested = true; return;
    case NOTIFY_FILTER_TEXT_CHANGED:
        if (data && !data->text.empty())
            if (Node* button = getChildByNameDeep("filter")) applyFilter(button, data->text);
        return;
    case NOTIFY_CLOUD_LINK_ACTION:
        if (data) onLink(data->text);
        return;
    case NOTIFY_MENU_PATIENT_DELETE:
        if (data) onRemoveConfirmed(data->text);
        return;
    case NOTIFY_CLOUD_INFO:
        if (!isOwnAnswer(data)) return;
        removeSpinner(kInfoWait);
        onCloudInfo(data->text);
        return;
    case NOTIFY_CLOUD_PATIENTS_READY:
        if (!isOwnAnswer(data)) return;
        removeSpinner(kPatientsWait);
        onPatients(static_cast<NSUI::NSDBDataModel*>(data->getBuffer()));
        return;
    case NOTIFY_CLOUD_STUDIES_READY:
        if (isOwnAnswer(data)) onPatientSeries(data->text, static_cast<NSUI::NSDBDataModel*>(data->getBuffer()));
        return;
    case NOTIFY_CLOUD_READY:
        if (!isOwnAnswer(data)) return;
        if (Node* label = getChildByName("txtMsg")) label->setVisible(false);
        if (service) service->queryCloudData(userId);
        return;
    case NOTIFY_CLOUD_SYNC_RESULT: onSyncResult(data); return;
    case NOTIFY_CLOUD_PATIENT_REMOVED:
        if (isOwnAnswer(data)) removePatientRow(readIndex(data->text));
        return;
    default:
        if (id >= unsigned(NOTIFY_CLOUD_JOB_DONE) && id <= unsigned(NOTIFY_CLOUD_SERIES_PRESENT))
            onJobNotification(id, data);
        return;
    }
}

bool cloudPatient::isOwnAnswer(const NSNotificationData* data) const
{
    // Answers come in the order they were asked: one asked for the user
    // logged in before may arrive after this page has changed user.
    return data && !userId.empty() && ossDBPostData::userOf(data) == userId;
}

cloudPatient::listObject* cloudPatient::findJobRow(int32_t commandIndex, int64_t* index) const
{
    if (!table) return nullptr;
    const auto& rows = const_cast<NSUI::NSListView*>(table)->getRowDatas();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* row = static_cast<listObject*>(rows[i]);
        if (row->isPatient() || row->commandIndex != commandIndex) continue;
        if (index) *index = int64_t(i);
        return row;
    }
    return nullptr;
}

cloudPatient::listObject* cloudPatient::findPatientRow(int32_t patientId, bool includeHidden) const
{
    if (!table) return nullptr;
    for (cocos2d::Ref* shown : const_cast<NSUI::NSListView*>(table)->getRowDatas()) {
        auto* row = static_cast<listObject*>(shown);
        if (row->isPatient() && row->patientID == patientId) return row;
    }
    if (includeHidden)
        for (listObject* row : hiddenRows)
            if (row->isPatient() && row->patientID == patientId) return row;
    return nullptr;
}

void cloudPatient::onJobNotification(unsigned int id, NSNotificationData* data)
{
    if (!data || !table) return;
    const std::string& job = data->text;
    const std::string command = UIJson::getJsonValue(job, "ossCommand");
    const bool upload = command == "upload";
    if (!upload && command != "download") return;
    int64_t index = -1;
    listObject* row = findJobRow(UIJson::getJsonInt(job, "commandIndex", 0), &index);
    if (!row) return;
    const float fromPayload = float(data->intValue) / 100.0f;
    auto step = [&](const char* key, float progress) {
        row->status = text(key);
        row->progress = progress;
    };
    auto failed = [&](int32_t kind) {
        const std::string words = UIJson::getJsonValue(job, "info");
        row->status = words.empty() ? text("cloud_failed_conn") : words;
        row->progress = 0;
        row->kind = kind;
    };
    if (upload) {
        switch (id) {
        case NOTIFY_CLOUD_STEP_UPLOAD_BEGIN: step("cloud_status12", 0); break;
        case NOTIFY_CLOUD_ZIP_PROGRESS: step("cloud_status10", fromPayload); break;
        case NOTIFY_CLOUD_STEP_ENCODE: step("cloud_status11", 0); break;
        case NOTIFY_CLOUD_STEP_SEND: step("cloud_status9", 0); break;
        case NOTIFY_CLOUD_TRANSFER_PROGRESS: step("cloud_status9", fromPayload); break;
        case NOTIFY_CLOUD_SERIES_PRESENT:
            step("cloud_status8", 0);
            row->desc = UIJson::getJsonValue(job, "detail");
            row->kind = KindUploadStopped;
            break;
        case NOTIFY_CLOUD_JOB_FAILED: failed(KindUploadStopped); break;
        case NOTIFY_CLOUD_JOB_DONE: onUploadDone(index, row, job); return;
        default: return;
        }
    } else {
        switch (id) {
        case NOTIFY_CLOUD_STEP_DOWNLOAD: step("cloud_status1", 0); break;
        case NOTIFY_CLOUD_TRANSFER_PROGRESS: step("cloud_status1", fromPayload); break;
        case NOTIFY_CLOUD_STEP_DECODE: step("cloud_status5", 0); break;
        case NOTIFY_CLOUD_STEP_UNZIP: step("cloud_status2", 0); break;
        case NOTIFY_CLOUD_ZIP_PROGRESS: step("cloud_status2", fromPayload); break;
        case NOTIFY_CLOUD_STEP_IMPORT: step("cloud_status3", 0); break;
        case NOTIFY_CLOUD_IMPORT_PROGRESS: step("cloud_status3", fromPayload); break;
        case NOTIFY_CLOUD_STEP_IMPORT_ITEM:
            // The import's description of the series and its folder, kept
            // for the end.
            row->viewerArg = UIJson::getJsonValue(job, "info");
            row->seriesFolder = UIJson::getJsonValue(job, "folder");
            return;
        case NOTIFY_CLOUD_JOB_DONE: onDownloadDone(row); break;
        case NOTIFY_CLOUD_JOB_FAILED: failed(KindDownloadStopped); break;
        default: return;
        }
    }
    table->reloadRow(index);
}

void cloudPatient::onDownloadDone(listObject* row)
{
    // The import's description: series folder, patient ID, name, sex and
    // birth date joined by ",". The folder, the ID and the name may hold
    // commas themselves: the folder comes on its own, sex and birth date
    // (which hold none) are the last two fields, and of the ID and name the
    // ID is taken to end at the first comma. Missing fields show as empty
    // texts.
    const std::string description = unbase64(row->viewerArg);
    std::string folder = row->seriesFolder;
    std::string rest;
    if (!folder.empty() && description.compare(0, folder.size() + 1, folder + ",") == 0) {
        rest = description.substr(folder.size() + 1);
    } else {
        const size_t comma = description.find(',');
        folder = description.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : description.substr(comma + 1);
    }
    std::vector<std::string> parts = rest.empty() ? std::vector<std::string>() : splitAt(rest, ',');
    if (parts.size() > 4) {
        // The name takes the commas the ID does not.
        std::string name = parts[1];
        for (size_t i = 2; i + 2 < parts.size(); ++i) name += "," + parts[i];
        parts = {parts[0], name, parts[parts.size() - 2], parts.back()};
    }
    parts.resize(4);
    row->viewerArg = folder;
    row->status = text("cloud_status4") + parts[0] + " " + parts[1] + " " + parts[2] + " " + parts[3];
    row->progress = 0;
    row->desc.clear();
    row->kind = KindDownloaded;
}

void cloudPatient::onUploadDone(int64_t index, listObject* row, const std::string& job)
{
    // The upload of another user (its row made before a change of login)
    // names a patient of that user's cloud database: no row here.
    listObject* patient = UIJson::getJsonValue(job, "userid") == userId ? listObject::create() : nullptr;
    if (!patient) {
        table->removeItem(index);
        return;
    }
    patient->commandIndex = -1;
    patient->patientID = UIJson::getJsonInt(job, "localPatientID", 0);
    patient->id = row->id;
    patient->name = row->name;
    patient->birthday = row->birthday;
    patient->sex = row->sex;
    patient->seriesDate = row->seriesDate;
    table->removeItem(index);
    // A patient already listed (or hidden by the filter) is not listed twice.
    if (findPatientRow(patient->patientID, true)) return;
    const auto& rows = table->getRowDatas();
    const auto first = std::find_if(rows.begin(), rows.end(),
                                    [](cocos2d::Ref* shown) { return static_cast<listObject*>(shown)->isPatient(); });
    if (first != rows.end()) {
        patient->sortKey = --nextJobKey;
        table->insertItem(int64_t(first - rows.begin()), patient);
    } else {
        patient->sortKey = ++nextPatientKey;
        table->pushBackItem(patient);
    }
}

void cloudPatient::onCloudInfo(const std::string& info)
{
    int64_t space = 0, flow = 0;
    ossDB::parseInteger(UIJson::getJsonValue(info, "space"), space);
    ossDB::parseInteger(UIJson::getJsonValue(info, "flow"), flow);
    setLabel(this, "cloudinfo_space", text("cloud_capacity") + allowanceText(space));
    setLabel(this, "cloudinfo_flow", text("cloud_bandwidth") + allowanceText(flow));
}

void cloudPatient::onPatients(NSUI::NSDBDataModel* model)
{
    if (!model || !table) return;
    std::vector<cocos2d::Ref*>& rows = table->getRowDatas();
    if (model->getRowCount() == 0) {
        if (rows.empty()) showCentreText(text("cloud_no_data"));
        return;
    }
    size_t jobs = 0;
    while (jobs < rows.size() && !static_cast<listObject*>(rows[jobs])->isPatient()) ++jobs;
    for (int32_t i = 0; i < model->getRowCount(); ++i) {
        if (model->getRowColumnCount(i) < 6) continue;
        const int32_t patientId = readIndex(model->getString(i, 0));
        if (findPatientRow(patientId, true)) continue;
        listObject* row = listObject::create();
        if (!row) continue;
        row->commandIndex = -1;
        row->patientID = patientId;
        row->id = model->getString(i, 1);
        row->name = model->getString(i, 2);
        row->birthday = model->getString(i, 3);
        row->sex = model->getString(i, 4);
        row->seriesDate = model->getString(i, 5);
        row->sortKey = ++nextPatientKey;
        row->retain();
        rows.insert(rows.begin() + int64_t(jobs), row);
    }
    table->reloadData();
}

void cloudPatient::onPatientSeries(const std::string& request, NSUI::NSDBDataModel* model)
{
    const std::string tag = UIJson::getJsonValue(request, "tag");
    const std::string patientText = UIJson::getJsonValue(request, "patientID");
    const int32_t patientId = readIndex(patientText);
    const bool complete = model && model->getRowCount() > 0 && model->getRowColumnCount(0) == kSeriesCells;
    ossService* service = ossService::peekInstance();
    if (tag == "remove") {
        // Only a removal the user confirmed on this page.
        if (!removalsAsked.erase(patientId)) return;
        removeSpinner(kRemoveWait);
        if (!model) return;
        if (complete && service)
            for (int32_t i = 0; i < model->getRowCount(); ++i)
                service->queueRemove(userId, model->getString(i, kUrlCell), patientText,
                                     model->getString(i, kStudyIdCell), model->getString(i, kSeriesIdCell));
        removePatientRow(patientId);
    } else if (tag == "share") {
        // Only the answer to this page's own question opens the popup.
        if (shareAsked == 0 || UIJson::getJsonValue(request, "request") != std::to_string(shareAsked)) return;
        shareAsked = 0;
        removeSpinner(kShareWait);
        if (!complete) return;
        std::vector<cloudLinkText::Item> items;
        for (int32_t i = 0; i < model->getRowCount(); ++i) {
            if (model->getRowColumnCount(i) != kSeriesCells) return;
            cloudLinkText::Item item;
            item.objectName = model->getString(i, kUrlCell);
            // The link names the series' objects and sizes, nothing else.
            if (!cloudLinkText::isObjectName(item.objectName) ||
                !ossDB::parseInteger(model->getString(i, kSizeCell), item.size) || item.size < 0)
                continue;
            items.push_back(item);
        }
        if (items.empty()) return;
        if (cloudLink* popup = cloudLink::createWindow(this))
            popup->setLink(cloudLink::Share, cloudLinkText::makeLink(AppConfig::getServerUrl(), items));
    }
}

void cloudPatient::onLink(const std::string& link)
{
    ossService* service = ossService::peekInstance();
    if (!service || !table || userId.empty() || link.find("php?") == std::string::npos) return;
    const std::string shown = cloudLinkText::shortened(link, kLinkHead, kLinkTail);
    for (const cloudLinkText::Item& item : cloudLinkText::readLink(link)) {
        const int index = service->downloadSeries(userId, item.objectName, item.size);
        // A refused download (the service has said why) gets no row.
        if (index <= 0) continue;
        listObject* row = listObject::create();
        if (!row) continue;
        row->kind = KindWorking;
        row->commandIndex = index;
        row->objectName = item.objectName;
        row->objectSize = item.size;
        row->desc = shown;
        row->name = text("cloud_status7") + sizeText(item.size);
        row->status = text("cloud_status6");
        row->sortKey = --nextJobKey;
        table->insertItem(0, row);
    }
}

void cloudPatient::onSyncResult(NSNotificationData* data)
{
    removeSpinner(kSyncWait);
    Node* flag = getChildByNameDeep("txtSyncFlag");
    if (!data) {
        if (flag) flag->setVisible(true);
        return;
    }
    if (data->intValue <= 0) return;
    if (ossService* service = ossService::peekInstance(); service && !userId.empty()) service->queryCloudData(userId);
    if (flag) flag->setVisible(false);
}

void cloudPatient::removePatientRow(int32_t patientId)
{
    if (!table) return;
    while (listObject* row = findPatientRow(patientId, false)) table->removeItemByData(row);
    for (auto it = hiddenRows.begin(); it != hiddenRows.end();) {
        if ((*it)->isPatient() && (*it)->patientID == patientId) {
            (*it)->release();
            const size_t at = size_t(it - hiddenRows.begin());
            if (at < hiddenAnchors.size()) hiddenAnchors.erase(hiddenAnchors.begin() + int64_t(at));
            it = hiddenRows.erase(it);
        } else {
            ++it;
        }
    }
}

void cloudPatient::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response || !response->succeeded || response->responseCode != 200) showMessage(text("cloud_failed_conn"), 2);
}
