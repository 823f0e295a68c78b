#include "nsui/messaging/NSHttpClient.h"

#include <strings.h>

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cocos2d.h"
#include "nsui/UILocalConfig.h"

namespace NSUI {

namespace {

// libcurl's error buffer, shared by every transfer; only the network thread
// touches it, one transfer at a time.
char gErrorBuffer[CURL_ERROR_SIZE];

std::once_flag gCurlInit;

size_t writeToVector(char* data, size_t size, size_t count, void* target)
{
    const size_t bytes = size * count;
    auto* out = static_cast<std::vector<char>*>(target);
    out->insert(out->end(), data, data + bytes);
    return bytes;
}

size_t writeToFile(char* data, size_t size, size_t count, void* target)
{
    auto* response = static_cast<NSHttpResponse*>(target);
    const size_t bytes = size * count;
    if (!response->downloadFile) return bytes;
    const size_t written = fwrite(data, 1, bytes, response->downloadFile);
    if (written != bytes) response->downloadWriteFailed = true;
    return written;
}

// A transfer's progress callback: a non-zero answer aborts it.
int abortWhenClosing(void* closing, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(closing)->load(std::memory_order_acquire) ? 1 : 0;
}

std::string extraCAFile()
{
    return UILocalConfig::getLocalConfig(NSHttpClient::kHttpCAFileSetting, "");
}

}  // namespace

// ---------------------------------------------------------------------------
// NSHttpRequest

void NSHttpRequest::setResponseCallback(uint64_t key, const ResponseCallback& callback)
{
    responseCallback = callback;
    targetKey = key;
}

void NSHttpRequest::addFormFile(const std::string& name, const std::string& filePath,
                                const std::string& contentType)
{
    FormPart part;
    part.name = name;
    part.filePath = filePath;
    part.contentType = contentType;
    formParts.push_back(part);
}

void NSHttpRequest::addFormText(const std::string& name, const std::string& text)
{
    FormPart part;
    part.name = name;
    part.text = text;
    formParts.push_back(part);
}

// ---------------------------------------------------------------------------
// NSHttpResponse

NSHttpResponse::NSHttpResponse(NSHttpRequest* req) : request(req)
{
    if (request) {
        request->retain();
        if (request->requestType == NSHttpRequest::DOWNLOAD)
            downloadFile = fopen(request->downloadPath.c_str(), "wb");
    }
}

NSHttpResponse::~NSHttpResponse()
{
    closeDownloadFile();
    if (request) request->release();
}

void NSHttpResponse::closeDownloadFile()
{
    if (downloadFile) {
        fclose(downloadFile);
        downloadFile = nullptr;
    }
}

// ---------------------------------------------------------------------------
// NSHttpClient

std::atomic<NSHttpClient*> NSHttpClient::instance{nullptr};
const char* const NSHttpClient::kHttpCAFileSetting = "http_ca_file";

NSHttpClient* NSHttpClient::getInstance()
{
    NSHttpClient* client = instance.load(std::memory_order_acquire);
    if (!client) {
        client = new NSHttpClient();
        instance.store(client, std::memory_order_release);
    }
    return client;
}

NSHttpClient* NSHttpClient::existingInstance()
{
    return instance.load(std::memory_order_acquire);
}

void NSHttpClient::destroyInstance()
{
    delete instance.load(std::memory_order_acquire);
}

NSHttpClient::NSHttpClient() : requestSentinel(new NSHttpRequest()) {}

NSHttpClient::~NSHttpClient()
{
    if (requestQueue.load(std::memory_order_acquire)) {
        closing.store(true, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(requestQueueMutex);
            requestQueue.load()->push_back(requestSentinel);
        }
        sleepCondition.notify_all();
        // The network thread ends its running request (bounded by the
        // request's own time limit; a download is aborted) and then lets go
        // of the client.
        networkEnded.wait();
    } else if (requestSentinel) {
        requestSentinel->release();
        requestSentinel = nullptr;
    }
    NSHttpClient* self = this;
    instance.compare_exchange_strong(self, nullptr);
    // Deliveries the network thread queued for the engine thread must not
    // reach a destroyed client.
    if (cocos2d::Director* director = cocos2d::Director::getInstance())
        director->getScheduler()->removeFunctionInCocosThread(this);
}

bool NSHttpClient::ensureNetworkThread()
{
    if (requestQueue.load(std::memory_order_acquire)) return true;
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    responseQueue.store(new std::deque<NSHttpResponse*>(), std::memory_order_release);
    requestQueue.store(new std::deque<NSHttpRequest*>(), std::memory_order_release);
    std::thread([this] { networkLoop(); }).detach();
    return true;
}

void NSHttpClient::send(NSHttpRequest* request)
{
    ensureNetworkThread();
    auto* queue = requestQueue.load(std::memory_order_acquire);
    if (!request || !queue) return;
    {
        std::lock_guard<std::mutex> lock(requestQueueMutex);
        request->retain();  // held until the answer is delivered or dropped
        request->retain();  // the queue's own reference
        queue->push_back(request);
    }
    sleepCondition.notify_one();
}

void NSHttpClient::networkLoop()
{
    cocos2d::Scheduler* scheduler = cocos2d::Director::getInstance()->getScheduler();
    auto* requests = requestQueue.load(std::memory_order_acquire);
    auto* responses = responseQueue.load(std::memory_order_acquire);

    for (;;) {
        NSHttpRequest* request = nullptr;
        {
            std::unique_lock<std::mutex> lock(requestQueueMutex);
            sleepCondition.wait(lock, [requests] { return !requests->empty(); });
            request = requests->front();
            requests->pop_front();
            if (request != requestSentinel) request->release();  // the queue's reference
            runningRequest = request;
        }
        if (request == requestSentinel) break;

        auto* response = new NSHttpResponse(request);
        performRequest(response, gErrorBuffer);

        {
            std::lock_guard<std::mutex> lock(responseQueueMutex);
            if (runningRequest->targetKey != 0 || runningRequest->responseCallback) {
                responses->push_back(response);
            } else {
                response->release();
                request->release();  // the reference of send
            }
            runningRequest = nullptr;
        }
        if (instance.load(std::memory_order_acquire))
            scheduler->performFunctionInCocosThread(this, [this] { dispatchResponse(); });
    }

    requestSentinel->release();
    requestSentinel = nullptr;
    {
        std::lock_guard<std::mutex> lock(requestQueueMutex);
        runningRequest = nullptr;
        for (auto* request : *requests) {
            request->release();  // the queue's reference
            request->release();  // the reference of send
        }
        requests->clear();
    }
    {
        std::lock_guard<std::mutex> lock(responseQueueMutex);
        for (auto* response : *responses) {
            NSHttpRequest* request = response->request;
            response->release();
            if (request) request->release();  // the reference of send
        }
        responses->clear();
    }
    responseQueue.store(nullptr, std::memory_order_release);
    delete responses;
    requestQueue.store(nullptr, std::memory_order_release);
    delete requests;
    // Last access to the client: the destructor waits for this.
    networkEnded.countDown();
}

void NSHttpClient::dispatchResponse()
{
    auto* responses = responseQueue.load(std::memory_order_acquire);
    if (!responses) return;
    NSHttpResponse* response = nullptr;
    {
        std::lock_guard<std::mutex> lock(responseQueueMutex);
        if (responses->empty()) return;
        response = responses->front();
        responses->pop_front();
    }
    response->closeDownloadFile();
    NSHttpRequest* request = response->request;
    if (request->targetKey != 0 && request->responseCallback) {
        // A callback may cancel its own target; keep the request alive.
        NSHttpRequest::ResponseCallback callback = request->responseCallback;
        callback(this, response);
    }
    response->release();
    request->release();  // the reference of send
}

void NSHttpClient::cancelRequestsForTarget(uint64_t key)
{
    auto* requests = requestQueue.load(std::memory_order_acquire);
    auto* responses = responseQueue.load(std::memory_order_acquire);
    if (!requests) return;
    std::lock_guard<std::mutex> requestLock(requestQueueMutex);
    std::lock_guard<std::mutex> responseLock(responseQueueMutex);

    for (auto it = requests->begin(); it != requests->end();) {
        NSHttpRequest* request = *it;
        if (request != requestSentinel && request->targetKey == key) {
            cocos2d::log("clear");
            it = requests->erase(it);
            request->release();  // the queue's reference
            request->release();  // the reference of send
        } else {
            ++it;
        }
    }
    if (responses) {
        for (auto it = responses->begin(); it != responses->end();) {
            NSHttpResponse* response = *it;
            NSHttpRequest* request = response->request;
            if (request && request->targetKey == key) {
                it = responses->erase(it);
                response->closeDownloadFile();
                response->release();
                request->release();  // the reference of send
            } else {
                ++it;
            }
        }
    }
    if (runningRequest && runningRequest != requestSentinel && runningRequest->targetKey == key) {
        runningRequest->targetKey = 0;
        runningRequest->responseCallback = nullptr;
    }
}

void NSHttpClient::performRequest(NSHttpResponse* response, char* errorBuffer)
{
    NSHttpRequest* request = response->request;
    long status = -1;
    bool ok = false;
    errorBuffer[0] = '\0';

    const int type = request->requestType;
    if (type < NSHttpRequest::GET || type >= NSHttpRequest::UNSET) {
        snprintf(errorBuffer, CURL_ERROR_SIZE, "request type not set");
        response->responseCode = -1;
        response->succeeded = false;
        response->errorText = errorBuffer;
        return;
    }
    if (type == NSHttpRequest::DOWNLOAD && closing.load(std::memory_order_acquire)) {
        snprintf(errorBuffer, CURL_ERROR_SIZE, "the client is closing");
        response->responseCode = -1;
        response->succeeded = false;
        response->errorText = errorBuffer;
        return;
    }
    if (type == NSHttpRequest::DOWNLOAD && !response->downloadFile) {
        snprintf(errorBuffer, CURL_ERROR_SIZE, "cannot open the download file %s",
                 request->downloadPath.c_str());
        response->responseCode = -1;
        response->succeeded = false;
        response->errorText = errorBuffer;
        return;
    }

    CURL* curl = curl_easy_init();
    curl_slist* headerList = nullptr;
    curl_mime* mime = nullptr;
    const std::string caFile = extraCAFile();

    auto transfer = [&]() -> bool {
        if (!curl) {
            snprintf(errorBuffer, CURL_ERROR_SIZE, "cannot make a transfer handle");
            return false;
        }
        if (curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer) != CURLE_OK) return false;
        if (type == NSHttpRequest::DOWNLOAD) {
            // A file may be large and the line slow: a download ends when it
            // stalls (under one byte a second for the read time-out), not
            // after a fixed total time.
            if (curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeoutForRead)) != CURLE_OK)
                return false;
            // Without a total limit it must end when the client goes.
            if (curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenClosing) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &closing) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) != CURLE_OK) return false;
        } else if (curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutForRead)) != CURLE_OK) {
            return false;
        }
        if (curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutForConnect)) != CURLE_OK)
            return false;
        if (curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK) return false;
        if (curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK) return false;
        if (!caFile.empty() && curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str()) != CURLE_OK) return false;
        if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) return false;
        // A request made over https never follows a redirect to plain http:
        // its body and headers would leave the verified channel.
        const bool secure = request->url.size() >= 8 && strncasecmp(request->url.c_str(), "https://", 8) == 0;
        if (curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") != CURLE_OK)
            return false;
        if (curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)) != CURLE_OK) return false;
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (!request->headers.empty()) {
            for (const auto& line : request->headers) {
                curl_slist* grown = curl_slist_append(headerList, line.c_str());
                if (!grown) return false;
                headerList = grown;
            }
            if (curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList) != CURLE_OK) return false;
        }
        if (curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str()) != CURLE_OK) return false;
        if (type == NSHttpRequest::DOWNLOAD) {
            if (curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_WRITEDATA, response) != CURLE_OK) return false;
        } else {
            if (curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToVector) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response->responseData) != CURLE_OK) return false;
        }
        if (curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeToVector) != CURLE_OK) return false;
        if (curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response->responseHeader) != CURLE_OK) return false;

        // An empty body is sent as zero bytes; libcurl never reads elsewhere.
        const char* body = request->requestData.empty() ? "" : request->requestData.data();
        const curl_off_t bodySize = static_cast<curl_off_t>(request->requestData.size());
        switch (type) {
        case NSHttpRequest::GET:
            if (curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK) return false;
            break;
        case NSHttpRequest::POST:
        case NSHttpRequest::DOWNLOAD:
            if (curl_easy_setopt(curl, CURLOPT_POST, 1L) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, bodySize) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body) != CURLE_OK) return false;
            break;
        case NSHttpRequest::PUT:
            if (curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT") != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, bodySize) != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body) != CURLE_OK) return false;
            break;
        case NSHttpRequest::DELETE:
            if (curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE") != CURLE_OK) return false;
            if (curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK) return false;
            break;
        case NSHttpRequest::FORM_POST: {
            mime = curl_mime_init(curl);
            if (!mime) return false;
            for (const auto& part : request->formParts) {
                curl_mimepart* field = curl_mime_addpart(mime);
                if (!field || curl_mime_name(field, part.name.c_str()) != CURLE_OK) return false;
                if (!part.filePath.empty()) {
                    if (curl_mime_filedata(field, part.filePath.c_str()) != CURLE_OK) return false;
                    if (!part.contentType.empty() && curl_mime_type(field, part.contentType.c_str()) != CURLE_OK)
                        return false;
                } else if (curl_mime_data(field, part.text.data(), part.text.size()) != CURLE_OK) {
                    return false;
                }
            }
            if (curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime) != CURLE_OK) return false;
            break;
        }
        default:
            return false;
        }

        if (curl_easy_perform(curl) != CURLE_OK) return false;
        long code = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return false;
        status = code;
        return code >= 200 && code <= 299;
    };

    ok = transfer();

    if (type == NSHttpRequest::DOWNLOAD && response->downloadFile) {
        if (response->downloadWriteFailed || fflush(response->downloadFile) != 0) {
            snprintf(errorBuffer, CURL_ERROR_SIZE, "cannot write the download file %s",
                     request->downloadPath.c_str());
            ok = false;
        }
    }

    if (mime) curl_mime_free(mime);
    if (headerList) curl_slist_free_all(headerList);
    if (curl) curl_easy_cleanup(curl);

    response->responseCode = static_cast<int32_t>(status);
    response->succeeded = ok;
    if (!ok) response->errorText = errorBuffer;
}

}  // namespace NSUI
