#include "CCFileUtils.h"
#include "CCConsole.h"
#include "base64.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <tinyxml2.h>
#include <unistd.h>

NS_CC_BEGIN

namespace {
std::mutex s_fileUtilsMutex;
FileUtils* s_fileUtils = nullptr;

std::string withSlash(std::string p)
{
    if (!p.empty() && p.back() != '/')
        p += '/';
    return p;
}

bool statIs(const std::string& path, mode_t type)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & S_IFMT) == type;
}

bool readWhole(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.clear();
    if (st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool makeDirs(const std::string& dirPath, mode_t mode)
{
    if (dirPath.empty())
        return false;
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = dirPath.find('/', pos + 1);
        path = dirPath.substr(0, next);
        pos = next;
        if (path.empty() || path == "/")
            continue;
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (!statIs(path, S_IFDIR))
            return false;
    }
    return true;
}

// An entry gone meanwhile (removed or renamed by another writer between the
// listing and its turn) is no reason to stop: the rest still goes.
int removeEntry(const char* path, const struct stat*, int typeflag, struct FTW*)
{
    int rc = (typeflag == FTW_DP) ? ::rmdir(path) : ::unlink(path);
    return rc == 0 || errno == ENOENT ? 0 : -1;
}

std::string trim(const char* text)
{
    if (!text)
        return std::string();
    std::string s(text);
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Property-list elements to values.
const int kMaxDepth = 256;

bool parseNode(const tinyxml2::XMLElement* e, Value& out, int depth);

bool parseDict(const tinyxml2::XMLElement* e, ValueMap& out, int depth)
{
    for (const tinyxml2::XMLElement* k = e->FirstChildElement(); k; k = k->NextSiblingElement()) {
        if (strcmp(k->Name(), "key") != 0)
            return false;
        const tinyxml2::XMLElement* v = k->NextSiblingElement();
        if (!v)
            return false;
        Value value;
        if (!parseNode(v, value, depth + 1))
            return false;
        out[k->GetText() ? k->GetText() : ""] = std::move(value);
        k = v;
    }
    return true;
}

bool parseNode(const tinyxml2::XMLElement* e, Value& out, int depth)
{
    if (depth > kMaxDepth)
        return false;
    const char* name = e->Name();
    if (strcmp(name, "dict") == 0) {
        ValueMap m;
        if (!parseDict(e, m, depth))
            return false;
        out = Value(std::move(m));
    } else if (strcmp(name, "array") == 0) {
        ValueVector v;
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            Value item;
            if (!parseNode(c, item, depth + 1))
                return false;
            v.push_back(std::move(item));
        }
        out = Value(std::move(v));
    } else if (strcmp(name, "string") == 0 || strcmp(name, "date") == 0) {
        out = Value(std::string(e->GetText() ? e->GetText() : ""));
    } else if (strcmp(name, "integer") == 0) {
        std::string t = trim(e->GetText());
        if (t.empty())
            return false;
        errno = 0;
        char* end = nullptr;
        long long v = strtoll(t.c_str(), &end, 10);
        if (*end != '\0')
            return false;
        if (errno == 0 && v >= INT_MIN && v <= INT_MAX)
            out = Value(static_cast<int>(v));
        else if (errno == 0 && v >= 0 && v <= static_cast<long long>(UINT_MAX))
            out = Value(static_cast<unsigned int>(v));
        else
            out = Value(t); // too wide for a number value: keep the text
    } else if (strcmp(name, "real") == 0) {
        std::string t = trim(e->GetText());
        double d = 0;
        const char* first = t.c_str();
        if (!t.empty() && t[0] == '+')
            ++first;
        auto res = std::from_chars(first, t.c_str() + t.size(), d);
        if (t.empty() || res.ec != std::errc() || res.ptr != t.c_str() + t.size())
            return false;
        out = Value(d);
    } else if (strcmp(name, "true") == 0) {
        out = Value(true);
    } else if (strcmp(name, "false") == 0) {
        out = Value(false);
    } else if (strcmp(name, "data") == 0) {
        std::string b64;
        for (const char* p = e->GetText() ? e->GetText() : ""; *p; ++p)
            if (!strchr(" \t\r\n", *p))
                b64 += *p;
        if (b64.empty()) {
            out = Value(std::string());
        } else {
            unsigned char* bytes = nullptr;
            int n = safeBase64Decode(reinterpret_cast<const unsigned char*>(b64.data()),
                static_cast<unsigned int>(b64.size()), &bytes);
            if (n <= 0)
                return false;
            out = Value(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)));
            free(bytes);
        }
    } else {
        return false;
    }
    return true;
}

