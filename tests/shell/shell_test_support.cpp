#include "shell_test_support.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "nsui/NSUtils.h"
#include "scratch.h"

namespace shelltest {

namespace {
// The folders this process made, removed when it ends. A child forked for
// a case in a fresh process ends too: it leaves its parent's folders alone.
struct MadeFolders {
    std::mutex lock;
    std::vector<std::pair<pid_t, std::string>> folders;
    ~MadeFolders()
    {
        for (const auto& made : folders)
            if (made.first == getpid()) testsupport::removeTree(made.second);
    }
};
MadeFolders& madeFolders()
{
    static MadeFolders made;
    return made;
}
}  // namespace

std::string makeTempFolder(const std::string& tag) {
    const std::string path = testsupport::makeScratchDir("shell-" + tag);
    MadeFolders& made = madeFolders();
    std::lock_guard<std::mutex> hold(made.lock);
    made.folders.emplace_back(getpid(), path);
    return path;
}

std::string freshWritablePath() {
    cocos2d::UserDefault::destroyInstance();
    const std::string path = makeTempFolder("w");
    cocos2d::FileUtils::getInstance()->setWritablePath(path);
    return path;
}

std::string makeResourceRoot(const std::string& lang, const std::string& config) {
    const std::string root = makeTempFolder("r");
    auto* files = cocos2d::FileUtils::getInstance();
    if (!lang.empty()) files->writeStringToFile(lang, root + "lang.xml");
    if (!config.empty()) files->writeStringToFile(config, root + "config.ini");
    files->setDefaultResourceRootPath(root);
    files->setSearchPaths({});
    return root;
}

namespace {
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string dictOf(const std::vector<std::string>& keyValues) {
    std::string out = "<dict>";
    for (size_t i = 0; i + 1 < keyValues.size(); i += 2)
        out += "<key>" + escapeXml(keyValues[i]) + "</key><string>" + escapeXml(keyValues[i + 1]) + "</string>";
    return out + "</dict>";
}

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
}  // namespace

std::string langXml(const std::vector<std::pair<std::string, std::vector<std::string>>>& languages) {
    std::string text = std::string(kHeader) + "<dict>";
    for (const auto& language : languages) text += "<key>" + language.first + "</key>" + dictOf(language.second);
    text += "</dict></plist>";
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}

std::string configIni(const std::vector<std::string>& keyValues) {
    return std::string(kHeader) + dictOf(keyValues) + "</plist>";
}

// The network services (DICOM layer, data service, discovery) are only
// recorded: they open fixed ports and are exercised by their own tests in
// private network namespaces and by the end-to-end runs of the program.
#define RECORD(name, call)          \
    void RecordingServices::name() { \
        steps.push_back(#name);      \
        call;                        \
    }

RECORD(startPromotionalPages, ShellServices::startPromotionalPages())
RECORD(loadVolumePresets, ShellServices::loadVolumePresets())
RECORD(registerDicomCallbacks, (void)0)
RECORD(startCloudSync, ShellServices::startCloudSync())
RECORD(scheduleDataManager, ShellServices::scheduleDataManager())
RECORD(startSessionPoll, ShellServices::startSessionPoll())
RECORD(startStatistics, ShellServices::startStatistics())
RECORD(showLaunchPages, ShellServices::showLaunchPages())
RECORD(preloadSounds, ShellServices::preloadSounds())
RECORD(restartDiscovery, (void)0)
RECORD(refreshUpdateCheck, ShellServices::refreshUpdateCheck())
RECORD(showForegroundPages, ShellServices::showForegroundPages())
RECORD(stopDiscovery, (void)0)
RECORD(stopCloudSync, ShellServices::stopCloudSync())
RECORD(stopDataService, (void)0)
RECORD(stopPromotionalPages, ShellServices::stopPromotionalPages())
RECORD(stopStatistics, ShellServices::stopStatistics())
RECORD(endAudio, ShellServices::endAudio())
RECORD(releaseImagingSDK, ShellServices::releaseImagingSDK())
RECORD(releaseDicomLibrary, ShellServices::releaseDicomLibrary())
RECORD(releaseLayoutLoader, ShellServices::releaseLayoutLoader())
#undef RECORD

void RecordingServices::startDataService(const std::string& storePort) {
    steps.push_back("startDataService(" + storePort + ")");
}

cocos2d::Scene* RecordingServices::createFirstScene() {
    steps.push_back("createFirstScene");
    return ShellServices::createFirstScene();
}

void RecordingServices::startDiscovery(int port) {
    steps.push_back("startDiscovery(" + std::to_string(port) + ")");
}

void RecordingServices::recordEvent(int type) {
    steps.push_back("recordEvent(" + std::to_string(type) + ")");
    ShellServices::recordEvent(type);
}

}  // namespace shelltest
