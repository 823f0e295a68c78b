// Shared set-up of the shell's in-process tests: a private writable folder
// and resource root, a headless director, and services that record the
// steps the sequences take.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "shell/ShellServices.h"

namespace shelltest {

// A new empty folder under the system's temporary folder, ending with "/".
std::string makeTempFolder(const std::string& tag);

// Points the writable path at a new folder and forgets the settings held in
// memory (a fresh settings store).
std::string freshWritablePath();

// A resource root with the given lang.xml text (empty: none) and config.ini
// text (empty: none); search paths cleared so that only the root is used.
std::string makeResourceRoot(const std::string& langXml, const std::string& configIni);

// Base64 of a property list with one dictionary per language: pairs of
// (language, {key, text, key, text...}).
std::string langXml(const std::vector<std::pair<std::string, std::vector<std::string>>>& languages);
std::string configIni(const std::vector<std::string>& keyValues);

// A director with a windowless view of the given size and fixed 0.1 s frames.
inline void headlessDirector(int width = 960, int height = 640)
{
    testsupport::headlessDirectorWithView(width, height, 0.1f);
}
using testsupport::endDirector;
using testsupport::stepFrames;

// Services that note every step before doing what the program's own do.
class RecordingServices : public ShellServices {
public:
    explicit RecordingServices(std::vector<std::string>& log) : steps(log) {}
    void startPromotionalPages() override;
    void loadVolumePresets() override;
    void registerDicomCallbacks() override;
    void startDataService(const std::string& storePort) override;
    void startCloudSync() override;
    void scheduleDataManager() override;
    void startSessionPoll() override;
    void startStatistics() override;
    cocos2d::Scene* createFirstScene() override;
    void showLaunchPages() override;
    void startDiscovery(int port) override;
    void recordEvent(int type) override;
    void preloadSounds() override;
    void restartDiscovery() override;
    void refreshUpdateCheck() override;
    void showForegroundPages() override;
    void stopDiscovery() override;
    void stopCloudSync() override;
    void stopDataService() override;
    void stopPromotionalPages() override;
    void stopStatistics() override;
    void endAudio() override;
    void releaseImagingSDK() override;
    void releaseDicomLibrary() override;
    void releaseLayoutLoader() override;

    std::vector<std::string>& steps;
};

}  // namespace shelltest
