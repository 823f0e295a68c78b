// The mixin through which objects talk HTTP: its operations turn plain texts
// into a request for NSHttpClient, and the answer into a UIHttpResponse that
// the owner receives in onHttpResponse on the engine thread. The owner sets
// targetKey to its own address in its initialisation; requests made while it
// is 0 are performed but never answered. The destructor drops everything the
// owner still has in flight.
#pragma once

#include <cstdint>
#include <string>

#include "CCRef.h"

namespace NSUI {

class NSHttpClient;
class NSHttpResponse;

class UIHttpResponse : public cocos2d::Ref {
public:
    // New response after init, autoreleased.
    static UIHttpResponse* create();
    ~UIHttpResponse() override = default;
    virtual bool init();

    std::string tag = "-1";
    bool succeeded = false;
    int32_t responseCode = -1;
    // The answer body, or the client's error text when the body is empty.
    std::string body;
    // The body that was sent, empty when none.
    std::string requestBody;
    // A download's local file, whether or not the download succeeded; empty
    // for the other requests.
    std::string downloadPath;

protected:
    UIHttpResponse() = default;
};

// The folder part of a path: trailing "/" removed, then the text before the
// last "/" or "\"; the text unchanged when it has no separator.
std::string parentPath(const std::string& path);

class UIHttpPhisical {
public:
    UIHttpPhisical() = default;
    UIHttpPhisical(const UIHttpPhisical&) = delete;
    UIHttpPhisical& operator=(const UIHttpPhisical&) = delete;
    virtual ~UIHttpPhisical();

    // Multipart POST: the file under fieldName (with its content type) and the
    // text uploadInfo under "uploadInfo".
    virtual void uploadFile(std::string fieldName, std::string uploadInfo, std::string filePath,
                            std::string contentType, std::string tag, std::string url, std::string credentials,
                            std::string extraHeader);
    // POST of body whose answer is written to localPath (its folder is made).
    // The flag has no effect.
    virtual void downloadFile(std::string url, std::string body, std::string localPath, std::string tag,
                              bool flag, std::string credentials, std::string extraHeader);
    // credentials ("user:password") is sent Base64-encoded after
    // "Authorization: Basic "; extraHeader is one whole header line and
    // replaces the default JSON content type.
    virtual void httpGet(std::string url, std::string body, std::string tag, std::string credentials,
                         std::string extraHeader);
    virtual void httpPost(std::string url, std::string body, std::string tag, std::string credentials,
                          std::string extraHeader);
    virtual void httpDelete(std::string url, std::string body, std::string tag, std::string credentials,
                            std::string extraHeader);
    virtual void httpPut(std::string url, std::string body, std::string tag, std::string credentials,
                         std::string extraHeader);
    // The same for C texts (null is taken as empty); they copy and forward.
    virtual void httpGet(const char* url, const char* body, const char* tag, const char* credentials,
                         const char* extraHeader);
    virtual void httpPut(const char* url, const char* body, const char* tag, const char* credentials,
                         const char* extraHeader);
    virtual void httpPost(const char* url, const char* body, const char* tag, const char* credentials,
                          const char* extraHeader);
    virtual void httpDelete(const char* url, const char* body, const char* tag, const char* credentials,
                            const char* extraHeader);

    virtual void onUploadCompleted(NSHttpClient* client, NSHttpResponse* response);
    virtual void onRequestCompleted(NSHttpClient* client, NSHttpResponse* response);
    virtual void onDownloadCompleted(NSHttpClient* client, NSHttpResponse* response);
    // The owner's answer handler; empty here.
    virtual void onHttpResponse(UIHttpResponse* response);

    // Standard Base64 (RFC 4648) with padding and no line breaks.
    static std::string base64Encode(const unsigned char* bytes, uint32_t length);

    uint64_t targetKey = 0;

    static const char* const kJsonContentType;

private:
    void sendPlain(int type, const std::string& url, const std::string& body, const std::string& tag,
                   const std::string& credentials, const std::string& extraHeader);
};

}  // namespace NSUI
