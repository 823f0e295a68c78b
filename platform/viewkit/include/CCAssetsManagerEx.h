#pragma once
// Downloading a newer set of resource files described by a manifest.
//
// The manifest is a JSON text of this form:
//   {"version": "1.2.1",
//    "packageUrl": "https://host/assets/",          base address of the files
//    "remoteManifestUrl": "https://host/project.manifest",
//    "remoteVersionUrl": "https://host/version.manifest",   optional
//    "assets": {"res/a.png": {"size": 1234, "sha256": "<64 hex digits>"}, ...}}
//
// The local manifest is found through the search paths. update() fetches the
// remote version file (asset id "@version", when the manifest names one) and
// the remote manifest ("@manifest"); an equal version ends with
// ALREADY_UP_TO_DATE. Otherwise every asset that the storage folder does not
// already hold with the manifest's size and SHA-256 is downloaded into it
// under a temporary name, checked against its size and SHA-256 and renamed
// into place. UPDATE_FINISHED comes only once every such asset has verified,
// every file of the set and its folders are on stable storage (one pass at
// the end), and then the new manifest has been written into the storage
// folder; any failure gives ERROR_UPDATING naming the asset, then
// UPDATE_FAILED, and leaves no temporary file behind.
//
// Every address (the manifest's addresses and every redirect) must be https;
// peers and host names are verified, with an extra CA file when one is set.
// A transfer stops when it moves fewer than kLowSpeedBytes per second for
// kLowSpeedSeconds; there is no limit on its total time.
//
// The work runs on a thread of the manager; events are dispatched on the
// engine thread through the director's event dispatcher to the
// EventListenerAssetsManagerEx listeners of this manager. Releasing the
// manager stops the work and waits for its thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include "CCEvent.h"
#include "CCRef.h"

NS_CC_BEGIN

class AssetsManagerEx;

// One manifest as read from its JSON text (an untrusted text: bounded and
// strictly parsed).
struct CC_DLL AssetManifest {
    struct Asset {
        int64_t size = 0;
        std::string sha256;  // 64 lower-case hex digits
    };
    std::string version;
    std::string packageUrl;
    std::string remoteManifestUrl;
    std::string remoteVersionUrl;
    std::map<std::string, Asset> assets;

    static constexpr size_t kMaxTextBytes = 4u * 1024u * 1024u;
    static constexpr size_t kMaxAssets = 20000;
    static constexpr int64_t kMaxTotalBytes = int64_t(4) * 1024 * 1024 * 1024;

    // False with a reason on malformed JSON, a text beyond the bounds, a
    // missing or wrongly typed field, or an asset path that is not a plain
    // relative path (see isSafeAssetPath). A version file may leave out
    // "assets" when assetsRequired is false.
    static bool parse(const std::string& text, AssetManifest& out, std::string& error, bool assetsRequired = true);
    // Relative, "/"-separated, no empty, "." or ".." component, no
    // backslash, no drive prefix ("C:"), no NUL or control character.
    static bool isSafeAssetPath(const std::string& path);
};

class CC_DLL EventAssetsManagerEx : public EventCustom {
public:
    enum class EventCode {
        ERROR_NO_LOCAL_MANIFEST = 0,
        ERROR_DOWNLOAD_MANIFEST = 1,
        ERROR_PARSE_MANIFEST = 2,
        NEW_VERSION_FOUND = 3,
        ALREADY_UP_TO_DATE = 4,
        UPDATE_PROGRESSION = 5,
        ASSET_UPDATED = 6,
        ERROR_UPDATING = 7,
        UPDATE_FINISHED = 8,
        UPDATE_FAILED = 9,
        ERROR_DECOMPRESS = 10
    };

    EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, EventCode code,
                         const std::string& assetId, const std::string& message, float percent, float percentByFile);

    EventCode getEventCode() const { return _code; }
    AssetsManagerEx* getAssetsManagerEx() const { return _manager; }
    const std::string& getAssetId() const { return _assetId; }
    const std::string& getMessage() const { return _message; }
    // Percent of the bytes and of the files of the update downloaded so far.
    float getPercent() const { return _percent; }
    float getPercentByFile() const { return _percentByFile; }

private:
    AssetsManagerEx* _manager;
    EventCode _code;
    std::string _assetId;
    std::string _message;
    float _percent;
    float _percentByFile;
};

class CC_DLL EventListenerAssetsManagerEx : public EventListenerCustom {
public:
    static EventListenerAssetsManagerEx* create(AssetsManagerEx* manager,
                                                const std::function<void(EventAssetsManagerEx*)>& callback);
};

class CC_DLL AssetsManagerEx : public Ref {
public:
    static constexpr long kLowSpeedBytes = 1;
    static constexpr long kLowSpeedSeconds = 30;

    // manifestUrl: the local manifest's name, resolved through the search
    // paths. storagePath: the folder the new set is written into (made when
    // missing). verify: check every downloaded asset against the manifest's
    // size and SHA-256 before the update counts as finished (a manager made
    // with false still checks them; the argument exists for callers of the
    // engine's classic signature).
    static AssetsManagerEx* create(const std::string& manifestUrl, const std::string& storagePath, bool verify);
    ~AssetsManagerEx() override;

    // Starts the work once; later calls while it runs or after it ended do
    // nothing.
    void update();
    // An extra CA certificate file (PEM) trusted besides the system's.
    void setCAFile(const std::string& path) { _caFile = path; }
    const std::string& getStoragePath() const { return _storagePath; }
    bool isUpdating() const { return _running.load(); }
    // The name of the custom events this manager dispatches.
    const std::string& getEventName() const { return _eventName; }

private:
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath, bool verify);
    void run();
    void post(EventAssetsManagerEx::EventCode code, const std::string& assetId, const std::string& message,
              float percent = 0, float percentByFile = 0);
    bool fetchText(const std::string& url, std::string& out, std::string& error);
    bool downloadAsset(const std::string& url, const std::string& path, const AssetManifest::Asset& asset,
                       int64_t doneBytes, int64_t totalBytes, int doneFiles, int totalFiles, std::string& error);
    // Flushes every file of the set and its folders; false with the path that
    // failed.
    bool syncSet(const AssetManifest& manifest, std::string& failedPath);

    std::string _manifestUrl;
    std::string _storagePath;  // ends with "/"
    std::string _caFile;
    std::string _eventName;
    bool _verify;
    std::thread _worker;
    std::atomic<bool> _started{false};
    std::atomic<bool> _running{false};
    std::atomic<bool> _abort{false};
};

NS_CC_END
