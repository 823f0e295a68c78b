#include "typed_vr.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "iod.h"

namespace sbenc {

namespace {

// Copies s NUL-terminated into out, cut to outSize - 1 characters.
int CopyOut(const std::string &s, void *out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  const size_t n = std::min(s.size(), outSize - 1);
  std::memcpy(out, s.data(), n);
  static_cast<char *>(out)[n] = '\0';
  return 1;
}

std::string LeftTrimmed(const std::string &s) {
  const size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// Value index of a backslash-separated text; false when there is none.
bool RawValueAt(const char *data, uint32_t length, int index, std::string *value) {
  if (!data || length == 0 || index < 0) return false;
  uint32_t pos = 0;
  for (int skipped = 0; skipped < index; ++skipped) {
    while (pos < length && data[pos] != '\\') ++pos;
    if (pos >= length) return false;
    ++pos;  // past the separator
  }
  uint32_t end = pos;
  while (end < length && data[end] != '\\') ++end;
  value->assign(data + pos, end - pos);
  // A value stops at an embedded NUL (UI padding).
  const size_t nul = value->find('\0');
  if (nul != std::string::npos) value->resize(nul);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// VR_XXTYPED

void VR_XXTYPED::RecordValue(uint8_t *buffer, uint32_t n) {
  if (ownsData && data) FreeValue(data);
  data = nullptr;
  length = 0;
  ownsData = 0;
  if (integrityDb && integrityDb->ValueChanged(group, element, buffer, n)) return;
  data = buffer;
  length = n;
  ownsData = 1;
}

int VR_XXTYPED::SetText(const char *text) {
  if (!text) text = "";
  const size_t n = std::strlen(text);
  uint8_t *buffer = AllocValue(n + 1);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  RecordValue(buffer, static_cast<uint32_t>(n));
  return 1;
}

// ---------------------------------------------------------------------------
// Text representations

int VR_XXMULTISTRING::Pad(size_t n, char *buffer) const {
  if (n == 0 || !buffer) return 0;
  for (size_t i = n; i-- > 0;) {
    if (buffer[i] == '\0')
      buffer[i] = ' ';
    else if (buffer[i] != ' ')
      break;
  }
  return 1;
}

int VR_XXMULTISTRING::Unpad(size_t n, char *buffer) const {
  if (n == 0 || !buffer) return 0;
  size_t end = n;
  while (end > 0 && buffer[end - 1] == ' ') --end;
  if (end == 0 && buffer[0] == ' ') end = 1;  // spaces only: one stays
  buffer[end] = '\0';
  return 1;
}

int VR_UI::Pad(size_t n, char *buffer) const {
  if (n == 0 || !buffer) return 0;
  for (size_t i = n; i-- > 0;) {
    if (buffer[i] == ' ')
      buffer[i] = '\0';
    else if (buffer[i] != '\0')
      break;
  }
  return 1;
}

int VR_XXMULTISTRING::ValueCount() const {
  if (!data || length == 0) return 0;
  const char *p = static_cast<const char *>(data);
  return 1 + static_cast<int>(std::count(p, p + length, '\\'));
}

int VR_XXMULTISTRING::StoreAt(int index, const char *value, size_t n) {
  if (index < 0) return 0;
  const int count = ValueCount();
  const char *old = static_cast<const char *>(data);
  std::string result;
  if (index >= count) {
    if (count > 0) result.assign(old, length);
    // Empty values up to index, then the new one.
    const int separators = count == 0 ? index : index - count + 1;
    result.append(static_cast<size_t>(separators), '\\');
    result.append(value, n);
  } else {
    uint32_t start = 0;
    for (int i = 0; i < index; ++i) {
      while (old[start] != '\\') ++start;
      ++start;
    }
    uint32_t end = start;
    while (end < length && old[end] != '\\') ++end;
    result.assign(old, start);
    result.append(value, n);
    if (end < length) result.append(old + end, length - end);  // "\rest"
  }
  uint8_t *buffer = AllocValue(result.size() + 1);
  std::memcpy(buffer, result.data(), result.size());
  buffer[result.size()] = 0;
  RecordValue(buffer, static_cast<uint32_t>(result.size()));
  return 1;
}

int VR_XXMULTISTRING::SetAt(int index, const void *in) {
  const char *text = in ? static_cast<const char *>(in) : "";
  const size_t textLength = std::strlen(text);
  const size_t n = ElementSize() > 0 ? static_cast<size_t>(ElementSize()) : textLength;
  std::string value(n, ' ');
  std::memcpy(&value[0], text, std::min(n, textLength));
  Pad(n, &value[0]);
  return StoreAt(index, value.data(), n);
}

int VR_XXMULTISTRING::GetAt(int index, void *out, size_t outSize) {
  std::string value;
  if (!RawValueAt(static_cast<const char *>(data), length, index, &value)) return 0;
  std::string buffer = value + '\0';
  Unpad(value.size(), &buffer[0]);
  return CopyOut(std::string(buffer.c_str()), out, outSize);
}

// ---------------------------------------------------------------------------
// Age string

int VR_AS::SetAt(int index, const void *in) {
  const char *text = in ? static_cast<const char *>(in) : "";
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits >= 1 && digits <= 3 && s.size() == digits + 1 &&
      std::strchr("DWMY", s[digits]) != nullptr) {
    const std::string age = std::string(3 - digits, '0') + s;
    return StoreAt(index, age.data(), age.size());
  }
  return VR_XXSTRING::SetAt(index, text);
}

// ---------------------------------------------------------------------------
// Date

int VR_DA::SetAt(int index, const void *in) {
  std::string s(in ? static_cast<const char *>(in) : "");
  s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
  if (s.size() > 10) s.resize(10);
  return VR_XXSTRING::SetAt(index, s.c_str());
}

int VR_DA::GetAt(int index, void *out, size_t outSize) {
  char buffer[16];
  if (!VR_XXSTRING::GetAt(index, buffer, sizeof buffer)) return 0;
  std::string s(buffer);
  if (s.size() != 8) s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
  return CopyOut(s, out, outSize);
}

// ---------------------------------------------------------------------------
// Person name

int VR_PN::SetAt(int index, const void *in) {
  const char *text = in ? static_cast<const char *>(in) : "";
  if (std::strchr(text, '^')) return VR_XXSTRING::SetAt(index, text);
  char pn[80];
  if (!TextToPN(text, pn, sizeof pn)) return 0;
  return VR_XXSTRING::SetAt(index, pn);
}

int VR_PN::GetAt(int index, void *out, size_t outSize) {
  char buffer[80];
  if (!VR_XXSTRING::GetAt(index, buffer, sizeof buffer)) return 0;
  if (!std::strchr(buffer, '^')) return CopyOut(buffer, out, outSize);
  char text[160];
  PNToText(buffer, text, sizeof text);
  return CopyOut(text, out, outSize);
}

int VR_PN::TextToPN(const char *text, char *out, size_t outSize) {
  if (!text || !out || outSize == 0) return 0;
  const std::string t(text);
  std::string family, given, middle, prefix, suffix;

  // The part up to the next comma, and whatever follows that comma.
  auto untilComma = [&suffix](const std::string &s) {
    const size_t comma = s.find(',');
    if (comma == std::string::npos) return s;
    suffix = s.substr(comma + 1);
    return s.substr(0, comma);
  };

  if (t.empty()) return 0;  // an empty name
  const size_t d = t.find_first_of(" ,.");
  if (d == std::string::npos || (t[d] == '.' && d + 1 == t.size())) {
    family = t;  // one word: the family name
  } else {
    bool haveNamePart = false;
    std::string namePart;
    if (t[d] == ',') {
      family = t.substr(0, d);
      given = untilComma(LeftTrimmed(t.substr(d + 1)));
      if (given.empty()) return 0;
    } else if (t[d] == '.' || d == 0) {
      if (t[d] == '.') prefix = t.substr(0, d + 1);
      namePart = untilComma(LeftTrimmed(t.substr(d + 1)));
      haveNamePart = true;
    } else {
      namePart = untilComma(t);  // word, its space and the rest
      haveNamePart = true;
    }
    if (haveNamePart) {
      if (namePart.empty()) return 0;
      const size_t space = namePart.rfind(' ');
      if (space == std::string::npos || space == 0) {
        family = namePart;
      } else {
        family = namePart.substr(space + 1);
        given = namePart.substr(0, space);
      }
    }
    const size_t dot = given.rfind('.');
    if (dot != std::string::npos) {
      const size_t space = given.rfind(' ', dot);
      if (space != std::string::npos) {
        middle = given.substr(space);
        given.resize(space);
      } else {
        middle = given;
        given.clear();
      }
    }
  }

  std::string result = LeftTrimmed(family) + '^' + LeftTrimmed(given) + '^' +
                       LeftTrimmed(middle) + '^' + LeftTrimmed(prefix) + '^' +
                       LeftTrimmed(suffix);
  while (!result.empty() && result.back() == '^') result.pop_back();
  if (result.size() > 79) result.resize(79);
  return CopyOut(result, out, outSize);
}

int VR_PN::PNToText(const char *pn, char *out, size_t outSize) {
  if (!pn || !out || outSize == 0) return 0;
  static const size_t kLimits[5] = {63, 31, 19, 19, 31};
  std::string parts[5];
  const std::string s(pn);
  size_t pos = 0;
  for (int i = 0; i < 5 && pos <= s.size(); ++i) {
    size_t caret = s.find('^', pos);
    if (caret == std::string::npos) caret = s.size();
    parts[i] = s.substr(pos, std::min(caret - pos, kLimits[i]));
    pos = caret + 1;
  }
  const std::string &family = parts[0], &given = parts[1], &middle = parts[2],
                    &prefix = parts[3], &suffix = parts[4];
  std::string text;
  for (const std::string *part : {&prefix, &given, &middle})
    if (!part->empty()) text += *part + ' ';
  text += family;
  if (!suffix.empty()) text += ", " + suffix;
  return CopyOut(text, out, outSize);
}

// ---------------------------------------------------------------------------
// Non-text representations

int VR_XXMULTIBINARY::SetAt(int index, const void *in) {
  const int w = ElementSize();
  if (index < 0 || w <= 0 || !in) return 0;
  const size_t count = length / static_cast<uint32_t>(w);
  const size_t values = std::max(count, static_cast<size_t>(index) + 1);
  const size_t n = values * static_cast<size_t>(w);
  uint8_t *buffer = AllocValue(n);
  std::memset(buffer, 0, n);  // values skipped over read as zero
  if (data) std::memcpy(buffer, data, count * static_cast<size_t>(w));
  std::memcpy(buffer + static_cast<size_t>(index) * w, in, static_cast<size_t>(w));
  RecordValue(buffer, static_cast<uint32_t>(n));
  return 1;
}

int VR_XXMULTIBINARY::GetAt(int index, void *out, size_t outSize) {
  const int w = ElementSize();
  if (index < 0 || w <= 0 || !data || !out || outSize < static_cast<size_t>(w)) return 0;
  if (static_cast<uint32_t>(index) >= length / static_cast<uint32_t>(w)) return 0;
  std::memcpy(out, static_cast<const uint8_t *>(data) + static_cast<size_t>(index) * w,
              static_cast<size_t>(w));
  return 1;
}

}  // namespace sbenc
