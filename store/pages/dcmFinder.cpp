#include "store/pages/dcmFinder.h"

#include <algorithm>
#include <cstring>

#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/NSUtf8.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "store/pages/pageKit.h"
#include "store/pages/pageSupport.h"
#include "store/query/findResult.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr const char* kLayoutFile = "dcmFind.csb";
constexpr float kStudyRowHeight = 80;
constexpr float kStudyRowHeightPhone = 110;
constexpr float kSeriesRowHeight = 60;

// A record's text: at most its 256 bytes, up to the first zero.
std::string recordText(const char (&field)[256]) { return std::string(field, strnlen(field, sizeof(field))); }

// A count of a progress text; -1 when it is no plain decimal number.
long long countOf(const std::string& text)
{
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    return std::stoll(text);
}

void showButton(cocos2d::Node* content, const char* name, bool visible, int z, dcmFinder* page,
                dcmFinder::listObject* row)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(content->getChildByNameDeep(name));
    if (!button) return;
    button->setVisible(visible);
    button->setLocalZOrder(z);
    button->setUserObject(row);
    button->addClickEventListener([page](cocos2d::Ref* sender) { page->onButton(sender); });
}

// The search row is laid out for a wide page: on a phone the patient field
// and the search button go to a second line under the node's address, port
// and AE title, the patient field widening up to the button, and the
// results caption goes under them, above the table.
void placeSearchRowForPhone(cocos2d::Node* layout)
{
    constexpr float kRowStep = 40, kMargin = 10, kSpacing = 14;
    cocos2d::Node* first = layout->getChildByNameDeep("lblIP");
    cocos2d::Node* label = layout->getChildByNameDeep("lblPatient");
    auto* field = dynamic_cast<cocos2d::ui::Widget*>(layout->getChildByNameDeep("editPatient"));
    cocos2d::Node* search = layout->getChildByNameDeep("btnSearch");
    if (!first || !label || !field || !search) return;
    const float width = layout->getContentSize().width;
    const float y = first->getPositionY() - kRowStep;
    const float labelToField = field->getPositionX() - label->getPositionX();
    label->setPosition(Vec2(first->getPositionX(), y));
    field->setPosition(Vec2(first->getPositionX() + labelToField, y));
    const Size button = search->getBoundingBox().size;
    search->setPosition(Vec2(width - kMargin + (search->getAnchorPoint().x - 1) * button.width, y));
    const float fieldRight = width - kMargin - button.width - kSpacing;
    const float fieldLeft = field->getPositionX() - field->getAnchorPoint().x * field->getContentSize().width;
    field->setContentSize(Size(std::max(0.0f, fieldRight - fieldLeft), field->getContentSize().height));
    if (cocos2d::Node* results = layout->getChildByNameDeep("lblResults")) results->setPositionY(y - kRowStep);
}

// Shows the text in the column of the label `name`, cut to fit.
void setColumnText(cocos2d::Node* content, const char* name, const std::string& text)
{
    auto* label = dynamic_cast<cocos2d::ui::Text*>(content->getChildByNameDeep(name));
    if (label) label->setString(dcmFinder::fitToColumn(label, text));
}

}  // namespace

std::string dcmFinder::fitToColumn(const cocos2d::ui::Text* label, const std::string& text)
{
    const float column = label ? label->getTextAreaSize().width : 0;
    if (column <= 0 || text.empty()) return text;
    cocos2d::Label* measure = cocos2d::Label::createWithSystemFont("", label->getFontName(), label->getFontSize());
    auto fits = [measure, column](const std::string& candidate) {
        measure->setString(candidate);
        return measure->getContentSize().width <= column;
    };
    return NSUI::cutWithEllipsis(text, fits);
}

dcmFinder::listObject* dcmFinder::listObject::create()
{
    auto* row = new listObject();
    row->autorelease();
    return row;
}

NSUI::NSResponseWindow* dcmFinder::createWindow()
{
    dcmFinder* page = create();
    if (!page) return nullptr;
    page->enableAndroidReturnKey(true);
    page->buildPage();
    return storePages::wrapInWindow(page, storePages::popupTopMargin());
}

dcmFinder* dcmFinder::create()
{
    auto* page = new dcmFinder();
    if (!page->init()) {
        delete page;
        return nullptr;
    }
    page->autorelease();
    return page;
}

dcmFinder::~dcmFinder() = default;

