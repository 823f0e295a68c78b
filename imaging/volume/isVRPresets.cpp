#include "imaging/volume/isVRPresets.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCScene.h"
#include "base64.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/measure/isROIManager.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isActorVR.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/UIHttpPhisical.h"

namespace isImageSDK {

using NSUI::UIJson;

const char* const kVRPresetNodeName = "_vrPreset";

namespace {

// The loader thread (detached) and the published list. The list pointer is
// written by the loader once the list is complete and read on the engine
// thread; the shutdown waits on the condition until the loader has ended.
std::mutex gLoaderMutex;
std::condition_variable gLoaderEnded;
bool gLoaderRunning = false;
bool gListMade = false;
std::atomic<isVRPresetList*> gPublished{nullptr};
// Set by the shutdown: a loader still reading stops and publishes nothing.
std::atomic<bool> gCancelLoad{false};
// Engine thread only.
void (*gProtocolRelease)() = nullptr;

// The hidden thumbnail renderer's bridge node, made on first use: a plain
// node under the root scene whose user data is a creater with a 100 x 100
// view; its clean-up stops the render thread and deletes the creater.
MedicalViewNode* thumbnailRenderer()
{
    cocos2d::Scene* root = cocos2d::Director::getInstance()->getRootScene();
    if (root == nullptr) {
        return nullptr;
    }
    cocos2d::Node* holder = root->getChildByName(kVRPresetNodeName);
    if (holder == nullptr) {
        holder = cocos2d::Node::create();
        if (holder == nullptr) {
            return nullptr;
        }
        auto* creater = new isVRCreater();
        holder->setUserData(creater);
        holder->setName(kVRPresetNodeName);
        root->addChild(holder);
        creater->createVRView(cocos2d::Size(100.0f, 100.0f));
        holder->setCleanupCallback([holder] {
            auto* owned = static_cast<isVRCreater*>(holder->getUserData());
            holder->setUserData(nullptr);
            if (owned != nullptr) {
                owned->stop();
                delete owned;
            }
        });
    }
    auto* creater = static_cast<isVRCreater*>(holder->getUserData());
    VRView* view = creater != nullptr ? creater->getVRView() : nullptr;
    return view != nullptr ? view->getBridge() : nullptr;
}

}  // namespace

// --- the preset file ------------------------------------------------------------

void isPresetReader::readPresetFile()
{
    auto* presets = new isVRPresetList();
    size_t size = 0;
    if (unsigned char* text = NSUI::readFileData("app/preset.dat", size, false)) {
        parsePresetText(std::string(reinterpret_cast<const char*>(text), size), *presets, &gCancelLoad);
        std::free(text);
    }
    if (gCancelLoad.load()) {
        freeVRPresets(*presets);
        delete presets;
        return;
    }
    // Published once: a list readers may hold is never replaced.
    isVRPresetList* none = nullptr;
    if (!gPublished.compare_exchange_strong(none, presets)) {
        freeVRPresets(*presets);
        delete presets;
    }
}

void loadVRPresetsAsync()
{
    std::lock_guard<std::mutex> lock(gLoaderMutex);
    if (gListMade) {
        return;
    }
    gListMade = true;
    gCancelLoad = false;
    gLoaderRunning = true;
    std::thread([] {
        isPresetReader::readPresetFile();
        std::lock_guard<std::mutex> ended(gLoaderMutex);
        gLoaderRunning = false;
        gLoaderEnded.notify_all();
    }).detach();
}

const isVRPresetList* getVRPresets() { return gPublished.load(); }

// --- thumbnails -------------------------------------------------------------------

void stopThumbnailRenderer()
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* root = director != nullptr ? director->getRootScene() : nullptr;
    if (root == nullptr) {
        return;
    }
    if (cocos2d::Node* node = root->getChildByName(kVRPresetNodeName)) {
        node->removeFromParentAndCleanup(true);
    }
}

