// Helpers of the messaging tests: stepping the headless director one frame
// at a time with a fixed frame time, waiting boundedly for other threads,
// and the recording HTTP server (tests/nsui_messaging/recording_server.py).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Frame time used by every test, in seconds (exact in binary).
constexpr float kFrameTime = 0.25f;

// Makes the director headless with the fixed frame time (once per process).
void setUpEngine();
// Runs exactly one frame.
void stepFrame();
void stepFrames(int count);
// Steps frames until pred is true, pausing 1 ms between frames so that other
// threads can progress; false after maxFrames frames.
bool stepUntil(const std::function<bool()>& pred, int maxFrames = 10000);
// Waits (without stepping) until pred is true; false after about 10 s.
bool waitUntil(const std::function<bool()>& pred);

// A fresh temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return dir; }

private:
    std::string dir;
};

// The recording server on 127.0.0.1, on a port the OS picks.
class RecordingServer {
public:
    // With cert and key, the server speaks TLS.
    explicit RecordingServer(const std::string& servedFolder, const std::string& cert = "",
                             const std::string& key = "");
    ~RecordingServer();
    bool ok() const { return port > 0; }
    std::string url(const std::string& path) const;

    struct Entry {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    // The requests recorded so far, fetched over plain HTTP(S) with libcurl.
    std::vector<Entry> log() const;

    int port = 0;
    bool tls = false;
    std::string caFile;

private:
    pid_t child = -1;
    int toChild = -1;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort();
// Runs a shell command; its exit status.
int shell(const std::string& command);

}  // namespace testsupport
