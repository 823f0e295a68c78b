#include "browse/patientList.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

#include "base64.h"
#include "browse/appleMenu.h"
#include "browse/browseKit.h"
#include "browse/browseSites.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/series/isDcmScan.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/httpServerNode.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/io/platform/NSDialogs.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/NSMenuLoader.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/NSUtf8.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/loginState.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"
#include "store/import/importDcm.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

using browseKit::loadLayout;
using browseKit::setText;
using browseKit::textOf;

namespace {

constexpr int kCellContentTag = 100;
constexpr int kTitleZOrder = 100;
constexpr float kWideCellHeight = 35;
constexpr float kDesktopCellHeight = 105;
constexpr float kMinStudyListWidth = 600;
constexpr const char* kSheet = "res/patient.plist";
constexpr const char* kStudyListName = "studylistpc";
constexpr int kNetworkWarningTag = 9001;
constexpr int kTableSlideTag = 9002;
constexpr float kWarningHeight = 50;
// The warning's text: from the bar's left edge, and the room kept at its right.
constexpr float kWarningTextLeft = 55;
constexpr float kWarningTextRight = 10;
constexpr float kMinFilterWidth = 80;
constexpr float kButtonGap = 10;
constexpr float kColumnGap = 12;
// The study description's column: at most its width in the row layout, and
// in a narrower row its share of the line it shares with the patient ID.
constexpr float kDescriptionWidth = 220;
constexpr float kDescriptionShare = 220.0f / 520.0f;

// The width of a text in the font of the label.
float textWidth(const cocos2d::ui::Text* label, const std::string& text)
{
    if (text.empty()) return 0;
    cocos2d::Label* measure = cocos2d::Label::createWithSystemFont(text, label->getFontName(), label->getFontSize());
    return measure ? measure->getContentSize().width : 0;
}

// The text whole when it is at most width wide, else its longest prefix
// (cut between characters) that fits with "…" after it.
std::string cutToWidth(const std::string& text, float width, const std::function<float(const std::string&)>& measure)
{
    return NSUI::cutWithEllipsis(text, [&](const std::string& candidate) { return measure(candidate) <= width; });
}

cocos2d::ui::Text* textNamed(cocos2d::Node* content, const char* name)
{
    return dynamic_cast<cocos2d::ui::Text*>(content->getChildByNameDeep(name));
}

void setAreaWidth(cocos2d::ui::Text* label, float width)
{
    if (!label) return;
    const Size area = label->getTextAreaSize();
    // An area of width 0 would be none: the text would run on.
    label->setTextAreaSize(Size(std::max(1.0f, width), area.height));
}

// Gives the texts of a desktop row their columns for the row's width: the
// name ends where the date begins, the patient ID where the study
// description begins.
void placeRowColumns(cocos2d::Node* content)
{
    cocos2d::ui::Text* name = textNamed(content, "name");
    cocos2d::ui::Text* date = textNamed(content, "seriesDate");
    if (name && date && name->getTextAreaSize().width > 0) {
        const float dateLeft = date->getPositionX() - date->getAnchorPoint().x * textWidth(date, date->getString());
        setAreaWidth(name, dateLeft - kColumnGap - name->getPositionX());
    }
    cocos2d::ui::Text* id = textNamed(content, "id");
    cocos2d::ui::Text* desc = textNamed(content, "desc");
    if (id && desc && id->getTextAreaSize().width > 0 && desc->getTextAreaSize().width > 0) {
        const float right = desc->getPositionX() + (1 - desc->getAnchorPoint().x) * desc->getTextAreaSize().width;
        const float room = right - id->getPositionX() - kColumnGap;
        const float descWidth = std::min(kDescriptionWidth, room * kDescriptionShare);
        setAreaWidth(desc, descWidth);
        desc->setPositionX(right - (1 - desc->getAnchorPoint().x) * descWidth);
        setAreaWidth(id, room - descWidth);
    }
}

// The label's text, cut with "…" to the width of its area (whole without one).
void setColumnText(cocos2d::Node* content, const char* name, const std::string& text)
{
    cocos2d::ui::Text* label = textNamed(content, name);
    if (!label) return;
    const std::string line = NSUI::oneLineText(text);
    const float width = label->getTextAreaSize().width;
    if (width <= 0) {
        label->setString(line);
        return;
    }
    label->setString(cutToWidth(line, width, [label](const std::string& t) { return textWidth(label, t); }));
}

bool hasZipExtension(const std::string& path)
{
    if (path.size() < 4) return false;
    return patientList::upperAscii(path.substr(path.size() - 4)) == ".ZIP";
}

// The filter field's placeholder: its text, or the key without a table.
std::string filterPlaceholder()
{
    if (AppConfig* config = AppConfig::getInstance()) {
        const std::string text = config->getText("patient_filter");
        if (!text.empty()) return text;
    }
    return "patient_filter";
}

// The placeholder and the height of a filter field: one line, the
// placeholder cut with "…" where the field is too narrow for it, so that a
// narrow field keeps its height instead of growing a line. The field lays
// out each try itself: what fits is what it draws on one line.
void fitFilterPlaceholder(NSUI::NSTextField* field)
{
    const std::string text = filterPlaceholder();
    if (text.empty()) return;
    field->setPlaceHolder(text.substr(0, std::max<size_t>(1, NSUI::utf8CharacterLength(text, 0))));
    const float line = field->getContentSize().height;
    auto oneLine = [field, line](const std::string& candidate) {
        field->setPlaceHolder(candidate);
        return field->getContentSize().height <= line + 0.5f;
    };
    // A text measures 0 when it stays on one line and 1 when it does not;
    // the longest one that measures at most 0.5 is shown.
    const std::string shown = cutToWidth(text, 0.5f, [&](const std::string& t) { return oneLine(t) ? 0.0f : 1.0f; });
    field->setPlaceHolder(shown);
    // Typed text longer than the field scrolls inside this height.
    field->setViewHeight(int(std::ceil(line)));
}

// What a patient command hands over: the patient's folder and the patient's
// own series folders in it, as the store records them for the patient. Two
// patients' folder names can map to one folder, so the folder may hold
// another patient's series as well; those are no part of this patient's
// share or send. Both stay empty when there is nothing of the patient.
void patientFoldersOf(const std::string& storeRoot, const patientList::listObject* row, std::string& folder,
                      std::vector<std::string>& seriesFolders)
{
    folder.clear();
    seriesFolders.clear();
    dicomDB* store = browseSites::studyStore()();
    std::vector<std::string> paths;
    if (!row || row->dcmFolder.empty() || !store || !store->getPatientSeriesPaths(row->patientID, paths)) return;
    for (const std::string& path : paths)
        if (!path.empty()) seriesFolders.push_back(storePaths::asFolder(storePaths::join(storeRoot, path)));
    if (!seriesFolders.empty()) folder = storeRoot + row->dcmFolder;
}

}  // namespace

// --- rows -------------------------------------------------------------------------

patientList::listObject* patientList::listObject::create()
{
    auto* row = new listObject();
    row->autorelease();
    return row;
}

std::string patientList::upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

std::vector<std::string> patientList::nameGroupsShown(const std::string& stored)
{
    std::vector<std::string> groups;
    size_t begin = 0;
    while (begin <= stored.size()) {
        size_t end = stored.find('=', begin);
        if (end == std::string::npos) end = stored.size();
        std::string shown;
        size_t part = begin;
        while (part <= end) {
            size_t next = stored.find('^', part);
            if (next == std::string::npos || next > end) next = end;
            size_t first = part, last = next;
            while (first < last && std::isspace(static_cast<unsigned char>(stored[first]))) ++first;
            while (last > first && std::isspace(static_cast<unsigned char>(stored[last - 1]))) --last;
            if (last > first) shown += (shown.empty() ? "" : " ") + stored.substr(first, last - first);
            part = next + 1;
        }
        if (!shown.empty()) groups.push_back(shown);
        begin = end + 1;
    }
    return groups;
}

std::string patientList::displayName(const std::string& stored)
{
    std::vector<std::string> groups = nameGroupsShown(stored);
    return groups.empty() ? std::string() : groups.front();
}

bool patientList::nameMatches(const std::string& stored, const std::string& upperText)
{
    if (upperAscii(stored).find(upperText) != std::string::npos) return true;
    for (const std::string& group : nameGroupsShown(stored))
        if (upperAscii(group).find(upperText) != std::string::npos) return true;
    return false;
}

std::string patientList::patientFolderOf(const std::string& seriesFolder)
{
    std::string folder = seriesFolder;
    for (int part = 0; part < 2; ++part) {
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    }
    return folder;
}

// --- creation ---------------------------------------------------------------------

