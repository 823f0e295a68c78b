#include "prescan.h"

#include <cstring>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;

enum class Kind {
  Elements,    // a data set or an item: data elements
  Items,       // a sequence: items holding data sets
  PixelItems,  // encapsulated pixel data: items holding bytes
};

struct Frame {
  Kind kind;
  bool defined;  // ends at `end`; otherwise at its delimiter
  size_t end;    // defined frames only
  size_t limit;  // no byte of the frame lies at or beyond this
  SbEncoding encoding;
  bool guessed;  // entered on a guess: malformed contents mean plain bytes
};

struct Reader {
  const uint8_t *data;
  uint16_t u16(size_t at, bool big) const {
    return big ? static_cast<uint16_t>(data[at] << 8 | data[at + 1])
               : static_cast<uint16_t>(data[at] | data[at + 1] << 8);
  }
  uint32_t u32(size_t at, bool big) const {
    return big ? (uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 |
                  uint32_t{data[at + 2]} << 8 | data[at + 3])
               : (uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                  uint32_t{data[at + 3]} << 24);
  }
};

bool isItemTag(uint16_t group, uint16_t element) { return group == 0xFFFE && element == 0xE000; }

// VRs the toolkit knows; the second set is written with a 4-byte length.
bool knownVr(const char vr[2]) {
  static const char *const kAll =
      "AEASATCSDADSDTFLFDISLOLTOBODOFOLOVOWPNSHSLSQSSSTSVTMUCUIULUNURUSUTUV";
  for (const char *p = kAll; *p; p += 2)
    if (p[0] == vr[0] && p[1] == vr[1]) return true;
  return false;
}
bool longLengthVr(const char vr[2]) {
  static const char *const kLong = "OBODOFOLOVOWSQSVUCUNURUTUV";
  for (const char *p = kLong; *p; p += 2)
    if (p[0] == vr[0] && p[1] == vr[1]) return true;
  return false;
}
bool vrIs(const char vr[2], const char *name) { return vr[0] == name[0] && vr[1] == name[1]; }

// The toolkit checks a Directory Record Type (0004,1430) while it reads the
// record, and its length correction throws std::out_of_range on a value
// much longer than a code string allows. A code string value holds at most
// 16 characters per component, so a longer one is refused here already.
bool codeStringFits(const uint8_t *value, size_t length) {
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\0')) --length;
  size_t component = 0;
  for (size_t i = 0; i < length; ++i) {
    component = value[i] == '\\' ? 0 : component + 1;
    if (component > 16) return false;
  }
  return true;
}

bool dictionarySequence(uint16_t group, uint16_t element) {
  if (group & 1) return false;  // private: its creator decides; followed on a guess
  const DcmTag tag(DcmTagKey(group, element));
  return tag.getEVR() == EVR_SQ;
}

SbPrescanResult refuse(const std::string &reason, bool resources = false) {
  SbPrescanResult r;
  r.ok = false;
  r.resources = resources;
  r.reason = reason;
  return r;
}

}  // namespace

