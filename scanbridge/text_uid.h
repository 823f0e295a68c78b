// Shared text and UID helpers of scanbridge (internal; not exported).
#ifndef SCANBRIDGE_TEXT_UID_H
#define SCANBRIDGE_TEXT_UID_H

#include <cstddef>
#include <cstdint>
#include <string>

// Inputs of the UID suffix; the default source reads the UTC clock, the
// process clock count and the next pseudo-random number.
struct SbUidClock {
  int year, month, day, hour, minute, second, millisecond;
  long clockCount;
  int random;
};
using SbUidClockSource = void (*)(SbUidClock *out);

// out = root followed by the time-based suffix "%d%d%d.%d%d%d.%d.%d.%d"
// (no dot inserted), at most 62 characters; out needs 64 bytes. Returns 0
// and leaves out untouched when the root has 64 characters or more, or when
// the result would end in an empty or zero-led component or be the bare
// root. clock may be null (the real clock).
int GenerateUid(const char *root, char *out, SbUidClockSource clock = nullptr);

// Removes the characters of set (at most 20) from text in place; of two
// adjacent occurrences one stays. Returns 1.
int RemoveChars(char *text, const char *set);

// Clears trailing spaces (and NULs) in place. Returns 1.
int TrimTrailingBlanks(char *text);

int FillSpaces(char *buffer, size_t length);
int FillZero(char *buffer, size_t length);

// 0 when the two counted values are equal after trimming white space and NUL
// from both ends; else the length difference or the byte comparison.
int CompareTrimmed(const char *a, size_t aLength, const char *b, size_t bLength);

// Copies value (less trailing spaces and NULs) NUL-terminated into dest, cut
// to capacity - 1 characters.
void CopyTrimmedValue(char *dest, size_t capacity, const char *value, size_t length);

// "2.25." followed by a random UUID in decimal.
std::string NewUuidUid();

#endif
