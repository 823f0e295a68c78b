#include "nsui/messaging/UIHttpPhisical.h"

#include <functional>
#include <new>

#include "cocos2d.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSHttpClient.h"

namespace NSUI {

const char* const UIHttpPhisical::kJsonContentType = "Content-Type: application/json; charset=utf-8";

// ---------------------------------------------------------------------------
// UIHttpResponse

UIHttpResponse* UIHttpResponse::create()
{
    auto* response = new (std::nothrow) UIHttpResponse();
    if (response && response->init()) {
        response->autorelease();
        return response;
    }
    delete response;
    return nullptr;
}

bool UIHttpResponse::init()
{
    tag = "-1";
    succeeded = false;
    responseCode = -1;
    body.clear();
    requestBody.clear();
    return true;
}

// ---------------------------------------------------------------------------
// Free helpers

std::string parentPath(const std::string& path)
{
    std::string text = path;
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty()) return text;
    const size_t cut = text.find_last_of("/\\");
    if (cut == std::string::npos) return text;
    return text.substr(0, cut);
}

namespace {

UIHttpResponse* makeResponse(NSHttpClient* client, NSHttpResponse* response)
{
    if (!client || !response || !response->request) return nullptr;
    UIHttpResponse* out = UIHttpResponse::create();
    if (!out) return nullptr;
    NSHttpRequest* request = response->request;
    out->tag = request->tag;
    out->succeeded = response->succeeded;
    out->responseCode = response->responseCode;
    if (!request->requestData.empty())
        out->requestBody.assign(request->requestData.begin(), request->requestData.end());
    if (!response->responseData.empty())
        out->body.assign(response->responseData.begin(), response->responseData.end());
    else
        out->body = response->errorText;
    return out;
}

std::vector<std::string> headerLines(const std::string& credentials, const std::string& extraHeader,
                                     bool defaultContentType)
{
    std::vector<std::string> lines;
    if (!credentials.empty()) {
        lines.push_back("Authorization: Basic " +
                        UIHttpPhisical::base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                                                     static_cast<uint32_t>(credentials.size())));
    }
    if (!extraHeader.empty())
        lines.push_back(extraHeader);
    else if (defaultContentType)
        lines.push_back(UIHttpPhisical::kJsonContentType);
    return lines;
}

