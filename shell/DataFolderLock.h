// One program per data folder. Two programs on one folder would share the
// study store without sharing its lock, and each start tidies the folder: it
// removes the temporary copies that an earlier run left, which would be the
// copies the other program is still writing. The lock is an exclusive flock
// on "orvexa.lock" in the folder, held for the life of the process (the
// system lets it go when the process ends, however it ends); the file holds
// the holder's process id, for the message of the one that is refused.
#pragma once

#include <string>

class DataFolderLock {
public:
    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    enum class Claim {
        Taken,          // this process holds the lock
        HeldElsewhere,  // another process does: holder() is its id (0 if unknown)
        Unavailable,    // no lock could be made (why() says why): nothing is known
    };
    // Takes the lock of the folder (which ends with '/').
    Claim claim(const std::string& folder);
    // Lets it go; the destructor does the same.
    void release();

    bool held() const { return fd >= 0; }
    long holder() const { return holderPid; }
    const std::string& why() const { return reason; }

private:
    int fd = -1;
    long holderPid = 0;
    std::string reason;
};
