// The program's HTTP client: one network thread performs the queued requests
// one after another through libcurl and hands each answer back on the engine
// thread, to the request's callback.
//
// Transfers verify the server's certificate and host name against the system
// CA store. The setting kHttpCAFileSetting may name one extra PEM file of CA
// certificates (for private servers); it is read before every transfer.
// Only http and https are spoken, also on redirects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CCRef.h"
#include "nsui/NSLatch.h"

namespace NSUI {

class NSHttpClient;
class NSHttpResponse;

class NSHttpRequest : public cocos2d::Ref {
public:
    enum Type {
        GET = 0,
        POST = 1,
        PUT = 2,
        DELETE = 3,
        FORM_POST = 4,  // multipart form of formParts
        DOWNLOAD = 5,   // POST of requestData, answer body written to downloadPath
        UNSET = 6,      // performs no transfer
    };

    // One part of a multipart form.
    struct FormPart {
        std::string name;
        std::string filePath;     // when not empty, the file is sent (read during the transfer)
        std::string contentType;  // for a file part; empty lets libcurl choose
        std::string text;         // the value of a text part
    };

    using ResponseCallback = std::function<void(NSHttpClient*, NSHttpResponse*)>;

    NSHttpRequest() = default;
    ~NSHttpRequest() override = default;

    void setResponseCallback(uint64_t key, const ResponseCallback& callback);
    void addFormFile(const std::string& name, const std::string& filePath, const std::string& contentType);
    void addFormText(const std::string& name, const std::string& text);

    std::vector<FormPart> formParts;
    int32_t requestType = UNSET;
    std::string url;
    std::vector<char> requestData;
    std::string tag;
    // The asker's address as a number; 0 for none. Answers go only to
    // requests with a key and a callback.
    uint64_t targetKey = 0;
    ResponseCallback responseCallback;
    std::vector<std::string> headers;  // whole header lines
    std::string downloadPath;
};

class NSHttpResponse : public cocos2d::Ref {
public:
    // Retains the request; opens the download file for a DOWNLOAD.
    explicit NSHttpResponse(NSHttpRequest* request);
    ~NSHttpResponse() override;

    NSHttpRequest* getRequest() const { return request; }
    void closeDownloadFile();

    NSHttpRequest* request = nullptr;
    bool succeeded = false;
    std::vector<char> responseData;
    std::vector<char> responseHeader;
    int32_t responseCode = -1;
    std::string errorText;
    FILE* downloadFile = nullptr;
    // Set by the body writer when the download file took fewer bytes than given.
    bool downloadWriteFailed = false;
};

class NSHttpClient {
public:
    // The singleton, made on first use on the engine thread.
    static NSHttpClient* getInstance();
    // The singleton when it exists, never creating it: for clean-up code that
    // may run after the exit clean-up has destroyed it.
    static NSHttpClient* existingInstance();
    // Destroys the singleton (exit clean-up): waits for the queued transfers.
    static void destroyInstance();

    NSHttpClient();
    virtual ~NSHttpClient();
    NSHttpClient(const NSHttpClient&) = delete;
    NSHttpClient& operator=(const NSHttpClient&) = delete;

    // Engine thread. Queues the request (null is ignored) and starts the
    // network thread when needed.
    void send(NSHttpRequest* request);
    bool ensureNetworkThread();
    // Engine thread. Forgets everything asked with the key: queued requests
    // are dropped, queued answers removed, and the running request's answer
    // detached (its transfer runs to the end).
    void cancelRequestsForTarget(uint64_t key);
    // Engine thread. Delivers at most one answer, oldest first.
    void dispatchResponse();

    // Runs the transfer on the calling thread and fills the response.
    void performRequest(NSHttpResponse* response, char* errorBuffer);

    // Settings key naming an extra CA file (PEM) for certificate checks.
    static const char* const kHttpCAFileSetting;
    static constexpr int kMaxRedirects = 10;

    const int32_t timeoutForConnect = 5;
    const int32_t timeoutForRead = 60;

private:
    void networkLoop();

    NSHttpRequest* requestSentinel = nullptr;
    NSHttpRequest* runningRequest = nullptr;
    std::mutex requestQueueMutex;
    std::mutex responseQueueMutex;
    std::condition_variable_any sleepCondition;
    // Both exist while the network thread runs; the thread clears
    // requestQueue, then counts networkEnded down as its very last access
    // to the client.
    std::atomic<std::deque<NSHttpRequest*>*> requestQueue{nullptr};
    std::atomic<std::deque<NSHttpResponse*>*> responseQueue{nullptr};
    NSLatch networkEnded{1};
    // Set when the client is being destroyed: a download (bounded only by
    // its stall limit) ends at once instead of holding the exit.
    std::atomic<bool> closing{false};

    static std::atomic<NSHttpClient*> instance;
};

}  // namespace NSUI
