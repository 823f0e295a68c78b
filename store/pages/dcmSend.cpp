#include "store/pages/dcmSend.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cocos2d.h"
#include "medlink/dcmNetwork.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/discovery/sniffer.h"
#include "store/pages/pageKit.h"
#include "store/pages/pageSupport.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr const char* kSendLayoutFile = "dcmSend.csb";
constexpr int kEventOpened = 9;
constexpr int kEventClosed = 10;

void setImage(cocos2d::Node* content, const char* name, const char* frame)
{
    if (auto* image = dynamic_cast<cocos2d::ui::ImageView*>(content->getChildByNameDeep(name)))
        image->loadTexture(frame, cocos2d::ui::Widget::TextureResType::PLIST);
}

}  // namespace

dcmNodeObject* dcmNodeObject::create()
{
    auto* row = new dcmNodeObject();
    row->autorelease();
    return row;
}

dcmSend::dcmSend() { owner = this; }

dcmSend::~dcmSend() = default;

NSUI::NSResponseWindow* dcmSend::createWindow()
{
    dcmSend* page = create();
    if (!page) return nullptr;
    page->enableAndroidReturnKey(true);
    page->buildPage();
    NSUI::NSResponseWindow* window = storePages::wrapInWindow(page, storePages::popupTopMargin());
    if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(page, "dcmSend");
    return window;
}

dcmSend* dcmSend::create()
{
    auto* page = new dcmSend();
    if (!page->init()) {
        delete page;
        return nullptr;
    }
    page->autorelease();
    return page;
}

bool dcmSend::init()
{
    if (!Node::init()) return false;
    usageEvents::record(kEventOpened);
    insertPosition = 0;
    firstEntry = true;
    folder.clear();
    description.clear();
    setName("dcmSend");
    dcmPages::loadSheet();
    AppConfig* config = AppConfig::getInstance();
    setCellHighlightColor(config ? config->getThemeColor() : cocos2d::Color4B(160, 218, 255, 255));
    enableCellHighlight();
    // Its texts come with the window (prefix "dcmSend").
    layout = storePages::loadLayout("dcmSend", "", kSendLayoutFile);
    if (!layout) return true;
    layout->setAnchorPoint(Vec2::ZERO);
    layout->setPosition(Vec2::ZERO);
    if (NSUI::isPhoneLayout()) {
        const Size window = cocos2d::Director::getInstance()->getWinSize();
        layout->setContentSize(Size(window.width, window.height - 100));
        cocos2d::ui::Helper::doLayout(layout);
    }
    addChild(layout);
    setContentSize(layout->getContentSize());
    return true;
}

void dcmSend::buildPage()
{
    const Size page = getContentSize();
    const bool phone = NSUI::isPhoneLayout();
    tableView = NSUI::NSListView::create();
    if (tableView) {
        tableView->setBlueScrollBar(true);
        tableView->setAnchorPoint(Vec2::ZERO);
        if (phone) {
            tableView->setContentSize(Size(page.width, std::max(0.0f, page.height - 280)));
            tableView->setPosition(Vec2(0, 60));
        } else {
            tableView->setContentSize(Size(page.width, 370));
            tableView->setPosition(Vec2::ZERO);
        }
        tableView->setDelegate(this);
        addChild(tableView, 1);
        tableView->reloadData();
    }

    // Stored nodes come newest first: the present ones go on top (so in
    // reverse order), the others below in table order.
    insertPosition = 0;
    if (tableView && dataService::hasInstance()) {
        if (dicomDB* store = dataService::getInstance()->getDicomDB()) {
            std::vector<neighborRecord> records;
            store->getNeighbors(records);
            for (const neighborRecord& record : records) {
                auto* row = dcmNodeObject::create();
                row->id = record.id;
                row->device = record.device;
                row->lastSeen = record.wifi;
                row->address = record.ip;
                row->port = record.port;
                row->name = record.name;
                row->appid = record.appid;
                if (isSeenRecently(row))
                    tableView->insertItem(insertPosition, row);
                else
                    tableView->pushBackItem(row);
            }
        }
    }

    dcmPages::replaceTextField(layout, "editIP", 3);
    dcmPages::replaceTextField(layout, "editPort", 1);
    dcmPages::replaceTextField(layout, "editTitle", 4);
    dcmPages::setFieldText(layout, "editIP", getLocalConfig("dicomServerIP", ""));
    const std::string port = getLocalConfig("dicomServerPort", "");
    dcmPages::setFieldText(layout, "editPort", port.empty() ? std::string("4587") : port);
    const std::string title = getLocalConfig("dicomServerTitle", "");
    if (!title.empty()) dcmPages::setFieldText(layout, "editTitle", title);

    for (const char* name : {"btnSend", "btn_back", "dcmAddList", "dcmUISending"}) {
        auto* button = layout ? dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name)) : nullptr;
        if (!button) continue;
        button->setLocalZOrder(1);
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }

    storePages::startObserving(
        this, {NOTIFY_LAN_NODE_SEEN, NOTIFY_DCM_ECHO_RESULT},
        [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        },
        observing);
}

