// The update service: keeps the downloadable resources up to date and learns
// the latest program version from the maker's web service.
//
// It works with two resource folders below the data folder, vo/update/temp1
// and vo/update/temp2. The active one is placed first in the engine's search
// paths; the other receives a newer resource set through the engine's assets
// manager. A completed download becomes the active folder when the next
// instance starts (at launch and on return to the foreground); that instance
// copies it into the other folder on a one-shot thread and takes the
// promotional configuration "c.i" from it.
//
// Resource sets may replace any resource, so a set is only fetched over
// https: with a plain-http server base the version check still runs but no
// assets manager is made. The assets manager verifies every asset's size and
// SHA-256 against the manifest before it reports the set complete.
#pragma once

#include <memory>
#include <string>

#include "CCAssetsManagerEx.h"
#include "CCRef.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/messaging/UIHttpPhisical.h"

class updateService : public cocos2d::Ref, public NSUI::UIHttpPhisical {
public:
    // A started service (autoreleased), or null.
    static updateService* create();
    ~updateService() override;

    // The start sequence: activates a completed download, then (after the
    // folder copy, when one runs) checks versions. Always true.
    virtual bool init();
    // Waits for the folder copy, stops the assets manager and cancels the
    // service's requests.
    virtual void stop();

    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    // True until this instance's update work has ended one way or another.
    bool isBusy() const { return busy; }
    bool hasAssetsManager() const { return assetsManager != nullptr; }
    const std::string& getActivePath() const { return activePath; }
    const std::string& getDownloadPath() const { return downloadPath; }

    // The device description sent with the version check: system, release
    // and machine, without the host name.
    static std::string deviceInfoForServer();

protected:
    updateService() = default;

private:
    void syncUpdateFolders();
    void onFoldersSynced();
    void checkVersion();
    void onAssetsEvent(cocos2d::EventAssetsManagerEx* event);
    void stopAssetsManager();

    NSUI::NSThreadSafeDestroy copyGuard;
    cocos2d::EventListenerAssetsManagerEx* listener = nullptr;
    cocos2d::AssetsManagerEx* assetsManager = nullptr;
    std::string downloadPath;
    std::string activePath;
    bool busy = false;
    // Shared with the folder copy's completion: cleared when the service goes,
    // so a completion still queued does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool stopped = false;
};
