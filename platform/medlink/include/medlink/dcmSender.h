// dcmSender: sends a folder (with its subfolders), several folders or a
// single file to one node by C-STORE. Messages carry the task id: type 0
// {"taskID":"<id>","value":"<percent>"} after each file, then type 1
// {"taskID":"<id>"} when every file was accepted, or type 2 otherwise.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace dcmSDK {

namespace net { class JobQueue; }

class dcmSender {
public:
    dcmSender();
    ~dcmSender();
    dcmSender(const dcmSender&) = delete;
    dcmSender& operator=(const dcmSender&) = delete;

    // Raised by the owner: a running send ends after the current file
    // (type 2), or within a second while it waits for its connection.
    std::atomic<bool> stopFlag{false};

    // The node of the next send and the AE title it answers to; an empty
    // or missing title calls the default one (dcmSetDefaultCalledAETitle).
    void setIP(const char* address, const char* port, const char* calledTitle = nullptr);
    // Starts sending; false while a send runs or for an empty path.
    bool send(int taskID, const char* path);
    // The same for the files under several paths, sent as one task (a
    // patient's series folders); false while a send runs or for no path.
    bool send(int taskID, const std::vector<std::string>& paths);
    bool isSending();

private:
    std::string address;
    std::string port;
    std::string title;
    std::unique_ptr<net::JobQueue> queue;
};

}  // namespace dcmSDK