patientList::WindowClass patientList::windowClass(const Size& size)
{
    if (size.width > size.height && size.width > 1800) return WindowClass::wide;
    if (size.height > size.width) return WindowClass::portrait;
    return WindowClass::desktop;
}

cocos2d::Scene* patientList::createScene()
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    patientList* list = create();
    if (!list) return scene;
    scene->addChild(list);
    list->setContentSize(cocos2d::Director::getInstance()->getWinSize());
    list->buildUI();
    return scene;
}

patientList* patientList::create()
{
    auto* list = new (std::nothrow) patientList();
    if (list && list->init()) {
        list->autorelease();
        return list;
    }
    delete list;
    return nullptr;
}

// One archive being unpacked: the worker and the scene share it.
struct patientList::UnzipJob {
    std::string archive;
    std::string folder;  // its own folder under the scratch unzip folder
    std::atomic<bool> cancel{false};
    std::atomic<bool> unpacked{false};
    std::atomic<int> code{0};  // unzipFile's code
    // Down while the worker runs. The scene keeps the job until the worker
    // has ended: the worker's last touch is this guard.
    NSUI::NSThreadSafeDestroy guard;
};

patientList::~patientList()
{
    stopUnzips();
    endUnzipOverlay();
    for (listObject* row : hiddenRows) row->release();
    hiddenRows.clear();
}

bool patientList::init()
{
    if (!NSLayout::init()) return false;
    rowKeyBase = 10000;
    webResourceFolder = cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/res/";
    unzipRoot = cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/unzip/";
    windowKind = windowClass(cocos2d::Director::getInstance()->getWinSize());
    tableWidth = windowKind == WindowClass::wide ? 1350 : 450;
    bottomListHeight = windowKind == WindowClass::portrait ? 600 : 0;
    topBarHeight = 80;
    leftBarWidth = windowKind == WindowClass::portrait ? 0 : 80;
    if (dicomDB* store = browseSites::studyStore()()) storeRoot = store->getDicomFolder();
    firstEnter = true;
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded(kSheet)) frames->addSpriteFramesWithFile(kSheet);
    return true;
}

void patientList::buildUI()
{
    usageEvents::record(3, "");
    const Size size = getContentSize();
    const float W = size.width, H = size.height;
    laidOutWindow = cocos2d::Director::getInstance()->getWinSize();
    windowKind = windowClass(laidOutWindow);

    std::string layoutFile = "patientListPC.csb";
    titleHeight = 0;
    if (windowKind != WindowClass::desktop) {
        layoutFile = windowKind == WindowClass::wide ? "patientListBS.csb" : "patientListPS.csb";
        if (cocos2d::Node* title = cocos2d::CSLoader::createNode("patientRecordBSTitle.csb", false, false)) {
            if (windowKind == WindowClass::portrait) {
                title->setContentSize(Size(W - leftBarWidth, title->getContentSize().height));
                cocos2d::ui::Helper::doLayout(title);
            }
            if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(title, "");
            title->setAnchorPoint(Vec2(0, 1));
            title->setPosition(Vec2(leftBarWidth, H - topBarHeight));
            title->setName("patientRecordBSTitle");
            addChild(title, kTitleZOrder);
            titleHeight = title->getContentSize().height;
        }
    }

    cocos2d::Node* layout = loadLayout(layoutFile, size, "patientList");
    if (!layout) {
        cocos2d::log("orvexa: patient list: layout %s not found", layoutFile.c_str());
        return;
    }
    addChild(layout);
    layoutNode = layout;

    if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
        auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        };
        centre->addObserver(this, nullptr, handler, NOTIFY_DB_RECORD_STORED);
        for (int id : std::initializer_list<int>{
                 NOTIFY_STUDY_LIST_CHANGED, NOTIFY_CAPTURE_SAVED, NOTIFY_FAVORITE_SAVED, NOTIFY_NEIGHBOR_COUNT,
                 NOTIFY_OUT_OF_MEMORY, NOTIFY_SELECT_SERIES_REQUEST, NOTIFY_DICOM_LOAD_FAILED, NOTIFY_ARCHIVE_UNPACKED,
                 NOTIFY_LOCAL_FILES_ADDED, NOTIFY_APP_FOREGROUND, NOTIFY_LOGIN_STATE, NOTIFY_HTTP_SERVICE_TOGGLED,
                 NOTIFY_OPEN_CLOUD_PAGE})
            centre->addObserver(this, nullptr, handler, id);
        // Addressed to this scene only.
        for (int id : {NOTIFY_FILTER_TEXT_CHANGED, NOTIFY_MENU_PATIENT_DELETE, NOTIFY_MENU_CLOUD_UPLOAD,
                       NOTIFY_MENU_OBJECT_PATIENT, NOTIFY_MENU_OBJECT_SERIES})
            centre->addObserver(this, this, handler, id);
    }

    tableView = NSUI::NSListView::create();
    addChild(tableView);
    tableView->setBlueScrollBar(true);
    placeTable();
    tableView->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    tableView->setBackGroundColor(cocos2d::Color3B::WHITE);
    tableView->setAnchorPoint(Vec2::ZERO);
    tableView->setDelegate(this);
    if (AppConfig* config = AppConfig::getInstance())
        setCellHighlightColor(config->getThemeColor());
    else
        enableCellHighlight();
    tableView->reloadData();

    wireWidgets();
    replaceFilterField();
    fitFilterField();
    built = true;
    updateNoData();
    // A resized window: the application has set the new design size by the
    // time this listener runs.
    auto* resized = cocos2d::EventListenerCustom::create(
        cocos2d::GLView::EVENT_WINDOW_RESIZED,
        [this](cocos2d::EventCustom*) { layOutFor(cocos2d::Director::getInstance()->getWinSize()); });
    getEventDispatcher()->addEventListenerWithSceneGraphPriority(resized, this);
    const std::string userId = currentLoginId();
    if (!userId.empty()) browseSites::cloud().queryCloudData(userId);
}

void patientList::placeTable()
{
    if (!tableView) return;
    const float W = getContentSize().width, H = getContentSize().height;
    // The table slid down under the no-network bar stays there.
    const cocos2d::Node* bar = getChildByTag(kNetworkWarningTag);
    const float slid = bar && bar->isVisible() ? -kWarningHeight : 0;
    tableView->stopActionByTag(kTableSlideTag);
    if (windowKind == WindowClass::portrait) {
        tableView->setContentSize(Size(W - leftBarWidth, H - 2 * topBarHeight - titleHeight - bottomListHeight));
        tableView->setPosition(Vec2(leftBarWidth, topBarHeight + bottomListHeight));
        return;
    }
    if (windowKind == WindowClass::wide) {
        tableWidth = 1350;
        if ((W - leftBarWidth) - tableWidth < kMinStudyListWidth) tableWidth = (W - leftBarWidth) - kMinStudyListWidth;
    } else {
        tableWidth = (W - leftBarWidth) * 0.5f;
    }
    tableView->setContentSize(Size(tableWidth, H - topBarHeight - titleHeight));
    tableView->setPosition(Vec2(leftBarWidth, slid));
}

void patientList::layOutFor(const Size& size)
{
    if (!built || size.width <= 0 || size.height <= 0) return;
    laidOutWindow = cocos2d::Director::getInstance()->getWinSize();
    if (size.equals(getContentSize())) return;
    setContentSize(size);
    const float W = size.width, H = size.height;
    if (cocos2d::Node* title = getChildByName("patientRecordBSTitle")) {
        if (windowKind == WindowClass::portrait) {
            title->setContentSize(Size(W - leftBarWidth, title->getContentSize().height));
            cocos2d::ui::Helper::doLayout(title);
        }
        title->setPosition(Vec2(leftBarWidth, H - topBarHeight));
    }
    if (layoutNode) {
        // The network button is drawn smaller than the layout made it; the
        // layout would place it by its unscaled size: it keeps its place
        // under the window's top.
        cocos2d::Node* wifi = getChildByNameDeep("wifi");
        const Vec2 wifiAt = wifi ? wifi->getPosition() : Vec2::ZERO;
        const float raised = H - layoutNode->getContentSize().height;
        layoutNode->setContentSize(size);
        cocos2d::ui::Helper::doLayout(layoutNode);
        if (wifi) wifi->setPosition(Vec2(wifiAt.x, wifiAt.y + raised));
    }
    placeTable();
    // The rows are made again for the new width; the selected patient stays
    // selected.
    int64_t selected = -1;
    for (int64_t i = 0; i < tableView->getRowCount() && selected < 0; ++i)
        if (tableView->isSelected(tableView->getRowData(i))) selected = i;
    tableView->reloadData();
    if (selected >= 0) {
        // The reload starts at the top; a row selects only while in view.
        tableView->showRow(selected);
        tableView->selectRow(selected);
    }
    fitFilterField();
    if (cocos2d::Node* bar = getChildByTag(kNetworkWarningTag)) {
        bar->setContentSize(Size(tableWidth, kWarningHeight));
        bar->setPosition(Vec2(leftBarWidth, H - topBarHeight - titleHeight));
        for (cocos2d::Node* part : bar->getChildren())
            if (auto* grey = dynamic_cast<cocos2d::LayerColor*>(part))
                grey->setContentSize(Size(tableWidth, kWarningHeight));
        if (auto* text = dynamic_cast<cocos2d::Label*>(bar->getChildByName("networkWarning.text")))
            text->setWidth(std::max(0.0f, tableWidth - kWarningTextLeft - kWarningTextRight));
    }
    if (cocos2d::Node* picture = getChildByName("nodata")) picture->setPosition(Vec2(W * 0.5f, H * 0.5f));
    if (cocos2d::Node* menu = getChildByName("menuMain")) {
        const Size own = menu->getContentSize();
        menu->setPosition(Vec2(W - own.width, H - topBarHeight - own.height));
    }
    // An open object menu belongs to the button that opened it.
    if (cocos2d::Node* menu = getChildByNameDeep("patientObjectMenu")) menu->setVisible(false);
    // The study list takes its new size and place and lays itself out
    // again: what runs under it (a share, a copy, a confirmation it asked)
    // goes on.
    if (cocos2d::Node* panel = getChildByName(kStudyListName)) {
        placeStudyList(panel);
        if (browseSites::studyList().layOut) browseSites::studyList().layOut(panel);
    }
}

