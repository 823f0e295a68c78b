#include "store/pages/dcmTaskList.h"

#include <cstdlib>
#include <vector>

#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/pages/pageSupport.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

namespace {

constexpr float kTaskTitleHeight = 60.0f;
// The retrieve's own copy keeps the image total as an eleventh text.
constexpr size_t kTotalText = 10;

}  // namespace

dcmTaskList* dcmTaskList::create() { return storePages::createPage(new dcmTaskList()); }

NSUI::NSResponseWindow* dcmTaskList::createWindow()
{
    dcmTaskList* page = create();
    if (!page) return nullptr;
    page->enableAndroidReturnKey(true);
    page->buildPage();
    return storePages::wrapInWindow(page, storePages::popupTopMargin());
}

bool dcmTaskList::init()
{
    if (!cocos2d::Node::init()) return false;
    owner = this;
    phone = NSUI::isPhoneLayout();
    setName("dcmTask");
    layout = storePages::addPageLayout(this, "dcmTask");
    pageSize = getContentSize();
    setCellHighlightColor(AppConfig::hasInstance() ? AppConfig::getInstance()->getThemeColor()
                                                   : cocos2d::Color4B(160, 218, 255, 255));
    return true;
}

void dcmTaskList::buildPage()
{
    if (table) return;
    table = NSUI::NSListView::create();
    if (!table) return;
    table->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    table->setBackGroundColor(cocos2d::Color3B::WHITE);
    table->setBlueScrollBar(true);
    const float reserved = phone ? 0.0f : kTaskTitleHeight;
    table->setContentSize(cocos2d::Size(pageSize.width, std::max(0.0f, pageSize.height - reserved)));
    table->setAnchorPoint(cocos2d::Vec2::ZERO);
    table->setPosition(cocos2d::Vec2::ZERO);
    table->setDelegate(this);
    addChild(table, 1);
    table->reloadData();

    if (dataService::hasInstance()) {
        dataService* service = dataService::getInstance();
        // Send rows are the queue's own tasks.
        for (dcmSendingObject* task : service->getSendList()) table->pushBackItem(task);
        // Retrieve rows are copies of the service's latest list.
        for (dcmGetingObject* task : service->getTaskList()) {
            auto* copy = dcmGetingObject::create(task->texts, task->state);
            copy->progress = task->progress;
            copy->texts.resize(kTotalText + 1);
            table->pushBackItem(copy);
        }
    }

    if (auto* back = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btn_back"))) {
        back->setLocalZOrder(1);
        back->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }

    if (!observing) {
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        auto callback = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        };
        for (int id : {NOTIFY_DCM_TASK_PROGRESS, NOTIFY_DCM_MSG_TYPE1, NOTIFY_DCM_MSG_TYPE2, NOTIFY_DCM_MSG_TYPE7,
                       NOTIFY_DCM_MSG_TYPE10})
            centre->addObserver(this, nullptr, callback, id);
        observing = true;
    }

    if (table->getRowCount() == 0) {
        table->setVisible(false);
        auto* empty = cocos2d::Sprite::createWithSpriteFrameName("uitoolres/noPicture.png");
        if (empty) {
            empty->setName("noPicture");
            empty->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
            empty->setPosition(cocos2d::Vec2(pageSize.width * 0.5f, pageSize.height * 0.5f));
            addChild(empty, 1);
        }
    }
}

void dcmTaskList::cleanup()
{
    storePages::stopObserving(this, observing);
    usageEvents::record(10);
    cocos2d::Node::cleanup();
}

bool dcmTaskList::onResponseReturn()
{
    storePages::closePage(this);
    return true;
}

dcmTaskList::RowTexts dcmTaskList::rowTexts(dcmTask* task)
{
    RowTexts row;
    if (auto* send = dynamic_cast<dcmSendingObject*>(task)) {
        row.ip = send->nodeName.empty() ? send->address : send->nodeName + "---" + send->address;
        row.path = send->description;
        const std::string doing = storePages::text("dcmtask_send_doing");
        switch (send->state) {
        case 0: row.ratio = doing; break;
        case 1: row.ratio = doing + NSUI::formatString("%.0f%%", static_cast<double>(send->progress)); break;
        case 3:
            row.ratio = doing + NSUI::formatString("%.0f%%", static_cast<double>(send->progress));
            row.ratioVisible = false;
            row.retryVisible = true;
            break;
        default: row.ratio = storePages::text("dcmtask_send_done"); break;
        }
    } else if (auto* get = dynamic_cast<dcmGetingObject*>(task)) {
        const auto text = [get](size_t i) { return i < get->texts.size() ? get->texts[i] : std::string(); };
        row.ip = text(7).empty() ? text(0) : text(7);
        const std::string plain = text(8) + "(" + text(9) + ")";
        const std::string withTotal = text(8) + "(" + text(9) + " " + text(kTotalText) + ")";
        const std::string doing = storePages::text("dcmtask_get_doing");
        switch (get->state) {
        case 0:
            row.path = plain;
            row.ratio = doing;
            break;
        case 1:
            row.path = withTotal;
            row.ratio = doing + NSUI::formatString("%.0f%%", static_cast<double>(get->progress));
            break;
        case 3:
            row.path = plain;
            row.ratio = doing + NSUI::formatString("%.0f%%", static_cast<double>(get->progress));
            row.ratioVisible = false;
            row.retryVisible = true;
            break;
        default:
            row.path = withTotal;
            row.ratio = storePages::text("dcmtask_get_done");
            break;
        }
    }
    return row;
}

