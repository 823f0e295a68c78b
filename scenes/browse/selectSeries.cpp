#include "browse/selectSeries.h"

#include <algorithm>
#include <cctype>

#include "browse/browseKit.h"
#include "browse/browseSites.h"
#include "browse/patientList.h"
#include "browse/studyList.h"
#include "cocos2d.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "ui/CocosGUI.h"
#include "ui/UIEditBox.h"
#include "ui/UIScale9Sprite.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr int kPickerCellTag = 100;
constexpr float kPopupWidth = 500;
constexpr float kPopupHeight = 700;
constexpr int kFilterButtonZOrder = 1000;
constexpr float kPickerMessageSeconds = 2;
// The filter field's frame is light; it is tinted to the dark top bar so
// that the field's light text stays readable.
const cocos2d::Color3B kFieldTint(62, 70, 84);
const cocos2d::Color3B kFieldText(244, 244, 244);
const cocos2d::Color3B kFieldPlaceholder(100, 100, 100);

}  // namespace

using browseKit::allDigits;
using browseKit::setText;

// --- rows -------------------------------------------------------------------------

selectSeries::listObject* selectSeries::listObject::create()
{
    auto* row = new listObject();
    row->autorelease();
    return row;
}

selectSeries::studyObject* selectSeries::studyObject::create()
{
    auto* row = new studyObject();
    row->autorelease();
    return row;
}

std::string selectSeries::formatDateTime(const std::string& text)
{
    if (text.size() != 15 || !allDigits(text.substr(0, 8)) || !allDigits(text.substr(9, 6))) return text;
    return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + " " + text.substr(9, 2) + ":" +
           text.substr(11, 2) + ":" + text.substr(13, 2);
}

float selectSeries::tableHeightFor(float pickerHeight, bool phone)
{
    return std::max(0.0f, pickerHeight - (phone ? 100.0f : 60.0f));
}

int64_t selectSeries::selectedIndex(NSUI::NSTableView* table)
{
    if (!table) return -1;
    if (NSUI::NSTableViewCell* cell = table->getSelectedCell())
        if (cell->getIndex() >= 0) return cell->getIndex();
    // The selected row may have scrolled out of view (no cell): find it by
    // its object.
    const std::vector<cocos2d::Ref*>& selected = table->getSelectedDatas();
    if (selected.empty()) return -1;
    std::vector<cocos2d::Ref*>& rows = table->getRowDatas();
    auto at = std::find(rows.begin(), rows.end(), selected.front());
    return at == rows.end() ? -1 : int64_t(at - rows.begin());
}

// --- creation ---------------------------------------------------------------------

NSUI::NSResponseWindow* selectSeries::createWindow(cocos2d::Ref* owner)
{
    auto* window = NSUI::NSResponseWindow::create();
    selectSeries* picker = create();
    if (!window || !picker) return window;
    picker->enableAndroidReturnKey(true);
    // A window lower than the picker would cut its bottom rows off.
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    picker->setContentSize(Size(kPopupWidth, std::min(kPopupHeight, win.height)));
    picker->buildUI(kPopup);
    picker->setOwner(owner);
    window->addChild(picker);
    window->updateChildrenToHighZOrder();
    picker->setAnchorPoint(Vec2(0.5f, 1.0f));
    picker->setPosition(Vec2(win.width * 0.5f, win.height));
    window->setIgnoreAnchorPointForPosition(false);
    window->setAnchorPoint(Vec2::ZERO);
    window->setPosition(Vec2::ZERO);
    return window;
}

cocos2d::Scene* selectSeries::createScene(cocos2d::Ref* owner)
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    selectSeries* picker = create();
    if (!scene || !picker) return scene;
    scene->addChild(picker);
    picker->setContentSize(cocos2d::Director::getInstance()->getWinSize());
    picker->buildUI(kScene);
    picker->setOwner(owner);
    return scene;
}

selectSeries* selectSeries::create()
{
    auto* picker = new (std::nothrow) selectSeries();
    if (picker && picker->init()) {
        picker->autorelease();
        return picker;
    }
    delete picker;
    return nullptr;
}

selectSeries::~selectSeries()
{
    for (listObject* row : hiddenRows) row->release();
    hiddenRows.clear();
}

bool selectSeries::init()
{
    if (!NSLayout::init()) return false;
    rowIdBase = kRowIdBase;
    firstEntry = true;
    mode = kPopup;
    ownerId = 0;
    phone = NSUI::isPhoneLayout();
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    for (const char* sheet : {"res/patient.plist", "res/dcmNode.plist"})
        if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, this,
        [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        },
        NOTIFY_SELECT_SERIES_DATA);
    // The application has set the new design size by the time this runs.
    auto* resized = cocos2d::EventListenerCustom::create(
        cocos2d::GLView::EVENT_WINDOW_RESIZED,
        [this](cocos2d::EventCustom*) { layOutFor(cocos2d::Director::getInstance()->getWinSize()); });
    getEventDispatcher()->addEventListenerWithSceneGraphPriority(resized, this);
    return true;
}