// The root value of a property list, or NONE when the text is not one.
Value parsePlist(const char* data, size_t size)
{
    if (!data || size == 0)
        return Value();
    tinyxml2::XMLDocument doc;
    if (doc.Parse(data, size) != tinyxml2::XML_SUCCESS)
        return Value();
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root)
        return Value();
    if (strcmp(root->Name(), "plist") == 0) {
        root = root->FirstChildElement();
        if (!root || root->NextSiblingElement())
            return Value();
    }
    Value v;
    if (!parseNode(root, v, 0))
        return Value();
    return v;
}

std::string homeFolder()
{
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd pw;
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/tmp";
}

std::string programFolder()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned int mode, bool keepExistingMode)
{
    static std::atomic<unsigned int> counter{0};
    if (path.empty() || path.back() == '/')
        return false;
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".tmp.%d.%u", static_cast<int>(getpid()), counter.fetch_add(1));
    std::string tmp = path + suffix;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0)
        return false;
    struct stat old;
    if (keepExistingMode && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    const char* p = static_cast<const char*>(bytes);
    size_t left = size;
    bool ok = true;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool writeFileWhole(const std::string& path, const std::function<bool(FILE*)>& write)
{
    static std::atomic<unsigned int> counter{0};
    if (path.empty() || path.back() == '/')
        return false;
    char name[48];
    snprintf(name, sizeof name, ".part.%d.%u", static_cast<int>(getpid()), counter.fetch_add(1));
    const size_t slash = path.rfind('/');
    const std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
    FILE* f = fopen(temp.c_str(), "wbx");
    if (!f)
        return false;
    bool ok = write(f);
    ok = fclose(f) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    remove(temp.c_str());
    return false;
}

FileUtils* FileUtils::getInstance()
{
    std::lock_guard<std::mutex> lock(s_fileUtilsMutex);
    if (!s_fileUtils)
        s_fileUtils = new FileUtils();
    return s_fileUtils;
}

void FileUtils::destroyInstance()
{
    std::lock_guard<std::mutex> lock(s_fileUtilsMutex);
    delete s_fileUtils;
    s_fileUtils = nullptr;
}

FileUtils::FileUtils() : _defaultResRootPath(programFolder()) {}

std::string FileUtils::absolutise(const std::string& path) const
{
    if (isAbsolutePath(path))
        return withSlash(path);
    return withSlash(_defaultResRootPath + path);
}

void FileUtils::setSearchPaths(const std::vector<std::string>& searchPaths)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _searchPaths.clear();
    for (const std::string& p : searchPaths)
        _searchPaths.push_back(withSlash(p));
}

void FileUtils::addSearchPath(const std::string& path, bool front)
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::string p = withSlash(path);
    if (front)
        _searchPaths.insert(_searchPaths.begin(), p);
    else
        _searchPaths.push_back(p);
}

std::vector<std::string> FileUtils::getSearchPaths() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> out;
    bool hasRoot = false;
    for (const std::string& p : _searchPaths) {
        out.push_back(absolutise(p));
        if (out.back() == withSlash(_defaultResRootPath))
            hasRoot = true;
    }
    if (!hasRoot)
        out.push_back(withSlash(_defaultResRootPath));
    return out;
}

void FileUtils::setDefaultResourceRootPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _defaultResRootPath = withSlash(path);
}

std::string FileUtils::getDefaultResourceRootPath() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _defaultResRootPath;
}

std::string FileUtils::fullPathLocked(const std::string& filename, bool directory) const
{
    mode_t type = directory ? S_IFDIR : S_IFREG;
    for (const std::string& p : _searchPaths) {
        std::string candidate = absolutise(p) + filename;
        if (statIs(candidate, type))
            return candidate;
    }
    std::string candidate = withSlash(_defaultResRootPath) + filename;
    if (statIs(candidate, type))
        return candidate;
    return std::string();
}

std::string FileUtils::fullPathForFilename(const std::string& filename) const
{
    if (filename.empty())
        return std::string();
    if (isAbsolutePath(filename))
        return filename;
    std::lock_guard<std::mutex> lock(_mutex);
    return fullPathLocked(filename, false);
}