cocos2d::Size dcmTaskList::tableCellSizeForRow(NSUI::NSTableView* view, int64_t, cocos2d::Ref*)
{
    return cocos2d::Size(view->getContentSize().width, phone ? 80.0f : 60.0f);
}

NSUI::NSTableViewCell* dcmTaskList::tableCellAtIndex(NSUI::NSTableView* view, int64_t row, cocos2d::Size size)
{
    cocos2d::Node* content = nullptr;
    bool made = false;
    NSUI::NSTableViewCell* cell = storePages::rowCell(view, row, size, "dcmTaskInfo", "dcmTaskInfo", content, made);
    if (!content) return cell;
    auto* retry = dynamic_cast<cocos2d::ui::Button*>(content->getChildByNameDeep("dcmNodeSend_retry"));
    if (retry && made) {
        retry->setLocalZOrder(view->getLocalZOrder() + 1);
        retry->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }
    // The retry button acts on the row the cell shows now.
    auto* task = dynamic_cast<dcmTask*>(view->getRowData(row));
    if (retry) retry->setUserObject(task);
    if (!task) return cell;
    const RowTexts texts = rowTexts(task);
    storePages::setText(content, "ip", texts.ip);
    storePages::setText(content, "path", texts.path);
    if (cocos2d::Node* ratio = storePages::setText(content, "ratio", texts.ratio))
        ratio->setVisible(texts.ratioVisible);
    if (retry) retry->setVisible(texts.retryVisible);
    return cell;
}

void dcmTaskList::tableLeftMenu(NSUI::NSTableView* view, NSUI::NSTableViewMenu* menu)
{
    if (view != table || !menu) {
        hideSwipeMenu(view, menu);
        return;
    }
    cocos2d::Node* tool = menu->getChildByName("dcmTaskTool.csb");
    if (!tool) {
        tool = storePages::loadLayout("dcmTaskTool", "dcmTaskTool", "dcmTaskTool.csb");
        if (!tool) {
            hideSwipeMenu(view, menu);
            return;
        }
        tool->setAnchorPoint(cocos2d::Vec2::ZERO);
        tool->setPosition(cocos2d::Vec2::ZERO);
        menu->addChild(tool);
        if (auto* del = dynamic_cast<cocos2d::ui::Button*>(tool->getChildByNameDeep("del"))) {
            del->setLocalZOrder(view->getLocalZOrder() + 1);
            del->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
        }
    }
    const float height = menu->getContentSize().height > 0 ? menu->getContentSize().height
                                                           : (menu->cell ? menu->cell->getCellSize().height : 0.0f);
    tool->setContentSize(cocos2d::Size(tool->getContentSize().width, height));
    cocos2d::ui::Helper::doLayout(tool);
    menu->setContentSize(cocos2d::Size(tool->getContentSize().width, height));
    if (auto* del = dynamic_cast<cocos2d::ui::Button*>(tool->getChildByNameDeep("del"))) del->setUserObject(menu->cell);
}

void dcmTaskList::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    if (name == "btn_back") {
        onResponseReturn();
    } else if (name == "del") {
        auto* cell = dynamic_cast<NSUI::NSTableViewCell*>(node->getUserObject());
        if (!cell || !table) return;
        const int64_t index = cell->getIndex();
        if (index < 0 || index >= table->getRowCount()) return;
        deleteRow(index);
    } else if (name == "dcmNodeSend_retry") {
        if (auto* task = dynamic_cast<dcmTask*>(node->getUserObject())) retry(task);
    }
}

