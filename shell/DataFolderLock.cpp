#include "shell/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

DataFolderLock::~DataFolderLock() { release(); }

DataFolderLock::Claim DataFolderLock::claim(const std::string& folder)
{
    release();
    holderPid = 0;
    reason.clear();
    const std::string path = folder + "orvexa.lock";
    // Close-on-exec: a helper the program starts (the web server, a dialog)
    // must not keep the lock after the program has gone.
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        reason = "cannot open " + path + ": " + strerror(errno);
        return Claim::Unavailable;
    }
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char text[32] = {};
        const ssize_t got = pread(file, text, sizeof text - 1, 0);
        if (got > 0) holderPid = strtol(text, nullptr, 10);
        close(file);
        if (error != EWOULDBLOCK) {
            holderPid = 0;
            reason = "cannot lock " + path + ": " + strerror(error);
            return Claim::Unavailable;
        }
        reason = "in use by another Orvexa";
        return Claim::HeldElsewhere;
    }
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(file, 0) == 0) {
        const ssize_t written = pwrite(file, pid.data(), pid.size(), 0);
        (void)written;  // the id only names the holder to a refused start
    }
    fd = file;
    return Claim::Taken;
}

void DataFolderLock::release()
{
    if (fd < 0) return;
    close(fd);
    fd = -1;
}
