// The object-storage client on libcurl's easy interface.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <sys/stat.h>

#include "objstore/objstore.h"

namespace objstore {

// ---------------------------------------------------------------------------
// Process-wide state: libcurl's initialisation and the test hooks.

namespace {

std::once_flag initOnce;
std::atomic<int> initState{0};  // 0 not run, 1 succeeded, -1 failed

std::mutex hookMutex;
std::string fixedDate;
long inactivityOverride = 0;
bool resolveLoaded = false;
std::vector<std::string> resolveEntries;

bool loopbackEntry(const std::string& entry) {
    const std::string suffix = ":127.0.0.1";
    if (entry.size() <= suffix.size()) return false;
    if (entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string hostPort = entry.substr(0, entry.size() - suffix.size());
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) return false;
    for (size_t i = colon + 1; i < hostPort.size(); ++i)
        if (hostPort[i] < '0' || hostPort[i] > '9') return false;
    return true;
}

void loadResolveLocked() {
    if (resolveLoaded) return;
    resolveLoaded = true;
    const char* env = std::getenv("ORVEXA_OBJSTORE_RESOLVE");
    if (!env) return;
    std::string text(env);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string entry = text.substr(start, comma - start);
        if (loopbackEntry(entry)) resolveEntries.push_back(entry);
        start = comma + 1;
    }
}

std::string requestDate() {
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (!fixedDate.empty()) return fixedDate;
    }
    return httpDate(std::time(nullptr));
}

long inactivitySeconds(long own) {
    std::lock_guard<std::mutex> lock(hookMutex);
    return inactivityOverride > 0 ? inactivityOverride : own;
}

curl_slist* resolveList() {
    std::lock_guard<std::mutex> lock(hookMutex);
    loadResolveLocked();
    curl_slist* list = nullptr;
    for (const auto& entry : resolveEntries) {
        curl_slist* next = curl_slist_append(list, entry.c_str());
        if (!next) break;
        list = next;
    }
    return list;
}

bool validHost(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Bucket names of the storage service: 3-63 of a-z, 0-9 and "-", not
// beginning or ending with "-".
bool validBucket(const std::string& bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    if (bucket.front() == '-' || bucket.back() == '-') return false;
    for (char c : bucket)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Printable ASCII without ":" (the key id sits before the ":" of the header).
bool validKeyId(const std::string& id) {
    if (id.empty()) return false;
    for (unsigned char c : id)
        if (c <= 0x20 || c >= 0x7f || c == ':') return false;
    return true;
}

// The <Code> of an error body, when it is a short identifier.
std::string errorCode(const std::string& body) {
    const size_t begin = body.find("<Code>");
    if (begin == std::string::npos) return {};
    const size_t end = body.find("</Code>", begin);
    if (end == std::string::npos || end - begin - 6 > 64) return {};
    std::string code = body.substr(begin + 6, end - begin - 6);
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
    return code;
}

}  // namespace

bool globalInit() {
    std::call_once(initOnce, [] {
        initState = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 1 : -1;
    });
    return initState.load() == 1;
}

bool globalInitSucceeded() { return initState.load() == 1; }

namespace testing {

void setFixedDate(const std::string& date) {
    std::lock_guard<std::mutex> lock(hookMutex);
    fixedDate = date;
}

void setInactivitySeconds(long seconds) {
    std::lock_guard<std::mutex> lock(hookMutex);
    inactivityOverride = seconds;
}

void setResolveOverride(const std::vector<std::string>& entries) {
    std::lock_guard<std::mutex> lock(hookMutex);
    resolveLoaded = true;
    resolveEntries.clear();
    for (const auto& entry : entries)
        if (loopbackEntry(entry)) resolveEntries.push_back(entry);
}

}  // namespace testing

// ---------------------------------------------------------------------------
// Kept transfer handles

// A libcurl easy handle keeps the connections it opened (and its TLS
// sessions) after a transfer; the next transfer on it to the same host with
// the same TLS settings reuses one instead of connecting and handshaking
// again. A handle in use is out of the idle list, so no two calls ever share
// one; the last handle given back is the first taken, so a run of calls on
// one thread keeps to the one warm connection.
struct Client::Handles {
    static constexpr size_t kMaxIdle = 4;

    std::mutex mutex;
    std::vector<CURL*> idle;

    ~Handles() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
    }

    CURL* take() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    // Forgets every option of the finished call (its header lists and
    // buffers are gone) but keeps the open connections.
    void giveBack(CURL* handle) {
        curl_easy_reset(handle);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (idle.size() < kMaxIdle) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }
};

// ---------------------------------------------------------------------------
// Configuration

Client::~Client() = default;

Client::Client(const ClientConfig& config) : cfg(config), handles(std::make_unique<Handles>()) {
    std::string rest = cfg.endpoint;
    scheme = "https";
    const size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest = rest.substr(sep + 3);
    }
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    const size_t colon = rest.rfind(':');
    host = rest;
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    bool portOk = port.empty() || (port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
                                   std::atoi(port.c_str()) > 0 && std::atoi(port.c_str()) <= 65535);
    if ((scheme != "https" && scheme != "http") || !validHost(host) || !portOk)
        problem = "endpoint";
    else if (!validBucket(cfg.bucket))
        problem = "bucket";
    else if (!validKeyId(cfg.keyId))
        problem = "key id";
    else if (cfg.secret.empty())
        problem = "secret";
    valid = problem.empty();
}

