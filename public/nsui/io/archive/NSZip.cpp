#include "nsui/io/archive/NSZip.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "nsui/NSUtils.h"
#include "nsui/io/archive/NSZipProgress.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace NSUI {

std::atomic<int32_t> zipAbortFlag{0};

namespace {

// The cancel token of the zipFiles running on this thread, if any.
thread_local const std::atomic<bool>* zipCancelToken = nullptr;

// Counts the running zipMain calls; the first to start when none runs
// clears zipAbortFlag.
std::mutex runningZipsLock;
int runningZips = 0;

class RunningZip {
public:
    RunningZip()
    {
        std::lock_guard<std::mutex> lock(runningZipsLock);
        if (runningZips++ == 0)
            zipAbortFlag.store(0);
    }
    ~RunningZip()
    {
        std::lock_guard<std::mutex> lock(runningZipsLock);
        --runningZips;
    }
    RunningZip(const RunningZip&) = delete;
    RunningZip& operator=(const RunningZip&) = delete;
};

bool zipStopped()
{
    return zipAbortFlag.load() > 0 || (zipCancelToken && zipCancelToken->load());
}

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
std::atomic<ZipFileHook> zipFileHook{nullptr};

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

// The traditional PKWARE stream cipher of zip entries. The library's own
// cipher cannot serve here: Debian builds minizip's reader without it, and
// its writer reads zlib's 32-bit CRC table through 64-bit pointers.
class TraditionalCipher {
public:
    explicit TraditionalCipher(const std::string& password)
    {
        for (unsigned char c : password)
            update(c);
    }
    unsigned char encrypt(unsigned char plain)
    {
        unsigned char cipher = static_cast<unsigned char>(plain ^ streamByte());
        update(plain);
        return cipher;
    }
    unsigned char decrypt(unsigned char cipher)
    {
        unsigned char plain = static_cast<unsigned char>(cipher ^ streamByte());
        update(plain);
        return plain;
    }
    void encrypt(unsigned char* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            bytes[i] = encrypt(bytes[i]);
    }
    void decrypt(unsigned char* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            bytes[i] = decrypt(bytes[i]);
    }

private:
    static uint32_t crcStep(uint32_t crc, unsigned char byte)
    {
        static const z_crc_t* table = get_crc_table();
        return static_cast<uint32_t>(table[(crc ^ byte) & 0xff]) ^ (crc >> 8);
    }
    unsigned char streamByte() const
    {
        uint32_t t = (keys_[2] & 0xffff) | 2;
        return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    }
    void update(unsigned char c)
    {
        keys_[0] = crcStep(keys_[0], c);
        keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
        keys_[2] = crcStep(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }

    uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Size of the encryption header in front of an enciphered entry's data.
constexpr size_t kCipherHeaderSize = 12;

bool randomBytes(unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = getrandom(bytes, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// One deflate state for all the entries of an archive: made for the first
// entry, reset for each next one. (A state made and freed for every entry
// had the C library hand its memory back and fault it in again each time.)
class EntryDeflater {
public:
    EntryDeflater() { std::memset(&stream, 0, sizeof(stream)); }
    ~EntryDeflater()
    {
        if (made)
            deflateEnd(&stream);
    }
    EntryDeflater(const EntryDeflater&) = delete;
    EntryDeflater& operator=(const EntryDeflater&) = delete;

    // The state, ready for a new raw deflate stream at level; null when
    // zlib cannot make one.
    z_stream* start(int level)
    {
        if (made && level != madeLevel) {
            deflateEnd(&stream);
            made = false;
        }
        if (made)
            return deflateReset(&stream) == Z_OK ? &stream : nullptr;
        std::memset(&stream, 0, sizeof(stream));
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        made = true;
        madeLevel = level;
        return &stream;
    }

private:
    z_stream stream;
    bool made = false;
    int madeLevel = 0;
};

// Reads the file to its end and hands its bytes to store, deflated when a
// deflate state is given; their CRC and count come back. False when the
// file cannot be read, zlib fails or store does.
template <typename Store>
bool pumpFile(FILE* in, z_stream* deflater, std::vector<char>& buffer, std::vector<unsigned char>& out,
              Store&& store, unsigned long& crc, ZPOS64_T& size)
{
    crc = crc32(0L, Z_NULL, 0);
    size = 0;
    bool end = false;
    while (!end) {
        size_t n = fread(buffer.data(), 1, buffer.size(), in);
        if (n < buffer.size()) {
            if (ferror(in))
                return false;
            end = true;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
        size += n;
        if (!deflater) {
            if (!store(reinterpret_cast<unsigned char*>(buffer.data()), n))
                return false;
            continue;
        }
        deflater->next_in = reinterpret_cast<Bytef*>(buffer.data());
        deflater->avail_in = static_cast<uInt>(n);
        int flush = end ? Z_FINISH : Z_NO_FLUSH;
        int z = Z_OK;
        do {
            deflater->next_out = out.data();
            deflater->avail_out = static_cast<uInt>(out.size());
            z = deflate(deflater, flush);
            if (z == Z_STREAM_ERROR || !store(out.data(), out.size() - deflater->avail_out))
                return false;
        } while (deflater->avail_out == 0 || (flush == Z_FINISH && z != Z_STREAM_END));
    }
    return true;
}

// General purpose bit 11: the entry's name is UTF-8 (names with bytes
// beyond ASCII only, so plain names stay byte for byte as before).
uLong utf8Flag(const std::string& name)
{
    for (unsigned char c : name)
        if (c >= 0x80) return 0x800;
    return 0;
}

// Writes one file as an enciphered entry: the library stores the bytes as
// given (raw), and the compression and the cipher happen here. The check
// byte of the header is the high byte of the CRC taken before; a file that
// changes while it is read no longer matches it and fails.
int addEncipheredEntry(zipFile archive, const std::string& path, const std::string& name, int level,
                       const std::string& password, zip_fileinfo& info, std::vector<char>& buffer,
                       EntryDeflater& deflater)
{
    unsigned long expectedCrc = 0;
    if (crcOfFile(path.c_str(), buffer.data(), static_cast<unsigned long>(buffer.size()), &expectedCrc) != 0)
        return kZipFailed;
    FILE* in = fopen(path.c_str(), "rb");
    if (!in)
        return kZipFailed;

    const int method = level != 0 ? Z_DEFLATED : 0;
    int result = zipOpenNewFileInZip4_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                         level, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         0, utf8Flag(name) | 1 /* enciphered */, isLargeFile(path.c_str()) ? 1 : 0);
    if (result != ZIP_OK) {
        fclose(in);
        return result;
    }

    TraditionalCipher cipher(password);
    unsigned char header[kCipherHeaderSize];
    if (!randomBytes(header, kCipherHeaderSize - 2))
        result = kZipFailed;
    header[kCipherHeaderSize - 2] = static_cast<unsigned char>(expectedCrc >> 16);
    header[kCipherHeaderSize - 1] = static_cast<unsigned char>(expectedCrc >> 24);
    cipher.encrypt(header, kCipherHeaderSize);
    if (result == ZIP_OK && zipWriteInFileInZip(archive, header, kCipherHeaderSize) < 0)
        result = kZipFailed;

    z_stream* stream = nullptr;
    if (result == ZIP_OK && method == Z_DEFLATED) {
        stream = deflater.start(level);
        if (!stream)
            result = kZipFailed;
    }
    std::vector<unsigned char> out(buffer.size());
    // Enciphers and stores what the compressor (or the file) gave.
    auto store = [&](unsigned char* bytes, size_t count) {
        cipher.encrypt(bytes, count);
        return count == 0 || zipWriteInFileInZip(archive, bytes, static_cast<unsigned>(count)) >= 0;
    };
    unsigned long crc = 0;
    ZPOS64_T size = 0;
    if (result == ZIP_OK && !pumpFile(in, stream, buffer, out, store, crc, size))
        result = kZipFailed;
    fclose(in);
    if (result == ZIP_OK && crc != expectedCrc)
        result = kZipFailed;  // the file changed between the two readings
    int closed = zipCloseFileInZipRaw64(archive, size, crc);
    return result != ZIP_OK ? result : closed;
}

// Adds one file (or folder entry) to the open archive; the first failure
// wins over the result of closing the entry. With a password, files are
// enciphered; folder entries carry no data and stay plain, as Info-ZIP
// writes them. Files are compressed here (raw entries) with the archive's
// one deflate state.
int addEntry(zipFile archive, const std::string& path, const std::string& name, int level,
             const std::string& password, std::vector<char>& buffer, EntryDeflater& deflater, bool* gone)
{
    zip_fileinfo info;
    std::memset(&info, 0, sizeof(info));
    fileTime(path.c_str(), &info.tmz_date);
    bool folderEntry = endsWithSeparator(path);
    // A file of a listed folder that another writer removed or renamed
    // since the listing (gone given) is left out and noted there.
    FILE* in = nullptr;
    if (!folderEntry) {
        in = fopen(path.c_str(), "rb");
        if (!in && gone && errno == ENOENT) {
            *gone = true;
            return ZIP_OK;
        }
        if (!in)
            return kZipFailed;
        if (!password.empty()) {
            fclose(in);
            return addEncipheredEntry(archive, path, name, level, password, info, buffer, deflater);
        }
    }
    const int method = level != 0 ? Z_DEFLATED : 0;
    int result = zipOpenNewFileInZip4_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level,
                                         folderEntry ? 0 : 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                         0, 0, utf8Flag(name), folderEntry ? 0 : (isLargeFile(path.c_str()) ? 1 : 0));
    if (result != ZIP_OK) {
        if (in)
            fclose(in);
        return result;
    }
    if (folderEntry)
        return zipCloseFileInZip(archive);
    unsigned long crc = 0;
    ZPOS64_T size = 0;
    if (!in) {
        result = kZipFailed;
    } else {
        z_stream* stream = method == Z_DEFLATED ? deflater.start(level) : nullptr;
        std::vector<unsigned char> out(buffer.size());
        auto store = [&](unsigned char* bytes, size_t count) {
            return count == 0 || zipWriteInFileInZip(archive, bytes, static_cast<unsigned>(count)) >= 0;
        };
        if ((method == Z_DEFLATED && !stream) || !pumpFile(in, stream, buffer, out, store, crc, size))
            result = kZipFailed;
        fclose(in);
    }
    int closed = zipCloseFileInZipRaw64(archive, size, crc);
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

uint64_t fileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Whether unpacking that many bytes from an archive of that size stays
// within the bounds (see kMaxUnzippedBytes).
bool withinSizeBounds(uint64_t unpacked, uint64_t archiveSize)
{
    if (unpacked > kMaxUnzippedBytes)
        return false;
    if (unpacked <= kUnzipRatioFloor)
        return true;
    return archiveSize > 0 && unpacked / archiveSize < kMaxUnzipRatio;
}

// Checks every entry of the archive before anything is written: names that
// would leave the destination, output paths beyond their limit, and the
// declared sizes against the bounds (no entry may later unpack to more than
// it declares).
int checkEntries(unzFile archive, const std::string& destination, bool withoutPath, uint64_t archiveSize)
{
    uint64_t unpacked = 0;
    int result = unzGoToFirstFile(archive);
    while (result == UNZ_OK) {
        std::string name;
        unz_file_info64 info;
        int read = readEntryInfo(archive, name, &info);
        if (read != kUnzipOk)
            return read;
        if (!isSafeEntryName(name))
            return kUnzipUnsafeEntry;
        if (outputPathOf(destination, name, withoutPath).size() > kMaxOutputPath)
            return kUnzipPathTooLong;
        unpacked += std::min<uint64_t>(info.uncompressed_size, kMaxUnzippedBytes + 1);
        if (!withinSizeBounds(unpacked, archiveSize))
            return kUnzipTooLarge;
        result = unzGoToNextFile(archive);
    }
    unzGoToFirstFile(archive);
    return result == UNZ_END_OF_LIST_OF_FILE ? kUnzipOk : kUnzipNextFailed;
}

// Reads one entry's data as the library stores it (raw) and does the
// deciphering and the inflating here, for plain and enciphered entries
// alike. It never gives more bytes than the entry declares, and checks the
// size and the CRC at the end.
class EntryReader {
public:
    EntryReader(unzFile archive, const unz_file_info64& info) : archive_(archive), info_(info)
    {
        std::memset(&stream_, 0, sizeof(stream_));
    }
    ~EntryReader()
    {
        if (inflating_)
            inflateEnd(&stream_);
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // UNZ_OK, or the error: kUnzipBadPassword for an enciphered entry whose
    // header does not match the password (or when none was given).
    int open(const char* password)
    {
        const bool enciphered = (info_.flag & 1) != 0;
        if (info_.compression_method != 0 && info_.compression_method != Z_DEFLATED)
            return UNZ_BADZIPFILE;
        if (enciphered && (!password || !*password))
            return kUnzipBadPassword;
        int method = 0;
        int level = 0;
        int result = unzOpenCurrentFile2(archive_, &method, &level, 1);
        if (result != UNZ_OK)
            return result;
        if (enciphered) {
            cipher_.emplace(password);
            unsigned char header[kCipherHeaderSize];
            int n = unzReadCurrentFile(archive_, header, kCipherHeaderSize);
            if (n != static_cast<int>(kCipherHeaderSize))
                return n < 0 ? n : UNZ_BADZIPFILE;
            cipher_->decrypt(header, kCipherHeaderSize);
            // Entries with a trailing data descriptor check against the
            // high byte of the DOS time, the others against the CRC's.
            unsigned char check = (info_.flag & 8) ? static_cast<unsigned char>(info_.dosDate >> 8)
                                                   : static_cast<unsigned char>(info_.crc >> 24);
            if (header[kCipherHeaderSize - 1] != check)
                return kUnzipBadPassword;
        }
        if (info_.compression_method == Z_DEFLATED) {
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
                return UNZ_INTERNALERROR;
            inflating_ = true;
        }
        return UNZ_OK;
    }

    // Plain bytes: a count, 0 at the end of a sound entry, or the error:
    // kUnzipTooLarge when the data unpacks beyond the declared size,
    // UNZ_CRCERROR when size or CRC differ, a zlib or library error else.
    int read(char* buffer, unsigned size)
    {
        if (finished_)
            return 0;
        int n = inflating_ ? inflateInto(buffer, size) : readRaw(reinterpret_cast<unsigned char*>(buffer), size);
        if (n < 0)
            return failure(n);
        if (static_cast<uint64_t>(n) > info_.uncompressed_size - produced_)
            return kUnzipTooLarge;
        produced_ += static_cast<uint64_t>(n);
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
        if (n == 0) {
            if (produced_ != info_.uncompressed_size || crc_ != info_.crc)
                return failure(UNZ_CRCERROR);
            finished_ = true;
        }
        return n;
    }

private:
    // The header's check byte lets one wrong password in 256 through; its
    // entry then fails to inflate or to match its CRC. For an enciphered
    // entry that is reported as the wrong password it almost always is.
    int failure(int error) const
    {
        if (cipher_ && (error == UNZ_CRCERROR || error == Z_DATA_ERROR))
            return kUnzipBadPassword;
        return error;
    }

    int readRaw(unsigned char* bytes, unsigned size)
    {
        int n = unzReadCurrentFile(archive_, bytes, size);
        if (n > 0 && cipher_)
            cipher_->decrypt(bytes, static_cast<size_t>(n));
        return n;
    }

    int inflateInto(char* buffer, unsigned size)
    {
        if (streamEnded_)
            return 0;
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = size;
        while (stream_.avail_out == size) {
            if (stream_.avail_in == 0) {
                int n = readRaw(input_, sizeof(input_));
                if (n < 0)
                    return n;
                if (n == 0)
                    return Z_DATA_ERROR;  // the data ends inside the stream
                stream_.next_in = input_;
                stream_.avail_in = static_cast<uInt>(n);
            }
            int z = inflate(&stream_, Z_NO_FLUSH);
            if (z == Z_STREAM_END) {
                streamEnded_ = true;
                break;
            }
            if (z != Z_OK)
                return z == Z_BUF_ERROR || z == Z_NEED_DICT ? Z_DATA_ERROR : z;
        }
        return static_cast<int>(size - stream_.avail_out);
    }

    unzFile archive_;
    unz_file_info64 info_;
    std::optional<TraditionalCipher> cipher_;
    z_stream stream_;
    bool inflating_ = false;
    bool streamEnded_ = false;
    bool finished_ = false;
    uint64_t produced_ = 0;
    unsigned long crc_ = crc32(0L, Z_NULL, 0);
    unsigned char input_[kUnzipBufferSize];
};

// What one extraction wrote, so that an archive found to unpack beyond its
// bounds half-way leaves nothing behind.
struct ExtractionRecord {
    std::vector<std::string> files;
    void removeAll()
    {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            ::unlink(it->c_str());
        files.clear();
    }
};

int extractEntry(unzFile archive, const char* destination, int* withoutPath, int* overwrite, const char* password,
                 ExtractionRecord* record);
int extractEntries(unzFile archive, const char* destination, int withoutPath, int overwrite, const char* password,
                   ExtractionRecord* record);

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
    // mktime re-reads the time zone each call; glibc guards that with a
    // lock of its own that ThreadSanitizer cannot see, so concurrent unzips
    // take this one as well.
    static std::mutex timeZoneLock;
    time_t when;
    {
        std::lock_guard<std::mutex> lock(timeZoneLock);
        when = mktime(&local);
    }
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

void setZipFileHookForTesting(ZipFileHook hook)
{
    zipFileHook.store(hook);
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
    RunningZip running;
    if (argc <= 1)
        return kZipOk;

    int level = Z_DEFAULT_COMPRESSION;
    std::string password;
    bool skipGone = false;
    const char* archiveName = nullptr;
    const char* baseFolder = nullptr;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '-') {
            for (const char* letter = argument + 1; *letter; ++letter) {
                if (*letter >= '0' && *letter <= '9')
                    level = *letter - '0';
                else if (*letter == 'g')
                    skipGone = true;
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

    std::string name = archiveName;
    if (name.size() > kMaxArchiveName)
        return kZipNameTooLong;
    if (name.find('.') == std::string::npos)
        name += ".zip";
    std::string base = baseFolder ? baseFolder : "";

    zipFile archive = zipOpen64(name.c_str(), APPEND_STATUS_CREATE);
    if (!archive)
        return kZipFailed;
    EntryDeflater deflater;

    float step = files.empty() ? 1.0f : 100.0f / static_cast<float>(files.size());
    int result = kZipOk;
    std::set<std::string> goneFrom;
    size_t filesAdded = 0;
    for (size_t i = 0; i < files.size() && result == kZipOk; ++i) {
        if (ZipFileHook hook = zipFileHook.load())
            hook(static_cast<int>(i));
        if (zipStopped()) {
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
        bool gone = false;
        result = addEntry(archive, path, entryName, level, password, buffer, deflater, skipGone ? &gone : nullptr);
        if (gone)
            goneFrom.insert(path.substr(0, path.rfind('/') + 1));
        else if (!endsWithSeparator(path))
            ++filesAdded;
    }
    // Files that went while their folder stays (a thumbnail made again beside
    // the images) are left out; a folder that went with them (a series
    // deleted meanwhile) fails the zip, as does an archive left without files.
    if (result == kZipOk && !goneFrom.empty()) {
        std::error_code ec;
        for (const std::string& folder : goneFrom)
            if (!std::filesystem::is_directory(folder, ec))
                result = kZipFailed;
        if (filesAdded == 0)
            result = kZipFailed;
    }

    int closed = zipClose(archive, nullptr);
    return closed != ZIP_OK ? closed : result;
}

bool zipFiles(const std::string& zipPath, const std::string& sourcePath, const std::string& password,
              cocos2d::Ref* addressee)
{
    return zipFiles(zipPath, sourcePath, password, addressee, nullptr);
}

bool zipFiles(const std::string& zipPath, const std::string& sourcePath, const std::string& password,
              cocos2d::Ref* addressee, const std::atomic<bool>* cancel)
{
    return zipFiles(zipPath, sourcePath, {}, password, addressee, cancel);
}

bool zipFiles(const std::string& zipPath, const std::string& sourcePath, const std::vector<std::string>& parts,
              const std::string& password, cocos2d::Ref* addressee, const std::atomic<bool>* cancel)
{
    if (cancel && cancel->load())
        return false;
    if (!makeFolder(folderOf(zipPath)))
        return false;

    std::string source = sourcePath;
    if (source.size() > 1 && source.back() == '/')
        source.pop_back();
    const std::string named = source;
    std::string base = folderOf(source);
    if (base.empty()) {
        // A bare name: it lies in the working folder.
        base = ".";
        source = "./" + source;
    }

    // What is listed: the source, or only the parts of it asked for. A part
    // is named below the source as the source is named (no "." or ".."
    // step), so that its files' entries start with the source's name as the
    // whole folder's would.
    std::vector<std::string> roots;
    for (std::string part : parts) {
        while (part.size() > 1 && part.back() == '/') part.pop_back();
        if (part.size() <= named.size() + 1 || part.compare(0, named.size(), named) != 0 || part[named.size()] != '/')
            return false;
        const std::string below = part.substr(named.size() + 1);
        for (size_t at = 0; at <= below.size();) {
            const size_t end = std::min(below.find('/', at), below.size());
            const std::string step = below.substr(at, end - at);
            if (step.empty() || step == "." || step == "..") return false;
            at = end + 1;
        }
        roots.push_back(source + "/" + below);
    }
    if (parts.empty()) roots.push_back(source);
    std::sort(roots.begin(), roots.end());

    // Each file once, also when one part lies inside another.
    std::vector<std::string> list;
    std::set<std::string> listed;
    std::error_code ec;
    for (const std::string& root : roots) {
        std::vector<std::string> found;
        if (std::filesystem::is_directory(root, ec))
            listRegularFiles(root, found);
        else if (parts.empty() || std::filesystem::is_regular_file(std::filesystem::symlink_status(root, ec)))
            found.push_back(root);
        for (std::string& path : found) {
            if (listed.insert(path).second) list.push_back(std::move(path));
        }
    }
    if (list.empty())
        return false;

    ArgumentList arguments = {".", "-o", "-9", "-g"};
    if (!password.empty()) {
        arguments.push_back("-p");
        arguments.push_back(password);
    }
    arguments.push_back(zipPath);
    arguments.push_back(base);
    for (auto& path : list) {
        if (!endsWithSeparator(path) && std::filesystem::is_directory(path, ec))
            path += "/";
        arguments.push_back(path);
    }
    if (!argumentsFit(arguments))
        return false;
    zipCancelToken = cancel;
    int result = callWithArguments(arguments, addressee, true);
    zipCancelToken = nullptr;
    return result == kZipOk;
}

// Makes a folder and its missing parents, noting the ones it made (the
// outermost first).
bool makeFolderNoting(const std::string& folder, std::vector<std::string>& made)
{
    if (folder.empty())
        return true;
    std::vector<std::string> missing;
    std::error_code ec;
    for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ec);
         at = at.parent_path()) {
        missing.push_back(at.string());
        if (at == at.parent_path())
            break;
    }
    made.insert(made.end(), missing.rbegin(), missing.rend());
    return makeFolder(folder);
}

namespace {
// The cancel token of the unzipFile running on this thread, if any.
thread_local const std::atomic<bool>* unzipCancelToken = nullptr;
}  // namespace

bool unzipFile(const std::string& zipPath, const std::string& destination, const std::string& password)
{
    return unzipFile(zipPath, destination, password, nullptr, nullptr);
}

bool unzipFile(const std::string& zipPath, const std::string& destination, const std::string& password,
               const std::atomic<bool>* cancel, int* code)
{
    int ignored = 0;
    int& status = code ? *code : ignored;
    status = kUnzipOpenFailed;
    if (cancel && cancel->load()) {
        status = kUnzipCancelled;
        return false;
    }
    std::string folder = destination;
    if (!endsWithSeparator(folder))
        folder += "/";
    if (zipPath.find_first_of("/\\") == std::string::npos)
        return false;

    unzFile archive = unzOpen64(zipPath.c_str());
    if (!archive)
        return false;
    // Nothing is made before every name and size has been checked; the
    // check's own code is what the caller gets.
    status = checkEntries(archive, folder, false, fileSize(zipPath));
    bool ok = status == kUnzipOk;
    unz_global_info64 global;
    if (ok && unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
        status = kUnzipInfoFailed;
        ok = false;
    }
    std::vector<std::string> madeFolders;
    for (ZPOS64_T i = 0; ok && i < global.number_entry; ++i) {
        std::string name;
        unz_file_info64 info;
        if ((i == 0 ? unzGoToFirstFile(archive) : unzGoToNextFile(archive)) != UNZ_OK) {
            status = kUnzipNextFailed;
            ok = false;
            break;
        }
        status = readEntryInfo(archive, name, &info);
        ok = status == kUnzipOk;
        if (!ok)
            break;
        // Without a password an enciphered entry cannot be read: refused
        // before anything is written.
        if (password.empty() && (info.flag & 1) != 0) {
            status = kUnzipBadPassword;
            ok = false;
            break;
        }
        std::string path = outputPathOf(folder, name, false);
        // A folder entry makes its own folder, so empty folders come back too.
        ok = makeFolderNoting(endsWithSeparator(path) ? path : folderOf(path), madeFolders);
        if (!ok)
            status = kUnzipCreateFailed;
    }
    unzClose(archive);
    if (!ok) {
        std::error_code ec;
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            std::filesystem::remove(*it, ec);  // only when empty
        return false;
    }
    status = kUnzipOpenFailed;

    ArgumentList arguments = {".", "-x", "-o"};
    if (!password.empty()) {
        arguments.push_back("-p");
        arguments.push_back(password);
    }
    arguments.push_back(zipPath);
    arguments.push_back("-d");
    arguments.push_back(folder);
    if (!argumentsFit(arguments))
        return false;
    unzipCancelToken = cancel;
    int result = callWithArguments(arguments, nullptr, false);
    unzipCancelToken = nullptr;
    status = result;
    if (result == kUnzipTooLarge) {
        // unzipMain took back the files; the folders made for them go too.
        std::error_code ec;
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            std::filesystem::remove(*it, ec);  // only when empty
    }
    return result == kUnzipOk;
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

    std::string openedName = archiveName;
    unzFile archive = unzOpen64(archiveName);
    if (!archive) {
        std::string name = archiveName;
        if (name.size() > kMaxArchiveName)
            name.resize(kMaxArchiveName);
        name += ".zip";
        archive = unzOpen64(name.c_str());
        openedName = name;
    }
    if (!archive)
        return kUnzipOpenFailed;

    const char* secret = password.empty() ? nullptr : password.c_str();
    ExtractionRecord record;
    int result = checkEntries(archive, destination, withoutPath != 0, fileSize(openedName));
    if (result == kUnzipOk) {
        if (entryName) {
            if (unzLocateFile(archive, entryName, 0) != UNZ_OK)
                result = kUnzipEntryNotFound;
            else
                result = extractEntry(archive, destination.c_str(), &withoutPath, &overwrite, secret, &record);
        } else {
            result = extractEntries(archive, destination.c_str(), withoutPath, overwrite, secret, &record);
        }
    }
    unzClose(archive);
    if (result == kUnzipTooLarge)
        record.removeAll();
    return result;
}

int extractAll(ZipArchiveHandle archive, const char* destination, int withoutPath, int overwrite,
               const char* password)
{
    return extractEntries(static_cast<unzFile>(archive), destination, withoutPath, overwrite, password, nullptr);
}

int extractCurrentEntry(ZipArchiveHandle archive, const char* destination, int* withoutPath,
                        int* overwrite, const char* password)
{
    return extractEntry(static_cast<unzFile>(archive), destination, withoutPath, overwrite, password, nullptr);
}

namespace {

int extractEntries(unzFile archive, const char* destination, int withoutPath, int overwrite, const char* password,
                   ExtractionRecord* record)
{
    if (!archive)
        return kUnzipNoArchive;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK)
        return kUnzipInfoFailed;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if (unzipCancelToken && unzipCancelToken->load())
            return kUnzipCancelled;
        int result = extractEntry(archive, destination, &withoutPath, &overwrite, password, record);
        if (result != kUnzipOk)
            return result;
        if (i + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK)
            return kUnzipNextFailed;
    }
    return kUnzipOk;
}

int extractEntry(unzFile archive, const char* destination, int* withoutPath, int* overwrite, const char* password,
                 ExtractionRecord* record)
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

    EntryReader reader(archive, info);
    result = reader.open(password);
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
    if (record)
        record->files.push_back(path);
    for (;;) {
        int n = reader.read(buffer.get(), static_cast<unsigned>(kUnzipBufferSize));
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
    if (result != UNZ_OK) {
        // Damaged data, data beyond the declared size, or a password that
        // only matched the check byte by chance: the output is not the
        // entry's contents, so it does not stay.
        ::unlink(path.c_str());
        if (record)
            record->files.pop_back();
    }
    return result != UNZ_OK ? result : closed;
}

}  // namespace

}  // namespace NSUI