SbPrescanResult sbPrescanDataSet(const uint8_t *data, size_t size, SbEncoding encoding) {
  if (!data && size > 0) return refuse("no data");
  const Reader rd{data};
  std::vector<Frame> stack;
  stack.push_back({Kind::Elements, true, size, size, encoding, false});
  size_t pos = 0;
  int depth = 0;  // sequences on the stack
  size_t items = 0;
  size_t elements = 0;

  // A malformed structure: inside a guessed sequence the guess was wrong and
  // its bytes are plain data; elsewhere the data set is refused.
  auto malformed = [&](const char *reason, std::string *out) -> bool {
    for (size_t i = stack.size(); i-- > 0;) {
      if (!stack[i].guessed) continue;
      pos = stack[i].end;
      for (size_t j = i; j < stack.size(); ++j)
        if (stack[j].kind != Kind::Elements) --depth;
      stack.resize(i);
      return true;  // go on after the guessed element
    }
    *out = reason;
    return false;
  };
  auto pushSequence = [&](Kind kind, bool defined, size_t end, size_t limit, SbEncoding enc,
                          bool guessed) -> bool {
    if (depth + 1 > kSbMaxNesting) return false;
    ++depth;
    stack.push_back({kind, defined, end, limit, enc, guessed});
    return true;
  };

  std::string reason;
  while (!stack.empty()) {
    const Frame f = stack.back();
    if (f.defined && pos == f.end) {
      if (f.kind != Kind::Elements) --depth;
      stack.pop_back();
      continue;
    }
    const bool big = f.encoding.bigEndian;
    if (pos > f.limit || f.limit - pos < 8) {
      if (malformed(f.defined ? "an element runs past the end of its item or sequence"
                              : "the data ends inside a sequence or item",
                    &reason))
        continue;
      return refuse(reason);
    }
    const uint16_t group = rd.u16(pos, big);
    const uint16_t element = rd.u16(pos + 2, big);

    if (f.kind != Kind::Elements) {
      const uint32_t length = rd.u32(pos + 4, big);
      pos += 8;
      if (group == 0xFFFE && element == 0xE0DD) {  // sequence delimiter
        if (f.defined) {
          if (malformed("a sequence delimiter ends a sequence of defined length", &reason))
            continue;
          return refuse(reason);
        }
        --depth;
        stack.pop_back();
        continue;
      }
      if (!isItemTag(group, element)) {
        if (malformed("a sequence holds something other than items", &reason)) continue;
        return refuse(reason);
      }
      if (++items > kSbMaxItems) return refuse("more sequence items than allowed", true);
      if (f.kind == Kind::PixelItems) {
        if (length == kUndefined || length > f.limit - pos) {
          if (malformed("a pixel data fragment runs past the end of the data", &reason)) continue;
          return refuse(reason);
        }
        pos += length;
        continue;
      }
      if (length == kUndefined) {
        stack.push_back({Kind::Elements, false, 0, f.limit, f.encoding, false});
      } else {
        if (length > f.limit - pos) {
          if (malformed("an item runs past the end of the data", &reason)) continue;
          return refuse(reason);
        }
        stack.push_back({Kind::Elements, true, pos + length, pos + length, f.encoding, false});
      }
      continue;
    }

    // A data element, or the delimiter of an item of undefined length.
    if (group == 0xFFFE) {
      pos += 8;
      if (element == 0xE00D && !f.defined && stack.size() > 1) {
        stack.pop_back();
        continue;
      }
      if (malformed("an item or delimiter tag stands among data elements", &reason)) continue;
      return refuse(reason);
    }
    if (++elements > kSbMaxElements) return refuse("more data elements than allowed", true);
    uint32_t length = 0;
    char vr[2] = {0, 0};
    if (f.encoding.explicitVr) {
      vr[0] = static_cast<char>(data[pos + 4]);
      vr[1] = static_cast<char>(data[pos + 5]);
      if (!knownVr(vr)) {
        if (malformed("an element has an unknown value representation", &reason)) continue;
        return refuse(reason);
      }
      if (longLengthVr(vr)) {
        if (f.limit - pos < 12) {
          if (malformed("the data ends inside an element header", &reason)) continue;
          return refuse(reason);
        }
        length = rd.u32(pos + 8, big);
        pos += 12;
      } else {
        length = rd.u16(pos + 6, big);
        pos += 8;
      }
    } else {
      length = rd.u32(pos + 4, big);
      pos += 8;
    }

    const bool pixelData = group == 0x7FE0 && element == 0x0010;
    if (length == kUndefined) {
      const bool explicitVr = f.encoding.explicitVr;
      if (explicitVr && !vrIs(vr, "SQ") && !vrIs(vr, "UN") && !vrIs(vr, "OB") && !vrIs(vr, "OW")) {
        if (malformed("an element that is no sequence has an undefined length", &reason)) continue;
        return refuse(reason);
      }
      bool pushed;
      if (pixelData || (explicitVr && (vrIs(vr, "OB") || vrIs(vr, "OW")))) {
        pushed = pushSequence(Kind::PixelItems, false, 0, f.limit, f.encoding, false);
      } else {
        // An unknown element of undefined length holds implicit little endian.
        const SbEncoding inner =
            explicitVr && vrIs(vr, "SQ") ? f.encoding : SbEncoding{false, false};
        pushed = pushSequence(Kind::Items, false, 0, f.limit, inner, false);
      }
      if (!pushed) return refuse("sequences nested too deeply");
      continue;
    }
    if (length > f.limit - pos) {
      if (malformed("an element's length goes beyond the bytes present", &reason)) continue;
      return refuse(reason);
    }
    if (group == 0x0004 && element == 0x1430 && !codeStringFits(data + pos, length))
      return refuse("a directory record type is longer than a code string allows");
    // Without a written VR the data dictionary tells a sequence.
    const bool sequence =
        f.encoding.explicitVr ? vrIs(vr, "SQ") : dictionarySequence(group, element);
    // Where the value representation is not written (implicit VR, or UN),
    // the toolkit may read a value as a sequence: follow every value that
    // starts like one, so that no nesting goes uncounted.
    const bool maybeSequence =
        !sequence && (!f.encoding.explicitVr || vrIs(vr, "UN")) && length >= 8 &&
        isItemTag(rd.u16(pos, big && !vrIs(vr, "UN")), rd.u16(pos + 2, big && !vrIs(vr, "UN")));
    if (sequence || maybeSequence) {
      const SbEncoding inner =
          sequence ? f.encoding : SbEncoding{false, f.encoding.bigEndian && !vrIs(vr, "UN")};
      if (!pushSequence(Kind::Items, true, pos + length, pos + length, inner, maybeSequence))
        return refuse("sequences nested too deeply");
      continue;
    }
    pos += length;
  }
  return SbPrescanResult{};
}