std::string orEmpty(const char* text)
{
    return text ? std::string(text) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// UIHttpPhisical

UIHttpPhisical::~UIHttpPhisical()
{
    if (NSHttpClient* client = NSHttpClient::existingInstance()) client->cancelRequestsForTarget(targetKey);
}

void UIHttpPhisical::sendPlain(int type, const std::string& url, const std::string& body, const std::string& tag,
                               const std::string& credentials, const std::string& extraHeader)
{
    auto* request = new NSHttpRequest();
    request->url = url;
    request->requestType = type;
    request->setResponseCallback(targetKey, std::bind(&UIHttpPhisical::onRequestCompleted, this,
                                                      std::placeholders::_1, std::placeholders::_2));
    request->headers = headerLines(credentials, extraHeader, true);
    request->requestData.assign(body.begin(), body.end());
    request->tag = tag;
    NSHttpClient::getInstance()->send(request);
    request->release();
}

void UIHttpPhisical::httpGet(std::string url, std::string body, std::string tag, std::string credentials,
                             std::string extraHeader)
{
    sendPlain(NSHttpRequest::GET, url, body, tag, credentials, extraHeader);
}

void UIHttpPhisical::httpPost(std::string url, std::string body, std::string tag, std::string credentials,
                              std::string extraHeader)
{
    sendPlain(NSHttpRequest::POST, url, body, tag, credentials, extraHeader);
}

void UIHttpPhisical::httpDelete(std::string url, std::string body, std::string tag, std::string credentials,
                                std::string extraHeader)
{
    sendPlain(NSHttpRequest::DELETE, url, body, tag, credentials, extraHeader);
}

void UIHttpPhisical::httpPut(std::string url, std::string body, std::string tag, std::string credentials,
                             std::string extraHeader)
{
    sendPlain(NSHttpRequest::PUT, url, body, tag, credentials, extraHeader);
}

void UIHttpPhisical::httpGet(const char* url, const char* body, const char* tag, const char* credentials,
                             const char* extraHeader)
{
    httpGet(orEmpty(url), orEmpty(body), orEmpty(tag), orEmpty(credentials), orEmpty(extraHeader));
}

void UIHttpPhisical::httpPut(const char* url, const char* body, const char* tag, const char* credentials,
                             const char* extraHeader)
{
    httpPut(orEmpty(url), orEmpty(body), orEmpty(tag), orEmpty(credentials), orEmpty(extraHeader));
}

void UIHttpPhisical::httpPost(const char* url, const char* body, const char* tag, const char* credentials,
                              const char* extraHeader)
{
    httpPost(orEmpty(url), orEmpty(body), orEmpty(tag), orEmpty(credentials), orEmpty(extraHeader));
}

void UIHttpPhisical::httpDelete(const char* url, const char* body, const char* tag, const char* credentials,
                                const char* extraHeader)
{
    httpDelete(orEmpty(url), orEmpty(body), orEmpty(tag), orEmpty(credentials), orEmpty(extraHeader));
}

void UIHttpPhisical::uploadFile(std::string fieldName, std::string uploadInfo, std::string filePath,
                                std::string contentType, std::string tag, std::string url, std::string credentials,
                                std::string extraHeader)
{
    auto* request = new NSHttpRequest();
    request->requestType = NSHttpRequest::FORM_POST;
    request->url = url;
    request->addFormFile(fieldName, filePath, contentType);
    request->addFormText("uploadInfo", uploadInfo);
    request->setResponseCallback(targetKey, std::bind(&UIHttpPhisical::onUploadCompleted, this,
                                                      std::placeholders::_1, std::placeholders::_2));
    // libcurl sets the multipart content type itself.
    request->headers = headerLines(credentials, extraHeader, false);
    request->tag = tag;
    NSHttpClient::getInstance()->send(request);
    request->release();
}

void UIHttpPhisical::downloadFile(std::string url, std::string body, std::string localPath, std::string tag,
                                  bool, std::string credentials, std::string extraHeader)
{
    auto* request = new NSHttpRequest();
    request->requestType = NSHttpRequest::DOWNLOAD;
    request->url = url;
    request->setResponseCallback(targetKey, std::bind(&UIHttpPhisical::onDownloadCompleted, this,
                                                      std::placeholders::_1, std::placeholders::_2));
    request->headers = headerLines(credentials, extraHeader, true);
    request->requestData.assign(body.begin(), body.end());
    const std::string folder = parentPath(localPath);
    cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
    if (!folder.empty() && !files->isDirectoryExist(folder)) files->createDirectory(folder);
    request->tag = tag;
    request->downloadPath = localPath;
    NSHttpClient::getInstance()->send(request);
    request->release();
}

void UIHttpPhisical::onUploadCompleted(NSHttpClient* client, NSHttpResponse* response)
{
    if (UIHttpResponse* out = makeResponse(client, response)) onHttpResponse(out);
}

void UIHttpPhisical::onRequestCompleted(NSHttpClient* client, NSHttpResponse* response)
{
    if (UIHttpResponse* out = makeResponse(client, response)) onHttpResponse(out);
}

void UIHttpPhisical::onDownloadCompleted(NSHttpClient* client, NSHttpResponse* response)
{
    UIHttpResponse* out = makeResponse(client, response);
    if (!out) return;
    out->body.clear();
    out->downloadPath = response->request->downloadPath;
    if (response->succeeded && response->responseCode == 200) {
        const std::string& path = response->request->downloadPath;
        UIJson::setJsonValue(out->body, "localFile", path);
        UIJson::setJsonValue(out->body, "fileSize",
                             std::to_string(static_cast<int>(cocos2d::FileUtils::getInstance()->getFileSize(path))));
    }
    onHttpResponse(out);
}

void UIHttpPhisical::onHttpResponse(UIHttpResponse*) {}

std::string UIHttpPhisical::base64Encode(const unsigned char* bytes, uint32_t length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (!bytes || length == 0) return out;
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 2 < length; i += 3) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out.push_back(kAlphabet[group & 0x3F]);
    }
    const uint32_t rest = length - i;
    if (rest == 1) {
        const uint32_t group = uint32_t(bytes[i]) << 16;
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out += "=";
    }
    return out;
}

}  // namespace NSUI
