// Whole-file reading and writing, copying, and folder listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "CCConsole.h"
#include "CCData.h"
#include "CCFileUtils.h"
#include "nsui/NSUtils.h"

namespace NSUI {

unsigned char* readFileData(const std::string& path, size_t& size, bool asBytes) {
    size = 0;
    if (path.empty()) return nullptr;
    cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
    const unsigned char* bytes = nullptr;
    size_t length = 0;
    cocos2d::Data data;
    std::string text;
    if (asBytes) {
        data = files->getDataFromFile(path);
        if (data.isNull() || data.getSize() <= 0) return nullptr;
        bytes = data.getBytes();
        length = static_cast<size_t>(data.getSize());
    } else {
        text = files->getStringFromFile(path);
        if (text.empty()) return nullptr;
        bytes = reinterpret_cast<const unsigned char*>(text.c_str());
        length = std::strlen(text.c_str());
    }
    auto* buffer = static_cast<unsigned char*>(std::calloc(length + 10, 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, bytes, length);
    size = length;
    return buffer;
}

bool writeBufferToFile(const std::string& path, const void* data, size_t size) {
    if (path.empty()) return false;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) slash = path.rfind('\\');
    if (slash != std::string::npos && slash > 0) {
        if (!cocos2d::FileUtils::getInstance()->createDirectory(path.substr(0, slash))) return false;
    }
    // Whole or not at all: a write that fails part-way (a full disk) leaves
    // no cut-short file under the name, and the file that was there stays.
    size_t written = 0;
    bool opened = false;
    const bool ok = cocos2d::writeFileWhole(path, [&](FILE* f) {
        opened = true;
        written = size ? std::fwrite(data, 1, size, f) : 0;
        return written == size;
    });
    if (opened && written != size)
        cocos2d::log("writeBufferToFile: faild, size=%i,writeSize=%i", static_cast<int>(size),
                     static_cast<int>(written));
    return ok;
}

bool writeStringToFile(const std::string& path, const std::string& text) {
    return writeBufferToFile(path, text.data(), text.size());
}

bool copyFile(const std::string& source, const std::string& destination) {
    if (source == destination) return true;
    size_t size = 0;
    unsigned char* bytes = readFileData(source, size, true);
    if (!bytes) return false;
    const bool ok = writeBufferToFile(destination, bytes, size);
    std::free(bytes);
    if (!ok) {
        cocos2d::log("copy file: faild");
        return false;
    }
    return true;
}

namespace {

// Copies one file through the caller's buffer, so that a folder of many files
// reuses one buffer instead of holding each file whole in fresh memory.
// 1: copied; 0: not copied (empty or unreadable, as readFileData treats them);
// -1: the target could not be written or the source failed part-way (the
// partial target is removed).
int streamFile(const std::string& source, const std::string& target, std::vector<char>& buffer) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    ssize_t n;
    do {
        n = ::read(in, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        ::close(in);
        return 0;
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    bool ok = true;
    while (ok && n > 0) {
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        do {
            n = ::read(in, buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) ok = false;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(target.c_str());
    return ok ? 1 : -1;
}

}  // namespace

bool copyFolder(const std::string& source, const std::string& destination) {
    if (source == destination) return true;
    std::string from = source;
    std::string to = destination;
    if (from.empty() || from.back() != '/') from += '/';
    if (to.empty() || to.back() != '/') to += '/';
    std::vector<std::string> files;
    listFiles(from, files, true, true);
    cocos2d::FileUtils* fileUtils = cocos2d::FileUtils::getInstance();
    std::vector<char> buffer(size_t(256) * 1024);
    for (const std::string& file : files) {
        if (file.compare(0, from.size(), from) != 0) continue;
        const std::string relative = file.substr(from.size());
        const size_t slash = relative.rfind('/');
        const std::string folder = to + (slash == std::string::npos ? "" : relative.substr(0, slash));
        const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        if (!fileUtils->createDirectory(folder)) return false;
        std::string target = folder;
        if (target.back() != '/') target += '/';
        target += name;
        // Empty files are not copied.
        if (streamFile(file, target, buffer) < 0) return false;
    }
    return true;
}

namespace {

enum class EntryKind { File, Folder, Skip };

// How the walk treats what is not a plain file or folder.
enum class LinkRule {
    // Symbolic links are followed to files only: a link to a folder is
    // skipped, so the walk can never run round a link loop.
    followToFiles,
    // Only regular files and real folders: no symbolic link, pipe, socket or
    // device.
    regularOnly,
};

EntryKind kindOf(const std::string& path, LinkRule rule = LinkRule::followToFiles) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return EntryKind::Skip;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (rule == LinkRule::regularOnly) return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Skip;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) return EntryKind::Skip;
    }
    return EntryKind::File;
}

// Names in the folder, in byte order, without "." and "..".
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return names;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void listInto(const std::string& folder, std::vector<std::string>& out, bool recursive,
              bool fullPath, std::set<std::pair<dev_t, ino_t>>& visited,
              LinkRule rule = LinkRule::followToFiles) {
    struct stat st {};
    if (stat(folder.empty() ? "/" : folder.c_str(), &st) != 0) return;
    // Guards against folders reached twice (bind mounts).
    if (!visited.insert({st.st_dev, st.st_ino}).second) return;
    for (const std::string& name : folderEntries(folder)) {
        const std::string path = folder + "/" + name;
        switch (kindOf(path, rule)) {
            case EntryKind::File:
                out.push_back(fullPath ? path : name);
                break;
            case EntryKind::Folder:
                if (recursive && name[0] != '.') listInto(path, out, recursive, fullPath, visited, rule);
                break;
            case EntryKind::Skip:
                break;
        }
    }
}

std::string withoutTrailingSlash(const std::string& folder) {
    std::string f = folder;
    if (!f.empty() && f.back() == '/') f.pop_back();
    return f;
}

}  // namespace

void listFiles(const std::string& folder, std::vector<std::string>& files, bool recursive,
               bool fullPath) {
    if (folder.empty()) return;
    std::set<std::pair<dev_t, ino_t>> visited;
    listInto(withoutTrailingSlash(folder), files, recursive, fullPath, visited);
}

void listRegularFiles(const std::string& folder, std::vector<std::string>& files) {
    if (folder.empty()) return;
    std::set<std::pair<dev_t, ino_t>> visited;
    listInto(withoutTrailingSlash(folder), files, true, true, visited, LinkRule::regularOnly);
}

void listSubfolders(const std::string& folder, std::vector<std::string>& folders) {
    if (folder.empty()) return;
    const std::string f = withoutTrailingSlash(folder);
    for (const std::string& name : folderEntries(f)) {
        if (name[0] == '.') continue;
        const std::string path = f + "/" + name;
        if (kindOf(path) == EntryKind::Folder) folders.push_back(path);
    }
}

}  // namespace NSUI
