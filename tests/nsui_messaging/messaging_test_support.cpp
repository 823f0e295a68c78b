#include "messaging_test_support.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "cocos2d.h"

namespace testsupport {

void setUpEngine()
{
    static bool done = false;
    if (done) return;
    done = true;
    // Settings of this process stay in a folder of its own.
    static ScratchDir writable("msg");
    cocos2d::FileUtils::getInstance()->setWritablePath(writable.path());
    headlessDirector(kFrameTime);
}

int closedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// ---------------------------------------------------------------------------

RecordingServer::RecordingServer(const std::string& servedFolder, const std::string& cert, const std::string& key)
{
    const std::string script = std::string(ORVEXA_SOURCE_DIR) + "/tests/nsui_messaging/recording_server.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script, servedFolder};
    if (!cert.empty()) {
        argv.push_back(cert);
        argv.push_back(key);
    }
    if (!process.start(argv)) return;
    // First line: "PORT <n>".
    std::string line;
    if (process.readLine(line, 15000) && line.rfind("PORT ", 0) == 0) port = atoi(line.c_str() + 5);
    tls = !cert.empty();
    caFile = cert;
}

RecordingServer::~RecordingServer() { process.stop(true); }

std::string RecordingServer::url(const std::string& path) const
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

namespace {

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::string base64Decode(const std::string& in)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace

std::vector<RecordingServer::Entry> RecordingServer::log() const
{
    std::vector<Entry> entries;
    std::string text;
    CURL* curl = curl_easy_init();
    const std::string address = url("/_log");
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (tls) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);

    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() != 4) continue;
        Entry entry;
        entry.method = fields[0];
        entry.path = fields[1];
        std::istringstream headerLines(base64Decode(fields[2]));
        std::string header;
        while (std::getline(headerLines, header)) {
            const size_t colon = header.find(": ");
            if (colon == std::string::npos) continue;
            entry.headers.emplace_back(header.substr(0, colon), header.substr(colon + 2));
        }
        entry.body = base64Decode(fields[3]);
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace testsupport
