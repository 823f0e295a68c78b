#include "nsui/io/archive/NSZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "nsui/NSUtils.h"
#include "nsui/io/archive/NSZipProgress.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace NSUI {

std::atomic<int32_t> zipAbortFlag{0};

namespace {

constexpr size_t kZipBufferSize = 16384;
constexpr size_t kUnzipBufferSize = 8192;
constexpr size_t kMaxArgument = 1023;
constexpr size_t kMaxArchiveName = 255;
constexpr size_t kMaxEntryName = 271;
constexpr size_t kEntryNameBuffer = 512;
constexpr size_t kMaxOutputPath = 511;

void postToCentre(cocos2d::Ref* addressee, int percent)
{
    NSNotificationCenter::getInstance()->postInt(nullptr, kZipProgressNotification, percent, addressee, true);
}

std::atomic<ZipProgressPoster> progressPoster{postToCentre};

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool endsWithSeparator(const std::string& text)
{
    return !text.empty() && isSeparator(text.back());
}

// The folder part of a path: without trailing separators and the last
// component; empty when no separator is left.
std::string folderOf(std::string path)
{
    while (path.size() > 1 && endsWithSeparator(path))
        path.pop_back();
    size_t at = path.find_last_of("/\\");
    if (at == std::string::npos)
        return std::string();
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

bool makeFolder(const std::string& folder)
{
    if (folder.empty())
        return true;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

// DOS date and time of the file's last write, in local time; zero when the
// file is not found.
void fileTime(const char* path, tm_zip* out)
{
    std::memset(out, 0, sizeof(*out));
    struct stat info;
    if (stat(path, &info) != 0)
        return;
    struct tm local;
    if (!localtime_r(&info.st_mtime, &local))
        return;
    out->tm_sec = static_cast<unsigned>(local.tm_sec);
    out->tm_min = static_cast<unsigned>(local.tm_min);
    out->tm_hour = static_cast<unsigned>(local.tm_hour);
    out->tm_mday = static_cast<unsigned>(local.tm_mday);
    out->tm_mon = static_cast<unsigned>(local.tm_mon);
    out->tm_year = static_cast<unsigned>(local.tm_year + 1900);
}

bool isLargeFile(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && static_cast<uint64_t>(info.st_size) >= 0xffffffffULL;
}

// Adds one file (or folder entry) to the open archive; the first failure
// wins over the result of closing the entry.
int addEntry(zipFile archive, const std::string& path, const std::string& name, int level,
             std::vector<char>& buffer)
{
    zip_fileinfo info;
    std::memset(&info, 0, sizeof(info));
    fileTime(path.c_str(), &info.tmz_date);
    bool folderEntry = endsWithSeparator(path);
    int result = zipOpenNewFileInZip3_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         level != 0 ? Z_DEFLATED : 0, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                         Z_DEFAULT_STRATEGY, nullptr, 0,
                                         folderEntry ? 0 : (isLargeFile(path.c_str()) ? 1 : 0));
    if (result != ZIP_OK)
        return result;
    if (!folderEntry) {
        FILE* in = fopen(path.c_str(), "rb");
        if (!in) {
            result = kZipFailed;
        } else {
            for (;;) {
                size_t n = fread(buffer.data(), 1, buffer.size(), in);
                if (n < buffer.size() && ferror(in)) {
                    result = kZipFailed;
                    break;
                }
                if (n > 0 && zipWriteInFileInZip(archive, buffer.data(), static_cast<unsigned>(n)) < 0) {
                    result = kZipFailed;
                    break;
                }
                if (n < buffer.size())
                    break;
            }
            fclose(in);
        }
    }
    int closed = zipCloseFileInZip(archive);
    return result != ZIP_OK ? result : closed;
}

using ArgumentList = std::vector<std::string>;

int callWithArguments(const ArgumentList& arguments, cocos2d::Ref* addressee, bool zip)
{
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    return zip ? zipMain(argc, argv.data(), addressee) : unzipMain(argc, argv.data());
}

bool argumentsFit(const ArgumentList& arguments)
{
    for (const auto& argument : arguments) {
        if (argument.size() > kMaxArgument)
            return false;
    }
    return true;
}

// The entry's name (at most kEntryNameBuffer - 1 bytes) and information.
int readEntryInfo(unzFile archive, std::string& name, unz_file_info64* info)
{
    char buffer[kEntryNameBuffer];
    unz_file_info64 local;
    if (!info)
        info = &local;
    if (unzGetCurrentFileInfo64(archive, info, buffer, sizeof(buffer), nullptr, 0, nullptr, 0) != UNZ_OK)
        return kUnzipInfoFailed;
    if (info->size_filename >= sizeof(buffer))
        return kUnzipPathTooLong;
    name.assign(buffer, info->size_filename);
    return kUnzipOk;
}

// The entry name with "\" read as a folder separator, as the archives of
// Windows tools mean it.
std::string entryPath(const std::string& name)
{
    std::string path = name;
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

std::string outputPathOf(const std::string& destination, const std::string& name, bool withoutPath)
{
    std::string relative = entryPath(name);
    if (withoutPath) {
        size_t at = relative.find_last_of('/');
        if (at != std::string::npos)
            relative = relative.substr(at + 1);
    }
    return destination + relative;
}

// Checks every entry of the archive before anything is written.
int checkEntries(unzFile archive, const std::string& destination, bool withoutPath)
{
    int result = unzGoToFirstFile(archive);
    while (result == UNZ_OK) {
        std::string name;
        int read = readEntryInfo(archive, name, nullptr);
        if (read != kUnzipOk)
            return read;
        if (!isSafeEntryName(name))
            return kUnzipUnsafeEntry;
        if (outputPathOf(destination, name, withoutPath).size() > kMaxOutputPath)
            return kUnzipPathTooLong;
        result = unzGoToNextFile(archive);
    }
    unzGoToFirstFile(archive);
    return result == UNZ_END_OF_LIST_OF_FILE ? kUnzipOk : kUnzipNextFailed;
}

void setModificationTime(int fd, const tm_unz& date)
{
    struct tm local;
    std::memset(&local, 0, sizeof(local));
    local.tm_sec = static_cast<int>(date.tm_sec);
    local.tm_min = static_cast<int>(date.tm_min);
    local.tm_hour = static_cast<int>(date.tm_hour);
    local.tm_mday = static_cast<int>(date.tm_mday);
    local.tm_mon = static_cast<int>(date.tm_mon);
    local.tm_year = static_cast<int>(date.tm_year) - 1900;
    local.tm_isdst = -1;
    time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1))
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // keep the access time
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    futimens(fd, times);
}

}  // namespace