void patientList::placeStudyList(cocos2d::Node* panel)
{
    const Size size = getContentSize();
    panel->setAnchorPoint(Vec2::ZERO);
    if (windowKind == WindowClass::portrait) {
        panel->setContentSize(Size(size.width, bottomListHeight));
        panel->setPosition(Vec2::ZERO);
    } else {
        panel->setContentSize(Size(size.width - tableWidth - leftBarWidth - 1, size.height - topBarHeight));
        panel->setPosition(Vec2(leftBarWidth + tableWidth + 2, 0));
    }
}

void patientList::fitFilterField()
{
    auto* field = dynamic_cast<NSUI::NSTextField*>(getChildByNameDeep("editFilter"));
    auto* filter = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("filter"));
    if (!field || !filter || filterSize.width <= 0 || !field->getParent() || filter->getParent() != field->getParent())
        return;
    cocos2d::Node* bar = field->getParent();
    float limit = bar->getContentSize().width;
    for (const char* name : {"search", "importImage", "btnShare", "btnUpload", "btnDel", "btnMenu"})
        if (cocos2d::Node* button = bar->getChildByName(name))
            if (button->isVisible()) limit = std::min(limit, button->getBoundingBox().getMinX());
    const float left = field->getPositionX() - field->getAnchorPoint().x * filterWidth;
    const float half = filter->getBoundingBox().size.width * 0.5f;
    const float width =
        std::max(kMinFilterWidth, std::min(filterSize.width, limit - kButtonGap - half - filterButtonOffset - left));
    if (width != filterWidth) {
        // The field is made again at its new width, with its text.
        auto* wider = NSUI::NSTextField::create(Size(width, filterSize.height));
        if (!wider) return;
        wider->setBackgroundFrames("uitoolres/editfocuspc.png", "uitoolres/editfocuspc.png");
        wider->setAnchorPoint(field->getAnchorPoint());
        wider->setPosition(field->getPosition());
        wider->setTextColor(cocos2d::Color3B(88, 88, 88));
        wider->setPlaceHolderColor(cocos2d::Color3B(170, 170, 170));
        wider->setFontSize(filterFontSize);
        wider->setPlaceHolderFontSize(filterFontSize);
        fitFilterPlaceholder(wider);
        wider->createBackground();
        if (!field->getString().empty()) wider->setString(field->getString());
        wider->setName("editFilter");
        wider->addEventListener(
            [this](cocos2d::Ref* sender, NSUI::NSTextField::EventType type) { onFilterFieldEvent(sender, int(type)); });
        const int z = field->getLocalZOrder();
        field->removeFromParent();
        bar->addChild(wider, z);
        filterWidth = width;
    }
    filter->setPositionX(left + width + filterButtonOffset);
}

void patientList::wireWidgets()
{
    auto click = [this](cocos2d::Ref* sender) { onButton(sender); };
    auto wire = [&](const char* name, bool pressed, int zOrder, float scale) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep(name));
        if (!button) return;
        if (pressed) button->setPressedActionEnabled(true);
        if (zOrder) button->setLocalZOrder(zOrder);
        if (scale != 1) button->setScale(scale);
        button->addClickEventListener(click);
    };
    for (const char* name : {"importImage", "logo", "btnDel", "btnMenu", "btnCloud", "btnUpload", "btnShare", "search"})
        wire(name, true, 0, 1);
    wire("wifi", true, 1000, 0.8f);
    for (const char* name : {"filter", "btnStart", "btnSend"}) wire(name, true, 1000, 1);
    wire("btnFavorite", false, 1000, 1);
    if (auto* multi = dynamic_cast<cocos2d::ui::CheckBox*>(getChildByNameDeep("chkMultiSel"))) {
        multi->setSelected(false);
        multi->addEventListener([this](cocos2d::Ref*, cocos2d::ui::CheckBox::EventType type) {
            onMultiSelectChanged(type == cocos2d::ui::CheckBox::EventType::SELECTED);
        });
    }
}

void patientList::onMultiSelectChanged(bool multi)
{
    if (cocos2d::Node* panel = getChildByName(kStudyListName)) browseSites::studyList().setMultiSelect(panel, multi);
}

void patientList::replaceFilterField()
{
    auto* old = dynamic_cast<cocos2d::ui::TextField*>(getChildByNameDeep("editFilter"));
    if (!old || !old->getParent()) return;
    auto* field = NSUI::NSTextField::create(old->getContentSize());
    if (!field) return;
    field->setBackgroundFrames("uitoolres/editfocuspc.png", "uitoolres/editfocuspc.png");
    field->setPosition(old->getPosition());
    field->setAnchorPoint(old->getAnchorPoint());
    field->setTextColor(cocos2d::Color3B(88, 88, 88));
    field->setPlaceHolderColor(cocos2d::Color3B(170, 170, 170));
    field->setFontSize(int(old->getFontSize()));
    field->setPlaceHolderFontSize(int(old->getFontSize()));
    fitFilterPlaceholder(field);
    field->createBackground();
    field->setName("editFilter");
    field->addEventListener(
        [this](cocos2d::Ref* sender, NSUI::NSTextField::EventType type) { onFilterFieldEvent(sender, int(type)); });
    cocos2d::Node* parent = old->getParent();
    filterSize = old->getContentSize();
    filterWidth = filterSize.width;
    filterFontSize = int(old->getFontSize());
    if (cocos2d::Node* filter = parent->getChildByName("filter"))
        filterButtonOffset =
            filter->getPositionX() - (old->getPositionX() - old->getAnchorPoint().x * filterWidth + filterWidth);
    const int z = old->getLocalZOrder() + 100;
    old->removeFromParent();
    parent->addChild(field, z);
}

void patientList::cleanup()
{
    NSLayout::cleanup();
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    if (dicomDB* store = browseSites::studyStore()()) store->detachRequests(this);
    // The workers end before their next entry and remove their folders;
    // their completions go to the engine's scheduler, which the program's
    // exit releases right after the scenes.
    stopUnzips();
    endUnzipOverlay();
    if (importer) {
        importer->stop();
        importer->release();
        importer = nullptr;
    }
}

void patientList::onExit()
{
    usageEvents::record(4, "");
    NSLayout::onExit();
}

void patientList::onEnterTransitionDidFinish()
{
    NSLayout::onEnterTransitionDidFinish();
    // The window may have been resized while another scene was shown.
    const Size window = cocos2d::Director::getInstance()->getWinSize();
    if (built && !window.equals(laidOutWindow)) layOutFor(window);
    dicomDB* store = browseSites::studyStore()();
    if (firstEnter) {
        updateLogo();
        if (store) store->queryPatients([this](NSUI::NSDBDataModel* table) { onPatientsReady(table); }, this);
        runStartDuties();
        firstEnter = false;
    }
    setFavoriteBadge(store ? store->getCaptureCount() : 0);
}

// --- table ------------------------------------------------------------------------

Size patientList::tableCellSizeForRow(NSUI::NSTableView*, int64_t, cocos2d::Ref*)
{
    if (windowKind == WindowClass::desktop) return Size(tableWidth, kDesktopCellHeight);
    return Size(getContentSize().width, kWideCellHeight);
}

