#include "text_uid.h"

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofuuid.h>

namespace {

void realClock(SbUidClock *out) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  out->year = utc.tm_year + 1900;
  out->month = utc.tm_mon + 1;
  out->day = utc.tm_mday;
  out->hour = utc.tm_hour;
  out->minute = utc.tm_min;
  out->second = utc.tm_sec;
  out->millisecond = static_cast<int>(ms % 1000);
  out->clockCount = static_cast<long>(std::clock());
  if (out->clockCount < 0) out->clockCount = 0;
  // Our own generator, so the host's rand() sequence is left alone.
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  out->random = static_cast<int>(engine() % 32768u);
}

// Every component non-empty and without a leading zero (a lone "0" is fine).
bool componentsSound(const std::string &uid) {
  size_t start = 0;
  while (true) {
    size_t dot = uid.find('.', start);
    size_t end = dot == std::string::npos ? uid.size() : dot;
    if (end == start) return false;
    if (uid[start] == '0' && end - start > 1) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

int GenerateUid(const char *root, char *out, SbUidClockSource clock) {
  if (!root || !out) return 0;
  const size_t rootLength = std::strlen(root);
  if (rootLength >= 64) return 0;
  SbUidClock c{};
  (clock ? clock : realClock)(&c);
  char suffix[160];
  std::snprintf(suffix, sizeof suffix, "%d%d%d.%d%d%d.%d.%d.%d", c.year, c.month, c.day,
                c.hour, c.minute, c.second, c.millisecond, static_cast<int>(c.clockCount),
                c.random);
  // Unpadded fields still give a leading zero when the hour is 0 ("0812" at
  // 00:08:12), which a UID component may not have; such a component loses
  // its leading zeros (a lone "0" stays).
  std::string s;
  for (const char *p = suffix; *p != '\0';) {
    const char *end = std::strchr(p, '.');
    if (!end) end = p + std::strlen(p);
    const char *digits = p;
    while (*digits == '0' && digits + 1 < end) ++digits;
    s.append(digits, end);
    if (*end == '.') s += '.';
    p = *end == '.' ? end + 1 : end;
  }
  if (rootLength + s.size() > 62) {
    const size_t keep = rootLength >= 62 ? 0 : 62 - rootLength;
    s.erase(0, s.size() - keep);
  }
  if (s.empty()) return 0;  // never the bare root
  const std::string uid = std::string(root) + s;
  if (!componentsSound(uid)) return 0;
  std::memcpy(out, uid.c_str(), uid.size() + 1);
  return 1;
}

int RemoveChars(char *text, const char *set) {
  if (!text || !set) return 1;
  size_t setLength = std::strlen(set);
  if (setLength > 20) setLength = 20;
  for (size_t k = setLength; k-- > 0;) {
    const char c = set[k];
    size_t i = 0;
    while (text[i] != '\0') {
      if (text[i] == c) {
        std::memmove(text + i, text + i + 1, std::strlen(text + i + 1) + 1);
        // The character that moved into place is not examined.
        if (text[i] == '\0') break;
      }
      ++i;
    }
  }
  return 1;
}

int TrimTrailingBlanks(char *text) {
  if (!text) return 1;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return 1;
}

int FillSpaces(char *buffer, size_t length) {
  if (buffer) std::memset(buffer, ' ', length);
  return 1;
}

int FillZero(char *buffer, size_t length) {
  if (buffer) std::memset(buffer, 0, length);
  return 1;
}

namespace {
bool blankByte(char c) {
  return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}
void trimBoth(const char *&p, size_t &n) {
  if (!p) { n = 0; return; }
  while (n > 0 && blankByte(p[0])) { ++p; --n; }
  while (n > 0 && blankByte(p[n - 1])) --n;
}
}  // namespace

int CompareTrimmed(const char *a, size_t aLength, const char *b, size_t bLength) {
  trimBoth(a, aLength);
  trimBoth(b, bLength);
  if (aLength != bLength) return static_cast<int>(aLength) - static_cast<int>(bLength);
  if (aLength == 0) return 0;
  return std::memcmp(a, b, aLength);
}

void CopyTrimmedValue(char *dest, size_t capacity, const char *value, size_t length) {
  if (!dest || capacity == 0) return;
  if (!value) length = 0;
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\0')) --length;
  if (length > capacity - 1) length = capacity - 1;
  if (length > 0) std::memcpy(dest, value, length);
  dest[length] = '\0';
}

std::string NewUuidUid() {
  OFString text;
  OFUUID().toString(text, OFUUID::ER_RepresentationOID);
  return text.c_str();
}
