// Zip and unzip on minizip, as in-process command-line tools.
//
// zipFiles and unzipFile build an argument vector and call zipMain or
// unzipMain. Zipping posts its progress as NOTIFY_PROGRESS_PERCENT (1001) to an
// optional addressee. A zip stops before its next file when its own cancel
// token is raised (that zip only) or when zipAbortFlag is (every zip that
// runs). Everything blocks the calling thread: callers run it on a worker
// thread.
//
// A folder is zipped with its regular files only: symbolic links (to files
// or folders), pipes, sockets and devices are left out, so an archive never
// carries a file from outside the folder.
// A file of a zipped folder that another writer removes or renames after the
// listing (a thumbnail redone, a part file renamed into place) is left out
// rather than failing the zip; the zip fails when the file's folder went too
// (a series deleted meanwhile) or no file is left.
//
// With a password, file entries are enciphered with the traditional PKWARE
// encryption (Info-ZIP's "zip -P" and "unzip -P" read and write the same);
// enciphered entries are read with the password given, plain ones without it.
//
// Extraction refuses, before anything is written, an archive that holds an
// entry with an absolute name, a drive prefix or a ".." step that leaves the
// destination ("/" and "\" both count as separators), and an archive whose
// entries declare more than the size bounds below allow (a zip bomb). No
// entry is unpacked beyond the size it declares; one that tries is refused
// (kUnzipTooLarge) and what unzipMain and unzipFile wrote so far, files and
// the folders made for them, is removed again. Extraction never writes
// through a symbolic link in the last component of an output file, and an
// entry whose data turns out damaged (or whose password only matched the
// check byte by chance) leaves no output file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace cocos2d {
class Ref;
}

namespace NSUI {

// Id of the progress notification; its integer is the percent done.
constexpr int kZipProgressNotification = 1001;

// Process-wide stop of every zip: once it is greater than 0, each running
// zipMain stops with kZipAborted before its next file, and so does one that
// starts while others still run. The request lasts until no zip runs: the
// first zipMain to start when none runs clears it, so a stale request does
// not fail a later zip, and a zip that starts cannot swallow a request meant
// for the running ones.
extern std::atomic<int32_t> zipAbortFlag;

// An open archive as minizip's unzOpen gives it (unzFile).
using ZipArchiveHandle = void*;

// Size bounds of an extraction: at most kMaxUnzippedBytes in all, and beyond
// kUnzipRatioFloor bytes no more than kMaxUnzipRatio times the archive's own
// size. Series archives unpack to a few times their size; deflate's ceiling,
// which bombs use, is about a thousand.
constexpr uint64_t kMaxUnzippedBytes = 16ULL << 30;  // 16 GiB
constexpr uint64_t kUnzipRatioFloor = 64ULL << 20;   // 64 MiB
constexpr uint64_t kMaxUnzipRatio = 100;

// Result codes of zipMain (other values: the error of closing the archive).
enum ZipResult : int {
    kZipOk = 0,
    kZipFailed = -1,            // creating the archive, reading a file or writing its data
    kZipNoMemory = -104,        // the read buffer could not be allocated
    kZipNoEntryName = -105,     // a file path is not longer than the base folder
    kZipNameTooLong = -106,     // an entry name over 271 bytes, or an archive name over 255
    kZipAborted = -1000,        // zipAbortFlag or the zip's cancel token was raised
};

// Result codes of unzipMain and the extract functions (other values: the
// error of opening or reading the entry, such as damaged data).
enum UnzipResult : int {
    kUnzipOk = 0,
    kUnzipOpenFailed = 1,
    kUnzipEntryNotFound = 2,
    kUnzipNoArchive = -102,
    kUnzipNextFailed = -109,
    kUnzipInfoFailed = -1000,
    kUnzipNoMemory = -1001,
    kUnzipCreateFailed = -1002,
    kUnzipWriteFailed = -1003,
    kUnzipUnsafeEntry = -1004,  // an entry name that would leave the destination
    kUnzipPathTooLong = -1005,  // an entry name or output path beyond its limit
    kUnzipTooLarge = -1006,     // the archive unpacks beyond the size bounds (a zip bomb)
    kUnzipBadPassword = -1007,  // an enciphered entry and a wrong password, or none
    kUnzipCancelled = -1008,    // the caller's cancel token was raised
};

// Zips a file or a folder tree (entries relative to the source's parent, so
// they start with the source's own name) at level 9, replacing the archive.
// True when zipMain gave 0. An empty folder makes no archive and gives false.
bool zipFiles(const std::string& zipPath, const std::string& sourcePath, const std::string& password,
              cocos2d::Ref* addressee);
// The same, stopping before the next file (false, kZipAborted) once cancel
// (may be null) is true; a token raised before the call writes nothing.
// Each zip's token stops that zip only.
bool zipFiles(const std::string& zipPath, const std::string& sourcePath, const std::string& password,
              cocos2d::Ref* addressee, const std::atomic<bool>* cancel);
// The same with only the files below the given parts of the source (folders
// or files named below the source path as it is given, with no "." or ".."
// step): the entries keep the names they have in the whole folder's archive.
// An empty list zips the whole source; a part named outside it gives false
// and writes nothing.
bool zipFiles(const std::string& zipPath, const std::string& sourcePath, const std::vector<std::string>& parts,
              const std::string& password, cocos2d::Ref* addressee, const std::atomic<bool>* cancel);

// Makes the entries' folders and extracts every entry below the destination,
// replacing existing files. True when unzipMain gave 0.
bool unzipFile(const std::string& zipPath, const std::string& destination, const std::string& password);
// The same, stopping before the next entry once cancel (may be null) is
// true; code (may be null) receives unzipMain's result, kUnzipCancelled for
// a stopped extraction. Entries already written stay.
bool unzipFile(const std::string& zipPath, const std::string& destination, const std::string& password,
               const std::atomic<bool>* cancel, int* code);

// Options: "-o" overwrite, a digit the compression level, "-p" password. Then
// the archive name, the base folder, and the files ("/"-ended: folder entry).
int zipMain(int argc, const char* const* argv, cocos2d::Ref* addressee);

// Options: "-e" without paths, "-o" overwrite, "-d" destination folder, "-p"
// password, others (such as "-x") ignored. Then the archive and optionally
// the one entry to extract.
int unzipMain(int argc, const char* const* argv);

int extractAll(ZipArchiveHandle archive, const char* destination, int withoutPath, int overwrite,
               const char* password);
int extractCurrentEntry(ZipArchiveHandle archive, const char* destination, int* withoutPath,
                        int* overwrite, const char* password);

// CRC-32 of a whole file read through the buffer: 0 on success; -1 with CRC 0
// when the file cannot be opened; -1 with the CRC so far when a read fails.
int crcOfFile(const char* path, void* buffer, unsigned long bufferSize, unsigned long* crc);

// Whether extracting an entry of that name stays below the destination.
bool isSafeEntryName(const std::string& name);

}  // namespace NSUI