void selectSeries::layOutFor(const Size& window)
{
    if (!patientTable || !seriesTable || window.width <= 0 || window.height <= 0) return;
    const bool popup = mode == kPopup;
    const Size size = popup ? Size(kPopupWidth, std::min(kPopupHeight, window.height)) : window;
    if (popup) setPosition(Vec2(window.width * 0.5f, window.height));
    const Size before = getContentSize();
    if (size.equals(before)) return;
    setContentSize(size);
    if (cocos2d::Node* layout = getChildByName("selectSeries")) {
        layout->setContentSize(size);
        cocos2d::ui::Helper::doLayout(layout);
    }
    // The filter field replaced the layout's own and does not follow the
    // layout's adaptation: it hangs from the top like the top bar.
    if (cocos2d::Node* field = getChildByNameDeep("editFilter"))
        field->setPositionY(field->getPositionY() + size.height - before.height);
    const Size tables(size.width, tableHeightFor(size.height, phone));
    for (NSUI::NSListView* table : {patientTable, seriesTable}) table->refitTo(tables);
}

void selectSeries::setOwner(cocos2d::Ref* owner) { ownerId = owner ? owner->getRefID() : 0; }

void selectSeries::buildUI(int formMode)
{
    mode = formMode;
    const Size size = getContentSize();
    cocos2d::Node* layout = browseKit::loadLayout("selectSeries.csb", size, "selectSeries");
    if (!layout) {
        cocos2d::log("orvexa: series picker: layout selectSeries.csb not found");
        return;
    }
    addChild(layout);
    auto click = [this](cocos2d::Ref* sender) { onButtonClick(sender); };
    for (const char* name : {"goBack", "btnSelectSeries"})
        if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep(name)))
            button->addClickEventListener(click);

    const float tableHeight = tableHeightFor(size.height, phone);
    const cocos2d::Color4B theme =
        AppConfig::getInstance() ? AppConfig::getInstance()->getThemeColor() : cocos2d::Color4B(160, 218, 255, 255);
    for (NSUI::NSListView** slot : {&patientTable, &seriesTable}) {
        NSUI::NSListView* table = NSUI::NSListView::create();
        addChild(table);
        table->setContentSize(Size(size.width, tableHeight));
        table->setAnchorPoint(Vec2::ZERO);
        table->setPosition(Vec2::ZERO);
        table->enableBKColor(true, cocos2d::Color3B::WHITE, 255);
        table->setBlueScrollBar(true);
        table->setDelegate(this);
        table->reloadData();
        *slot = table;
    }
    setCellHighlightColor(theme);
    patientTable->setVisible(false);
    seriesTable->setVisible(true);

    if (auto* filter = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("filter"))) {
        filter->setPressedActionEnabled(true);
        filter->addClickEventListener(click);
        filter->setLocalZOrder(kFilterButtonZOrder);
        filter->setVisible(false);
    }
    replaceFilterField();
}

void selectSeries::replaceFilterField()
{
    auto* old = dynamic_cast<cocos2d::ui::TextField*>(getChildByNameDeep("editFilter"));
    if (!old || !old->getParent()) return;
    Size fieldSize = old->getContentSize();
    fieldSize.height += 15;
    std::string placeholder;
    if (AppConfig* config = AppConfig::getInstance()) placeholder = config->getText("patient_filter");
    auto* field = NSUI::NSTextField::createWithPlaceHolder(placeholder.empty() ? " " : placeholder, fieldSize);
    if (!field) return;
    field->setPosition(old->getPosition());
    field->setAnchorPoint(old->getAnchorPoint());
    field->setBackgroundFrames("uitoolres/editfocus.png", "uitoolres/editfocus.png");
    field->setTextColor(kFieldText);
    field->setPlaceHolderColor(kFieldPlaceholder);
    field->setFontSize(int(old->getFontSize()));
    field->setPlaceHolderFontSize(int(old->getFontSize()));
    field->setName("editFilter");
    field->switchCursorImage();
    field->createBackground();
    for (cocos2d::Node* child : field->getChildren())
        if (auto* frame = dynamic_cast<cocos2d::ui::Scale9Sprite*>(child)) frame->setColor(kFieldTint);
    field->setTouchSwallow();
    field->addEventListener(
        [this](cocos2d::Ref* sender, NSUI::NSTextField::EventType type) { onFilterFieldEvent(sender, int(type)); });
    field->setVisible(false);
    cocos2d::Node* parent = old->getParent();
    const int z = old->getLocalZOrder() + 100;
    old->removeFromParent();
    parent->addChild(field, z);
}