bool dcmFinder::init()
{
    if (!Node::init()) return false;
    firstEntry = true;
    dcmPages::loadSheet();
    layout = storePages::loadLayout("dcmFind", "dcmFind", kLayoutFile);
    if (!layout) return true;
    layout->setAnchorPoint(Vec2::ZERO);
    layout->setPosition(Vec2::ZERO);
    if (NSUI::isPhoneLayout()) {
        const Size window = cocos2d::Director::getInstance()->getWinSize();
        layout->setContentSize(Size(window.width, window.height - 100));
        cocos2d::ui::Helper::doLayout(layout);
    }
    setContentSize(layout->getContentSize());
    addChild(layout);
    storePages::startObserving(
        this,
        {NOTIFY_PACS_PATIENT_FOUND, NOTIFY_PACS_SERIES_FOUND, NOTIFY_DCM_MSG_TYPE9, NOTIFY_DCM_MSG_TYPE7,
         NOTIFY_DCM_MSG_TYPE10},
        [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        },
        observing);
    return true;
}

void dcmFinder::buildPage()
{
    if (!layout) return;
    // The layout has had its last sizing; the fields are replaced below
    // where the row puts them.
    if (NSUI::isPhoneLayout()) placeSearchRowForPhone(layout);
    const Size page = getContentSize();
    tableView = NSUI::NSListView::create();
    if (tableView) {
        tableView->enableBKColor(true, cocos2d::Color3B::WHITE, 255);
        const float height = page.height - (NSUI::isPhoneLayout() ? 175 : 155);
        tableView->setContentSize(Size(page.width - 20, std::max(0.0f, height)));
        tableView->setAnchorPoint(Vec2::ZERO);
        tableView->setPosition(Vec2(10, 1));
        tableView->maxInertiaSpeed = 4000;
        tableView->setDelegate(this);
        layout->addChild(tableView, 1);
        tableView->reloadData();
    }
    for (const char* name : {"btn_back", "btnSearch", "dcmUISending"}) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name));
        if (!button) continue;
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }
    // The node's fields are read for every study answer: kept at hand.
    nodeFieldWidgets[0] = dcmPages::replaceTextField(layout, "editIP", 3);
    nodeFieldWidgets[1] = dcmPages::replaceTextField(layout, "editPort", 1);
    nodeFieldWidgets[2] = dcmPages::replaceTextField(layout, "editTitle", 4);
    dcmPages::replaceTextField(layout, "editPatient", 4);
    const struct {
        const char* field;
        const char* setting;
    } stored[] = {{"editIP", "dicomServerIP"}, {"editPort", "dicomServerPort"}, {"editTitle", "dicomServerTitle"}};
    for (const auto& item : stored) {
        const std::string value = getLocalConfig(item.setting, "");
        if (!value.empty()) dcmPages::setFieldText(layout, item.field, value);
    }
}

void dcmFinder::onEnterTransitionDidFinish()
{
    Node::onEnterTransitionDidFinish();
    firstEntry = false;
}

void dcmFinder::cleanup()
{
    // The page attaches no worker today; a guarded thread would be waited for.
    waitUntilFinished();
    storePages::cleanupPage(this, observing);
}

bool dcmFinder::onResponseReturn()
{
    storePages::closePage(this);
    return true;
}

Size dcmFinder::tableCellSizeForRow(NSUI::NSTableView* table, int64_t, cocos2d::Ref* object)
{
    const float width = table ? table->getContentSize().width : 0;
    auto* row = dynamic_cast<listObject*>(object);
    if (row && row->isStudy) return Size(width, NSUI::isPhoneLayout() ? kStudyRowHeightPhone : kStudyRowHeight);
    return Size(width, kSeriesRowHeight);
}

