#include "nsui/io/archive/NSAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace NSUI {

namespace {
std::atomic<unsigned> tempCounter{0};
}

AtomicFile::AtomicFile(const std::string& finalPath) : finalPath_(finalPath)
{
    // A new name beside the final one; O_EXCL never reuses or follows an
    // existing entry. The mode is the usual 0666 less the umask.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof(suffix), ".part%ld.%u.%ld", static_cast<long>(getpid()),
                      tempCounter.fetch_add(1), static_cast<long>(std::time(nullptr)));
        tempPath_ = finalPath_ + suffix;
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        tempPath_.clear();
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
}

bool AtomicFile::write(const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0 && fd_ >= 0 && !failed_) {
        ssize_t written = ::write(fd_, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failed_ = true;
            break;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return fd_ >= 0 && !failed_;
}

bool AtomicFile::commit()
{
    if (fd_ < 0 || failed_)
        return false;
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
        return false;
    tempPath_.clear();
    return true;
}

}  // namespace NSUI