void selectSeries::cleanup()
{
    NSLayout::cleanup();
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    if (dicomDB* store = browseSites::studyStore()()) store->detachRequests(this);
}

void selectSeries::onEnterTransitionDidFinish()
{
    NSLayout::onEnterTransitionDidFinish();
    if (!firstEntry) return;
    // The patient list answers with its table, addressed to this picker.
    NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_SELECT_SERIES_REQUEST, nullptr, 0, true);
    firstEntry = false;
}

bool selectSeries::onResponseReturn()
{
    close();
    return true;
}

// --- tables -----------------------------------------------------------------------

Size selectSeries::tableCellSizeForRow(NSUI::NSTableView* table, int64_t, cocos2d::Ref*)
{
    const float width = table ? table->getContentSize().width : getContentSize().width;
    return Size(width, table == patientTable ? patientRowHeight() : seriesRowHeight(phone));
}

NSUI::NSTableViewCell* selectSeries::tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size size)
{
    NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
    if (!cell) cell = table->dequeueCell();
    cocos2d::Node* content = cell ? cell->getChildByTag(kPickerCellTag) : nullptr;
    if (!cell) cell = NSUI::NSTableViewCell::create();
    const bool patients = table == patientTable;
    if (!content) {
        content = browseKit::loadLayout(patients ? "patientFilterRecord.csb" : "studyFilterRecord.csb", size, "");
        if (!content) return cell;
        content->setTag(kPickerCellTag);
        cell->addChild(content);
    }
    if (patients) {
        auto* object = dynamic_cast<listObject*>(table->getRowData(row));
        if (!object) return cell;
        setText(content, "name", object->name);
        setText(content, "id", object->patientKey);
        setText(content, "seriesDate", object->date);
        setText(content, "desc", object->description);
        return cell;
    }
    auto* object = dynamic_cast<studyObject*>(table->getRowData(row));
    if (!object) return cell;
    setText(content, "id", object->seriesKey);
    setText(content, "imageDesc",
            std::to_string(object->columns) + "x" + std::to_string(object->rows) + " of " +
                std::to_string(object->imageCount));
    setText(content, "modality", object->dateTime + " " + object->modality);
    setText(content, "seriesDesc", object->description);
    return cell;
}

// --- data -------------------------------------------------------------------------

void selectSeries::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (id != NOTIFY_SELECT_SERIES_DATA || !data || !patientTable) return;
    auto* source = dynamic_cast<NSUI::NSListView*>(data->object);
    if (!source) return;
    // One answer fills the page; a second patient list answering too would
    // only repeat the rows.
    if (patientTable->getRowCount() > 0 || !hiddenRows.empty()) return;
    const int64_t selected = selectedIndex(source);
    if (selected < 0) return;
    listObject* chosen = nullptr;
    for (int64_t i = 0; i < source->getRowCount(); ++i) {
        auto* patient = dynamic_cast<patientList::listObject*>(source->getRowData(i));
        if (!patient) continue;
        listObject* row = listObject::create();
        row->patientKey = patient->patientID;
        row->name = patientList::displayName(patient->name);
        row->description = studyList::cutUtf8(patient->studyDesc, kDescriptionBytes);
        row->date = patient->seriesDate;
        row->rowId = rowIdBase + int32_t(i);
        if (i == selected) {
            chosen = row;
            patientTable->insertItem(0, row);
        } else {
            patientTable->pushBackItem(row);
        }
    }
    if (chosen) queryPatientSeries(chosen->patientKey);
}

void selectSeries::queryPatientSeries(const std::string& patientKey)
{
    chosenPatient = patientKey;
    dicomDB* store = browseSites::studyStore()();
    if (!store) return;
    // A studies query goes ahead of the work queued before it, so answers
    // may come in another order than their queries: an answer for a patient
    // chosen before is dropped, or its series would fill this patient's page.
    store->queryStudies(
        [this, patientKey](NSUI::NSDBDataModel* table) {
            if (patientKey == chosenPatient) onSeriesQueried(table);
        },
        patientKey, this);
}

void selectSeries::onSeriesQueried(NSUI::NSDBDataModel* table)
{
    if (!seriesTable) return;
    seriesTable->removeAllRows();
    const int32_t count = table ? table->getRowCount() : 0;
    for (int32_t r = 0; r < count; ++r) {
        if (table->getRowColumnCount(r) == 0 || table->getString(r, 0) == "study") continue;
        studyObject* row = studyObject::create();
        row->seriesKey = table->getString(r, 0);
        row->dateTime = formatDateTime(table->getString(r, 2));
        row->description = studyList::cutUtf8(table->getString(r, 3), kDescriptionBytes);
        row->folder = table->getString(r, 4);
        row->imageCount = atoi(table->getString(r, 5).c_str());
        row->columns = atoi(table->getString(r, 6).c_str());
        row->rows = atoi(table->getString(r, 7).c_str());
        row->modality = table->getString(r, 9);
        seriesTable->pushBackItem(row);
    }
    seriesTable->selectRow(0);
}