void setZipProgressPoster(ZipProgressPoster poster)
{
    progressPoster.store(poster ? poster : postToCentre);
}

bool isSafeEntryName(const std::string& name)
{
    if (name.empty() || isSeparator(name[0]))
        return false;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return false;
    int depth = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

int crcOfFile(const char* path, void* buffer, unsigned long bufferSize, unsigned long* crc)
{
    unsigned long value = crc32(0L, Z_NULL, 0);
    FILE* in = path ? fopen(path, "rb") : nullptr;
    if (!in || !buffer || bufferSize == 0) {
        if (in)
            fclose(in);
        *crc = 0;
        return -1;
    }
    int result = 0;
    for (;;) {
        size_t n = fread(buffer, 1, bufferSize, in);
        if (n > 0)
            value = crc32(value, static_cast<const Bytef*>(buffer), static_cast<uInt>(n));
        if (n < bufferSize) {
            if (ferror(in))
                result = -1;
            break;
        }
    }
    fclose(in);
    *crc = value;
    return result;
}

int zipMain(int argc, const char* const* argv, cocos2d::Ref* addressee)
{
    zipAbortFlag.store(0);
    if (argc <= 1)
        return kZipOk;

    int level = Z_DEFAULT_COMPRESSION;
    std::string password;
    const char* archiveName = nullptr;
    const char* baseFolder = nullptr;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '-') {
            for (const char* letter = argument + 1; *letter; ++letter) {
                if (*letter >= '0' && *letter <= '9')
                    level = *letter - '0';
                else if ((*letter == 'p' || *letter == 'P') && i + 1 < argc)
                    password = argv[++i];
            }
        } else if (!archiveName) {
            archiveName = argument;
        } else if (!baseFolder) {
            baseFolder = argument;
        } else {
            files.emplace_back(argument);
        }
    }

    std::vector<char> buffer;
    try {
        buffer.resize(kZipBufferSize);
    } catch (...) {
        return kZipNoMemory;
    }
    if (!archiveName)
        return kZipOk;
    if (!password.empty())
        return kZipFailed;  // no traditional encryption in this build

    std::string name = archiveName;
    if (name.size() > kMaxArchiveName)
        return kZipNameTooLong;
    if (name.find('.') == std::string::npos)
        name += ".zip";
    std::string base = baseFolder ? baseFolder : "";

    zipFile archive = zipOpen64(name.c_str(), APPEND_STATUS_CREATE);
    if (!archive)
        return kZipFailed;

    float step = files.empty() ? 1.0f : 100.0f / static_cast<float>(files.size());
    int result = kZipOk;
    for (size_t i = 0; i < files.size() && result == kZipOk; ++i) {
        if (zipAbortFlag.load() > 0) {
            result = kZipAborted;
            break;
        }
        progressPoster.load()(addressee, static_cast<int>(static_cast<float>(i) * step));

        const std::string& path = files[i];
        if (path.size() == 2 && (path[0] == '-' || path[0] == '/'))
            continue;
        if (path.size() <= base.size()) {
            result = kZipNoEntryName;
            break;
        }
        std::string entryName = path.substr(base.size() + 1);
        if (entryName.size() > kMaxEntryName) {
            result = kZipNameTooLong;
            break;
        }
        result = addEntry(archive, path, entryName, level, buffer);
    }

    int closed = zipClose(archive, nullptr);
    return closed != ZIP_OK ? closed : result;
}

