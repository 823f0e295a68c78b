// dcmServer: the DICOM storage service. Other nodes send files to it (and
// verify it); each file is stored under the root in the study store's
// layout and reported as a type-3 message with a new DCM_MESSAGE. A file is
// answered with success only once it, its name and its folder are on stable
// storage (dcmDurable.h); concurrent associations share the syncs.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace dcmSDK {

class dcmServerCore;

class dcmServer {
public:
    dcmServer();
    ~dcmServer();
    dcmServer(const dcmServer&) = delete;
    dcmServer& operator=(const dcmServer&) = delete;

    // The caller's language code.
    int language = 0;
    // Raised by StopDicomServer; the service ends its associations when set.
    std::atomic<bool> stopFlag{false};

    // Host name (not used: the service listens on every interface), port
    // text and AE title of the service. The title is also the calling AE
    // title of every client of the library.
    void setPort(const char* host, const char* port, const char* aeTitle);
    void setRoot(const char* folder);
    const char* getRoot();

    // Starts listening; false (and a type-6 message) when the port cannot
    // be bound or is invalid. A running service is stopped first.
    bool BeginDicomServer();
    // Stops listening at once, gives running associations one second to end,
    // aborts the rest, removes their temporary files; returns within 2 s.
    void StopDicomServer();
    bool isRunning();

    // While off, C-STORE requests are answered 0xA700 and nothing is written
    // (echo still works). On by default.
    void setAccept(bool accept);

    // Maps a patient folder name: "/ \ : * ? " < > |" and control bytes,
    // and leading dots, become "_"; the result is cut on a UTF-8 character
    // boundary to at most 200 bytes; an empty result becomes "_". target
    // must hold at least 201 bytes.
    static void mapCharacter(const char* text, char* target);
    static std::string mapCharacter(const std::string& text);

private:
    std::string root;
    std::string port;
    std::string aeTitle = "zantivex";
    std::unique_ptr<dcmServerCore> core;
    std::atomic<bool> accepting{true};
};

}  // namespace dcmSDK
