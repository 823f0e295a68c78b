// Client of the cloud object storage's REST interface: one bucket, requests
// signed with the header signature ("Authorization: OSS <id>:<signature>"),
// virtual-hosted addressing (<scheme>://<bucket>.<endpoint host>/<object>).
//
// A Client may be used from several threads at once. Each call takes a
// transfer handle of the client's own (an idle one when there is one, else a
// new one) and gives it back afterwards, so one call's header list and
// buffers are never another's, while the connections a handle keeps open are
// reused by the next calls: a run of requests pays one TCP connection and one
// TLS handshake, not one per request. Destroy a Client only once no call on
// it runs. Nothing here logs: results carry the status and a short error text
// that never holds a body, a header value or a secret.
//
// TLS: peer and host-name verification against the system CA store, plus an
// optional extra CA file; http and https only; redirects are not followed.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace objstore {

// libcurl's global initialisation, once per process; later calls return the
// first result. Run it on the main thread before any worker starts.
bool globalInit();
// The result of globalInit() without initialising; false before it ran.
bool globalInitSucceeded();

struct ClientConfig {
    // "https://host[:port]" or "http://host[:port]"; a bare host means https.
    std::string endpoint;
    std::string bucket;
    std::string keyId;
    std::string secret;
    std::string caFile;  // extra PEM CA file; empty for the system store only
    long connectTimeoutSeconds = 5;
    long requestTimeoutSeconds = 60;  // HEAD, DELETE and list
    // Object transfers fail when slower than this many bytes per second for
    // this many seconds (no total time limit).
    long inactivityBytesPerSecond = 1024;
    long inactivitySeconds = 30;
};

// Transfer progress (bytes done, bytes in all), on the transferring thread.
using ProgressFunction = std::function<void(int64_t done, int64_t total)>;

struct TransferOptions {
    ProgressFunction progress;
    // When set while a transfer runs, the transfer stops and fails.
    const std::atomic<bool>* abort = nullptr;
};

struct Result {
    long status = 0;        // HTTP status; 0 when no answer came
    int transportCode = 0;  // libcurl's code; 0 when the transfer itself worked
    std::string error;      // short reason for logs (no secrets, no bodies)
    bool ok() const { return status >= 200 && status <= 299 && transportCode == 0; }
};

enum class Presence { Present, Absent, Unknown };

struct ObjectEntry {
    std::string key;
    std::string size;          // as the listing gives it
    std::string lastModified;  // as the listing gives it
};

class Client {
public:
    // Check configured() before use: an endpoint, bucket or key that cannot
    // make a safe request leaves the client unconfigured and every call fails
    // without a request.
    explicit Client(const ClientConfig& config);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool configured() const { return valid; }
    // Which setting made the client unconfigured ("endpoint", "bucket",
    // "key id", "secret"); empty when configured.
    const std::string& configurationProblem() const { return problem; }

    // Streams the file (one MD5 pass first). A missing or empty file fails
    // without a request.
    Result putFile(const std::string& localPath, const std::string& object,
                   const TransferOptions& options = {}) const;
    // Writes localPath + ".tmp" and renames it onto localPath on success;
    // otherwise removes it. Nothing is left behind on failure.
    Result getToFile(const std::string& localPath, const std::string& object,
                     const TransferOptions& options = {}) const;
    // abort, when set while the request waits, ends it as unknown ("aborted").
    Presence head(const std::string& object, Result* result = nullptr,
                  const std::atomic<bool>* abort = nullptr) const;
    Result remove(const std::string& object) const;
    // The first page of the bucket (at most 1000 keys).
    Result list(std::vector<ObjectEntry>& entries) const;

    // The object's address (for tests and diagnostics).
    std::string objectUrl(const std::string& object) const;

    struct Request;  // one request's state, private to the client's source

private:
    struct Handles;  // the idle transfer handles, private to the client's source
    Result perform(Request& request) const;
    std::string authorization(const std::string& verb, const std::string& contentMd5,
                              const std::string& contentType, const std::string& date,
                              const std::string& resource) const;

    ClientConfig cfg;
    std::string scheme;
    std::string host;  // endpoint host without the bucket
    std::string port;  // empty for the scheme's default
    bool valid = false;
    std::string problem;
    std::unique_ptr<Handles> handles;
};

// Building blocks, public for tests and the benchmark.
std::string base64(const unsigned char* data, size_t length);
// Base64 of the 16-byte MD5 of the file, read in one streaming pass; empty on
// a read error. *size receives the number of bytes read.
std::string fileMd5Base64(const std::string& path, int64_t* size = nullptr);
std::string md5Base64(const std::string& bytes);
// Base64 of HMAC-SHA1(secret, text).
std::string hmacSha1Base64(const std::string& secret, const std::string& text);
// VERB "\n" MD5 "\n" type "\n" date "\n" resource (no x-oss- headers are sent).
std::string stringToSign(const std::string& verb, const std::string& contentMd5,
                         const std::string& contentType, const std::string& date,
                         const std::string& resource);
// RFC 1123 date in GMT: "Tue, 01 Jan 2030 00:00:00 GMT".
std::string httpDate(std::time_t when);
// Percent-encodes everything but RFC 3986's unreserved characters and "/".
std::string encodeObjectName(const std::string& object);
// Scans a bucket listing for Contents/Key, Size and LastModified.
std::vector<ObjectEntry> scanListing(const std::string& xml);

namespace testing {
// Fixes the Date of every request (empty: the clock).
void setFixedDate(const std::string& date);
// Replaces the inactivity period of object transfers (0: the client's own).
void setInactivitySeconds(long seconds);
// Host-name overrides as curl's --resolve: "host:port:127.0.0.1". Only
// loopback addresses are accepted. Initially read once from the environment
// variable ORVEXA_OBJSTORE_RESOLVE (comma-separated entries).
void setResolveOverride(const std::vector<std::string>& entries);
}  // namespace testing

}  // namespace objstore