NSUI::NSTableViewCell* patientList::tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size size)
{
    NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
    if (!cell) cell = table->dequeueCell();
    cocos2d::Node* content = cell ? cell->getChildByTag(kCellContentTag) : nullptr;
    if (!cell) cell = NSUI::NSTableViewCell::create();
    if (content && !content->getContentSize().equals(size)) {
        // The window was resized since the cell was made: the content is
        // made again for the new size (laid out again, its texts would move
        // by their own height, which their places were measured without).
        content->removeFromParent();
        content = nullptr;
    }
    if (!content) {
        const char* file = windowKind == WindowClass::desktop ? "patientRecord.csb" : "patientRecordBS.csb";
        content = loadLayout(file, size, "");
        if (!content) return cell;
        content->setTag(kCellContentTag);
        cell->addChild(content);
    }
    auto* object = dynamic_cast<listObject*>(table->getRowData(row));
    if (!object) return cell;
    setText(content, "birthday", object->birthday);
    setText(content, "sex", object->sex);
    setText(content, "seriesDate", object->seriesDate);
    // Each text ends at its column, with "…" when it does not fit there.
    if (windowKind == WindowClass::desktop) placeRowColumns(content);
    setColumnText(content, "name", displayName(object->name));
    setColumnText(content, "id", object->patientIDHospital);
    setColumnText(content, "desc", object->studyDesc);
    setText(content, "imageNumber",
            std::to_string(object->studyNumber) + "-" + std::to_string(object->seriesNumber) + "-" +
                std::to_string(object->imageNumber));
    if (cocos2d::Node* badge = content->getChildByNameDeep("newFiles")) badge->setVisible(object->newFiles);
    return cell;
}

void patientList::tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, Vec2 point)
{
    if (cell) showRow(cell->getIndex(), point);
}

void patientList::showRow(int64_t row, const Vec2&)
{
    auto* object = tableView ? dynamic_cast<listObject*>(tableView->getRowData(row)) : nullptr;
    if (!object) return;
    object->newFiles = false;
    tableView->reloadRow(row);

    browseSites::StudyListSite& site = browseSites::studyList();
    studyListPatient = object->patientID;
    if (cocos2d::Node* panel = getChildByName(kStudyListName)) {
        site.setPatient(panel, object->patientID);
        return;
    }
    cocos2d::Node* panel = site.create();
    if (!panel) return;
    placeStudyList(panel);
    panel->setName(kStudyListName);
    if (site.setPortraitRows) site.setPortraitRows(panel, windowKind == WindowClass::portrait);
    site.buildUI(panel);
    if (auto* multi = dynamic_cast<cocos2d::ui::CheckBox*>(getChildByNameDeep("chkMultiSel")))
        if (multi->isSelected()) site.setMultiSelect(panel, true);
    site.setPatient(panel, object->patientID);
    addChild(panel, tableView->getLocalZOrder());
}

void patientList::onPatientsReady(NSUI::NSDBDataModel* table)
{
    if (!tableView || !table) return;
    const int32_t count = table->getRowCount();
    for (int32_t i = 0; i < count; ++i) {
        // The query may have waited behind the store's backlog while the
        // user deleted a patient whose row came from a stored file: the
        // answer still lists it, the deletion (queued after it) takes it.
        const std::string patientId = table->getString(i, 0);
        if (deletedPatients.count(patientId)) continue;
        // A patient whose files arrived while the query ran has a row
        // already: the answer's counts replace the row's, no second row.
        int64_t shownAt = -1;
        listObject* existing = findRow(patientId, shownAt);
        listObject* row = existing ? existing : listObject::create();
        fillRow(row, table, i);
        if (existing) {
            if (shownAt >= 0) tableView->reloadRow(shownAt);
            continue;
        }
        row->orderKey = rowKeyBase + i;
        tableView->pushBackItem(row);
    }
    if (count > 0) usageEvents::record(19, std::to_string(count));
    updateNoData();
    if (tableView->getRowCount() > 0) {
        tableView->selectRow(0);
        showRow(0, Vec2(1, 1));
    }
}

void patientList::onPatientRefreshed(NSUI::NSDBDataModel* table)
{
    if (!tableView || !table) return;
    for (int32_t i = 0; i < table->getRowCount(); ++i) {
        // A row deleted since the query was asked stays gone.
        int64_t shownAt = -1;
        listObject* row = findRow(table->getString(i, 0), shownAt);
        if (!row) continue;
        fillRow(row, table, i);
        if (shownAt >= 0) tableView->reloadRow(shownAt);
    }
}

void patientList::fillRow(listObject* row, NSUI::NSDBDataModel* table, int32_t i)
{
    row->patientID = table->getString(i, 0);
    row->patientIDHospital = table->getString(i, 1);
    row->name = table->getString(i, 2);
    row->birthday = table->getString(i, 3);
    row->sex = table->getString(i, 4);
    row->updateTime = table->getString(i, 5);
    row->seriesDate = table->getString(i, 6).substr(0, 19);
    row->studyDesc = table->getString(i, 7);
    row->dcmFolder = patientFolderOf(table->getString(i, 8));
    row->studyNumber = table->getInt(i, 9);
    row->seriesNumber = table->getInt(i, 10);
    row->imageNumber = table->getInt(i, 11);
}

patientList::listObject* patientList::findRow(const std::string& patientId, int64_t& tableIndex) const
{
    tableIndex = -1;
    if (tableView) {
        for (int64_t i = 0; i < tableView->getRowCount(); ++i) {
            auto* row = dynamic_cast<listObject*>(tableView->getRowData(i));
            if (row && row->patientID == patientId) {
                tableIndex = i;
                return row;
            }
        }
    }
    for (listObject* row : hiddenRows)
        if (row->patientID == patientId) return row;
    return nullptr;
}

void patientList::updateRowFromRecord(const std::string& record)
{
    if (!tableView) return;
    const std::string patientId = NSUI::UIJson::getJsonValue(record, "patientID");
    if (patientId.empty() || deletedPatients.count(patientId)) return;
    int64_t index = -1;
    if (listObject* row = findRow(patientId, index)) {
        row->studyNumber += NSUI::UIJson::getJsonInt(record, "studyNumber", 0);
        row->seriesNumber += NSUI::UIJson::getJsonInt(record, "seriesNumber", 0);
        row->imageNumber += 1;
        row->newFiles = true;
        // A new study's date when it is the patient's latest.
        const std::string studyDate = NSUI::UIJson::getJsonValue(record, "studyDate").substr(0, 19);
        if (studyDate > row->seriesDate) row->seriesDate = studyDate;
        if (index >= 0) tableView->reloadRow(index);
        return;
    }
    listObject* row = listObject::create();
    row->patientID = patientId;
    row->name = NSUI::UIJson::getJsonValue(record, "name");
    row->patientIDHospital = NSUI::UIJson::getJsonValue(record, "patientIDHospital");
    row->birthday = NSUI::UIJson::getJsonValue(record, "birthday");
    row->sex = NSUI::UIJson::getJsonValue(record, "sex");
    row->updateTime = NSUI::UIJson::getJsonValue(record, "updateTime").substr(0, 19);
    row->seriesDate = NSUI::UIJson::getJsonValue(record, "studyDate").substr(0, 19);
    row->studyDesc = NSUI::UIJson::getJsonValue(record, "studyDesc");
    row->studyNumber = NSUI::UIJson::getJsonInt(record, "studyNumber", 0);
    row->seriesNumber = NSUI::UIJson::getJsonInt(record, "seriesNumber", 0);
    row->imageNumber = 1;
    row->dcmFolder = patientFolderOf(NSUI::UIJson::getJsonValue(record, "dcmFolder"));
    row->newFiles = true;
    row->orderKey = --rowKeyBase;
    tableView->insertItem(0, row);
    updateNoData();
}

void patientList::removePatientRow(const std::string& patientId)
{
    if (!tableView || patientId.empty()) return;
    int64_t index = -1;
    listObject* row = findRow(patientId, index);
    if (!row) return;
    dicomDB* store = browseSites::studyStore()();
    if (store && store->hasPatient(patientId)) {
        // One of its series went: its counts and latest study date follow
        // the store again.
        store->queryPatients([this](NSUI::NSDBDataModel* table) { onPatientRefreshed(table); }, this, patientId);
        return;
    }
    if (index >= 0) {
        tableView->removeItem(index);
    } else {
        hiddenRows.erase(std::find(hiddenRows.begin(), hiddenRows.end(), row));
        row->release();
    }
    updateNoData();
}

// --- filter -----------------------------------------------------------------------