void dcmTaskList::deleteRow(int64_t index)
{
    auto* task = dynamic_cast<dcmTask*>(table->getRowData(index));
    if (!task) return;
    task->retain();
    if (auto* send = dynamic_cast<dcmSendingObject*>(task)) {
        if (send->state == 1) {
            showMessage(storePages::text("dcm_sending_msg"), kMessageSeconds);
        } else {
            table->closeSwipeMenu(true);
            if (dataService::hasInstance()) dataService::getInstance()->removeSendTask(send);
            table->removeRow(index);
        }
    } else if (auto* get = dynamic_cast<dcmGetingObject*>(task)) {
        if (get->state == 1) {
            showMessage(kRetrieveRunningText, kMessageSeconds);
        } else {
            table->closeSwipeMenu(true);
            if (dataService::hasInstance() && get->texts.size() > 5)
                dataService::getInstance()->removeTask(get->texts[5]);
            table->removeRow(index);
        }
    }
    task->release();
}

void dcmTaskList::retry(dcmTask* task)
{
    if (auto* send = dynamic_cast<dcmSendingObject*>(task)) {
        // Still queued: the data service starts it at its next tick.
        send->state = 0;
        send->progress = 0.0f;
        redraw(send);
    } else if (auto* get = dynamic_cast<dcmGetingObject*>(task)) {
        if (get->texts.size() < 10) return;
        get->progress = 0.0f;
        get->state = 0;
        redraw(get);
        if (!dataService::hasInstance()) return;
        dataService* service = dataService::getInstance();
        const std::vector<std::string> t(get->texts.begin(), get->texts.begin() + 10);
        service->removeTask(t[5]);
        service->getObject.getSeriesByUID(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                          t[5].c_str(), t[6].c_str(), t[7].c_str(), t[8].c_str(), t[9].c_str());
    }
}

void dcmTaskList::redraw(cocos2d::Ref* row)
{
    if (table) table->reloadRowForData(row);
}

void dcmTaskList::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (!data || !table) return;
    // The rows are searched on a retained copy of the list.
    std::vector<cocos2d::Ref*> rows = table->getRowDatas();
    for (auto* row : rows)
        if (row) row->retain();
    switch (id) {
    case NOTIFY_DCM_TASK_PROGRESS:
    case NOTIFY_DCM_MSG_TYPE1:
    case NOTIFY_DCM_MSG_TYPE2:
        for (auto* row : rows) {
            auto* send = dynamic_cast<dcmSendingObject*>(row);
            if (!send || static_cast<int>(send->getRefID()) != data->intValue3) continue;
            if (id == NOTIFY_DCM_TASK_PROGRESS) {
                send->progress = data->floatValue;
                send->state = 1;
            } else if (id == NOTIFY_DCM_MSG_TYPE1) {
                send->progress = 100.0f;
                send->state = 2;
            } else {
                send->state = 3;
            }
            redraw(send);
            break;
        }
        break;
    case NOTIFY_DCM_MSG_TYPE7: {
        const auto parts = dataService::retrieveParts(data->text, "|");
        if (parts.size() != 5) break;
        // Counts are plain numbers of at most nine digits; other texts are
        // ignored like texts of another shape.
        long counts[4] = {0, 0, 0, 0};
        long total = 0;
        bool numbers = true;
        for (int i = 0; i < 4; ++i) {
            const std::string& part = parts[i + 1];
            numbers = numbers && !part.empty() && part.size() <= 9 &&
                      part.find_first_not_of("0123456789") == std::string::npos;
            if (!numbers) break;
            counts[i] = strtol(part.c_str(), nullptr, 10);
            total += counts[i];
        }
        if (!numbers) break;
        for (auto* row : rows) {
            auto* get = dynamic_cast<dcmGetingObject*>(row);
            if (!get || get->texts.size() <= 5 || get->texts[5] != parts[0]) continue;
            if (parts[1] == "0") {
                get->state = counts[2] != 0 || counts[3] != 0 ? 3 : 2;
            } else if (total > 0) {
                get->progress = static_cast<float>((total - counts[0]) * 100.0 / total);
                if (get->state != 1) {
                    get->state = 1;
                    if (get->texts.size() <= kTotalText) get->texts.resize(kTotalText + 1);
                    get->texts[kTotalText] = NSUI::formatString("%i", static_cast<int>(total));
                }
            }
            redraw(get);
            break;
        }
        break;
    }
    case NOTIFY_DCM_MSG_TYPE10: {
        const auto parts = dataService::retrieveParts(data->text, ",");
        if (parts.size() != 10) break;
        for (auto* row : rows) {
            auto* get = dynamic_cast<dcmGetingObject*>(row);
            if (!get || get->texts.size() <= 5 || get->texts[5] != parts[5]) continue;
            get->state = 3;
            redraw(get);
            break;
        }
        break;
    }
    default: break;
    }
    for (auto* row : rows)
        if (row) row->release();
}
