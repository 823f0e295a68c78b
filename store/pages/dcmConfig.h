// dcmConfig: the local server page. It shows how other DICOM nodes reach
// this program (its IPv4 address, the storage service's port and AE
// title), how many nodes are present, and the screen-publishing port; it
// restarts the storage service together with LAN discovery in two stages,
// switches screen publishing, and opens the send page and the task list.
#pragma once

#include <cstdint>
#include <string>

#include "CCNode.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/UIControlBase.h"
#include "nsui/widgets/UIControlGenerater.h"

namespace NSUI {
class NSResponseWindow;
}

class dcmConfig : public cocos2d::Node,
                  public NSUI::UIJson,
                  public NSUI::UIControlGenerater,
                  public NSUI::UIControlBase,
                  public NSUI::UILocalConfig {
public:
    // Frames per restart stage: ticks of the engine's clock at 60 a second,
    // which go on while the window draws nothing (idle or minimised).
    static constexpr int kStageFrames = 100;

    // A dim window holding a new, filled page; the caller adds it.
    static NSUI::NSResponseWindow* createWindow();
    static dcmConfig* create();

    bool init() override;
    void cleanup() override;
    void onEnterTransitionDidFinish() override;
    bool onResponseReturn() override;

    // Sets the widgets, binds the buttons and the check box, and observes
    // the neighbour count.
    void fillPage();
    void onButton(cocos2d::Ref* sender);
    int getRestartStage() const { return restartStage; }
    // One tick of a restart: counts the stage on, stops the services at the
    // end of the first stage and starts them at the end of the second.
    void advanceRestart();

    // The first local IPv4 address, "" without one.
    static std::string localAddress();
    // The discovery port of "config.ini" ("quick_link_port"), else 12389.
    static int discoveryPort();
    // The neighbour count as the page shows it ("0" for the -1 of no network).
    static std::string countText(int count);
    // The storage service's port: the data service's, else "c_store_port"
    // of "config.ini", else "4587".
    static std::string storePort();

private:
    dcmConfig() = default;
    void stopServices();
    void startServices();
    void setRestartTitle(const std::string& key);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    cocos2d::Node* layout = nullptr;
    bool firstEntry = true;
    bool observing = false;
    int32_t restartStage = -1;
};