void patientList::restoreHiddenRows()
{
    std::vector<cocos2d::Ref*>& rows = tableView->getRowDatas();
    for (listObject* hidden : hiddenRows) {
        auto at = std::find_if(rows.begin(), rows.end(), [&](cocos2d::Ref* object) {
            auto* row = dynamic_cast<listObject*>(object);
            return row && row->orderKey > hidden->orderKey;
        });
        rows.insert(at, hidden);  // the table takes over the reference
    }
    hiddenRows.clear();
}

void patientList::applyFilter(cocos2d::ui::Button* filterButton, const std::string& text)
{
    if (!tableView) return;
    const bool filtering = !text.empty();
    if (filterButton) {
        const char* frame = filtering ? "imgs/removefilter.png" : "imgs/filter.png";
        if (cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame)) {
            filterButton->loadTextureNormal(frame, cocos2d::ui::Widget::TextureResType::PLIST);
            filterButton->loadTexturePressed(frame, cocos2d::ui::Widget::TextureResType::PLIST);
        }
        filterButton->setUserString(filtering ? "1" : "0");
    }
    restoreHiddenRows();
    if (filtering) {
        const std::string wanted = upperAscii(text);
        std::vector<cocos2d::Ref*>& rows = tableView->getRowDatas();
        std::vector<cocos2d::Ref*> kept;
        for (cocos2d::Ref* object : rows) {
            auto* row = dynamic_cast<listObject*>(object);
            if (row && !nameMatches(row->name, wanted))
                hiddenRows.push_back(row);  // keeps the table's reference
            else
                kept.push_back(object);
        }
        rows.swap(kept);
    }
    tableView->reloadData();
    updateNoData();
    followFilteredPatient();
}

void patientList::followFilteredPatient()
{
    if (studyListPatient.empty()) return;
    int64_t shown = -1;
    findRow(studyListPatient, shown);
    if (shown >= 0) {
        tableView->showRow(shown);
        tableView->selectRow(shown);
        return;
    }
    // Its row is hidden: the study list would show (and its commands act on)
    // a patient the table no longer shows.
    if (cocos2d::Node* panel = getChildByName(kStudyListName)) panel->removeFromParent();
    studyListPatient.clear();
}

void patientList::onFilterFieldEvent(cocos2d::Ref* sender, int type)
{
    if (type != NSUI::NSTextField::ENTER) return;
    auto* field = dynamic_cast<NSUI::NSTextField*>(sender);
    if (!field) return;
    applyFilter(dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("filter")), field->getString());
}

void patientList::onFilterButton(cocos2d::ui::Button* button)
{
    auto* field = dynamic_cast<NSUI::NSTextField*>(getChildByNameDeep("editFilter"));
    const std::string text = field ? field->getString() : std::string();
    if (button->getUserString() != "1") {
        if (!text.empty()) applyFilter(button, text);
        return;
    }
    if (field) field->setString("");
    applyFilter(button, "");
}

void patientList::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    if (!button) return;
    const std::string name = button->getName();
    if (name == "btnMenu") {
        showMainMenu();
        return;
    }
    if (cocos2d::Node* menu = getChildByName("menuMain")) menu->setVisible(false);

    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
    };
    // The object menu opens under the button: at its x, or ending at its x
    // for "share".
    auto menuAt = [&](const char* command, bool leftOfButton) {
        if (NSUI::NSMenu* menu = showObjectMenu(command)) placeObjectMenu(menu, button, leftOfButton);
    };
    browseSites::PageSites& pages = browseSites::pages();
    if (name == "filter") {
        onFilterButton(button);
    } else if (is({"btnFavorite", "menuMain.favorite"})) {
        // Once for a double click: the first push is on top until the frame ends.
        if (cocos2d::Director::getInstance()->getTopScene() != getScene()) return;
        if (cocos2d::Scene* scene = pages.favoritesScene()) cocos2d::Director::getInstance()->pushScene(scene);
    } else if (name == "btnStart") {
        if (cocos2d::Node* panel = getChildByName(kStudyListName)) browseSites::studyList().openSelectedSeries(panel);
    } else if (name == "writeAdvice") {
        if (cocos2d::Director::getInstance()->getTopScene() != getScene()) return;
        if (cocos2d::Scene* scene = pages.adviceScene()) cocos2d::Director::getInstance()->pushScene(scene);
    } else if (name == "logo") {
        pages.accountWindow(this);
    } else if (is({"importImage", "importImageHelp", "menuMain.import"})) {
        const std::string chosen = NSUI::choosePathOrFile();
        if (chosen.size() > 1) importPath(chosen, false);
    } else if (is({"cloudshare", "btnUpload"})) {
        menuAt("upload", false);
    } else if (is({"share", "btnShare", "menuMain.share"})) {
        menuAt("share", true);
    } else if (is({"del", "btnDel"})) {
        menuAt("del", false);
    } else if (name == "btnCloud") {
        if (cocos2d::Node* window = pages.cloudWindow())
            if (cocos2d::Scene* scene = getScene()) scene->addChild(window);
    } else if (is({"search", "searchhelp", "menuMain.pacs"})) {
        if (cocos2d::Node* window = pages.finderWindow()) addChild(window);
    } else if (name == "wifi") {
        if (cocos2d::Node* window = pages.serverWindow()) addChild(window);
    } else if (is({"send", "wifihelp", "btnSend"})) {
        menuAt("send", false);
    }
}

void patientList::showMainMenu()
{
    auto* menu = dynamic_cast<NSUI::NSMenuLoader*>(getChildByName("menuMain"));
    if (!menu) {
        menu = NSUI::NSMenuLoader::create();
        if (!menu || !menu->loadCsb("menuMain.csb", false, true)) {
            cocos2d::log("orvexa: patient list: the main menu does not load");
            return;
        }
        if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(menu, "menuMain");
        menu->setName("menuMain");
        menu->setAnchorPoint(Vec2::ZERO);
        const Size size = getContentSize();
        const Size own = menu->getContentSize();
        menu->setPosition(Vec2(size.width - own.width, size.height - topBarHeight - own.height));
        addChild(menu, NSUI::NSMenu::kMenuZOrder);
        auto click = [this](cocos2d::Ref* sender) { onButton(sender); };
        for (const char* name : {"btnShare", "search", "importImage", "btnFavorite", "menuMain.import",
                                 "menuMain.favorite", "menuMain.share", "menuMain.pacs"}) {
            auto* button = dynamic_cast<cocos2d::ui::Button*>(menu->getChildByNameDeep(name));
            if (!button) continue;
            button->setPressedActionEnabled(true);
            button->addClickEventListener(click);
        }
    }
    menu->setVisible(true);
}

void patientList::placeObjectMenu(NSUI::NSMenu* menu, cocos2d::Node* button, bool leftOfButton)
{
    cocos2d::Node* parent = menu->getParent();
    if (!parent || !button->getParent()) return;
    // The button sits in the top bar, the left bar or the main menu: its
    // place is taken through the window into the menu's parent.
    const Vec2 at = parent->convertToNodeSpace(button->getParent()->convertToWorldSpace(button->getPosition()));
    const Size size = menu->getMenuSize();
    Vec2 place(leftOfButton ? at.x - size.width : at.x, at.y - 50 - size.height);
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    const Vec2 low = parent->convertToNodeSpace(Vec2::ZERO);
    const Vec2 high = parent->convertToNodeSpace(Vec2(win.width, win.height));
    place.x = std::max(low.x, std::min(place.x, high.x - size.width));
    place.y = std::max(low.y, std::min(place.y, high.y - size.height));
    menu->setPosition(place);
}

NSUI::NSMenu* patientList::showObjectMenu(const std::string& command)
{
    auto* menu = dynamic_cast<NSUI::NSMenu*>(getChildByNameDeep("patientObjectMenu"));
    if (!menu) {
        menu = NSUI::NSMenu::create();
        if (!menu) return nullptr;
        menu->setAnchorPoint(Vec2::ZERO);
        menu->setMenuLayout("toolDisk.csb", Vec2::ZERO, Size(0, 40), false, true);
        menu->minWidth = 250;
        addChild(menu, NSUI::NSMenu::kMenuZOrder);
        NSUI::NSMenu::menuObject* patient = NSUI::NSMenu::menuObject::create();
        patient->title = textOf("patient_object_menu_patient");
        patient->target = this;
        patient->key = NOTIFY_MENU_OBJECT_PATIENT;
        NSUI::NSMenu::menuObject* series = NSUI::NSMenu::menuObject::create();
        series->title = textOf("patient_object_menu_series");
        series->target = this;
        series->key = NOTIFY_MENU_OBJECT_SERIES;
        patient->next = series;
        menu->addItems(patient, 200);
        menu->setName("patientObjectMenu");
    }
    if (NSUI::NSListView* items = menu->getListView())
        for (cocos2d::Ref* object : items->getRowDatas())
            if (auto* item = dynamic_cast<NSUI::NSMenu::menuObject*>(object)) item->command = command;
    menu->setVisible(true);
    return menu;
}