bool zipFiles(const std::string& zipPath, const std::string& sourcePath, const std::string& password,
              cocos2d::Ref* addressee)
{
    if (!password.empty())
        return false;  // no traditional encryption in this build
    if (!makeFolder(folderOf(zipPath)))
        return false;

    std::string source = sourcePath;
    if (source.size() > 1 && source.back() == '/')
        source.pop_back();
    std::string base = folderOf(source);
    if (base.empty()) {
        // A bare name: it lies in the working folder.
        base = ".";
        source = "./" + source;
    }

    std::vector<std::string> list;
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec))
        listFiles(source, list, true, true);
    else
        list.push_back(source);
    if (list.empty())
        return false;

    ArgumentList arguments = {".", "-o", "-9", zipPath, base};
    for (auto& path : list) {
        if (!endsWithSeparator(path) && std::filesystem::is_directory(path, ec))
            path += "/";
        arguments.push_back(path);
    }
    if (!argumentsFit(arguments))
        return false;
    return callWithArguments(arguments, addressee, true) == kZipOk;
}

bool unzipFile(const std::string& zipPath, const std::string& destination, const std::string& password)
{
    if (!password.empty())
        return false;  // no traditional decryption in this build
    std::string folder = destination;
    if (!endsWithSeparator(folder))
        folder += "/";
    if (zipPath.find_first_of("/\\") == std::string::npos)
        return false;

    unzFile archive = unzOpen64(zipPath.c_str());
    if (!archive)
        return false;
    // Nothing is made before every name has been checked.
    bool ok = checkEntries(archive, folder, false) == kUnzipOk;
    unz_global_info64 global;
    ok = ok && unzGetGlobalInfo64(archive, &global) == UNZ_OK;
    for (ZPOS64_T i = 0; ok && i < global.number_entry; ++i) {
        std::string name;
        ok = (i == 0 ? unzGoToFirstFile(archive) : unzGoToNextFile(archive)) == UNZ_OK &&
             readEntryInfo(archive, name, nullptr) == kUnzipOk;
        if (!ok)
            break;
        std::string path = outputPathOf(folder, name, false);
        // A folder entry makes its own folder, so empty folders come back too.
        ok = makeFolder(endsWithSeparator(path) ? path : folderOf(path));
    }
    unzClose(archive);
    if (!ok)
        return false;

    ArgumentList arguments = {".", "-x", "-o", zipPath, "-d", folder};
    if (!argumentsFit(arguments))
        return false;
    return callWithArguments(arguments, nullptr, false) == kUnzipOk;
}

