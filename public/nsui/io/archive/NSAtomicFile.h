// A file written beside its final name and moved into place only when the
// writer commits: readers never see a half-written file, and a failure leaves
// an existing file of that name untouched. For the archive code's own use.
#pragma once

#include <cstddef>
#include <string>

namespace NSUI {

class AtomicFile {
public:
    explicit AtomicFile(const std::string& finalPath);
    ~AtomicFile();  // removes the temporary file unless committed

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool write(const void* data, size_t length);
    // Flushes, closes and renames onto the final path.
    bool commit();

private:
    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace NSUI