NSUI::NSTableViewCell* patientList::selectedCell() const { return tableView ? tableView->getSelectedCell() : nullptr; }

void patientList::onPatientCommand(const std::string& command)
{
    NSUI::NSTableViewCell* cell = selectedCell();
    if (!cell) return;
    if (command == "del") {
        if (cell->getIndex() >= 0) confirmDeletePatient(cell->getIndex());
    } else if (command == "share") {
        sharePatient(cell);
    } else if (command == "upload") {
        uploadPatient(cell);
    } else if (command == "send") {
        sendPatient(cell);
    }
}

void patientList::onSeriesCommand(const std::string& command)
{
    cocos2d::Node* panel = getChildByName(kStudyListName);
    if (!panel) return;
    browseSites::StudyListSite& site = browseSites::studyList();
    if (command == "del") {
        const int64_t row = site.selectedRow(panel);
        if (row >= 0) site.confirmDelete(panel, row);
    } else if (command == "share") {
        site.shareSeries(panel);
    } else if (command == "upload") {
        site.uploadSeries(panel);
    } else if (command == "send") {
        site.sendSeries(panel);
    }
}

void patientList::sharePatient(NSUI::NSTableViewCell* cell)
{
    if (!cell || !tableView) return;
    auto* row = dynamic_cast<listObject*>(tableView->getRowData(cell->getIndex()));
    std::string folder;
    std::vector<std::string> seriesFolders;
    patientFoldersOf(storeRoot, row, folder, seriesFolders);
    browseSites::pages().share(this, folder, row ? displayName(row->name) : std::string(), seriesFolders);
    tableView->closeSwipeMenu(true);
    usageEvents::record(15, "");
}

void patientList::sendPatient(NSUI::NSTableViewCell* cell)
{
    if (!cell || !tableView) return;
    auto* row = dynamic_cast<listObject*>(tableView->getRowData(cell->getIndex()));
    std::string folder;
    std::vector<std::string> seriesFolders;
    patientFoldersOf(storeRoot, row, folder, seriesFolders);
    cocos2d::Node* window =
        browseSites::pages().sendWindow(folder, row ? displayName(row->name) : std::string(), seriesFolders);
    if (window) addChild(window);
    tableView->closeSwipeMenu(true);
}

void patientList::uploadPatient(NSUI::NSTableViewCell* cell)
{
    if (!cell || !tableView) return;
    const std::string userId = currentLoginId();
    if (userId.empty()) {
        browseSites::pages().loginPage();
        showMessage(textOf("account_need_login"), 2);
        return;
    }
    if (browseSites::cloud().cloudInfo(userId).first < 1024) {
        showMessage("The space of cloud is not enouth", 2);
        return;
    }
    auto* row = dynamic_cast<listObject*>(tableView->getRowData(cell->getIndex()));
    if (!row) return;
    if (dicomDB* store = browseSites::studyStore()())
        store->queryStudies([this](NSUI::NSDBDataModel* result) { onUploadStudiesReady(result); }, row->patientID,
                            this);
    tableView->closeSwipeMenu(true);
}

void patientList::onUploadStudiesReady(NSUI::NSDBDataModel* result)
{
    const std::string userId = currentLoginId();
    if (!result || userId.empty()) return;
    for (int32_t i = 0; i < result->getRowCount(); ++i) {
        if (result->getRowColumnCount(i) < 1 || result->getString(i, 0) == "study") continue;
        const std::string id = result->getString(i, 0);
        if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) continue;
        browseSites::cloud().uploadSeries(userId, std::stoll(id));
        NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_CLOUD_UPLOAD_QUEUED, nullptr, 0,
                                                                    false);
    }
}

void patientList::startWebSharing()
{
    if (getChildByName("http_service")) return;
    auto* node = NSUI::httpServerNode::create();
    if (!node) return;
    node->setName("http_service");
    addChild(node);
    AppConfig* config = AppConfig::getInstance();
    node->start(config ? config->getConfig("http_port") : std::string());
}

// --- import -----------------------------------------------------------------------

std::string patientList::handedOverPath(const std::string& path)
{
    return path.compare(0, 15, "file:///storage") == 0 ? path.substr(7) : path;
}

void patientList::importPath(const std::string& given, bool deleteSource)
{
    const std::string path = handedOverPath(given);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return;
    if (std::filesystem::is_directory(status) || !hasZipExtension(path)) {
        startImport(path, deleteSource);
        return;
    }
    if (!std::filesystem::is_regular_file(status)) return;

    // Each archive unpacks into a folder of its own, so that two archives
    // chosen back to back never share (or remove) each other's files.
    const std::string stamp = NSUI::timestampText();
    std::string folder = unzipRoot + stamp + "/";
    for (int n = 1; std::filesystem::exists(folder, ec); ++n)
        folder = unzipRoot + stamp + "_" + std::to_string(n) + "/";
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        cocos2d::log("orvexa: patient list: cannot make %s", folder.c_str());
        return;
    }
    auto job = std::make_shared<UnzipJob>();
    job->archive = path;
    job->folder = folder;
    unzipJobs.push_back(job);

    // The busy overlay is shared: while another owner's shows (a share
    // zipping, the viewer loading), the unzip runs without one, and that
    // overlay's cancel button is not the unzip's.
    if (!NSUI::NSActivity::current()) {
        if (NSUI::NSActivity* overlay = NSUI::NSActivity::show(this)) {
            overlay->setBackGroundColor(cocos2d::Color3B::BLACK);
            overlay->setBackGroundColorOpacity(64);
            overlay->textColor = cocos2d::Color4B::WHITE;
            overlay->setText(textOf("decompressData"));
            overlay->addButton(textOf("cancelButton"), cocos2d::Color3B(21, 170, 254));
            // (The one shown for earlier unzips may have been taken down.)
            overlay->retain();
            if (unzipOverlay) unzipOverlay->release();
            unzipOverlay = overlay;
            if (auto* centre = NSUI::NSNotificationCenter::getInstance())
                centre->addObserver(
                    this, nullptr,
                    [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
                        onNotification(poster, id, data);
                    },
                    NOTIFY_ACTIVITY_CANCELLED);
        }
    }

    // The worker holds the job, never the scene; the answer is posted on
    // the engine thread.
    NSUI::NSRunableThread::create(
        [job](void*) {
            int code = 0;
            const bool unpacked = NSUI::unzipFile(job->archive, job->folder, "", &job->cancel, &code);
            job->code = code;
            if (!unpacked) {
                cocos2d::log("orvexa: patient list: unzip of %s ended with %d", job->archive.c_str(), code);
                std::error_code removeError;
                std::filesystem::remove_all(job->folder, removeError);
            }
            job->unpacked = unpacked;
        },
        nullptr, &job->guard,
        [job]() {
            auto* centre = NSUI::NSNotificationCenter::existingInstance();
            if (!centre) return;
            auto* data = NSUI::NSNotificationData::create();
            data->intValue = job->unpacked ? 1 : 0;
            data->text = job->folder;
            centre->postNotification(nullptr, NOTIFY_ARCHIVE_UNPACKED, data, 0, false);
        });
}

void patientList::onArchiveUnpacked(const std::string& folder, bool unpacked)
{
    // Only the folders of this scene's own unzips are imported (and emptied).
    auto found = std::find_if(unzipJobs.begin(), unzipJobs.end(),
                              [&](const std::shared_ptr<UnzipJob>& job) { return job->folder == folder; });
    if (found == unzipJobs.end()) return;
    std::shared_ptr<UnzipJob> job = *found;
    unzipJobs.erase(found);
    // Its completion came just before the worker's end.
    job->guard.waitUntilFinished();
    if (unzipJobs.empty()) endUnzipOverlay();
    if (job->cancel) {
        std::error_code ec;
        std::filesystem::remove_all(job->folder, ec);
        return;
    }
    if (!unpacked) {
        // One message per refused archive, naming the reason.
        showMessage(textOf("archive_refused") + ": " + textOf(archiveRefusalKey(job->code)) + " (" +
                        std::filesystem::path(job->archive).filename().string() + ")",
                    4);
        return;
    }
    startImport(job->folder, true);
    // What is left of the folder once its files are imported (files that
    // are not DICOM or failed) goes when that import ends.
    if (importer) importer->removeWhenDone(job->folder);
}

const char* patientList::archiveRefusalKey(int code)
{
    switch (code) {
    case NSUI::kUnzipTooLarge: return "archive_refused_too_large";
    case NSUI::kUnzipUnsafeEntry:
    case NSUI::kUnzipPathTooLong: return "archive_refused_unsafe_names";
    case NSUI::kUnzipBadPassword: return "archive_refused_password";
    case NSUI::kUnzipCreateFailed:
    case NSUI::kUnzipWriteFailed: return "archive_refused_unwritable";
    default: return "archive_refused_damaged";
    }
}