SbPrescanResult sbPrescanFile(const uint8_t *data, size_t size) {
  if (!data || size < 132 || std::memcmp(data + 128, "DICM", 4) != 0)
    return refuse("not a DICOM file (no preamble and DICM prefix)");
  const Reader rd{data};
  size_t pos = 132;
  std::string syntax;
  int count = 0;
  // The meta group ends where the toolkit ends it: after the element that
  // reaches the end its group length gives, whatever the groups of the
  // elements before that; without a group length, before the first element
  // of another group. The data set then starts at the same byte for both.
  uint64_t metaEnd = 0;  // 0: no group length
  if (size - pos >= 12 && rd.u16(pos, false) == 0x0002 && rd.u16(pos + 2, false) == 0x0000 &&
      data[pos + 4] == 'U' && data[pos + 5] == 'L' && rd.u16(pos + 6, false) == 4)
    metaEnd = pos + 12 + uint64_t(rd.u32(pos + 8, false));
  while (size - pos >= 8 && (metaEnd ? pos < metaEnd : rd.u16(pos, false) == 0x0002)) {
    if (++count > 1000) return refuse("the file meta group is too long");
    const uint16_t group = rd.u16(pos, false);
    const uint16_t element = rd.u16(pos + 2, false);
    const char vr[2] = {static_cast<char>(data[pos + 4]), static_cast<char>(data[pos + 5])};
    if (!knownVr(vr)) return refuse("the file meta group has an unknown value representation");
    // The toolkit would read a sequence here without this scan's checks.
    if (vrIs(vr, "SQ")) return refuse("the file meta group holds a sequence");
    uint32_t length;
    if (longLengthVr(vr)) {
      if (size - pos < 12) return refuse("the file meta group is cut short");
      length = rd.u32(pos + 8, false);
      pos += 12;
    } else {
      length = rd.u16(pos + 6, false);
      pos += 8;
    }
    if (length == kUndefined || length > size - pos)
      return refuse("a file meta element goes beyond the bytes present");
    if (group == 0x0002 && element == 0x0010)
      syntax.assign(reinterpret_cast<const char *>(data + pos), length);
    pos += length;
  }
  while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
  if (syntax.empty()) return refuse("the file names no transfer syntax");
  SbEncoding encoding{true, false};
  if (syntax == "1.2.840.10008.1.2")
    encoding = {false, false};
  else if (syntax == "1.2.840.10008.1.2.2")
    encoding = {true, true};
  else if (syntax == "1.2.840.10008.1.2.1.99")
    return refuse("deflated data sets are not accepted");
  return sbPrescanDataSet(data + pos, size - pos, encoding);
}
