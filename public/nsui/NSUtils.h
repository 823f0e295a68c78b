// Free utility functions of the toolkit: formatting, number texts, hash keys,
// time texts and date arithmetic, whole-file reading and writing, folder
// listing and copying, string helpers and text conversions.
//
// Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cocos2d {
class Mat4;
}

namespace NSUI {

// ---------------------------------------------------------------------------
// Formatting and number texts

// Largest text formatString produces. A longer result (or a formatting error)
// yields the empty text.
constexpr size_t kFormatCapacity = 65533;

// printf-style formatting. Never pass outside text as the format: use
// formatString("%s", text).
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes the shared formatting buffer now if it does not exist yet. formatString
// makes it on first use anyway; start-up calls this so that the allocation
// happens before any other work.
void createFormatBuffer();

// Frees the shared formatting buffer (a later formatString makes it again).
// Called through purgeSingletons at exit.
void releaseFormatBuffer();

// "%i".
std::string intToString(int value);

// The value with the given number of decimals, then trailing zeros and a
// trailing point removed: (2.5, 3) -> "2.5", (3.0, 2) -> "3", (12.0, 0) -> "12".
std::string formatFloat(float value, int decimals);

// The hash key: 64-bit FNV-1a of the bytes, folded to 32 bits by XOR of its
// two halves. Print it with PRIu32.
uint32_t hashKey(const void* data, size_t length);
uint32_t hashKey(const std::string& text);

// Decimal text of hashKey(text): at most 10 digits.
std::string hashString(const std::string& text);

// True when every character is 0-9 (also for the empty text).
bool isAllDigits(const std::string& text);

// ---------------------------------------------------------------------------
// Time

// Six fields of a time text "%d-%02d-%02d %02d:%02d:%02d".
struct DateTimeFields {
    int32_t year = 1900;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// Local time now as a time text, e.g. "2018-12-01 08:05:09".
std::string currentTimeText();

// The wall clock in microseconds since 1970, as an unsigned decimal (16
// digits until the year 2286). Used to make file names unique.
std::string timestampText();

// The microsecond clock, sign-extended. Callers must allow for the wrap.
int64_t currentTimeMicros();

// Seconds and microseconds of the engine clock.
void currentTimeval(uint32_t& seconds, uint32_t& microseconds);

// Reads the six fields by position (0/4, 5/2, 8/2, 11/2, 14/2, 17/2) with atoi,
// without range checks. False, leaving the fields untouched, for a text
// shorter than 19 characters.
bool parseDateTime(const std::string& text, DateTimeFields& fields);

// The time text of the fields; the year is not padded.
std::string formatDateTime(const DateTimeFields& fields);

// True when a is at or after b; false if either does not parse.
bool isDateTimeAtOrAfter(const std::string& a, const std::string& b);

// Days of the month in the Gregorian calendar; 0 for a month outside 1-12.
int daysInMonth(int year, int month);

// Advances the date by one day.
void nextDay(int& year, int& month, int& day);

// A DICOM date (DA "YYYYMMDD", trailing spaces allowed) as "YYYY.MM.DD"; a
// date already written "YYYY.MM.DD" stays as it is. Empty for anything that
// is not a calendar date, so that a damaged value never reaches the screen.
std::string dicomDateText(const std::string& value);

// The parts of a DICOM time (TM "HH", "HHMM" or "HHMMSS", seconds with an
// optional fraction, or the older "HH:MM:SS"); the parts that the value
// leaves out are -1. False, leaving the fields alone, for any other text.
bool dicomTimeFields(const std::string& value, int& hour, int& minute, int& second);

// Creation (birth) time of the file as a time text in UTC; the modification
// time where the file system keeps no birth time. Empty for an empty path,
// the current local time text when the file cannot be read.
std::string fileCreationTimeText(const std::string& path);

// Sleeps seconds * 1000 + nanoseconds / 1000000 milliseconds.
void sleepFor(uint64_t seconds, uint64_t nanoseconds);

// ---------------------------------------------------------------------------
// Files

// Reads the whole file through the engine's FileUtils. Returns null (size 0)
// when the file is missing or empty. Otherwise a new zero-filled buffer of
// size + 10 bytes that the caller frees with free(); with asBytes the file's
// bytes, else its text up to the first zero byte (size is then that length).
unsigned char* readFileData(const std::string& path, size_t& size, bool asBytes);

// Writes the bytes as the whole file, making its folder first.
bool writeBufferToFile(const std::string& path, const void* data, size_t size);
bool writeStringToFile(const std::string& path, const std::string& text);

// Copies one file. An empty or unreadable source fails.
bool copyFile(const std::string& source, const std::string& destination);

// Copies every non-empty file below the source folder into the same relative
// place below the destination folder.
bool copyFolder(const std::string& source, const std::string& destination);

// Appends the files of the folder, as folder + "/" + name or as bare names.
// Entries of each folder come in byte order of their names. Sub-folders whose
// names start with "." are skipped; the others are entered when recursive.
// Files whose names start with "." are listed. Symbolic links to folders are
// neither listed nor entered, so a link loop cannot recurse.
void listFiles(const std::string& folder, std::vector<std::string>& files, bool recursive,
               bool fullPath);

// The same recursive walk with full paths, listing only regular files: no
// symbolic link is listed or entered, and pipes, sockets and devices are
// left out. For archives that leave the machine, where a link could pull in
// a file from outside the folder and a pipe could stall the reader.
void listRegularFiles(const std::string& folder, std::vector<std::string>& files);

// Appends folder + "/" + name of every sub-folder whose name does not start
// with ".", in byte order; not recursive; symbolic links to folders are left out.
void listSubfolders(const std::string& folder, std::vector<std::string>& folders);

// ---------------------------------------------------------------------------
// Strings and text conversions

// Clears the list, then cuts the text at every delimiter, keeping empty
// pieces: "a,,b" -> a, "", b; "a," -> a, "". An empty text gives no pieces.
void splitString(const std::string& text, const std::string& delimiter,
                 std::vector<std::string>& pieces);

// Remove white space at the start, the end, or both, in place.
std::string& trimLeft(std::string& text);
std::string& trimRight(std::string& text);
std::string& trim(std::string& text);

// Replaces every occurrence of from by to; an empty from changes nothing.
void replaceAll(std::string& text, const std::string& from, const std::string& to);

// The text for one line of a list or an overlay: control characters (C0,
// line breaks included, DEL, and C1 written as UTF-8) left out. Outside
// values (a patient name) are stored as received and shown through this.
std::string oneLineText(const std::string& text);

// Text from the system code page to UTF-8. The system code page on Linux is
// UTF-8, so the text is returned unchanged.
std::string ansiToUtf8(const std::string& text);

// UTF-8 to a new zero-filled UTF-16 buffer of length + 2 units, freed by the
// caller with free(). Malformed input becomes U+FFFD.
char16_t* utf8ToWide(const std::string& text);

// Zero-ended UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string wideToUtf8(const char16_t* text);
std::string wideToUtf8(const std::u16string& text);

std::string emptyString();

// Whole-text checks of an e-mail address and of the characters allowed in a
// user name or password (letters, digits, "-", "_" and ".").
bool isValidEmail(const std::string& text);
bool isValidUserName(const std::string& text);

// ---------------------------------------------------------------------------
// Other

// A matrix from 16 values given row by row.
cocos2d::Mat4 mat4FromRowMajor(const float values[16]);

// Writes nothing.
void debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace NSUI