void patientList::endUnzipOverlay()
{
    if (!unzipOverlay) return;
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance())
        centre->removeObserverForKey(NOTIFY_ACTIVITY_CANCELLED, this);
    // Another owner may have taken it down and shown its own since.
    if (NSUI::NSActivity::current() == unzipOverlay) NSUI::NSActivity::hide();
    unzipOverlay->release();
    unzipOverlay = nullptr;
}

void patientList::cancelUnzips()
{
    for (const std::shared_ptr<UnzipJob>& job : unzipJobs) job->cancel = true;
}

void patientList::stopUnzips()
{
    cancelUnzips();
    for (const std::shared_ptr<UnzipJob>& job : unzipJobs) job->guard.waitUntilFinished();
    unzipJobs.clear();
}

void patientList::startImport(const std::string& path, bool deleteSource)
{
    if (storeRoot.empty()) {
        cocos2d::log("orvexa: patient list: no study store to import %s into", path.c_str());
        return;
    }
    if (!importer) {
        importer = importDcm::create();
        if (!importer) return;
        importer->retain();
        importer->setRoot(storeRoot);
    }
    importer->addFolder(path, deleteSource);
}

// --- start duties -----------------------------------------------------------------

void patientList::runStartDuties()
{
    auto* files = cocos2d::FileUtils::getInstance();
    const std::string writable = files->getWritablePath();
    std::error_code ec;
    // Archives of an earlier run that were never imported.
    std::filesystem::remove_all(unzipRoot, ec);

    const std::string example = writable + "vo/tmp/example/";
    if (std::atoi(NSUI::UILocalConfig::getLocalConfig("app_init_db", "0").c_str()) < 1) {
        std::filesystem::remove_all(example, ec);
    } else {
        // First run: the example study enters the store like any import.
        NSUI::UILocalConfig::setLocalConfig("app_init_db", "0");
        const std::string source = files->fullPathForFilename("example.zip");
        cocos2d::log("Copy Example:%s", source.c_str());
        // The archive's copy lies beside the folder, not in it: the import
        // scans the whole folder and would take the copy for a file to read.
        const std::string copy = writable + "vo/tmp/example.tmp";
        std::filesystem::create_directories(example, ec);
        const bool copied =
            !source.empty() && !ec &&
            std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, ec);
        const bool unpacked = copied && NSUI::unzipFile(copy, example, "");
        std::filesystem::remove(copy, ec);
        if (unpacked) startImport(example, false);
    }

    isImageSDK::isDcmScan().clearExpiredBuffers();

    if (!std::filesystem::is_directory(webResourceFolder + "js/", ec)) {
        const std::string folder = webResourceFolder;
        const std::string source = files->fullPathForFilename("js.zip");
        // Deletes itself when done; it never touches the scene.
        new NSUI::NSRunableThread([folder, source](void*) { deployWebResources(folder, source); }, nullptr, nullptr);
    }

    // Retrieves and reformatted slices left by an earlier run were announced
    // before this scene listened; ask again.
    if (dataService::hasInstance()) dataService::getInstance()->announceLeftoverFiles();
}

void patientList::deployWebResources(const std::string& folder, const std::string& source)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string copy = folder + "js.zip";
    if (source.empty() || ec ||
        !std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, ec))
        return;
    if (!NSUI::unzipFile(copy, folder + "js", "")) std::filesystem::remove_all(folder, ec);
}

// --- delete -----------------------------------------------------------------------

void patientList::confirmDeletePatient(int64_t index)
{
    auto* row = tableView ? dynamic_cast<listObject*>(tableView->getRowData(index)) : nullptr;
    if (!row) return;
    appleMenu* menu = appleMenu::create();
    if (!menu) return;
    menu->addItem(textOf("study_delete_1"), this, NOTIFY_MENU_PATIENT_DELETE, std::to_string(index));
    menu->addItem(textOf("study_delete_2"), nullptr, 0, "");
    menu->setTitle(displayName(row->name), "");
    menu->show();
    // Rows move while the menu is open (a new patient comes in on top, a
    // row leaves): the answer deletes the patient asked about.
    confirmedDeleteId = row->patientID;
}

void patientList::deletePatient(const std::string& rowText)
{
    if (!tableView || rowText.empty() || rowText.size() > 18 ||
        rowText.find_first_not_of("0123456789") != std::string::npos)
        return;
    int64_t index = std::stoll(rowText);
    const std::string asked = confirmedDeleteId;
    confirmedDeleteId.clear();
    auto* row = index < tableView->getRowCount() ? dynamic_cast<listObject*>(tableView->getRowData(index)) : nullptr;
    if (!asked.empty() && (!row || row->patientID != asked)) {
        // The row asked about has moved: it is found by its patient, and
        // nothing is deleted when it is no longer shown.
        row = findRow(asked, index);
        if (index < 0) return;
    }
    if (!row) return;
    const std::string patientId = row->patientID;
    const std::string folder = storeRoot + row->dcmFolder;
    NSUI::NSNotificationCenter::getInstance()->postString(this, NOTIFY_PATIENT_REMOVED, patientId, nullptr, false);
    // The store's worker removes the caches, then the patient with its
    // folders, after every file already queued for it.
    if (dicomDB* store = browseSites::studyStore()()) store->queueDeletePatient(patientId, folder);
    deletedPatients.insert(patientId);
    tableView->removeItem(index);
    updateNoData();
}

// --- no data ----------------------------------------------------------------------

void patientList::updateNoData()
{
    if (!tableView) return;
    cocos2d::Node* picture = getChildByName("nodata");
    if (!picture) {
        auto* sprite = cocos2d::Sprite::createWithSpriteFrameName("uitoolres/noPicture.png");
        if (!sprite) return;
        sprite->setName("nodata");
        sprite->setAnchorPoint(Vec2(0.5f, 0.5f));
        sprite->setPosition(Vec2(getContentSize().width * 0.5f, getContentSize().height * 0.5f));
        addChild(sprite, tableView->getLocalZOrder() + 10);
        picture = sprite;
    }
    picture->setVisible(tableView->getRowCount() == 0);
}

// --- badges, warning and logo -----------------------------------------------------

cocos2d::Label* patientList::makeBadge(cocos2d::Node* button, const std::string& name, float dx)
{
    cocos2d::Node* parent = button->getParent();
    if (!parent) return nullptr;
    if (auto* label = dynamic_cast<cocos2d::Label*>(parent->getChildByName(name))) return label;
    const Vec2 at(button->getPositionX() + dx, button->getPositionY() + 15);
    if (auto* back = cocos2d::Sprite::createWithSpriteFrameName("imgs/newFiles.png")) {
        back->setAnchorPoint(Vec2(0.5f, 0.5f));
        back->setPosition(at);
        back->setName(name + "BK");
        parent->addChild(back, button->getLocalZOrder() + 1);
    }
    cocos2d::Label* label = cocos2d::Label::createWithSystemFont("", "", 15);
    label->setTextColor(cocos2d::Color4B::WHITE);
    label->setAnchorPoint(Vec2(0.5f, 0.5f));
    label->setPosition(at);
    label->setName(name);
    parent->addChild(label, button->getLocalZOrder() + 2);
    return label;
}

void patientList::setFavoriteBadge(int count)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btnFavorite"));
    if (!button) return;
    if (count < 0) count = std::atoi(button->getUserString().c_str()) + 1;
    button->setUserString(std::to_string(count));
    cocos2d::Label* label = makeBadge(button, "favoriteNodes", -10);
    if (!label) return;
    cocos2d::Node* back = button->getParent()->getChildByName("favoriteNodesBK");
    const bool shown = count >= 1;
    label->setVisible(shown);
    if (back) back->setVisible(shown);
    if (shown) label->setString(std::to_string(count));
}

void patientList::showNodeCount(int count)
{
    if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btnSend"))) {
        cocos2d::Node* parent = button->getParent();
        if (count >= 1) {
            if (cocos2d::Label* label = makeBadge(button, "activeNodes", -15)) {
                label->setVisible(true);
                label->setString(std::to_string(count));
                if (cocos2d::Node* back = parent->getChildByName("activeNodesBK")) back->setVisible(true);
            }
        } else if (parent) {
            if (cocos2d::Node* label = parent->getChildByName("activeNodes")) label->setVisible(false);
            if (cocos2d::Node* back = parent->getChildByName("activeNodesBK")) back->setVisible(false);
        }
    }
    showNetworkWarning(count < 0);
}