std::string Client::objectUrl(const std::string& object) const {
    std::string url = scheme + "://" + cfg.bucket + "." + host;
    if (!port.empty()) url += ":" + port;
    return url + "/" + encodeObjectName(object);
}

std::string Client::authorization(const std::string& verb, const std::string& contentMd5,
                                  const std::string& contentType, const std::string& date,
                                  const std::string& resource) const {
    return "Authorization: OSS " + cfg.keyId + ":" +
           hmacSha1Base64(cfg.secret, stringToSign(verb, contentMd5, contentType, date, resource));
}

// ---------------------------------------------------------------------------
// One request

struct Client::Request {
    std::string verb;
    std::string url;
    std::string resource;  // canonical resource for the signature
    std::string contentMd5;
    std::string contentType;
    bool transfer = false;  // an object transfer: inactivity limit instead of a total time-out
    // Upload
    FILE* upload = nullptr;
    int64_t uploadSize = 0;
    // Download (GET of an object): written to this file while the status is 2xx
    std::string downloadPath;
    FILE* download = nullptr;
    bool downloadFailed = false;
    int64_t downloaded = 0;
    // Other bodies (listing, error bodies), capped
    std::string body;
    size_t bodyCap = 64 * 1024;
    const TransferOptions* options = nullptr;
    int64_t reported = -1;
    bool aborted = false;
    CURL* curl = nullptr;
};

namespace {

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    auto* request = static_cast<Client::Request*>(user);
    return std::fread(buffer, 1, size * count, request->upload);
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<Client::Request*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(request->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!request->downloadPath.empty() && status >= 200 && status <= 299) {
        if (!request->download) {
            request->download = std::fopen((request->downloadPath + ".tmp").c_str(), "wb");
            if (!request->download) {
                request->downloadFailed = true;
                return 0;
            }
        }
        if (std::fwrite(data, 1, n, request->download) != n) {
            request->downloadFailed = true;
            return 0;
        }
        request->downloaded += static_cast<int64_t>(n);
        return n;
    }
    if (request->body.size() < request->bodyCap)
        request->body.append(data, std::min(n, request->bodyCap - request->body.size()));
    return n;
}

void report(Client::Request* request, int64_t done, int64_t total) {
    if (!request->options || !request->options->progress) return;
    if (total <= 0 || done <= request->reported) return;
    if (done > total) done = total;
    request->reported = done;
    request->options->progress(done, total);
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* request = static_cast<Client::Request*>(user);
    if (request->options && request->options->abort && request->options->abort->load()) {
        request->aborted = true;
        return 1;
    }
    if (request->upload)
        report(request, static_cast<int64_t>(ulnow), request->uploadSize);
    else if (!request->downloadPath.empty() && request->download)
        report(request, static_cast<int64_t>(dlnow), static_cast<int64_t>(dltotal));
    return 0;
}

}  // namespace