std::string FileUtils::getStringFromFile(const std::string& filename) const
{
    std::string path = fullPathForFilename(filename);
    std::string out;
    if (path.empty() || !readWhole(path, out))
        return std::string();
    return out;
}

Data FileUtils::getDataFromFile(const std::string& filename) const
{
    Data d;
    std::string path = fullPathForFilename(filename);
    std::string out;
    if (!path.empty() && readWhole(path, out) && !out.empty())
        d.copy(reinterpret_cast<const unsigned char*>(out.data()), static_cast<ssize_t>(out.size()));
    return d;
}

bool FileUtils::isFileExist(const std::string& filename) const
{
    if (filename.empty())
        return false;
    if (isAbsolutePath(filename))
        return statIs(filename, S_IFREG);
    return !fullPathForFilename(filename).empty();
}

bool FileUtils::isDirectoryExist(const std::string& dirPath) const
{
    if (dirPath.empty())
        return false;
    if (isAbsolutePath(dirPath))
        return statIs(dirPath, S_IFDIR);
    std::lock_guard<std::mutex> lock(_mutex);
    return !fullPathLocked(dirPath, true).empty();
}

bool FileUtils::isAbsolutePath(const std::string& path) const
{
    return !path.empty() && path[0] == '/';
}

bool FileUtils::createDirectory(const std::string& dirPath) const
{
    if (statIs(dirPath, S_IFDIR))
        return true;
    return makeDirs(dirPath, 0777);
}

bool FileUtils::removeDirectory(const std::string& dirPath) const
{
    if (dirPath.empty())
        return false;
    std::string p = dirPath;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return ::unlink(p.c_str()) == 0; // the link only, never its target
    if (!S_ISDIR(st.st_mode))
        return false;
    // Depth first, without following symbolic links, inside one file system.
    return ::nftw(p.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

bool FileUtils::removeFile(const std::string& filePath) const
{
    struct stat st;
    if (filePath.empty() || ::lstat(filePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(filePath.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& oldFullPath, const std::string& newFullPath) const
{
    if (oldFullPath.empty() || newFullPath.empty())
        return false;
    return ::rename(oldFullPath.c_str(), newFullPath.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& dirPath, const std::string& oldName, const std::string& newName) const
{
    return renameFile(withSlash(dirPath) + oldName, withSlash(dirPath) + newName);
}

long FileUtils::getFileSize(const std::string& filePath) const
{
    std::string path = fullPathForFilename(filePath);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

ValueMap FileUtils::getValueMapFromFile(const std::string& filename) const
{
    std::string text = getStringFromFile(filename);
    return getValueMapFromData(text.data(), static_cast<int>(text.size()));
}

ValueMap FileUtils::getValueMapFromData(const char* data, int size) const
{
    if (!data || size <= 0)
        return ValueMap();
    Value root = parsePlist(data, static_cast<size_t>(size));
    if (root.getType() != Value::Type::MAP)
        return ValueMap();
    return std::move(root.asValueMap());
}

ValueVector FileUtils::getValueVectorFromFile(const std::string& filename) const
{
    std::string text = getStringFromFile(filename);
    Value root = parsePlist(text.data(), text.size());
    if (root.getType() != Value::Type::VECTOR)
        return ValueVector();
    return std::move(root.asValueVector());
}

bool FileUtils::writeStringToFile(const std::string& dataStr, const std::string& fullPath) const
{
    return writeFileAtomically(fullPath, dataStr.data(), dataStr.size(), 0666, true);
}

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) const
{
    return writeFileAtomically(fullPath, data.getBytes(), data.isNull() ? 0 : static_cast<size_t>(data.getSize()), 0666, true);
}

std::string FileUtils::getWritablePath() const
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        path = _writablePath;
    }
    if (path.empty()) {
        const char* env = getenv("ORVEXA_WRITABLE_PATH");
        const char* xdg = getenv("XDG_DATA_HOME");
        if (env && env[0])
            path = env;
        else if (xdg && xdg[0] == '/') // relative values are invalid and ignored
            path = withSlash(xdg) + "orvexa/";
        else
            path = withSlash(homeFolder()) + ".local/share/orvexa/";
    }
    path = withSlash(path);
    if (!statIs(path, S_IFDIR) && !makeDirs(path, 0700))
        log("FileUtils: cannot create the writable folder %s: %s", path.c_str(), strerror(errno));
    return path;
}

void FileUtils::setWritablePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _writablePath = path.empty() ? path : withSlash(path);
}

NS_CC_END
