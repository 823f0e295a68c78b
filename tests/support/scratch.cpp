#include "scratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Folders made by this process, removed when it ends normally, so that a
// test which keeps one for all its cases (or forgets it) leaves nothing in
// the temporary folder. Children forked by a test inherit the list but
// leave the folders to the process that made them.
struct MadeFolders {
    std::mutex lock;
    std::vector<std::string> paths;
    pid_t owner = 0;
};

MadeFolders& madeFolders()
{
    static MadeFolders* made = [] {
        auto* folders = new MadeFolders;  // outlives the static destructors
        std::atexit([] {
            MadeFolders& all = madeFolders();
            std::lock_guard<std::mutex> hold(all.lock);
            if (all.owner != getpid()) return;
            for (const std::string& path : all.paths) removeTree(path);
        });
        return folders;
    }();
    return *made;
}

void rememberFolder(const std::string& path)
{
    MadeFolders& all = madeFolders();
    std::lock_guard<std::mutex> hold(all.lock);
    if (all.owner != getpid()) {
        all.paths.clear();  // a forked child's own list starts empty
        all.owner = getpid();
    }
    all.paths.push_back(path);
}

}  // namespace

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
    rememberFolder(buffer.data());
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
