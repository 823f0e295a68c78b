#include "store/db/storePaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cocos2d.h"

namespace storePaths {

namespace {

std::string collapse(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

bool resolve(const std::string& path, std::string& out)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return false;
    out = buffer;
    return true;
}

}  // namespace

std::string join(const std::string& a, const std::string& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    size_t end = a.size();
    while (end > 0 && a[end - 1] == '/') --end;
    size_t begin = 0;
    while (begin < b.size() && b[begin] == '/') ++begin;
    return a.substr(0, end) + "/" + b.substr(begin);
}

std::string join(const std::string& a, const std::string& b, const std::string& c)
{
    return join(join(a, b), c);
}

std::string asFolder(const std::string& folder)
{
    std::string out = collapse(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    return out;
}

int depthInside(const std::string& root, const std::string& folder)
{
    std::string realRoot;
    std::string realFolder;
    if (!resolve(root, realRoot) || !resolve(folder, realFolder)) return -1;
    if (realRoot != "/") realRoot += "/";
    if (realFolder.size() <= realRoot.size() || realFolder.compare(0, realRoot.size(), realRoot) != 0) return -1;
    const std::string rest = realFolder.substr(realRoot.size());
    int depth = 1;
    for (char c : rest)
        if (c == '/') ++depth;
    return depth;
}

int plainDepthInside(const std::string& root, const std::string& relative)
{
    std::string rest = relative;
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (root.empty() || rest.empty() || rest[0] == '/') return -1;
    std::string path = root;
    int depth = 0;
    size_t begin = 0;
    for (;;) {
        size_t end = rest.find('/', begin);
        const std::string name = rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (name.empty() || name == "." || name == "..") return -1;
        path = join(path, name);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return -1;
        ++depth;
        if (end == std::string::npos) return depth;
        begin = end + 1;
    }
}

bool removeFolderInside(const std::string& root, const std::string& folder, int depth)
{
    if (depthInside(root, folder) != depth) return false;
    std::string resolved;
    if (!resolve(folder, resolved)) return false;
    return cocos2d::FileUtils::getInstance()->removeDirectory(resolved + "/");
}

const char* const kDeletedSeriesPrefix = ".deleted.";

bool removeSeriesFolderInside(const std::string& root, const std::string& folder)
{
    if (depthInside(root, folder) != 3) return false;
    static std::atomic<unsigned> counter{0};
    std::string resolved;
    if (!resolve(folder, resolved)) return false;
    const std::string study = parentPath(resolved);
    const std::string name = resolved.substr(study.size() + 1);
    const std::string aside = join(study, kDeletedSeriesPrefix + name + "." + std::to_string(getpid()) + "." +
                                              std::to_string(counter.fetch_add(1)));
    if (::rename(resolved.c_str(), aside.c_str()) != 0) return removeFolderInside(root, folder, 3);
    return removeFolderInside(root, aside, 3);
}

std::string parentPath(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
    const std::string trimmed = path.substr(0, end);
    const size_t cut = trimmed.find_last_of("/\\");
    if (cut == std::string::npos) return path;
    return trimmed.substr(0, cut);
}

}  // namespace storePaths