NSUI::NSTableViewCell* dcmFinder::tableCellAtIndex(NSUI::NSTableView* table, int64_t index, Size size)
{
    NSUI::NSTableViewCell* cell = table->cellAtIndex(index);
    if (!cell) cell = table->dequeueCell();
    if (!cell) {
        cell = NSUI::NSTableViewCell::create();
        struct {
            const char* file;
            int tag;
        } layouts[] = {{"dcmFindSeries", kSeriesLayoutTag}, {"dcmFindPatient", kStudyLayoutTag}};
        for (const auto& item : layouts) {
            cocos2d::Node* content = storePages::loadLayout(item.file, "", std::string(item.file) + ".csb");
            if (!content) continue;
            content->setAnchorPoint(Vec2::ZERO);
            content->setPosition(Vec2::ZERO);
            content->setContentSize(size);
            cocos2d::ui::Helper::doLayout(content);
            content->setTag(item.tag);
            content->setVisible(false);
            cell->addChild(content);
        }
    }
    auto* row = dynamic_cast<listObject*>(table->getRowData(index));
    if (!row) return cell;
    cocos2d::Node* series = cell->getChildByTag(kSeriesLayoutTag);
    cocos2d::Node* study = cell->getChildByTag(kStudyLayoutTag);
    cocos2d::Node* shown = row->isStudy ? study : series;
    cocos2d::Node* hidden = row->isStudy ? series : study;
    if (hidden) hidden->setVisible(false);
    if (!shown) return cell;
    shown->setContentSize(size);
    cocos2d::ui::Helper::doLayout(shown);
    shown->setVisible(true);
    if (row->isStudy) {
        // Whole texts where they fit their columns, else cut with an
        // ellipsis (a cut without one would show "PACS-04" for "PACS-042").
        setColumnText(shown, "name", row->patientName);
        setColumnText(shown, "id", row->patientID);
        setColumnText(shown, "sex", row->sex);
        setColumnText(shown, "birthday", row->birthDate);
        setColumnText(shown, "hospital", row->institution);
        setColumnText(shown, "studyid", row->studyID);
        setColumnText(shown, "studydate", row->studyDateTime);
        setColumnText(shown, "desc", row->studyDescription);
        return cell;
    }
    setColumnText(shown, "seriesid", row->seriesNumber);
    setColumnText(shown, "modality", row->modality);
    setColumnText(shown, "number", row->instanceCount);
    setColumnText(shown, "desc", row->seriesDescription);
    if (cocos2d::Node* strip = shown->getChildByNameDeep("cellbk")) {
        strip->setVisible(row->progress > 0);
        if (row->progress > 0) strip->setContentSize(Size(row->progress * size.width, 2));
    }
    const int z = table->getLocalZOrder() + 1;
    showButton(shown, "btnDownload", row->state == 1, z, this, row);
    showButton(shown, "retry", row->state == 2, z, this, row);
    if (auto* done = dynamic_cast<cocos2d::ui::Text*>(shown->getChildByNameDeep("txtOK"))) {
        done->setVisible(row->state == 0 || row->state == 3);
        // Retrieving in the link blue, done in green.
        if (row->state == 0) {
            done->setString(storePages::text("dcmtask_get_doing"));
            done->setTextColor(cocos2d::Color4B(40, 120, 220, 255));
        } else if (row->state == 3) {
            done->setString("OK");
            done->setTextColor(cocos2d::Color4B(40, 150, 80, 255));
        }
    }
    return cell;
}

void dcmFinder::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    if (!button) return;
    const std::string& name = button->getName();
    if (name == "dcmUISending") {
        dcmPages::openTaskList(this);
    } else if (name == "btn_back") {
        onResponseReturn();
    } else if (name == "btnSearch") {
        search();
    } else if (name == "btnDownload" || name == "retry") {
        retrieve(dynamic_cast<listObject*>(button->getUserObject()));
    }
}

std::string dcmFinder::queryText(std::string patient)
{
    NSUI::trimLeft(patient);
    NSUI::trimRight(patient);
    return "*" + patient + "*";
}

std::string dcmFinder::downloadFolder()
{
    return cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/dicomdown/";
}

dcmFinder::PacsNode dcmFinder::nodeFields() const
{
    const char* names[] = {"editIP", "editPort", "editTitle"};
    std::string texts[3];
    for (int i = 0; i < 3; ++i)
        texts[i] = nodeFieldWidgets[i] ? nodeFieldWidgets[i]->getString() : dcmPages::fieldText(layout, names[i]);
    return {texts[0], texts[1], texts[2]};
}

void dcmFinder::search()
{
    const PacsNode node = nodeFields();
    const std::string pattern = queryText(dcmPages::fieldText(layout, "editPatient"));
    if (node.address.empty() || node.port.empty()) {
        NSUI::showMessageBox("Check the IP and PORT", 2.0f);
        return;
    }
    if (tableView) {
        tableView->removeAllRows();
        tableView->reloadData();
    }
    // The query goes first: the node is written to the settings while the
    // association is made. One write for the three values.
    if (dataService::hasInstance()) {
        // The layer drops the earlier search's queries and posts none of
        // their answers from here on; those already posted for the next
        // frame are not shown either.
        dataService::getInstance()->findObject.findPatientByName(node.address.c_str(), node.port.c_str(),
                                                                 node.title.c_str(), "", pattern.c_str());
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        for (int id : {NOTIFY_PACS_PATIENT_FOUND, NOTIFY_PACS_SERIES_FOUND})
            centre->cancelPending(nullptr, id, nullptr);
    }
    setLocalConfigNoFlush("dicomServerIP", node.address);
    setLocalConfigNoFlush("dicomServerPort", node.port);
    setLocalConfig("dicomServerTitle", node.title);
}

void dcmFinder::retrieve(listObject* row)
{
    if (!row || row->isStudy || !tableView) return;
    const std::string folder = downloadFolder();
    auto* files = cocos2d::FileUtils::getInstance();
    if (!files->isDirectoryExist(folder)) files->createDirectory(folder);
    if (!files->isDirectoryExist(folder)) {
        NSUI::showMessageBox("Failed to create buffer", 2.0f);
        return;
    }
    if (!dataService::hasInstance()) return;
    row->state = 0;
    row->progress = 0;
    tableView->reloadRowForData(row);
    dataService* service = dataService::getInstance();
    service->removeTask(row->seriesUID);
    const PacsNode node = nodeFields();
    service->getObject.getSeriesByUID(node.address.c_str(), node.port.c_str(), node.title.c_str(), "",
                                      row->studyUID.c_str(), row->seriesUID.c_str(), folder.c_str(),
                                      row->patientName.c_str(), row->seriesNumber.c_str(), row->modality.c_str());
}