Result Client::perform(Request& request) const {
    Result result;
    if (!valid) {
        result.error = "not configured: " + problem;
        return result;
    }
    if (!globalInitSucceeded()) {
        result.error = "transport not initialised";
        return result;
    }
    CURL* curl = handles->take();
    if (!curl) {
        result.error = "no transfer handle";
        return result;
    }
    request.curl = curl;
    const std::string date = requestDate();
    curl_slist* headers = nullptr;
    auto add = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (next) headers = next;
        return next != nullptr;
    };
    bool ok = add("Date: " + date) &&
              add(authorization(request.verb, request.contentMd5, request.contentType, date,
                                request.resource)) &&
              add("Expect:");
    if (ok && !request.contentMd5.empty()) ok = add("Content-MD5: " + request.contentMd5);
    if (ok) ok = add(request.contentType.empty() ? "Content-Type:" : "Content-Type: " + request.contentType);
    curl_slist* resolve = resolveList();

    auto set = [&ok](CURLcode code) {
        if (code != CURLE_OK) ok = false;
    };
    if (ok) {
        set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
        set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers));
        set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, cfg.connectTimeoutSeconds));
        if (request.transfer) {
            set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, cfg.inactivityBytesPerSecond));
            set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, inactivitySeconds(cfg.inactivitySeconds)));
        } else {
            set(curl_easy_setopt(curl, CURLOPT_TIMEOUT, cfg.requestTimeoutSeconds));
        }
        set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
        if (!cfg.caFile.empty()) set(curl_easy_setopt(curl, CURLOPT_CAINFO, cfg.caFile.c_str()));
        set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
        set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
        if (resolve) set(curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve));
        set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody));
        set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request));
        set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress));
        set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request));
        set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
        if (request.verb == "HEAD") {
            set(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
        } else if (request.verb == "DELETE") {
            set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"));
        } else if (request.verb == "PUT") {
            set(curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L));
            set(curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody));
            set(curl_easy_setopt(curl, CURLOPT_READDATA, &request));
            set(curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.uploadSize)));
        }
    }
    if (!ok) {
        result.error = "request setup failed";
    } else {
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        result.transportCode = static_cast<int>(code);
        if (request.aborted)
            result.error = "aborted";
        else if (request.downloadFailed)
            result.error = "cannot write the local file";
        else if (code != CURLE_OK)
            result.error = curl_easy_strerror(code);
        else if (!result.ok()) {
            result.error = "HTTP " + std::to_string(result.status);
            const std::string code = errorCode(request.body);
            if (!code.empty()) result.error += " " + code;
        }
    }
    handles->giveBack(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    request.curl = nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// Operations

Result Client::putFile(const std::string& localPath, const std::string& object,
                       const TransferOptions& options) const {
    Result result;
    if (!valid) {
        result.error = "not configured: " + problem;
        return result;
    }
    if (object.empty()) {
        result.error = "empty object name";
        return result;
    }
    struct stat info {};
    if (::stat(localPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        result.error = "missing or empty local file";
        return result;
    }
    int64_t size = 0;
    const std::string md5 = fileMd5Base64(localPath, &size);
    if (md5.empty() || size <= 0) {
        result.error = "cannot read the local file";
        return result;
    }
    Request request;
    request.verb = "PUT";
    request.url = objectUrl(object);
    request.resource = "/" + cfg.bucket + "/" + object;
    request.contentMd5 = md5;
    request.contentType = "application/octet-stream";
    request.transfer = true;
    request.options = &options;
    request.upload = std::fopen(localPath.c_str(), "rb");
    request.uploadSize = size;
    if (!request.upload) {
        result.error = "cannot read the local file";
        return result;
    }
    result = perform(request);
    std::fclose(request.upload);
    if (result.ok()) report(&request, size, size);
    return result;
}

Result Client::getToFile(const std::string& localPath, const std::string& object,
                         const TransferOptions& options) const {
    Result result;
    if (!valid) {
        result.error = "not configured: " + problem;
        return result;
    }
    if (object.empty() || localPath.empty()) {
        result.error = "empty object name or local path";
        return result;
    }
    const std::string temporary = localPath + ".tmp";
    std::remove(temporary.c_str());
    Request request;
    request.verb = "GET";
    request.url = objectUrl(object);
    request.resource = "/" + cfg.bucket + "/" + object;
    request.transfer = true;
    request.options = &options;
    request.downloadPath = localPath;
    result = perform(request);
    bool ok = result.ok() && !request.downloadFailed;
    if (ok && !request.download) {
        // An empty object: the body writer was never called.
        request.download = std::fopen(temporary.c_str(), "wb");
        if (!request.download) ok = false;
    }
    if (request.download) {
        if (std::fflush(request.download) != 0) ok = false;
        if (std::fclose(request.download) != 0) ok = false;
        request.download = nullptr;
    }
    if (ok && std::rename(temporary.c_str(), localPath.c_str()) != 0) ok = false;
    if (!ok) {
        std::remove(temporary.c_str());
        if (result.ok()) {
            result.transportCode = static_cast<int>(CURLE_WRITE_ERROR);
            result.error = "cannot write the local file";
        }
        return result;
    }
    report(&request, request.downloaded, request.downloaded);
    return result;
}

Presence Client::head(const std::string& object, Result* out, const std::atomic<bool>* abort) const {
    Result result;
    TransferOptions options;
    options.abort = abort;
    if (!valid) {
        result.error = "not configured: " + problem;
    } else if (object.empty()) {
        result.error = "empty object name";
    } else {
        Request request;
        request.verb = "HEAD";
        request.url = objectUrl(object);
        request.resource = "/" + cfg.bucket + "/" + object;
        request.options = &options;
        result = perform(request);
    }
    if (out) *out = result;
    if (result.transportCode == 0 && result.status >= 200 && result.status <= 299) return Presence::Present;
    if (result.transportCode == 0 && result.status == 404) return Presence::Absent;
    return Presence::Unknown;
}

Result Client::remove(const std::string& object) const {
    if (object.empty()) {
        Result result;
        result.error = "empty object name";
        return result;
    }
    Request request;
    request.verb = "DELETE";
    request.url = objectUrl(object);
    request.resource = "/" + cfg.bucket + "/" + object;
    return perform(request);
}

Result Client::list(std::vector<ObjectEntry>& entries) const {
    entries.clear();
    Request request;
    request.verb = "GET";
    std::string url = scheme + "://" + cfg.bucket + "." + host;
    if (!port.empty()) url += ":" + port;
    request.url = url + "/?max-keys=1000";
    request.resource = "/" + cfg.bucket + "/";
    request.bodyCap = 32 * 1024 * 1024;
    Result result = perform(request);
    if (result.ok()) {
        if (request.body.size() >= request.bodyCap) {
            result.transportCode = static_cast<int>(CURLE_FILESIZE_EXCEEDED);
            result.error = "listing too large";
        } else {
            entries = scanListing(request.body);
        }
    }
    return result;
}

}  // namespace objstore
