#include "CCAssetsManagerEx.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "CCConsole.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCScheduler.h"

NS_CC_BEGIN

namespace {

const char* kTempFolder = ".assets-download/";

bool isHttps(const std::string& url)
{
    if (url.size() < 9) return false;
    std::string head = url.substr(0, 8);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return head == "https://";
}

std::string hexOf(const unsigned char* bytes, unsigned n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The path's characters outside the unreserved set and "/" as %XX.
std::string encodePath(const std::string& path)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::string();
    return buffer;
}

struct Sink {
    int fd = -1;
    std::string* text = nullptr;
    size_t textLimit = 0;
    EVP_MD_CTX* sha = nullptr;
    int64_t limit = 0;  // bytes allowed (files)
    int64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->text) {
        if (sink->text->size() + n > sink->textLimit) {
            sink->tooLarge = true;
            return 0;
        }
        sink->text->append(data, n);
        return n;
    }
    if (sink->received + int64_t(n) > sink->limit) {
        sink->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            sink->writeFailed = true;
            return 0;
        }
        done += size_t(w);
    }
    EVP_DigestUpdate(sink->sha, data, n);
    sink->received += int64_t(n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

std::atomic<unsigned> s_managerCount{0};

// True when folder, once links are resolved, is root or lies inside it.
bool insideRoot(const std::string& root, const std::string& folder)
{
    const std::string resolved = realPath(folder);
    return !root.empty() && !resolved.empty() &&
           (resolved == root || resolved.compare(0, root.size() + 1, root + "/") == 0);
}

// True when path is a regular file inside the storage root whose size and
// SHA-256 are the manifest's.
bool fileVerifies(const std::string& root, const std::string& path, const AssetManifest::Asset& asset)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != asset.size) return false;
    if (!insideRoot(root, path.substr(0, path.rfind('/')))) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    bool ok = sha && EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(size_t(256) * 1024);
    int64_t total = 0;
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += n;
        ok = EVP_DigestUpdate(sha, buffer.data(), size_t(n)) == 1;
    }
    ::close(fd);
    std::string digest;
    if (ok) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        ok = EVP_DigestFinal_ex(sha, md, &n) == 1;
        digest = hexOf(md, n);
    }
    if (sha) EVP_MD_CTX_free(sha);
    return ok && total == asset.size && digest == asset.sha256;
}

// Flushes a file or folder to stable storage.
bool syncPath(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// --- events and listener ------------------------------------------------------

EventAssetsManagerEx::EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, EventCode code,
                                           const std::string& assetId, const std::string& message, float percent,
                                           float percentByFile)
    : EventCustom(eventName),
      _manager(manager),
      _code(code),
      _assetId(assetId),
      _message(message),
      _percent(percent),
      _percentByFile(percentByFile)
{
}

EventListenerAssetsManagerEx* EventListenerAssetsManagerEx::create(
    AssetsManagerEx* manager, const std::function<void(EventAssetsManagerEx*)>& callback)
{
    if (!manager) return nullptr;
    auto* l = new (std::nothrow) EventListenerAssetsManagerEx();
    if (!l) return nullptr;
    l->_type = EventListener::Type::CUSTOM;
    l->_listenerID = manager->getEventName();
    l->_onCustomEvent = [callback](EventCustom* event) {
        if (callback) callback(static_cast<EventAssetsManagerEx*>(event));
    };
    l->autorelease();
    return l;
}

// --- the manager ----------------------------------------------------------------

AssetsManagerEx* AssetsManagerEx::create(const std::string& manifestUrl, const std::string& storagePath, bool verify)
{
    if (manifestUrl.empty() || storagePath.empty()) return nullptr;
    auto* m = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath, verify);
    if (!m) return nullptr;
    m->autorelease();
    return m;
}

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath, bool verify)
    : _manifestUrl(manifestUrl), _storagePath(storagePath), _verify(verify)
{
    if (_storagePath.back() != '/') _storagePath += '/';
    (void)_verify;  // every asset is verified whatever the caller asks
    _eventName = "__cc_assets_manager_" + std::to_string(++s_managerCount);
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

AssetsManagerEx::~AssetsManagerEx()
{
    _abort = true;
    if (_worker.joinable()) _worker.join();
    if (Director::hasInstance())
        if (auto* scheduler = Director::getInstance()->getScheduler()) scheduler->removeFunctionInCocosThread(this);
}

void AssetsManagerEx::update()
{
    if (_started.exchange(true)) return;
    _running = true;
    _worker = std::thread([this] {
        run();
        _running = false;
    });
}

void AssetsManagerEx::post(EventAssetsManagerEx::EventCode code, const std::string& assetId, const std::string& message,
                           float percent, float percentByFile)
{
    if (_abort) return;
    if (!Director::hasInstance() || !Director::getInstance()->getScheduler()) return;
    Director::getInstance()->getScheduler()->performFunctionInCocosThread(
        this, [this, code, assetId, message, percent, percentByFile] {
            // A listener may release the manager; keep it until the dispatch ends.
            retain();
            EventAssetsManagerEx event(_eventName, this, code, assetId, message, percent, percentByFile);
            if (auto* dispatcher = Director::hasInstance() ? Director::getInstance()->getEventDispatcher() : nullptr)
                dispatcher->dispatchEvent(&event);
            release();
        });
}

namespace {

struct Easy {
    CURL* curl = curl_easy_init();
    ~Easy()
    {
        if (curl) curl_easy_cleanup(curl);
    }
};

thread_local CURL* t_curl = nullptr;

// Sets the options every transfer of the manager uses.
bool prepare(CURL* curl, const std::string& url, const std::string& caFile, std::atomic<bool>* abort, Sink* sink,
             char* errorBuffer)
{
    bool ok = true;
    auto set = [&ok](CURLcode code) {
        if (code != CURLE_OK) ok = false;
    };
    set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L));
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, AssetsManagerEx::kLowSpeedBytes));
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, AssetsManagerEx::kLowSpeedSeconds));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!caFile.empty()) set(curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink));
    set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress));
    set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort));
    set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer));
    return ok;
}

