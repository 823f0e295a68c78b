// dcmFind: Study Root C-FIND of a PACS. Each answer is a type-5 message: one
// item "gggg,eeee[value]" per requested key (lower-case hex, tag order),
// values in UTF-8 without trailing blanks; "[", "]", "|", "," and "@" in
// values are written as "_".
//
// A name search supersedes the queries asked before it: those still waiting
// are dropped, a running one is cancelled at its next answer, and no answer
// of theirs is posted once the search was asked.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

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
    void run(const std::string& address, const std::string& port, const std::string& title, bool studyLevel,
             const std::string& value, unsigned search);
    // Whether the answer still belongs to the latest search; posts it then.
    // Held across the post, so that no answer of a superseded search is
    // posted after findPatientByName returned.
    bool postAnswer(unsigned search, const std::string& text);

    std::mutex answerMutex;
    unsigned latestSearch = 0;  // under answerMutex
    std::unique_ptr<net::JobQueue> queue;
};

}  // namespace dcmSDK
