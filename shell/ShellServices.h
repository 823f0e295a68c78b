// The services of the other parts of the program as the start-up, the
// foreground handler, the service stop and the final clean-up reach them.
// Each operation is one step of those sequences; the sequences themselves
// (startupUI and AppDelegate) call them in their fixed order.
//
// A step whose service the program does not have yet does nothing: it is
// the place where that service is started or stopped once it exists.
#pragma once

#include <memory>
#include <string>

namespace cocos2d {
class Scene;
}

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Deferred start-up, after the tables are loaded.
    virtual void startPromotionalPages();                          // the promotional-page service, configured
    virtual void loadVolumePresets();                              // volume-rendering presets, in the background
    virtual void registerDicomCallbacks();                         // the DICOM layer's callbacks
    virtual void startDataService(const std::string& storePort);  // the data service on the store port
    virtual void startCloudSync();                                 // the cloud sync service
    virtual void scheduleDataManager();                            // the data manager's tick
    virtual void startSessionPoll();                               // the account session poll, on
    virtual void startStatistics();                                // the usage statistics uploader
    virtual cocos2d::Scene* createFirstScene();                    // the patient list
    virtual void showLaunchPages();                                // new-version notice, launch page
    virtual void startDiscovery(int port);                         // sniffer with the port, started
    virtual void recordEvent(int type);                            // statistics event 0, 1 or 2
    virtual void preloadSounds();                                  // the two sound effects

    // Coming back to the foreground.
    virtual void restartDiscovery();
    virtual void refreshUpdateCheck();
    virtual void showForegroundPages();

    // Service stop, in this order.
    virtual void stopDiscovery();
    virtual void stopCloudSync();
    virtual void stopDataService();
    virtual void stopPromotionalPages();
    virtual void stopStatistics();

    // Final clean-up, in this order, before the configuration and the
    // toolkit's singletons go.
    virtual void endAudio();
    virtual void releaseImagingSDK();
    virtual void releaseDicomLibrary();
    virtual void releaseLayoutLoader();
};

// The services the sequences use; the program's own unless replaced.
ShellServices& shellServices();
// Replaces them (tests record the steps); null restores the program's own.
void setShellServices(std::unique_ptr<ShellServices> services);

// The scene that stands first while the program has no patient list: it
// says that the program has started, in the text table's words.
cocos2d::Scene* createStartedScene();