bool perform(CURL* curl, Sink& sink, std::string& error, const char* errorBuffer)
{
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (sink.tooLarge) {
        error = "larger than its manifest entry allows";
        return false;
    }
    if (sink.writeFailed) {
        error = "cannot be written";
        return false;
    }
    if (code != CURLE_OK) {
        error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return false;
    }
    if (status != 200) {
        error = "HTTP status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace

bool AssetsManagerEx::fetchText(const std::string& url, std::string& out, std::string& error)
{
    if (!isHttps(url)) {
        error = "not an https address: " + url;
        return false;
    }
    out.clear();
    Sink sink;
    sink.text = &out;
    sink.textLimit = AssetManifest::kMaxTextBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    if (!prepare(t_curl, url, _caFile, &_abort, &sink, errorBuffer)) {
        error = "transfer options refused";
        return false;
    }
    return perform(t_curl, sink, error, errorBuffer);
}

bool AssetsManagerEx::downloadAsset(const std::string& url, const std::string& path, const AssetManifest::Asset& asset,
                                    int64_t, int64_t, int, int, std::string& error)
{
    FileUtils* files = FileUtils::getInstance();
    const std::string target = _storagePath + path;
    const std::string parent = target.substr(0, target.rfind('/'));
    if (!files->createDirectory(parent)) {
        error = "its folder cannot be made";
        return false;
    }
    // The folder must lie inside the storage folder once links are resolved.
    if (!insideRoot(realPath(_storagePath), parent)) {
        error = "its folder lies outside the storage folder";
        return false;
    }
    const std::string temp = _storagePath + kTempFolder + "asset.part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create its temporary file";
        return false;
    }
    Sink sink;
    sink.fd = fd;
    sink.limit = asset.size;
    sink.sha = EVP_MD_CTX_new();
    bool ok = sink.sha && EVP_DigestInit_ex(sink.sha, EVP_sha256(), nullptr) == 1;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    if (ok && !prepare(t_curl, url, _caFile, &_abort, &sink, errorBuffer)) {
        error = "transfer options refused";
        ok = false;
    }
    if (ok) ok = perform(t_curl, sink, error, errorBuffer);
    std::string digest;
    if (ok) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(sink.sha, md, &n);
        digest = hexOf(md, n);
    }
    if (sink.sha) EVP_MD_CTX_free(sink.sha);
    // The file is flushed with the whole set before the new manifest is
    // written (syncSet); start its write-back now, without waiting for it.
    if (ok) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && ok) {
        error = "cannot be written";
        ok = false;
    }
    if (ok && sink.received != asset.size) {
        error = "size " + std::to_string(sink.received) + " where the manifest says " + std::to_string(asset.size);
        ok = false;
    }
    if (ok && digest != asset.sha256) {
        error = "SHA-256 " + digest + " where the manifest says " + asset.sha256;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = "cannot be moved into place";
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool AssetsManagerEx::syncSet(const AssetManifest& manifest, std::string& failedPath)
{
    // Every file of the set (downloaded now or already there), then every
    // folder on the way to them, so that the renames are durable too; only
    // then may the new manifest declare the set complete.
    std::set<std::string> folders{""};
    for (const auto& entry : manifest.assets) {
        if (_abort) return false;
        if (!syncPath(_storagePath + entry.first, false)) {
            failedPath = entry.first;
            return false;
        }
        for (size_t slash = entry.first.find('/'); slash != std::string::npos; slash = entry.first.find('/', slash + 1))
            folders.insert(entry.first.substr(0, slash));
    }
    for (const std::string& folder : folders) {
        if (!syncPath(_storagePath + folder, true)) {
            failedPath = folder.empty() ? _storagePath : folder;
            return false;
        }
    }
    // The storage folder's own entry.
    const std::string parent = _storagePath.substr(0, _storagePath.rfind('/', _storagePath.size() - 2));
    syncPath(parent.empty() ? "/" : parent, true);
    return true;
}

void AssetsManagerEx::run()
{
    using Code = EventAssetsManagerEx::EventCode;
    Easy easy;
    t_curl = easy.curl;
    if (!t_curl) {
        post(Code::ERROR_DOWNLOAD_MANIFEST, "@manifest", "no transfer handle");
        return;
    }
    FileUtils* files = FileUtils::getInstance();
    const std::string localPath = files->fullPathForFilename(_manifestUrl);
    if (localPath.empty()) {
        post(Code::ERROR_NO_LOCAL_MANIFEST, "", "no local manifest " + _manifestUrl);
        return;
    }
    AssetManifest local;
    std::string error;
    if (!AssetManifest::parse(files->getStringFromFile(localPath), local, error)) {
        post(Code::ERROR_PARSE_MANIFEST, "", "local manifest: " + error);
        return;
    }
    if (!local.remoteVersionUrl.empty()) {
        post(Code::UPDATE_PROGRESSION, "@version", "");
        std::string text;
        AssetManifest version;
        if (!fetchText(local.remoteVersionUrl, text, error)) {
            post(Code::ERROR_DOWNLOAD_MANIFEST, "@version", error);
            return;
        }
        if (!AssetManifest::parse(text, version, error, false)) {
            post(Code::ERROR_PARSE_MANIFEST, "@version", "version file: " + error);
            return;
        }
        if (version.version == local.version) {
            post(Code::ALREADY_UP_TO_DATE, "@version", local.version);
            return;
        }
    }
    post(Code::UPDATE_PROGRESSION, "@manifest", "");
    std::string remoteText;
    AssetManifest remote;
    if (!fetchText(local.remoteManifestUrl, remoteText, error)) {
        post(Code::ERROR_DOWNLOAD_MANIFEST, "@manifest", error);
        return;
    }
    if (!AssetManifest::parse(remoteText, remote, error)) {
        post(Code::ERROR_PARSE_MANIFEST, "@manifest", "remote manifest: " + error);
        return;
    }
    if (remote.version == local.version) {
        post(Code::ALREADY_UP_TO_DATE, "@manifest", remote.version);
        return;
    }
    post(Code::NEW_VERSION_FOUND, remote.version, remote.version);

    // The assets the storage folder does not hold yet. A file already there
    // counts only when its size and SHA-256 are the new manifest's: it may be
    // a copy of an older set, or a file a crash left unflushed.
    std::vector<std::pair<std::string, AssetManifest::Asset>> changed;
    int64_t totalBytes = 0;
    const std::string root = realPath(_storagePath);
    for (const auto& entry : remote.assets) {
        if (_abort) return;
        if (!fileVerifies(root, _storagePath + entry.first, entry.second)) {
            changed.push_back(entry);
            totalBytes += entry.second.size;
        }
    }
    post(Code::UPDATE_PROGRESSION, "@updateFileList", std::to_string(changed.size()) + " files to update");

    std::string base = remote.packageUrl.empty() ? local.packageUrl : remote.packageUrl;
    if (!base.empty() && base.back() != '/') base += '/';
    auto fail = [&](const std::string& path, const std::string& why) {
        files->removeDirectory(_storagePath + kTempFolder);
        post(Code::ERROR_UPDATING, path, path + ": " + why);
        post(Code::UPDATE_FAILED, path, path + ": " + why);
    };
    if (!changed.empty() && !isHttps(base)) {
        fail(changed.front().first, "not an https address: " + base);
        return;
    }
    if (!files->createDirectory(_storagePath + kTempFolder)) {
        fail(changed.empty() ? _manifestUrl : changed.front().first, "the storage folder cannot be written");
        return;
    }
    int64_t doneBytes = 0;
    int doneFiles = 0;
    for (const auto& entry : changed) {
        if (_abort) break;
        if (!downloadAsset(base + encodePath(entry.first), entry.first, entry.second, doneBytes, totalBytes, doneFiles,
                           int(changed.size()), error)) {
            fail(entry.first, error);
            return;
        }
        doneBytes += entry.second.size;
        ++doneFiles;
        post(Code::ASSET_UPDATED, entry.first, "");
        float percent = totalBytes > 0 ? float(100.0 * double(doneBytes) / double(totalBytes)) : 100.0f;
        float byFile = float(100.0 * doneFiles / double(changed.size()));
        post(Code::UPDATE_PROGRESSION, entry.first, "", percent, byFile);
    }
    files->removeDirectory(_storagePath + kTempFolder);
    if (_abort) return;
    if (!syncSet(remote, error)) {
        fail(error, "cannot be flushed to disk");
        return;
    }
    const std::string name = _manifestUrl.substr(_manifestUrl.rfind('/') + 1);
    if (!writeFileAtomically(_storagePath + name, remoteText.data(), remoteText.size(), 0644, false)) {
        fail(name, "the new manifest cannot be written");
        return;
    }
    post(Code::UPDATE_FINISHED, "", remote.version, 100, 100);
}

NS_CC_END