namespace {

// A DICOM file of Part 10: "DICM" after the 128-byte preamble.
bool hasDicomPreamble(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[132] = {};
    return in.read(head, sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0;
}

std::string tagText(dcmSDK::dcmReader& reader, unsigned short group, unsigned short element)
{
    char buffer[128] = {};
    if (!reader.readDicomTagString(group, element, buffer, sizeof buffer)) return std::string();
    std::string text = buffer;
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

std::string dcmSend::sendDescription(const std::string& folder, const std::string& given)
{
    if (given.find_first_not_of("0123456789") != std::string::npos) return given;
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return given;
    // Only the folder's own files: a patient's folder holds none.
    std::vector<std::string> files;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_regular_file(ec)) continue;
        if (hasDicomPreamble(it->path().string())) files.push_back(it->path().string());
    }
    if (files.empty()) return given;
    std::sort(files.begin(), files.end());
    dcmSDK::dcmReader reader;
    std::string series, modality, number;
    for (const std::string& file : files) {
        if (!reader.setFileNameHeaderOnly(file.c_str())) continue;
        series = tagText(reader, 0x0008, 0x103E);
        modality = tagText(reader, 0x0008, 0x0060);
        number = tagText(reader, 0x0020, 0x0011);
        break;
    }
    std::string text = !series.empty() ? series : !number.empty() ? "Series " + number : std::string();
    if (!modality.empty()) text += text.empty() ? modality : " (" + modality + ")";
    if (!text.empty()) text += ", ";
    return text + std::to_string(files.size()) + (files.size() == 1 ? " image" : " images");
}

void dcmSend::setSeries(const std::string& folderPath, const std::string& text) { setSeries(folderPath, text, {}); }

void dcmSend::setSeries(const std::string& folderPath, const std::string& text,
                        const std::vector<std::string>& seriesList)
{
    folder = folderPath;
    seriesFolders = seriesList;
    description = text;
    if (!folder.empty())
        if (cocos2d::Node* widget = getChildByNameDeep("dcmNode_send")) widget->setVisible(true);
}

void dcmSend::onEnterTransitionDidFinish()
{
    Node::onEnterTransitionDidFinish();
    if (firstEntry) {
        // One discovery pass, on the running discovery only: the page never
        // makes one (it would bind the built-in port, not the configured one).
        if (dataService::hasInstance()) NSUI::sniffer::startIfCreated(dataService::getInstance()->getStorePort());
        firstEntry = false;
    }
    if (folder.empty())
        if (cocos2d::Node* button = layout ? layout->getChildByNameDeep("btnSend") : nullptr) button->setVisible(false);
}

void dcmSend::onExit()
{
    usageEvents::record(kEventClosed);
    Node::onExit();
}

void dcmSend::cleanup()
{
    usageEvents::record(kEventClosed);
    storePages::cleanupPage(this, observing);
}

bool dcmSend::onResponseReturn()
{
    storePages::closePage(this);
    return true;
}

Size dcmSend::tableCellSizeForRow(NSUI::NSTableView* table, int64_t, cocos2d::Ref*)
{
    return Size(table ? table->getContentSize().width : 0, NSUI::isPhoneLayout() ? 70 : 60);
}

NSUI::NSTableViewCell* dcmSend::tableCellAtIndex(NSUI::NSTableView* table, int64_t index, Size size)
{
    cocos2d::Node* content = nullptr;
    bool made = false;
    NSUI::NSTableViewCell* cell = storePages::rowCell(table, index, size, "dcmSendInfo", "", content, made);
    if (!content) return cell;
    auto* row = dynamic_cast<dcmNodeObject*>(table->getRowData(index));
    if (!row) return cell;
    for (const char* name : {"ip", "name", "last", "device", "wifi"})
        if (cocos2d::Node* widget = content->getChildByNameDeep(name)) widget->setVisible(true);
    if (cocos2d::Node* name = content->getChildByNameDeep("name")) name->setPositionX(35);
    // A DICOM node typed in without an AE title has no name until it answers.
    storePages::setText(content, "name", row->name.empty() && row->device == 5 ? std::string("Unknown") : row->name);
    storePages::setText(content, "ip", row->address + ":" + row->port);
    storePages::setText(content, "last", "");
    setImage(content, "device", deviceImage(row->device));
    setImage(content, "wifi", presenceImage(isSeenRecently(row)));
    return cell;
}

const char* dcmSend::deviceImage(int32_t device)
{
    switch (device) {
    case 1: return "imgs/device_Android.png";
    case 3: return "imgs/device_iOS.png";
    case 4: return "imgs/device_Mac.png";
    default: return "imgs/device_PC.png";
    }
}

const char* dcmSend::presenceImage(bool present) { return present ? "imgs/Wi-Fi-Green.png" : "imgs/Wi-Fi-Red.png"; }

std::string dcmSend::now()
{
    if (dataService::hasInstance())
        if (dicomDB* store = dataService::getInstance()->getDicomDB()) return store->currentTime();
    return NSUI::currentTimeText();
}

std::string dcmSend::unseenTime()
{
    std::string seen = now();
    NSUI::DateTimeFields today;
    if (NSUI::parseDateTime(seen, today))
        seen = NSUI::formatString("%d-%02d-%02d %02d:%02d:%02d", today.year, today.month, today.day, 0, 0, 0);
    return seen;
}

bool dcmSend::isSeenRecently(const dcmNodeObject* row) const
{
    return row && dataService::isPresent(row->device, row->lastSeen, now());
}

bool dcmSend::isNodeAddress(const std::string& text)
{
    if (!NSUI::isIpAddress(text)) return false;
    std::vector<std::string> parts;
    NSUI::splitString(text, ".", parts);
    if (parts.size() != 4) return false;
    for (const std::string& part : parts)
        if (part.empty()) return false;
    return true;
}

bool dcmSend::isNodePort(const std::string& text)
{
    if (text.size() < 2 || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

void dcmSend::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::Node*>(sender);
    if (!button) return;
    const std::string& name = button->getName();
    if (name == "dcmUISending")
        dcmPages::openTaskList(this);
    else if (name == "dcmAddList")
        addTypedNode();
    else if (name == "btn_back")
        onResponseReturn();
    else if (name == "btnSend")
        sendToSelected();
}

void dcmSend::insertNode(dcmNodeObject* row)
{
    if (tableView) tableView->insertItem(insertPosition, row);
}

dcmNodeObject* dcmSend::findByAppid(const std::string& appid, int64_t& index) const
{
    const int64_t count = tableView ? tableView->getRowCount() : 0;
    for (int64_t i = 0; i < count; ++i) {
        auto* row = dynamic_cast<dcmNodeObject*>(tableView->getRowData(i));
        if (row && row->appid == appid) {
            index = i;
            return row;
        }
    }
    index = -1;
    return nullptr;
}

void dcmSend::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (!data) return;
    if (id == NOTIFY_LAN_NODE_SEEN)
        onLanNodeSeen(data->text);
    else if (id == NOTIFY_DCM_ECHO_RESULT)
        onNodeVerified(data->text);
}

void dcmSend::onLanNodeSeen(const std::string& text)
{
    if (!tableView) return;
    const std::string appid = getJsonString(text, "appid", "5");
    // Kinds 1 to 4 as announced; anything else (5 and the default included)
    // is another instance of this program, kind 2. Kind 5 marks a DICOM node
    // typed in or verified by echo, whose name is the AE title a send calls:
    // a datagram, which anyone on the network can send, must not make a row
    // one, as the store does not either (the row would change kind when the
    // page is opened again).
    int device = getJsonInt(text, "device", 5);
    if (device < 1 || device > 4) device = 2;
    const std::string name = getJsonString(text, "name", "");
    const std::string port = getJsonString(text, "port", "4587");
    const std::string address = getJsonString(text, "ip", "");
    if (address.empty()) return;
    int64_t index = -1;
    dcmNodeObject* row = findByAppid(appid, index);
    // Nor may it take over a DICOM node's row: a send would go to the
    // datagram's address. The store keeps such a row as it is.
    if (row && row->device == 5) return;
    if (row && isSeenRecently(row)) {
        row->name = name;
        row->lastSeen = now();
        row->device = device;
        row->address = address;
        row->port = port;
        tableView->reloadRow(index);
        return;
    }
    if (row) tableView->removeItem(index);
    auto* fresh = dcmNodeObject::create();
    fresh->appid = appid;
    fresh->address = address;
    fresh->port = port;
    fresh->name = name;
    fresh->lastSeen = now();
    fresh->device = device;
    insertNode(fresh);
}

void dcmSend::onNodeVerified(const std::string& text)
{
    if (!tableView) return;
    const int ok = getJsonInt(text, "ok", 0);
    // Today at midnight when it failed: the row shows the node as absent.
    const std::string seen = ok == 1 ? now() : unseenTime();
    const std::string appid = getJsonString(text, "appid", "");
    const std::string name = getJsonString(text, "name", "");
    const std::string port = getJsonString(text, "port", "");
    const std::string address = getJsonString(text, "ip", "");
    if (address.empty()) return;
    int64_t index = -1;
    if (dcmNodeObject* row = findByAppid(appid, index)) {
        // A failed echo answers with an empty name. The row keeps its own:
        // a DICOM node's name is the AE title it is called by, and wiping it
        // would make the next echo and send call the default title (the
        // store keeps the name too).
        if (ok == 1 || !name.empty()) row->name = name;
        row->lastSeen = seen;
        row->address = address;
        row->port = port;
        row->device = 5;
        tableView->reloadRow(index);
        return;
    }
    if (ok == 0) return;
    auto* fresh = dcmNodeObject::create();
    fresh->appid = appid;
    fresh->address = address;
    fresh->port = port;
    fresh->name = name;
    fresh->lastSeen = seen;
    fresh->device = 5;
    insertNode(fresh);
}

void dcmSend::addTypedNode()
{
    const std::string address = dcmPages::fieldText(layout, "editIP");
    const std::string port = dcmPages::fieldText(layout, "editPort");
    std::string title = dcmPages::fieldText(layout, "editTitle");
    NSUI::trim(title);
    if (!isNodeAddress(address)) {
        showMessage("Not valid IP", 1.0f);
        return;
    }
    if (!isNodePort(port)) {
        showMessage("Not valid port", 1.0f);
        return;
    }
    if (!dcmSDK::dcmIsValidAETitle(title.c_str())) {
        showMessage("Not valid AE title", 1.0f);
        return;
    }
    setLocalConfig("dicomServerPort", port);
    // The node typed again (another title, say) replaces its row.
    const std::string appid = address + "-" + port;
    int64_t index = -1;
    if (findByAppid(appid, index) && tableView) tableView->removeItem(index);
    auto* row = dcmNodeObject::create();
    row->appid = appid;
    row->address = address;
    row->port = port;
    row->name = title;
    // Red until the echo answers.
    row->lastSeen = unseenTime();
    row->device = 5;
    insertNode(row);
    if (dataService::hasInstance()) dataService::getInstance()->addTypedNode(address, port, title);
}

void dcmSend::sendToSelected()
{
    if (folder.empty()) {
        showMessage(storePages::text("cloud_noseries"), 1.5f);
        return;
    }
    NSUI::NSTableViewCell* cell = tableView ? tableView->getSelectedCell() : nullptr;
    auto* row = cell ? dynamic_cast<dcmNodeObject*>(tableView->getRowData(cell->getIndex())) : nullptr;
    if (!row) {
        showMessage(storePages::text("dcm_selectIP"), 1.5f);
        return;
    }
    if (!dataService::hasInstance()) return;
    dcmSendingObject* task = dcmSendingObject::create();
    task->address = row->address;
    task->port = row->port;
    task->nodeName = row->name;
    // A DICOM node is called by its AE title; other instances of this
    // program answer to any title.
    if (row->device == 5) task->aeTitle = row->name;
    task->folder = folder;
    task->seriesFolders = seriesFolders;
    task->description = sendDescription(folder, description);
    task->state = 0;
    dataService::getInstance()->addSendTask(task);
    dcmPages::openTaskList(this);
}
