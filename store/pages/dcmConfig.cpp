#include "store/pages/dcmConfig.h"

#include <cstdlib>

#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "store/discovery/sniffer.h"
#include "store/pages/dcmSend.h"
#include "store/pages/dcmTaskList.h"
#include "store/pages/pageScenes.h"
#include "store/pages/pageSupport.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

namespace {

// The scheduler key of the restart stages.
const char* const kRestartKey = "restartStages";

}  // namespace

dcmConfig* dcmConfig::create() { return storePages::createPage(new dcmConfig()); }

NSUI::NSResponseWindow* dcmConfig::createWindow()
{
    dcmConfig* page = create();
    if (!page) return nullptr;
    page->fillPage();
    page->enableAndroidReturnKey(true);
    return storePages::wrapInWindow(page, storePages::popupTopMargin());
}

bool dcmConfig::init()
{
    if (!cocos2d::Node::init()) return false;
    owner = this;
    firstEntry = true;
    restartStage = -1;
    // The send page is "dcmSend"; this page has a name of its own.
    setName("dcmConfig");
    layout = storePages::addPageLayout(this, "dcmConfig");
    return true;
}

std::string dcmConfig::localAddress()
{
    std::string host, addresses, masks;
    NSUI::getLocalNetworkInfo(host, addresses, masks);
    for (const auto& address : storePages::splitText(addresses, ","))
        if (NSUI::isIpAddress(address)) return address;
    return "";
}

int dcmConfig::discoveryPort()
{
    if (!AppConfig::hasInstance()) return NSUI::sniffer::kDefaultPort;
    const std::string text = AppConfig::getInstance()->copyConfig("quick_link_port");
    char* end = nullptr;
    const long port = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || port < 1 || port > 65535) return NSUI::sniffer::kDefaultPort;
    return static_cast<int>(port);
}

void dcmConfig::fillPage()
{
    auto setText = [this](const char* name, const std::string& value) {
        if (auto* label = dynamic_cast<cocos2d::ui::Text*>(getChildByNameDeep(name))) label->setString(value);
    };
    const std::string address = localAddress();
    const bool service = dataService::hasInstance();
    setText("dcmTxtIP", address.empty() ? storePages::text("dicomSendNoWifiPrompt") : address);
    // The port and title are what a node on this machine (or, once there is
    // a network, on others) calls: shown with or without an address.
    setText("dcmTxtPort", storePort());
    setText("dcmTxtAE", dataService::kStoreAETitle);
    setText("deviceNumber", countText(service ? dataService::getInstance()->getNeighborCount() : 0));
    setText("httpTxtPort",
            AppConfig::hasInstance() ? AppConfig::getInstance()->copyConfig("http_port") : std::string());
    for (const char* name : {"dcmRestart", "btnNodeList", "dcmUISending", "btn_back"})
        if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep(name)))
            button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    if (auto* box = dynamic_cast<cocos2d::ui::CheckBox*>(getChildByNameDeep("httpEnable"))) {
        box->setSelected(cocos2d::Director::screenBufferEnabled.load());
        box->addEventListener([this](cocos2d::Ref*, cocos2d::ui::CheckBox::EventType type) {
            const bool on = type == cocos2d::ui::CheckBox::EventType::SELECTED;
            cocos2d::Director::screenBufferEnabled.store(on);
            if (on)
                if (auto* centre = NSUI::NSNotificationCenter::existingInstance())
                    centre->postNotification(this, NOTIFY_HTTP_SERVICE_TOGGLED, nullptr, 0, false);
        });
    }
    if (!observing) {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, nullptr,
            [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
                onNotification(poster, id, data);
            },
            NOTIFY_NEIGHBOR_COUNT);
        observing = true;
    }
}

void dcmConfig::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (id != NOTIFY_NEIGHBOR_COUNT || !data) return;
    if (auto* label = dynamic_cast<cocos2d::ui::Text*>(getChildByNameDeep("deviceNumber")))
        label->setString(countText(data->intValue));
}

std::string dcmConfig::countText(int count)
{
    // Without a network the count comes as -1: no node is present.
    return NSUI::formatString("%i", count < 0 ? 0 : count);
}

std::string dcmConfig::storePort()
{
    if (dataService::hasInstance()) return dataService::getInstance()->getStorePort();
    const std::string port = AppConfig::hasInstance() ? AppConfig::getInstance()->copyConfig("c_store_port") : "";
    return port.empty() ? std::string("4587") : port;
}

void dcmConfig::onEnterTransitionDidFinish()
{
    cocos2d::Node::onEnterTransitionDidFinish();
    if (!firstEntry) return;
    firstEntry = false;
    const std::string port = dataService::hasInstance() ? dataService::getInstance()->getStorePort() : "4587";
    // The discovery that the start-up made, or one on the configured port.
    NSUI::sniffer::createInstance(discoveryPort(), port)->start(port);
}

void dcmConfig::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string& name = node->getName();
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    if (name == "btnNodeList") {
        if (auto* window = dcmSend::createWindow())
            if (scene) scene->addChild(window);
    } else if (name == "dcmUISending") {
        if (NSUI::isPhoneLayout()) {
            if (cocos2d::Scene* tasks = dcmTaskListScene::create()) cocos2d::Director::getInstance()->pushScene(tasks);
        } else if (auto* window = dcmTaskList::createWindow()) {
            if (scene) scene->addChild(window);
        }
    } else if (name == "dcmRestart") {
        setRestartTitle("dcmConfig_stop");
        restartStage = 1;
        // Counted on the engine's clock, not on drawn frames: a window that
        // draws nothing (idle, minimised) would leave the service stopped.
        if (!isScheduled(kRestartKey)) schedule([this](float) { advanceRestart(); }, 1.0f / 60.0f, kRestartKey);
    } else if (name == "btn_back") {
        onResponseReturn();
    }
}

void dcmConfig::setRestartTitle(const std::string& key)
{
    if (auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("dcmRestart")))
        button->setTitleText(storePages::text(key));
}

void dcmConfig::stopServices()
{
    if (dataService::hasInstance()) dataService::getInstance()->stopStorageService();
    NSUI::sniffer::destroyInstance();
}

void dcmConfig::startServices()
{
    if (!dataService::hasInstance()) return;
    dataService* service = dataService::getInstance();
    service->startStorageService();
    const std::string port = service->getStorePort();
    NSUI::sniffer::createInstance(discoveryPort(), port)->start(port);
}

void dcmConfig::advanceRestart()
{
    if ((restartStage >= 1 && restartStage < kStageFrames) ||
        (restartStage > kStageFrames && restartStage < 2 * kStageFrames)) {
        ++restartStage;
    } else if (restartStage == kStageFrames) {
        stopServices();
        setRestartTitle("dcmConfig_start");
        restartStage = kStageFrames + 1;
    } else if (restartStage == 2 * kStageFrames) {
        startServices();
        setRestartTitle("dcmConfig_run");
        restartStage = -1;
        unschedule(kRestartKey);
    }
}

void dcmConfig::cleanup()
{
    // A page closed between the stages still brings the services back;
    // never at exit, when the data service is already gone.
    if (restartStage > kStageFrames && dataService::hasInstance()) startServices();
    restartStage = -1;
    storePages::stopObserving(this, observing);
    cocos2d::Node::cleanup();
}

bool dcmConfig::onResponseReturn()
{
    storePages::closePage(this);
    return true;
}
