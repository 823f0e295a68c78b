#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

std::string makeScratchDir(const std::string& tag)
{
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / ("orvexa-" + tag + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        std::perror(("mkdtemp " + pattern).c_str());
        std::abort();
    }
    return std::string(buffer.data()) + "/";
}

bool removeTree(const std::string& path)
{
    const fs::path target(path);
    if (path.empty() || !target.is_absolute() || target.relative_path().empty()) return false;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) return true;
    // Entries a test made read-only are made writable first, so that the
    // removal does not stop half-way.
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add, error);
    error.clear();
    for (auto it = fs::recursive_directory_iterator(target, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    error.clear();
    fs::remove_all(target, error);
    return !error && !fs::exists(fs::symlink_status(target, error));
}

ScratchDir::ScratchDir(const std::string& tag)
{
    dir = makeScratchDir(tag);
    dir.pop_back();
}

ScratchDir::~ScratchDir() { removeTree(dir); }

}  // namespace testsupport