void renderPresetThumbnails(isImageData* image, cocos2d::Ref* requester)
{
    if (image == nullptr) {
        return;
    }
    image->update();
    isSliceInfo* first = image->getSlice(0);
    if (first == nullptr || first->filePath.empty()) {
        return;
    }
    const std::string folder = NSUI::parentPath(first->filePath) + "/thrumb/";
    cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
    if (!files->isDirectoryExist(folder)) {
        files->createDirectory(folder);
    }
    if (!files->isDirectoryExist(folder)) {
        cocos2d::log("vr thumbnails: cannot make %s", folder.c_str());
        return;
    }

    int typeA = 1;
    int typeB = 1;
    switch (first->modality) {
    case 0: typeB = 2; break;
    case 1: typeA = typeB = 4; break;
    case 3: typeB = 3; break;
    default: break;
    }

    const uint32_t requesterId = requester != nullptr ? requester->getRefID() : 0;
    std::vector<isVRPresetData*> held;
    if (const isVRPresetList* presets = getVRPresets()) {
        for (const isVRPresetData* preset : *presets) {
            if (preset->type != typeA && preset->type != typeB) {
                continue;
            }
            const std::string path = folder + NSUI::hashString(preset->name);
            auto* copy = new isVRPresetData(*preset);
            const size_t length = fittingLength(path, sizeof(copy->thumbnailPath));
            std::memcpy(copy->thumbnailPath, path.data(), length);
            copy->thumbnailPath[length] = '\0';
            if (files->isFileExist(path)) {
                announceThumbnail(path, *copy, requesterId);
                delete copy;
            } else {
                copy->requesterId = requesterId;
                held.push_back(copy);
            }
        }
    }
    if (!held.empty() && image->isVolume() && image->getVoxels() != nullptr) {
        if (MedicalViewNode* bridge = thumbnailRenderer()) {
            for (isVRPresetData* preset : held) {
                bridge->requestRender(image, preset);
            }
            // The hidden view shows nothing once its thumbnails are written:
            // the series (and the renderer's data made from it) goes then.
            bridge->releaseSeriesWhenDone();
        }
    }
    for (isVRPresetData* preset : held) {
        delete preset;
    }
}

// --- window presets -----------------------------------------------------------------

void appendWindowPreset(const std::string& name, float level, float width, isWindowPresetList& list)
{
    isWindowPreset preset;
    preset.name = name;
    preset.width = width;
    preset.level = level;
    list.push_back(preset);
}

isWindowPresetList& getWindowPresets(int kind, isWindowPresetList& list)
{
    list.clear();
    if (kind == 0) {
        appendWindowPreset("Chest   (Num 1)", 40, 400, list);
        appendWindowPreset("Lung    (Num 2)", -600, 1500, list);
        appendWindowPreset("Bone    (Num 3)", 480, 2500, list);
        appendWindowPreset("Liver   (Num 4)", 90, 150, list);
        appendWindowPreset("Brain   (Num 5)", 40, 80, list);
        appendWindowPreset("Abdomen (Num 6)", -700, 1500, list);
        appendWindowPreset("Vessel  (Num 7)", 40, 500, list);
        appendWindowPreset("Spine   (Num 8)", 700, 4000, list);
        appendWindowPreset("Angio   (Num 9)", 300, 600, list);
    } else if (kind == 1) {
        const char* names[6] = {"10K", "20K", "40K", "80K", "160K", "320K"};
        float width = 10000.0f;
        for (const char* name : names) {
            appendWindowPreset(name, width / 2.0f, width, list);
            width *= 2.0f;
        }
    } else {
        for (int level = 20; level <= 2560; level *= 2) {
            appendWindowPreset(NSUI::intToString(level) + "/" + NSUI::intToString(level * 2), float(level),
                               float(level * 2), list);
        }
    }
    return list;
}

// --- shutdown -----------------------------------------------------------------------

void releaseImageSDK()
{
    // The thumbnail renderer goes first: its thread may still announce
    // thumbnails, which must not reach a notification centre made anew.
    stopThumbnailRenderer();
    // Region crops still cutting stop after their plane and are waited for:
    // they post to the centre and end on the director, both taken down after
    // this.
    isActorImage::stopRegionCrops();
    isSharedObjects::destroyInstance();
    isROIManager::destroyInstance();
    {
        // A reading still running stops at its next record.
        std::unique_lock<std::mutex> lock(gLoaderMutex);
        gCancelLoad = true;
        gLoaderEnded.wait(lock, [] { return !gLoaderRunning; });
        gCancelLoad = false;
        gListMade = false;
    }
    if (gProtocolRelease) gProtocolRelease();
    if (isVRPresetList* presets = gPublished.exchange(nullptr)) {
        freeVRPresets(*presets);
        delete presets;
    }
}

void setProtocolListRelease(void (*release)()) { gProtocolRelease = release; }

}  // namespace isImageSDK
