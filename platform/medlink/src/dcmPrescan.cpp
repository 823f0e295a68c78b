// The pre-scan walks the encoding with an explicit stack of open containers
// (data set, sequences, items, encapsulated pixel data) so that its own
// depth never depends on the input.
#include "medlink/dcmPrescan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctag.h"

namespace dcmSDK {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

struct Syntax {
    bool explicitVR = true;
    bool bigEndian = false;
};

enum class Kind { Items, Sequence, Pixel };

struct Frame {
    Kind kind;
    uint64_t end;    // first byte after the container (the parent's end when undefined)
    bool undefined;  // ended by a delimiter
    bool strict;     // a sequence the parser will read as one (not a guess)
    Syntax syntax;
    uint32_t items = 0;
};

dcmPrescanResult refuse(bool resources, const char* format, ...) __attribute__((format(printf, 2, 3)));

dcmPrescanResult refuse(bool resources, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    dcmPrescanResult result;
    result.ok = false;
    result.resources = resources;
    result.reason = text;
    return result;
}

uint16_t read16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }

uint32_t read32(const uint8_t* p, bool big)
{
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// VRs whose explicit encoding has two reserved bytes and a 4-byte length:
// every VR but the short ones, so also unknown ones, as PS3.5 asks.
bool longLengthVR(const uint8_t* vr)
{
    static const char* const kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                         "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    for (const char* s : kShort)
        if (vr[0] == s[0] && vr[1] == s[1]) return false;
    return true;
}

bool dictionarySaysSequence(uint16_t group, uint16_t element)
{
    if (group & 1) return false;  // private: the creator decides, see the item guess
    DcmTag tag(group, element);
    return tag.getEVR() == EVR_SQ;
}

class Walker {
public:
    Walker(const uint8_t* data, size_t size, bool partial = false) : data(data), size(size), partial(partial) {}

    dcmPrescanResult walk(uint64_t start, Syntax syntax)
    {
        std::vector<Frame> stack;
        stack.push_back(Frame{Kind::Items, size, false, true, syntax});
        uint64_t pos = start;
        int depth = 0;
        uint32_t total = 0;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (pos >= f.end || f.end - pos < 8) {
                // The container is used up; a defined-length container
                // ends exactly here, an undefined one lacks its delimiter
                // (tolerated, the parser ends it at the end of its parent).
                // Fewer than 8 bytes left cannot hold a header: they are
                // trailing padding to the parser.
                pos = f.end;
                if (f.kind != Kind::Items) --depth;
                stack.pop_back();
                continue;
            }
            const bool big = f.syntax.bigEndian;
            const uint8_t* p = data + pos;
            const uint16_t group = read16(p, big);
            const uint16_t element = read16(p + 2, big);

            if (group == 0xFFFE) {
                const uint32_t length = read32(p + 4, big);
                pos += 8;
                if (element == 0xE000) {
                    if (f.kind == Kind::Items) {
                        if (length == kUndefinedLength)
                            return refuse(false, "item outside a sequence at byte %llu", (unsigned long long)(pos - 8));
                        if (length > f.end - pos) return beyond(0xFFFE, 0xE000, length, f.end - pos);
                        pos += length;
                        continue;
                    }
                    if (f.kind == Kind::Sequence && ++f.items > kPrescanMaxItemsPerSequence)
                        return refuse(true, "more than %u items in one sequence", kPrescanMaxItemsPerSequence);
                    if (++total > kPrescanMaxItems)
                        return refuse(true, "more than %u items in the data set", kPrescanMaxItems);
                    if (f.kind == Kind::Pixel) {
                        if (length == kUndefinedLength) return refuse(false, "pixel fragment without a length");
                        if (length > f.end - pos) return beyond(0xFFFE, 0xE000, length, f.end - pos);
                        pos += length;
                        continue;
                    }
                    if (length == kUndefinedLength) {
                        stack.push_back(Frame{Kind::Items, f.end, true, true, f.syntax});
                    } else {
                        if (length > f.end - pos) return beyond(0xFFFE, 0xE000, length, f.end - pos);
                        stack.push_back(Frame{Kind::Items, pos + length, false, true, f.syntax});
                    }
                    continue;
                }
                if (element == 0xE00D) {
                    if (f.kind == Kind::Items && f.undefined) stack.pop_back();
                    continue;
                }
                if (element == 0xE0DD) {
                    // Ends the innermost undefined sequence, and an item that
                    // lacked its own delimiter with it.
                    if (f.kind == Kind::Items && f.undefined && stack.size() > 1 &&
                        stack[stack.size() - 2].kind != Kind::Items)
                        stack.pop_back();
                    Frame& s = stack.back();
                    if (s.kind != Kind::Items && s.undefined) {
                        stack.pop_back();
                        --depth;
                    }
                    continue;
                }
                if (length != kUndefinedLength && length > f.end - pos)
                    return beyond(group, element, length, f.end - pos);
                if (length != kUndefinedLength) pos += length;
                continue;
            }

            if (f.kind != Kind::Items) {
                if (f.strict)
                    return refuse(false, "element (%04X,%04X) where an item of a sequence belongs", group, element);
                // A guessed sequence that is not one: its value is opaque.
                pos = f.end;
                stack.pop_back();
                --depth;
                continue;
            }

            uint32_t length;
            uint8_t vr[2] = {0, 0};
            if (f.syntax.explicitVR) {
                vr[0] = p[4];
                vr[1] = p[5];
                // As the parser reads a VR it does not know: two capital
                // letters (a VR of a later edition) with a 4-byte length,
                // anything else with a 2-byte length.
                const bool letters = isUpper(vr[0]) && isUpper(vr[1]);
                if (letters && longLengthVR(vr)) {
                    if (f.end - pos < 12)
                        return partial ? dcmPrescanResult()
                                       : refuse(false, "header of (%04X,%04X) cut short", group, element);
                    length = read32(p + 8, big);
                    pos += 12;
                } else {
                    length = read16(p + 6, big);
                    pos += 8;
                }
            } else {
                length = read32(p + 4, big);
                pos += 8;
            }

            if (length == kUndefinedLength) {
                if (++depth > kPrescanMaxDepth)
                    return refuse(false, "sequences nested deeper than %d levels at (%04X,%04X)", kPrescanMaxDepth,
                                  group, element);
                // Encapsulated pixel data, and any OB or OW of undefined
                // length, which the parser reads the same way: fragments.
                if ((group == 0x7FE0 && element == 0x0010) ||
                    (f.syntax.explicitVR && vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W'))) {
                    stack.push_back(Frame{Kind::Pixel, f.end, true, true, f.syntax});
                } else {
                    Syntax inner = f.syntax;
                    // An undefined-length UN is read as implicit little endian.
                    if (f.syntax.explicitVR && vr[0] == 'U' && vr[1] == 'N') inner = Syntax{false, false};
                    stack.push_back(Frame{Kind::Sequence, f.end, true, true, inner});
                }
                continue;
            }
            if (length > f.end - pos) return beyond(group, element, length, f.end - pos);
            // DCMTK's directory record reader throws on a record type much
            // longer than the 16 characters a code string holds (and leaks
            // what it read so far); refuse it here, before the parser.
            if (group == 0x0004 && element == 0x1430) {
                uint32_t used = length;
                while (used > 0 && (data[pos + used - 1] == ' ' || data[pos + used - 1] == 0)) --used;
                if (used > 16) return refuse(false, "directory record type of %u characters (at most 16)", used);
            }

            bool sequence = false, strict = false;
            if (f.syntax.explicitVR) {
                sequence = strict = vr[0] == 'S' && vr[1] == 'Q';
            } else {
                sequence = strict = dictionarySaysSequence(group, element);
                // Private sequences are known by their creator: a value
                // that opens with an item is walked as a sequence.
                if (!sequence && length >= 8 && read16(data + pos, big) == 0xFFFE &&
                    read16(data + pos + 2, big) == 0xE000)
                    sequence = true;
            }
            if (sequence) {
                if (++depth > kPrescanMaxDepth)
                    return refuse(false, "sequences nested deeper than %d levels at (%04X,%04X)", kPrescanMaxDepth,
                                  group, element);
                stack.push_back(Frame{Kind::Sequence, pos + length, false, strict, f.syntax});
                continue;
            }
            pos += length;
        }
        return dcmPrescanResult();
    }

private:
    dcmPrescanResult beyond(uint16_t group, uint16_t element, uint32_t length, uint64_t left)
    {
        if (partial) return dcmPrescanResult();
        return refuse(false, "length %u of (%04X,%04X) reaches beyond the %llu bytes left", length, group, element,
                      (unsigned long long)left);
    }

    const uint8_t* data;
    size_t size;
    bool partial;
};

Syntax syntaxOf(std::string uid, bool& deflated)
{
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.pop_back();
    deflated = uid == "1.2.840.10008.1.2.1.99";
    if (uid == "1.2.840.10008.1.2") return Syntax{false, false};
    if (uid == "1.2.840.10008.1.2.2") return Syntax{true, true};
    return Syntax{true, false};
}

// Inflates a raw deflate stream, refusing output beyond the bound.
bool inflateBounded(const uint8_t* data, size_t size, std::vector<uint8_t>& out, bool& tooLarge)
{
    tooLarge = false;
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    uint8_t chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        // Bytes inflated before a damaged stretch reach the parser too: they
        // are checked like the rest.
        size_t produced = sizeof(chunk) - stream.avail_out;
        if (out.size() + produced > kPrescanMaxInflated) {
            tooLarge = true;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        if (status != Z_OK && status != Z_STREAM_END) break;
        if (produced == 0 && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    // A stream cut short still gives its bytes to the parser.
    return !tooLarge;
}

dcmPrescanResult scanDataset(const uint8_t* data, size_t size, uint64_t start, Syntax syntax, bool deflated,
                             bool partial = false)
{
    if (!deflated) return Walker(data, size, partial).walk(start, syntax);
    std::vector<uint8_t> inflated;
    bool tooLarge = false;
    if (!inflateBounded(data + start, size - start, inflated, tooLarge))
        return tooLarge ? refuse(true, "deflated data set inflates beyond %llu bytes",
                                 (unsigned long long)kPrescanMaxInflated)
                        : refuse(false, "deflated data set cannot be inflated");
    return Walker(inflated.data(), inflated.size()).walk(0, syntax);
}

}  // namespace

dcmPrescanResult dcmPrescanBuffer(const uint8_t* data, size_t size)
{
    if (!data && size) return refuse(false, "no data");
    uint64_t pos = 0;
    if (size >= 132 && memcmp(data + 128, "DICM", 4) == 0) pos = 132;
    // The meta header: explicit VR little endian elements. It ends where
    // DCMTK ends it: after the element that reaches the end its group length
    // (0002,0000) gives, whatever the groups of the elements before that;
    // without a group length, before the first element of another group.
    // Then the data set starts at the same byte for both.
    bool hasMeta = false;
    std::string syntaxUID;
    uint64_t metaEnd = 0;  // 0: no group length
    if (size - pos >= 12 && read16(data + pos, false) == 0x0002 && read16(data + pos + 2, false) == 0x0000 &&
        data[pos + 4] == 'U' && data[pos + 5] == 'L' && read16(data + pos + 6, false) == 4)
        metaEnd = pos + 12 + read32(data + pos + 8, false);
    while (size - pos >= 8 && (metaEnd ? pos < metaEnd : read16(data + pos, false) == 0x0002)) {
        hasMeta = true;
        const uint8_t* p = data + pos;
        const uint16_t element = read16(p + 2, false);
        if (!isUpper(p[4]) || !isUpper(p[5]))
            return refuse(false, "unreadable meta header at byte %llu", (unsigned long long)pos);
        // DCMTK would read a sequence here without the walk's checks.
        if (p[4] == 'S' && p[5] == 'Q')
            return refuse(false, "a sequence in the meta header at byte %llu", (unsigned long long)pos);
        uint32_t length;
        if (longLengthVR(p + 4)) {
            if (size - pos < 12) return refuse(false, "meta header cut short");
            length = read32(p + 8, false);
            pos += 12;
        } else {
            length = read16(p + 6, false);
            pos += 8;
        }
        if (length > size - pos)
            return refuse(false, "length %u of (%04X,%04X) reaches beyond the %llu bytes left", length,
                          read16(p, false), element, (unsigned long long)(size - pos));
        if (read16(p, false) == 0x0002 && element == 0x0010)
            syntaxUID.assign(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
    }
    Syntax syntax;
    bool deflated = false;
    if (hasMeta && !syntaxUID.empty()) {
        syntax = syntaxOf(syntaxUID, deflated);
    } else if (size - pos >= 6) {
        // No transfer syntax named: explicit when a VR follows the first
        // tag; big endian when the first group reads smaller that way.
        syntax.explicitVR = isUpper(data[pos + 4]) && isUpper(data[pos + 5]);
        syntax.bigEndian = syntax.explicitVR && read16(data + pos, true) < read16(data + pos, false);
    }
    return scanDataset(data, size, pos, syntax, deflated);
}

dcmPrescanResult dcmPrescanDataset(const uint8_t* data, size_t size, const char* transferSyntaxUID, bool partial)
{
    if (!data && size) return refuse(false, "no data");
    bool deflated = false;
    Syntax syntax = syntaxOf(transferSyntaxUID ? transferSyntaxUID : "", deflated);
    return scanDataset(data, size, 0, syntax, deflated, partial);
}

dcmPrescanResult dcmPrescanFile(const char* path)
{
    if (!path || !*path) return refuse(false, "no file name");
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(false, "cannot open the file: %s", strerror(errno));
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(false, "not a regular file");
    }
    size_t size = static_cast<size_t>(info.st_size);
    if (size == 0) {
        ::close(fd);
        return dcmPrescanBuffer(nullptr, 0);
    }
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return refuse(true, "cannot map the file: %s", strerror(errno));
    dcmPrescanResult result = dcmPrescanBuffer(static_cast<const uint8_t*>(mapped), size);
    munmap(mapped, size);
    return result;
}

}  // namespace dcmSDK