// --- commands ---------------------------------------------------------------------

void selectSeries::showFilterWidgets(bool show)
{
    for (const char* name : {"editFilter", "filter"})
        if (cocos2d::Node* node = getChildByNameDeep(name)) node->setVisible(show);
    if (auto* box = dynamic_cast<cocos2d::ui::EditBox*>(getChildByNameDeep("editFilterPC"))) box->setVisible(show);
}

void selectSeries::onButtonClick(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    if (!button || !patientTable || !seriesTable) return;
    const std::string name = button->getName();
    if (name == "btnSelectSeries") {
        if (seriesTable->isVisible()) {
            auto* row = dynamic_cast<studyObject*>(seriesTable->getRowData(selectedIndex(seriesTable)));
            if (!row) {
                showMessage(browseKit::textOf("cloud_noseries"), kPickerMessageSeconds);
                return;
            }
            auto* data = NSUI::NSNotificationData::create();
            data->text = row->folder;
            // The picker closes at once: the post is queued now and goes to
            // the owner however the picker ends.
            NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_SERIES_CHOSEN, data, int(ownerId),
                                                                        false);
            close();
            return;
        }
        if (patientTable->isVisible()) {
            auto* row = dynamic_cast<listObject*>(patientTable->getRowData(selectedIndex(patientTable)));
            if (!row) return;
            seriesTable->removeAllRows();
            patientTable->setVisible(false);
            seriesTable->setVisible(true);
            showFilterWidgets(false);
            queryPatientSeries(row->patientKey);
        }
        return;
    }
    if (name == "goBack") {
        if (patientTable->isVisible()) {
            close();
        } else if (seriesTable->isVisible()) {
            patientTable->setVisible(true);
            seriesTable->setVisible(false);
            showFilterWidgets(true);
        }
        return;
    }
    if (name == "filter") {
        auto* field = dynamic_cast<NSUI::NSTextField*>(getChildByNameDeep("editFilter"));
        if (button->getUserString() != "1") {
            const std::string text = field ? field->getString() : std::string();
            if (!text.empty()) applyFilter(patientList::upperAscii(text));
            return;
        }
        if (field) field->setString("");
        if (auto* box = dynamic_cast<cocos2d::ui::EditBox*>(getChildByNameDeep("editFilterPC"))) box->setText("");
        applyFilter("");
    }
}

void selectSeries::onFilterFieldEvent(cocos2d::Ref* sender, int type)
{
    if (type != NSUI::NSTextField::ENTER) return;
    auto* field = dynamic_cast<NSUI::NSTextField*>(sender);
    if (!field || !dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("filter"))) return;
    applyFilter(patientList::upperAscii(field->getString()));
}

void selectSeries::applyFilter(const std::string& text)
{
    if (!patientTable) return;
    const bool filtering = !text.empty();
    if (auto* filter = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("filter"))) {
        const char* frame = filtering ? "imgs/removefilter.png" : "imgs/filter.png";
        if (cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame)) {
            filter->loadTextureNormal(frame, cocos2d::ui::Widget::TextureResType::PLIST);
            filter->loadTexturePressed(frame, cocos2d::ui::Widget::TextureResType::PLIST);
        }
        filter->setUserString(filtering ? "1" : "0");
    }
    // The table keeps one reference to each of its rows; rows moved between
    // the table and the hidden list take theirs along.
    std::vector<cocos2d::Ref*>& rows = patientTable->getRowDatas();
    for (listObject* hidden : hiddenRows) {
        auto at = std::find_if(rows.begin(), rows.end(), [&](cocos2d::Ref* object) {
            auto* row = dynamic_cast<listObject*>(object);
            return row && row->rowId > hidden->rowId;
        });
        rows.insert(at, hidden);
    }
    hiddenRows.clear();
    if (filtering) {
        std::vector<cocos2d::Ref*> kept;
        for (cocos2d::Ref* object : rows) {
            auto* row = dynamic_cast<listObject*>(object);
            if (row && patientList::upperAscii(row->name).find(text) == std::string::npos)
                hiddenRows.push_back(row);
            else
                kept.push_back(object);
        }
        rows.swap(kept);
    }
    patientTable->reloadData();
    if (seriesTable) seriesTable->removeAllRows();
}

void selectSeries::close()
{
    // Whatever happens below may release this picker.
    retain();
    if (mode == kScene) cocos2d::Director::getInstance()->popScene(0);
    if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(getParent()))
        window->removeFromParent();
    else
        removeFromParent();
    release();
}
