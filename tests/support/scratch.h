// Scratch folders of the tests: made under the system's temporary folder
// ($TMPDIR, else /tmp) and removed with std::filesystem, never by a shell.
#pragma once

#include <string>

namespace testsupport {

// A new empty folder "<temp>/orvexa-<tag>-XXXXXX/", its path ending with "/".
// Aborts the test program when no folder can be made. Whatever is left of
// it is removed when the process that made it ends normally (exit, or
// returning from main); a crash leaves it for a look.
std::string makeScratchDir(const std::string& tag);

// Removes the folder and everything below it (read-only entries too).
// Refuses an empty, relative or root path; false when anything is left.
bool removeTree(const std::string& path);

// A scratch folder owned by one object and removed by its destructor.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag = "scratch");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder without the trailing "/".
    const std::string& path() const { return dir; }
    // A path inside the folder.
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }

private:
    std::string dir;
};

}  // namespace testsupport
