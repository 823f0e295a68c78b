// dcmEcho: verification (C-ECHO) of DICOM nodes. Every answer is a type-4
// message {"ok":"1"|"0","ip":...,"port":...,"name":<the peer's AE title>,
// "appid":<ip>-<port>}.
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

    // Raised by the owner at stop: waiting echoes are dropped.
    std::atomic<bool> stopFlag{false};

    // True while a request runs or waits.
    bool isBusy();

    // One node; the answer comes later on the library's thread.
    void echo(const char* address, const char* port);
    // A list of "ip,port" texts, one answer each; a text that does not
    // parse is answered "ok":"0". With wait the call returns after the
    // last answer.
    void echo(char** nodes, int count, bool wait);

private:
    std::unique_ptr<net::JobQueue> queue;
};

}  // namespace dcmSDK