int unzipMain(int argc, const char* const* argv)
{
    if (argc <= 1)
        return kUnzipOk;
    const char* archiveName = nullptr;
    const char* entryName = nullptr;
    std::string destination;
    bool destinationGiven = false;
    int withoutPath = 0;
    int overwrite = 0;
    std::string password;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '-') {
            for (const char* letter = argument + 1; *letter; ++letter) {
                char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*letter)));
                if (c == 'e') {
                    withoutPath = 1;
                } else if (c == 'o') {
                    overwrite = 1;
                } else if (c == 'd' && i + 1 < argc) {
                    destination = argv[++i];
                    destinationGiven = true;
                } else if (c == 'p' && i + 1 < argc) {
                    password = argv[++i];
                }
            }
        } else if (!archiveName) {
            archiveName = argument;
        } else if (!entryName && !destinationGiven) {
            entryName = argument;
        }
    }
    if (!archiveName)
        return kUnzipOk;
    if (!password.empty())
        return kUnzipNoDecryption;

    unzFile archive = unzOpen64(archiveName);
    if (!archive) {
        std::string name = archiveName;
        if (name.size() > kMaxArchiveName)
            name.resize(kMaxArchiveName);
        name += ".zip";
        archive = unzOpen64(name.c_str());
    }
    if (!archive)
        return kUnzipOpenFailed;

    int result = checkEntries(archive, destination, withoutPath != 0);
    if (result == kUnzipOk) {
        if (entryName) {
            if (unzLocateFile(archive, entryName, 0) != UNZ_OK)
                result = kUnzipEntryNotFound;
            else
                result = extractCurrentEntry(archive, destination.c_str(), &withoutPath, &overwrite, nullptr);
        } else {
            result = extractAll(archive, destination.c_str(), withoutPath, overwrite, nullptr);
        }
    }
    unzClose(archive);
    return result;
}

int extractAll(ZipArchiveHandle archive, const char* destination, int withoutPath, int overwrite,
               const char* password)
{
    if (!archive)
        return kUnzipNoArchive;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK)
        return kUnzipInfoFailed;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        int result = extractCurrentEntry(archive, destination, &withoutPath, &overwrite, password);
        if (result != kUnzipOk)
            return result;
        if (i + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK)
            return kUnzipNextFailed;
    }
    return kUnzipOk;
}

int extractCurrentEntry(ZipArchiveHandle archive, const char* destination, int* withoutPath,
                        int* overwrite, const char* password)
{
    std::string name;
    unz_file_info64 info;
    int result = readEntryInfo(archive, name, &info);
    if (result != kUnzipOk)
        return result;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kUnzipBufferSize]);
    if (!buffer)
        return kUnzipNoMemory;
    if (endsWithSeparator(name))
        return kUnzipOk;  // a folder: unzipFile made it
    if (!isSafeEntryName(name))
        return kUnzipUnsafeEntry;
    std::string path = outputPathOf(destination ? destination : "", name, withoutPath && *withoutPath);
    if (path.size() > kMaxOutputPath)
        return kUnzipPathTooLong;
    if (password && *password)
        return kUnzipNoDecryption;

    result = unzOpenCurrentFilePassword(archive, nullptr);
    if (result != UNZ_OK) {
        unzCloseCurrentFile(archive);
        return result;
    }
    if (overwrite)
        *overwrite = 1;  // existing files are always replaced

    // O_NOFOLLOW: a symbolic link planted at the output name is not followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        unzCloseCurrentFile(archive);
        return kUnzipCreateFailed;
    }
    for (;;) {
        int n = unzReadCurrentFile(archive, buffer.get(), static_cast<unsigned>(kUnzipBufferSize));
        if (n < 0) {
            result = n;
            break;
        }
        if (n == 0)
            break;
        const char* bytes = buffer.get();
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            ssize_t written = ::write(fd, bytes, left);
            if (written <= 0) {
                result = kUnzipWriteFailed;
                break;
            }
            bytes += written;
            left -= static_cast<size_t>(written);
        }
        if (result != UNZ_OK)
            break;
    }
    if (result == UNZ_OK)
        setModificationTime(fd, info.tmu_date);
    if (::close(fd) != 0 && result == UNZ_OK)
        result = kUnzipWriteFailed;
    int closed = unzCloseCurrentFile(archive);
    return result != UNZ_OK ? result : closed;
}

}  // namespace NSUI