void dcmFinder::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (!data || !tableView) return;
    switch (id) {
    case NOTIFY_PACS_PATIENT_FOUND:
        // The payload owns the record; the page copies what it shows.
        if (auto* record = static_cast<const findStudyRecord*>(data->getBuffer())) onStudyFound(*record);
        break;
    case NOTIFY_PACS_SERIES_FOUND:
        if (auto* record = static_cast<const findSeriesRecord*>(data->getBuffer())) onSeriesFound(*record);
        break;
    case NOTIFY_DCM_MSG_TYPE7: onProgress(data->text); break;
    case NOTIFY_DCM_MSG_TYPE9: onRetrieveEnded(data->text, true); break;
    case NOTIFY_DCM_MSG_TYPE10: onRetrieveEnded(data->text, false); break;
    default: break;
    }
}

void dcmFinder::onStudyFound(const findStudyRecord& record)
{
    auto* row = listObject::create();
    row->isStudy = true;
    row->studyDateTime = recordText(record.studyDateTime);
    row->institution = recordText(record.institution);
    row->studyDescription = recordText(record.studyDescription);
    row->patientName = recordText(record.patientName);
    row->patientID = recordText(record.patientID);
    row->birthDate = recordText(record.birthDate);
    row->sex = recordText(record.sex);
    row->studyUID = recordText(record.studyUID);
    row->studyID = recordText(record.studyID);
    row->state = 1;
    if (dataService::hasInstance()) {
        const PacsNode node = nodeFields();
        dataService::getInstance()->findObject.findStudyByUID(node.address.c_str(), node.port.c_str(),
                                                              node.title.c_str(), "", row->studyUID.c_str());
    }
    tableView->pushBackItem(row);
}

void dcmFinder::onSeriesFound(const findSeriesRecord& record)
{
    auto* row = listObject::create();
    row->isStudy = false;
    row->modality = recordText(record.modality);
    row->seriesDescription = recordText(record.seriesDescription);
    row->studyUID = recordText(record.studyUID);
    row->seriesUID = recordText(record.seriesUID);
    row->seriesNumber = recordText(record.seriesNumber);
    row->instanceCount = recordText(record.instanceCount);
    const int64_t count = tableView->getRowCount();
    for (int64_t i = 0; i < count; ++i) {
        auto* study = dynamic_cast<listObject*>(tableView->getRowData(i));
        if (!study || !study->isStudy || study->studyUID != row->studyUID) continue;
        row->patientName = study->patientName;
        tableView->insertItem(i + 1, row);
        return;
    }
    tableView->pushBackItem(row);
}

dcmFinder::listObject* dcmFinder::findSeriesRow(const std::string& seriesUID, int64_t& index) const
{
    const int64_t count = tableView ? tableView->getRowCount() : 0;
    for (int64_t i = 0; i < count; ++i) {
        auto* row = dynamic_cast<listObject*>(tableView->getRowData(i));
        if (row && !row->isStudy && row->seriesUID == seriesUID) {
            index = i;
            return row;
        }
    }
    index = -1;
    return nullptr;
}

void dcmFinder::reloadRow(int64_t index)
{
    if (tableView && index >= 0) tableView->reloadRow(index);
}

void dcmFinder::onProgress(const std::string& text)
{
    const auto parts = dataService::retrieveParts(text, "|");
    if (parts.size() != 5) return;
    long long counts[4];
    for (int i = 0; i < 4; ++i)
        if ((counts[i] = countOf(parts[i + 1])) < 0) return;
    int64_t index = -1;
    listObject* row = findSeriesRow(parts[0], index);
    if (!row) return;
    const long long remaining = counts[0];
    const long long total = counts[0] + counts[1] + counts[2] + counts[3];
    if (remaining == 0) {
        row->progress = 0;
        if (counts[2] != 0 || counts[3] != 0) row->state = 2;
    } else {
        row->state = 0;
        row->progress = float(double(total - remaining) / double(total));
    }
    reloadRow(index);
}

void dcmFinder::onRetrieveEnded(const std::string& text, bool done)
{
    const auto parts = dataService::retrieveParts(text, ",");
    if (parts.size() != 10) return;
    int64_t index = -1;
    listObject* row = findSeriesRow(parts[5], index);
    if (!row) return;
    row->state = done ? 3 : 2;
    row->progress = 0;
    reloadRow(index);
}