void patientList::showNetworkWarning(bool show)
{
    if (windowKind == WindowClass::portrait || !tableView || !tableView->getParent()) return;
    cocos2d::Node* parent = tableView->getParent();
    cocos2d::Node* bar = parent->getChildByTag(kNetworkWarningTag);
    const int z = tableView->getLocalZOrder();
    if (!bar) {
        bar = cocos2d::Node::create();
        bar->setTag(kNetworkWarningTag);
        bar->setName("networkWarning");
        bar->setAnchorPoint(Vec2(0, 1));
        bar->setContentSize(Size(tableWidth, kWarningHeight));
        bar->setPosition(Vec2(leftBarWidth, getContentSize().height - topBarHeight - titleHeight));
        bar->setVisible(false);
        parent->addChild(bar, z + 1);
        auto* grey = cocos2d::LayerColor::create(cocos2d::Color4B(111, 111, 111, 255), tableWidth, kWarningHeight);
        grey->setAnchorPoint(Vec2::ZERO);
        bar->addChild(grey);
        if (auto* circle = cocos2d::Sprite::createWithSpriteFrameName("res/redCircle.png")) {
            circle->setPosition(Vec2(25, 25));
            circle->setScale(0.5f);
            bar->addChild(circle, z + 100);
        }
        auto* mark = cocos2d::Label::createWithSystemFont("!", "", 25);
        mark->setPosition(Vec2(25, 25));
        bar->addChild(mark, z + 200);
        std::string message = "dicomSendCheckWifi";
        if (AppConfig* config = AppConfig::getInstance()) {
            const std::string text = config->getText("dicomSendCheckWifi");
            if (!text.empty()) message = text;
        }
        auto* label = cocos2d::Label::createWithSystemFont(message, "", 15);
        label->setName("networkWarning.text");
        label->setAnchorPoint(Vec2(0, 0.5f));
        label->setPosition(Vec2(kWarningTextLeft, 25));
        // Cut with an ellipsis where the bar ends (a narrow window).
        label->setOverflow(cocos2d::Label::Overflow::ELLIPSIS);
        label->setWidth(std::max(0.0f, tableWidth - kWarningTextLeft - kWarningTextRight));
        bar->addChild(label, z + 100);
    }
    if (bar->isVisible() == show) return;
    bar->setVisible(show);
    // The table slides from where it stands now; a slide still running ends here.
    tableView->stopActionByTag(kTableSlideTag);
    const Vec2 target = tableView->getPosition() + Vec2(0, show ? -kWarningHeight : kWarningHeight);
    cocos2d::Action* slide = cocos2d::MoveTo::create(0.2f, target);
    slide->setTag(kTableSlideTag);
    tableView->runAction(slide);
}

void patientList::updateLogo()
{
    auto* logo = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("logo"));
    if (!logo) return;
    const bool loggedIn = NSUI::UILocalConfig::getLocalConfig("app_logined", "0") == "1";
    const char* frame = loggedIn ? "imgs/logo.png" : "imgs/logout.png";
    if (!cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame)) return;
    logo->loadTextures(frame, frame, frame, cocos2d::ui::Widget::TextureResType::PLIST);
}

// --- automatic login ------------------------------------------------------------

namespace {

std::string trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// The login time and its 64-bit microsecond stamp.
std::string storeLoginTime()
{
    const std::string now = NSUI::currentTimeText();
    NSUI::UILocalConfig::setLocalConfig("app_login_time", now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    NSUI::UILocalConfig::setLocalConfig("app_login_timestamp", std::to_string(micros.count()));
    return now;
}

}  // namespace

void patientList::autoLogin()
{
    std::string loggedIn, userId;
    getLoginState(loggedIn, userId);
    if (loggedIn == "1" && isValidUserId(userId)) {
        storeLoginTime();
        browseSites::cloud().startSync(userId);
        return;
    }
    const std::string mail = trimmed(NSUI::UILocalConfig::getLocalConfig("app_login_string", ""));
    // The password is kept protected; one found in the clear is protected now.
    const std::string password = trimmed(NSUI::UISecretConfig::getSecretConfig("app_login_password", ""));
    if (!NSUI::isValidEmail(mail) || password.empty()) return;
    // A password goes only to an https server (or to this machine).
    if (!mayCarryPassword(AppConfig::getServerUrl() + "/lg/lg.php")) {
        cocos2d::log("orvexa: patient list: the server is not https; no automatic login");
        return;
    }
    const std::string now = storeLoginTime();
    std::string body = "{}";
    NSUI::UIJson::setJsonValue(body, "mail", mail);
    NSUI::UIJson::setJsonValue(body, "password", password);
    NSUI::UIJson::setJsonValue(body, "loginTime", now);
    NSUI::UIJson::setJsonValue(body, "isMobile", "0");
    const std::string encoded =
        cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()));
    httpPost(AppConfig::getServerUrl() + "/lg/lg.php", encoded, "login", "", "");
}

void patientList::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response || response->tag != "login" || !response->succeeded || response->responseCode != 200) return;
    const std::string answer = cocos2d::safeBase64DecodeString(
        reinterpret_cast<const unsigned char*>(response->body.data()), unsigned(response->body.size()));
    const std::string status = NSUI::UIJson::getJsonValue(answer, "Status");
    const std::string userId = NSUI::UIJson::getJsonValue(answer, "userid");
    if (status != "0" || userId.empty()) return;
    // The id names the user's folders and keys.
    if (!isValidUserId(userId)) {
        cocos2d::log("orvexa: patient list: the login answer's user id is not valid; nothing stored");
        return;
    }
    NSUI::UILocalConfig::setLocalConfigInt("app_logined", 1);
    NSUI::UILocalConfig::setLocalConfig("app_login_id", userId);
    NSUI::UILocalConfig::setLocalConfig("app_login_email", NSUI::UIJson::getJsonValue(answer, "email"));
    updateLogo();
    auto* data = NSUI::NSNotificationData::create();
    data->intValue = 1;
    NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_LOGIN_STATE, data, 0, false);
    browseSites::cloud().startSync(userId);
}

// --- notifications ----------------------------------------------------------------

void patientList::onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data)
{
    // Posted without payload (a payload, when one comes, is not read).
    switch (id) {
    case NOTIFY_ACTIVITY_CANCELLED:
        // Only the cancel button of the overlay this list showed.
        if (unzipOverlay && poster == unzipOverlay) cancelUnzips();
        return;
    case NOTIFY_APP_FOREGROUND: autoLogin(); return;
    case NOTIFY_LOGIN_STATE: updateLogo(); return;
    case NOTIFY_HTTP_SERVICE_TOGGLED: startWebSharing(); return;
    case NOTIFY_OPEN_CLOUD_PAGE:
        if (cocos2d::Node* button = getChildByNameDeep("btnCloud")) onButton(button);
        return;
    case NOTIFY_MENU_CLOUD_UPLOAD:
        if (NSUI::NSTableViewCell* cell = selectedCell()) uploadPatient(cell);
        return;
    case NOTIFY_OUT_OF_MEMORY: showMessage("Memory is not enough.", 5); return;
    case NOTIFY_DICOM_LOAD_FAILED: showMessage("Failed to load dicom file", 2); return;
    case NOTIFY_SELECT_SERIES_REQUEST:
        // The picker's request carries nothing; the answer goes to its poster.
        if (tableView) {
            auto* answer = NSUI::NSNotificationData::create();
            answer->setObject(tableView);
            NSUI::NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_SELECT_SERIES_DATA, answer,
                                                                          poster, true);
        }
        return;
    default: break;
    }
    if (!data) return;
    switch (id) {
    case NOTIFY_MENU_OBJECT_PATIENT: onPatientCommand(data->text); break;
    case NOTIFY_MENU_OBJECT_SERIES: onSeriesCommand(data->text); break;
    case NOTIFY_CAPTURE_SAVED:
    case NOTIFY_FAVORITE_SAVED: setFavoriteBadge(-1); break;
    case NOTIFY_NEIGHBOR_COUNT: showNodeCount(data->intValue); break;
    case NOTIFY_FILTER_TEXT_CHANGED:
        if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("filter")))
            if (!data->text.empty()) applyFilter(button, data->text);
        break;
    case NOTIFY_DB_RECORD_STORED: updateRowFromRecord(data->text); break;
    case NOTIFY_STUDY_LIST_CHANGED: removePatientRow(data->text); break;
    case NOTIFY_MENU_PATIENT_DELETE: deletePatient(data->text); break;
    case NOTIFY_ARCHIVE_UNPACKED: onArchiveUnpacked(data->text, data->intValue > 0); break;
    case NOTIFY_LOCAL_FILES_ADDED: importPath(data->text, data->intValue3 != 0); break;
    default: break;
    }
}
