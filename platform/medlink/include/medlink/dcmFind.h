// dcmFind: Study Root C-FIND of a PACS. Each answer is a type-5 message: one
// item "gggg,eeee[value]" per requested key (lower-case hex, tag order),
// values in UTF-8 without trailing blanks; "[", "]", "|", "," and "@" in
// values are written as "_".
#pragma once

#include <atomic>
#include <memory>

namespace dcmSDK {

namespace net { class JobQueue; }

class dcmFind {
public:
    dcmFind();
    ~dcmFind();
    dcmFind(const dcmFind&) = delete;
    dcmFind& operator=(const dcmFind&) = delete;

    // Raised by the owner at stop: a running query is cancelled.
    std::atomic<bool> stopFlag{false};

    // True while a request runs or waits.
    bool isBusy();

    // The studies whose patient name matches the pattern (wildcards "*" and
    // "?"). unused is an empty text.
    void findPatientByName(const char* address, const char* port, const char* aeTitle, const char* unused,
                           const char* pattern);
    // The series of one study.
    void findStudyByUID(const char* address, const char* port, const char* aeTitle, const char* unused,
                        const char* studyUID);

private:
    std::unique_ptr<net::JobQueue> queue;
};

}  // namespace dcmSDK
