// dcmEcho: verification (C-ECHO) of DICOM nodes. Every answer is a type-4
// message {"ok":"1"|"0","ip":...,"port":...,"name":<the peer's AE title>,
// "appid":<ip>-<port>}. The peer's title is the responding AE title of the
// association (peers answer with the called one); empty when it failed.
#pragma once

#include <atomic>
#include <memory>

namespace dcmSDK {

namespace net { class JobQueue; }

class dcmEcho {
public:
    dcmEcho();
    ~dcmEcho();
    dcmEcho(const dcmEcho&) = delete;
    dcmEcho& operator=(const dcmEcho&) = delete;

    // Raised by the owner at stop: waiting echoes are dropped, and a running
    // one that still waits for its connection ends within a second,
    // unanswered.
    std::atomic<bool> stopFlag{false};

    // True while a request runs or waits.
    bool isBusy();

    // One node, called by its AE title (empty or missing: the default
    // title); the answer comes later on the library's thread. A title that
    // dcmIsValidAETitle refuses is answered "ok":"0" without a connection.
    void echo(const char* address, const char* port, const char* calledTitle = nullptr);
    // A list of "ip,port" or "ip,port,AE title" texts, one answer each; a
    // text that does not parse is answered "ok":"0". With wait the call
    // returns after the last answer.
    void echo(char** nodes, int count, bool wait);

private:
    std::unique_ptr<net::JobQueue> queue;
};

}  // namespace dcmSDK
