#include "dcmHeaderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcmFile.h"
#include "dcmInternal.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace dcmSDK {

namespace {

constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr uint32_t kItemEnd = 0xFFFEE00Du;
constexpr uint32_t kSequenceEnd = 0xFFFEE0DDu;
constexpr uint32_t kUndefined = 0xFFFFFFFFu;
// Values longer than this are not kept; a look-up of one asks the full
// reader.
constexpr uint32_t kKeptValue = 16384;
// Nesting deeper than this is not walked.
constexpr int kMaxDepth = 16;
// Bytes read at a time.
constexpr size_t kWindow = 16384;

uint32_t tagOf(uint16_t group, uint16_t element) { return uint32_t(group) << 16 | element; }

uint16_t u16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool vrIs(const char vr[2], const char* name) { return vr[0] == name[0] && vr[1] == name[1]; }

// Explicit VRs with a 2-byte reserved field and a 4-byte length.
bool longLengthVR(const char vr[2])
{
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* name : kLong)
        if (vrIs(vr, name)) return true;
    return false;
}

bool knownShortVR(const char vr[2])
{
    static const char* const kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                         "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    for (const char* name : kShort)
        if (vrIs(vr, name)) return true;
    return false;
}

// Texts the full reader hands over as stored (after trimming).
bool stringVR(const char vr[2])
{
    static const char* const kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                        "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UT"};
    for (const char* name : kText)
        if (vrIs(vr, name)) return true;
    return false;
}

// Texts that are one value, never split at "\".
bool singleTextVR(const char vr[2]) { return vrIs(vr, "LT") || vrIs(vr, "ST") || vrIs(vr, "UT"); }

// Values the full reader turns into hex texts, or refuses when long.
bool binaryVR(const char vr[2])
{
    static const char* const kBinary[] = {"OB", "OD", "OF", "OL", "OV", "OW", "UN"};
    for (const char* name : kBinary)
        if (vrIs(vr, name)) return true;
    return false;
}

// The trimmed text of a stored string value, or false when trimming it as
// the full reader does is not certain: a zero byte, a byte that needs a
// character-set conversion, or spaces the full reader would cut inside.
bool trimmedText(const std::string& raw, const char vr[2], std::string& out)
{
    for (unsigned char c : raw)
        if (c == 0 || c >= 0x80 || c == 0x1B) return false;
    size_t end = raw.size();
    while (end > 0 && raw[end - 1] == ' ') --end;
    out.assign(raw, 0, end);
    if (singleTextVR(vr)) return true;
    if (!out.empty() && out[0] == ' ') return false;
    return out.find(" \\") == std::string::npos && out.find("\\ ") == std::string::npos;
}

struct BuiltInVR {
    uint32_t tag;
    char vr[3];
};

// The VRs of the attributes common in image headers, in tag order, so that
// implicit-VR files of these attributes are walked without loading the
// full data dictionary (the test checks every entry against it).
const BuiltInVR kBuiltIn[] = {
    {0x00080005u, "CS"}, {0x00080008u, "CS"}, {0x00080012u, "DA"}, {0x00080013u, "TM"}, {0x00080014u, "UI"},
    {0x00080016u, "UI"}, {0x00080018u, "UI"}, {0x00080020u, "DA"}, {0x00080021u, "DA"}, {0x00080022u, "DA"},
    {0x00080023u, "DA"}, {0x0008002Au, "DT"}, {0x00080030u, "TM"}, {0x00080031u, "TM"}, {0x00080032u, "TM"},
    {0x00080033u, "TM"}, {0x00080050u, "SH"}, {0x00080060u, "CS"}, {0x00080064u, "CS"}, {0x00080068u, "CS"},
    {0x00080070u, "LO"}, {0x00080080u, "LO"}, {0x00080081u, "ST"}, {0x00080090u, "PN"}, {0x00080100u, "SH"},
    {0x00080102u, "SH"}, {0x00080104u, "LO"}, {0x00080201u, "SH"}, {0x00081010u, "SH"}, {0x00081030u, "LO"},
    {0x00081032u, "SQ"}, {0x0008103Eu, "LO"}, {0x00081040u, "LO"}, {0x00081050u, "PN"}, {0x00081060u, "PN"},
    {0x00081070u, "PN"}, {0x00081090u, "LO"}, {0x00081110u, "SQ"}, {0x00081111u, "SQ"}, {0x00081115u, "SQ"},
    {0x00081120u, "SQ"}, {0x00081140u, "SQ"}, {0x00081150u, "UI"}, {0x00081155u, "UI"}, {0x00081250u, "SQ"},
    {0x00082111u, "ST"}, {0x00082112u, "SQ"}, {0x00089215u, "SQ"}, {0x00100010u, "PN"}, {0x00100020u, "LO"},
    {0x00100021u, "LO"}, {0x00100030u, "DA"}, {0x00100032u, "TM"}, {0x00100040u, "CS"}, {0x00101000u, "LO"},
    {0x00101001u, "PN"}, {0x00101002u, "SQ"}, {0x00101010u, "AS"}, {0x00101020u, "DS"}, {0x00101030u, "DS"},
    {0x00102160u, "SH"}, {0x00102180u, "SH"}, {0x001021B0u, "LT"}, {0x001021C0u, "US"}, {0x00104000u, "LT"},
    {0x00180010u, "LO"}, {0x00180015u, "CS"}, {0x00180020u, "CS"}, {0x00180021u, "CS"}, {0x00180022u, "CS"},
    {0x00180023u, "CS"}, {0x00180024u, "SH"}, {0x00180050u, "DS"}, {0x00180060u, "DS"}, {0x00180080u, "DS"},
    {0x00180081u, "DS"}, {0x00180082u, "DS"}, {0x00180083u, "DS"}, {0x00180084u, "DS"}, {0x00180085u, "SH"},
    {0x00180086u, "IS"}, {0x00180087u, "DS"}, {0x00180088u, "DS"}, {0x00180089u, "IS"}, {0x00180090u, "DS"},
    {0x00180091u, "IS"}, {0x00180093u, "DS"}, {0x00180094u, "DS"}, {0x00180095u, "DS"}, {0x00181000u, "LO"},
    {0x00181020u, "LO"}, {0x00181030u, "LO"}, {0x00181040u, "LO"}, {0x00181041u, "DS"}, {0x00181060u, "DS"},
    {0x00181070u, "LO"}, {0x00181071u, "DS"}, {0x00181072u, "TM"}, {0x00181073u, "TM"}, {0x00181074u, "DS"},
    {0x00181075u, "DS"}, {0x00181076u, "DS"}, {0x00181077u, "DS"}, {0x00181078u, "DT"}, {0x00181079u, "DT"},
    {0x00181100u, "DS"}, {0x00181110u, "DS"}, {0x00181111u, "DS"}, {0x00181120u, "DS"}, {0x00181130u, "DS"},
    {0x00181140u, "CS"}, {0x00181150u, "IS"}, {0x00181151u, "IS"}, {0x00181152u, "IS"}, {0x00181160u, "SH"},
    {0x00181170u, "IS"}, {0x00181190u, "DS"}, {0x00181210u, "SH"}, {0x00181250u, "SH"}, {0x00181310u, "US"},
    {0x00181312u, "CS"}, {0x00181314u, "DS"}, {0x00181316u, "DS"}, {0x00185100u, "CS"}, {0x0020000Du, "UI"},
    {0x0020000Eu, "UI"}, {0x00200010u, "SH"}, {0x00200011u, "IS"}, {0x00200012u, "IS"}, {0x00200013u, "IS"},
    {0x00200020u, "CS"}, {0x00200032u, "DS"}, {0x00200037u, "DS"}, {0x00200052u, "UI"}, {0x00200060u, "CS"},
    {0x00200062u, "CS"}, {0x00200100u, "IS"}, {0x00200105u, "IS"}, {0x00200110u, "DS"}, {0x00200200u, "UI"},
    {0x00201002u, "IS"}, {0x00201040u, "LO"}, {0x00201041u, "DS"}, {0x00204000u, "LT"}, {0x00280002u, "US"},
    {0x00280004u, "CS"}, {0x00280006u, "US"}, {0x00280008u, "IS"}, {0x00280009u, "AT"}, {0x00280010u, "US"},
    {0x00280011u, "US"}, {0x00280030u, "DS"}, {0x00280034u, "IS"}, {0x00280051u, "CS"}, {0x00280100u, "US"},
    {0x00280101u, "US"}, {0x00280102u, "US"}, {0x00280103u, "US"}, {0x00280300u, "CS"}, {0x00280301u, "CS"},
    {0x00281050u, "DS"}, {0x00281051u, "DS"}, {0x00281052u, "DS"}, {0x00281053u, "DS"}, {0x00281054u, "LO"},
    {0x00281055u, "LO"}, {0x00282110u, "CS"}, {0x00282112u, "DS"}, {0x00282114u, "CS"}, {0x0032000Au, "CS"},
    {0x00321032u, "PN"}, {0x00321033u, "LO"}, {0x00321060u, "LO"}, {0x00321064u, "SQ"}, {0x00324000u, "LT"},
    {0x00400009u, "SH"}, {0x00400244u, "DA"}, {0x00400245u, "TM"}, {0x00400253u, "SH"}, {0x00400254u, "LO"},
    {0x00400260u, "SQ"}, {0x00400275u, "SQ"}, {0x00401001u, "SH"}, {0x00402016u, "LO"}, {0x00402017u, "LO"},
    {0x00540011u, "US"}, {0x00540013u, "SQ"}, {0x00540014u, "DS"}, {0x00540015u, "DS"}, {0x00540016u, "SQ"},
    {0x00540061u, "US"}, {0x00540071u, "US"}, {0x00540081u, "US"}, {0x00540101u, "US"}, {0x00540300u, "SQ"},
    {0x00540410u, "SQ"}, {0x00540414u, "SQ"}, {0x00541000u, "CS"}, {0x00541001u, "CS"}, {0x00541002u, "CS"},
    {0x00541100u, "CS"}, {0x00541101u, "LO"}, {0x00541102u, "CS"}, {0x00541103u, "LO"}, {0x00541104u, "LO"},
    {0x00541105u, "LO"}, {0x00541200u, "DS"}, {0x00541201u, "IS"}, {0x00541202u, "IS"}, {0x00541203u, "DS"},
    {0x00541300u, "DS"}, {0x00541310u, "IS"}, {0x00541311u, "IS"}, {0x00541320u, "DS"}, {0x00541321u, "DS"},
    {0x00541322u, "DS"}, {0x00541323u, "DS"}, {0x00541324u, "DS"}, {0x00541330u, "US"}, {0x00880200u, "SQ"},
};

}  // namespace

const char* dcmHeaderWalk::builtInVR(uint32_t tag)
{
    const BuiltInVR* end = kBuiltIn + sizeof(kBuiltIn) / sizeof(kBuiltIn[0]);
    const BuiltInVR* found =
        std::lower_bound(kBuiltIn, end, tag, [](const BuiltInVR& entry, uint32_t key) { return entry.tag < key; });
    return found != end && found->tag == tag ? found->vr : nullptr;
}

std::vector<uint32_t> dcmHeaderWalk::builtInTags()
{
    std::vector<uint32_t> out;
    for (const BuiltInVR& entry : kBuiltIn) out.push_back(entry.tag);
    return out;
}

void dcmHeaderWalk::implicitVR(uint32_t tag, char vr[2])
{
    const char* name = nullptr;
    const uint16_t group = uint16_t(tag >> 16);
    const uint16_t element = uint16_t(tag & 0xFFFF);
    if (tag == kPixelData) {
        name = "OW";
    } else if (element == 0) {
        name = "UL";  // group length
    } else if (group % 2 == 1) {
        // Private: creators are LO; the VR of a private value is not known
        // without its creator's dictionary, and any look-up of it is left to
        // the full reader.
        name = element >= 0x0010 && element <= 0x00FF ? "LO" : "??";
    } else {
        name = builtInVR(tag);
    }
    if (!name) {
        const DcmTag known(group, element);
        name = known.getVRName();
        if (!name || std::strlen(name) != 2) name = "??";
    }
    vr[0] = name[0];
    vr[1] = name[1];
}

// Reads the file through a window of kWindow bytes.
class dcmHeaderWalk::Cursor {
public:
    Cursor(const ReadAt& reader, uint64_t fileSize) : size(fileSize), read(reader) {}

    // n bytes at offset, or null past the end or on a read error.
    const unsigned char* at(uint64_t offset, size_t n)
    {
        if (offset > size || n > size - offset) return nullptr;
        if (offset >= start && offset + n <= start + length) return window.data() + (offset - start);
        const size_t want = std::max(n, kWindow);
        const size_t take = size_t(std::min<uint64_t>(want, size - offset));
        window.resize(take);
        if (!read(offset, take, window.data())) {
            length = 0;
            return nullptr;
        }
        start = offset;
        length = take;
        return window.data();
    }

    const uint64_t size;

private:
    const ReadAt& read;
    std::vector<unsigned char> window;
    uint64_t start = 0;
    uint64_t length = 0;
};

bool dcmHeaderWalk::explicitHeader(Cursor& in, uint64_t offset, uint64_t limit, Element& e, uint64_t& valueAt)
{
    const unsigned char* p = in.at(offset, 8);
    if (!p || offset + 8 > limit) return false;
    e.vr[0] = char(p[4]);
    e.vr[1] = char(p[5]);
    if (longLengthVR(e.vr)) {
        p = in.at(offset, 12);
        if (!p || offset + 12 > limit) return false;
        e.length = u32(p + 8);
        valueAt = offset + 12;
    } else if (knownShortVR(e.vr)) {
        e.length = u16(p + 6);
        valueAt = offset + 8;
    } else {
        return false;
    }
    return true;
}

bool dcmHeaderWalk::open(const char* path)
{
    if (!path || !*path) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // Only the attributes' pages are wanted, not the pixels after them.
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        ReadAt readAt = [fd](uint64_t offset, size_t size, unsigned char* target) {
            size_t done = 0;
            while (done < size) {
                const ssize_t got = pread(fd, target + done, size - done, off_t(offset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                done += size_t(got);
            }
            return true;
        };
        ok = walk(readAt, uint64_t(st.st_size));
        if (ok) {
            identity.device = uint64_t(st.st_dev);
            identity.inode = uint64_t(st.st_ino);
            identity.size = uint64_t(st.st_size);
            identity.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            identity.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
            identified = true;
        }
    }
    ::close(fd);
    return ok;
}

bool dcmHeaderWalk::walk(const ReadAt& read, uint64_t fileSize)
{
    meta.clear();
    top.clear();
    nested.clear();
    nestedUnsure = false;
    identified = false;
    pixelElementSize = 0;
    Cursor in(read, fileSize);
    const unsigned char* head = in.at(0, 132);
    if (!head || std::memcmp(head + 128, "DICM", 4) != 0) return false;
    uint64_t offset = 132;
    if (!walkMeta(in, offset)) return false;

    if (transferSyntax == "1.2.840.10008.1.2") {
        explicitVR = false;
        encapsulated = false;
    } else {
        DcmXfer xfer(transferSyntax.c_str());
        if (xfer.getXfer() == EXS_Unknown || xfer.isBigEndian() || !xfer.isExplicitVR() ||
            xfer.getStreamCompression() != ESC_none)
            return false;
        explicitVR = true;
        encapsulated = xfer.isEncapsulated();
    }
    if (!walkElements(in, offset, fileSize, false, 0)) return false;
    return offset == fileSize;
}

bool dcmHeaderWalk::walkMeta(Cursor& in, uint64_t& offset)
{
    uint64_t groupEnd = 0;
    for (;;) {
        const unsigned char* p = in.at(offset, 8);
        if (!p || u16(p) != 0x0002) break;
        Element e;
        e.tag = tagOf(u16(p), u16(p + 2));
        uint64_t valueAt;
        if (!explicitHeader(in, offset, UINT64_MAX, e, valueAt)) return false;
        if (e.length == kUndefined || (e.length & 1) != 0 || e.length > kKeptValue) return false;
        const unsigned char* value = in.at(valueAt, e.length);
        if (!value) return false;
        e.value.assign(reinterpret_cast<const char*>(value), e.length);
        e.stored = true;
        if (e.tag == 0x00020000u && vrIs(e.vr, "UL") && e.length == 4) groupEnd = valueAt + 4 + u32(value);
        if (e.tag == 0x00020010u) {
            std::string uid = e.value;
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
            transferSyntax = uid;
        }
        offset = valueAt + e.length;
        meta.push_back(std::move(e));
    }
    // A group length that disagrees with the elements: leave the file to
    // the full reader.
    if (meta.empty() || transferSyntax.empty() || (groupEnd != 0 && groupEnd != offset)) return false;
    return true;
}

bool dcmHeaderWalk::skipFragments(Cursor& in, uint64_t& offset, uint64_t end)
{
    for (;;) {
        const unsigned char* p = in.at(offset, 8);
        if (!p || offset + 8 > end) return false;
        const uint32_t tag = tagOf(u16(p), u16(p + 2));
        const uint32_t length = u32(p + 4);
        offset += 8;
        if (tag == kSequenceEnd) return length == 0;
        if (tag != kItem || length == kUndefined || length > end - offset) return false;
        offset += length;
    }
}

bool dcmHeaderWalk::walkSequence(Cursor& in, uint64_t& offset, uint64_t end, int depth)
{
    if (depth > kMaxDepth) return false;
    for (;;) {
        if (end != UINT64_MAX && offset == end) return true;
        const unsigned char* p = in.at(offset, 8);
        if (!p || (end != UINT64_MAX && offset + 8 > end)) return false;
        const uint32_t tag = tagOf(u16(p), u16(p + 2));
        const uint32_t length = u32(p + 4);
        offset += 8;
        if (tag == kSequenceEnd) return end == UINT64_MAX && length == 0;
        if (tag != kItem) return false;
        if (length == kUndefined) {
            if (!walkElements(in, offset, UINT64_MAX, true, depth + 1)) return false;
        } else {
            if (length > in.size - offset) return false;
            const uint64_t itemEnd = offset + length;
            if (!walkElements(in, offset, itemEnd, false, depth + 1) || offset != itemEnd) return false;
        }
        if (end != UINT64_MAX && offset > end) return false;
    }
}

bool dcmHeaderWalk::walkElements(Cursor& in, uint64_t& offset, uint64_t end, bool inItem, int depth)
{
    const uint64_t limit = end == UINT64_MAX ? in.size : end;
    uint32_t previous = 0;
    for (;;) {
        if (offset == limit) return !inItem;
        const unsigned char* p = in.at(offset, 8);
        if (!p || offset + 8 > limit) return false;
        const uint64_t elementAt = offset;
        Element e;
        e.tag = tagOf(u16(p), u16(p + 2));
        if (e.tag == kItemEnd) {
            offset += 8;
            return inItem && u32(p + 4) == 0;
        }
        // Attributes come in ascending order; anything else is left to the
        // full reader.
        if ((e.tag >> 16) == 0xFFFE || e.tag <= previous || (e.tag >> 16) == 0x0002) return false;
        previous = e.tag;
        uint64_t valueAt;
        if (explicitVR) {
            if (!explicitHeader(in, offset, limit, e, valueAt)) return false;
        } else {
            e.length = u32(p + 4);
            valueAt = offset + 8;
            implicitVR(e.tag, e.vr);
        }
        e.undefinedLength = e.length == kUndefined;
        offset = valueAt;

        const bool pixels = e.tag == kPixelData;
        const bool sequence = vrIs(e.vr, "SQ") || (!pixels && e.undefinedLength);
        if (pixels) {
            if (e.undefinedLength) {
                if (!explicitVR || !encapsulated || !skipFragments(in, offset, limit)) return false;
            } else {
                if (e.length > limit - offset) return false;
                if (depth == 0) {
                    const uint32_t headerSize = uint32_t(valueAt - elementAt);
                    const unsigned char* header = in.at(elementAt, headerSize);
                    if (!header || headerSize > sizeof(pixelElement)) return false;
                    std::memcpy(pixelElement, header, headerSize);
                    pixelElementSize = headerSize;
                    pixelElementAt = elementAt;
                    pixelValueAt = valueAt;
                }
                offset += e.length;
            }
        } else if (sequence) {
            // An explicit VR other than SQ with an undefined length holds
            // implicit-VR items: left to the full reader. Implicit VR
            // attributes of another VR with an undefined length are walked
            // as sequences, but whether the full reader sees their items as
            // attributes is not certain.
            if (!vrIs(e.vr, "SQ")) {
                if (explicitVR) return false;
                nestedUnsure = true;
            }
            if (e.undefinedLength) {
                if (!walkSequence(in, offset, UINT64_MAX, depth)) return false;
            } else {
                if (e.length > limit - offset) return false;
                const uint64_t sequenceEnd = offset + e.length;
                if (!walkSequence(in, offset, sequenceEnd, depth) || offset != sequenceEnd) return false;
            }
            e.vr[0] = 'S';
            e.vr[1] = 'Q';
        } else {
            if ((e.length & 1) != 0 || e.length > limit - offset) return false;
            if (!explicitVR && (e.tag >> 16) % 2 == 1 && e.length >= 8) {
                // A private attribute of unknown VR that starts like an item
                // may be read as a sequence by the full reader.
                const unsigned char* q = in.at(offset, 4);
                if (!q) return false;
                if (tagOf(u16(q), u16(q + 2)) == kItem) nestedUnsure = true;
            }
            if (e.length <= kKeptValue) {
                const unsigned char* value = in.at(offset, e.length);
                if (!value) return false;
                e.value.assign(reinterpret_cast<const char*>(value), e.length);
                e.stored = true;
            }
            offset += e.length;
        }
        if (depth == 0)
            top.push_back(std::move(e));
        else
            nested.push_back(std::move(e));
        if (offset > limit) return false;
    }
}

const dcmHeaderWalk::Element* dcmHeaderWalk::findTop(uint32_t tag) const
{
    for (const Element& e : top)
        if (e.tag == tag) return &e;
    return nullptr;
}

const dcmHeaderWalk::Element* dcmHeaderWalk::find(uint32_t tag, bool& sure) const
{
    sure = true;
    if ((tag >> 16) == 0x0002) {
        for (const Element& e : meta)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    if (const Element* e = findTop(tag)) return e;
    // Image pixel attributes count only at the top level, as in the full
    // reader (dcmFile::findElement).
    if ((tag >> 16) == 0x0028) return nullptr;
    if (nestedUnsure) {
        sure = false;
        return nullptr;
    }
    for (const Element& e : nested)
        if (e.tag == tag) return &e;
    return nullptr;
}

HeaderAnswer dcmHeaderWalk::text(uint16_t group, uint16_t element, std::string& value) const
{
    bool sure = true;
    const Element* e = find(tagOf(group, element), sure);
    if (!sure) return HeaderAnswer::unsure;
    if (!e || vrIs(e->vr, "SQ")) return HeaderAnswer::absent;
    // The pixels (their length may be that of the fragments) are the full
    // reader's.
    if (e->tag == kPixelData || e->undefinedLength) return HeaderAnswer::unsure;
    if (e->length == 0) {
        value.clear();
        return HeaderAnswer::found;
    }
    if (binaryVR(e->vr)) return e->length > 1024 ? HeaderAnswer::absent : HeaderAnswer::unsure;
    if (!e->stored) return HeaderAnswer::unsure;
    if (stringVR(e->vr)) {
        // UIDs are padded with one zero byte.
        std::string raw = e->value;
        if (vrIs(e->vr, "UI") && raw.back() == '\0') raw.pop_back();
        return trimmedText(raw, e->vr, value) ? HeaderAnswer::found : HeaderAnswer::unsure;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(e->value.data());
    const size_t size = vrIs(e->vr, "US") || vrIs(e->vr, "SS") ? 2 : (vrIs(e->vr, "UL") || vrIs(e->vr, "SL") ? 4 : 0);
    if (size == 0 || e->length % size != 0) return HeaderAnswer::unsure;
    std::string out;
    char number[16];
    for (size_t at = 0; at < e->length; at += size) {
        if (at > 0) out += '\\';
        if (vrIs(e->vr, "US"))
            std::snprintf(number, sizeof(number), "%u", unsigned(u16(p + at)));
        else if (vrIs(e->vr, "SS"))
            std::snprintf(number, sizeof(number), "%d", int(int16_t(u16(p + at))));
        else if (vrIs(e->vr, "UL"))
            std::snprintf(number, sizeof(number), "%lu", static_cast<unsigned long>(u32(p + at)));
        else
            std::snprintf(number, sizeof(number), "%ld", static_cast<long>(int32_t(u32(p + at))));
        out += number;
    }
    value = out;
    return HeaderAnswer::found;
}

HeaderAnswer dcmHeaderWalk::number(uint16_t group, uint16_t element, uint16_t& value) const
{
    bool sure = true;
    const Element* e = find(tagOf(group, element), sure);
    if (!sure) return HeaderAnswer::unsure;
    if (e && (e->tag == kPixelData || e->undefinedLength)) return HeaderAnswer::unsure;
    if (!e || e->length == 0 || vrIs(e->vr, "SQ") || binaryVR(e->vr)) return HeaderAnswer::absent;
    if (!e->stored) return HeaderAnswer::unsure;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(e->value.data());
    double n;
    if (vrIs(e->vr, "US")) {
        if (e->length < 2) return HeaderAnswer::unsure;
        value = u16(p);
        return HeaderAnswer::found;
    } else if (vrIs(e->vr, "SS")) {
        if (e->length < 2) return HeaderAnswer::unsure;
        n = int16_t(u16(p));
    } else if (vrIs(e->vr, "UL")) {
        if (e->length < 4) return HeaderAnswer::unsure;
        n = u32(p);
    } else if (vrIs(e->vr, "SL")) {
        if (e->length < 4) return HeaderAnswer::unsure;
        n = int32_t(u32(p));
    } else if (stringVR(e->vr)) {
        std::string raw = e->value;
        if (vrIs(e->vr, "UI") && raw.back() == '\0') raw.pop_back();
        if (raw.find('\0') != std::string::npos) return HeaderAnswer::unsure;
        std::string first = singleTextVR(e->vr) ? raw : raw.substr(0, raw.find('\\'));
        const char* begin = first.c_str();
        char* stop = nullptr;
        n = std::strtod(begin, &stop);
        if (stop == begin) return HeaderAnswer::absent;
    } else {
        return HeaderAnswer::unsure;
    }
    if (!std::isfinite(n) || n < 0.0 || n >= 65536.0) return HeaderAnswer::absent;
    value = static_cast<uint16_t>(n);
    return HeaderAnswer::found;
}

HeaderAnswer dcmHeaderWalk::topWord(uint32_t tag, uint16_t& out) const
{
    // The full reader looks at the top level only, and a failed look-up
    // of an optional value leaves it 0.
    out = 0;
    const Element* e = findTop(tag);
    if (!e) return HeaderAnswer::absent;
    if (!vrIs(e->vr, "US")) return HeaderAnswer::unsure;
    if (e->length < 2) return e->length == 0 ? HeaderAnswer::absent : HeaderAnswer::unsure;
    out = u16(reinterpret_cast<const unsigned char*>(e->value.data()));
    return HeaderAnswer::found;
}

HeaderAnswer dcmHeaderWalk::pixelSize(PixelHeader& h) const
{
    if (!findTop(kPixelData)) return HeaderAnswer::absent;
    HeaderAnswer a = topWord(0x00280010u, h.rows);
    HeaderAnswer b = topWord(0x00280011u, h.columns);
    if (a == HeaderAnswer::unsure || b == HeaderAnswer::unsure) return HeaderAnswer::unsure;
    if (a == HeaderAnswer::absent || b == HeaderAnswer::absent || h.rows == 0 || h.columns == 0)
        return HeaderAnswer::absent;

    long frames = 1;
    if (const Element* e = findTop(0x00280008u)) {
        if (!vrIs(e->vr, "IS") || !e->stored || e->length == 0) return HeaderAnswer::unsure;
        std::string text;
        if (!trimmedText(e->value, e->vr, text)) return HeaderAnswer::unsure;
        text = text.substr(0, text.find('\\'));
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return HeaderAnswer::unsure;
        frames = std::strtol(text.c_str(), nullptr, 10);
        if (frames < 1) frames = 1;
    }
    if (frames > kMaxFrames) return HeaderAnswer::absent;
    h.frames = frames;
    if (topWord(0x00280002u, h.samples) == HeaderAnswer::unsure) return HeaderAnswer::unsure;
    const HeaderAnswer c = topWord(0x00280100u, h.bitsAllocated);
    if (c != HeaderAnswer::found) return c;

    if (h.samples == 3 && h.bitsAllocated == 8)
        h.type = 2;
    else if (h.samples == 1 && h.bitsAllocated == 8)
        h.type = 0;
    else if (h.samples == 1 && h.bitsAllocated == 16)
        h.type = 1;
    else
        return HeaderAnswer::absent;
    // Palette colour indices come out as RGB when their tables hold, which
    // the full reader judges.
    if (const Element* e = findTop(0x00280004u))
        if (!e->stored || e->value.compare(0, 13, "PALETTE COLOR") == 0) return HeaderAnswer::unsure;
    const uint64_t bytes = uint64_t(h.rows) * h.columns * uint64_t(h.frames) * h.samples * (h.bitsAllocated / 8);
    if (bytes > kMaxPixelBytes) return HeaderAnswer::absent;
    if (encapsulated) {
        registerCodecs();
        DcmXfer xfer(transferSyntax.c_str());
        if (!DcmCodecList::canChangeCoding(xfer.getXfer(), EXS_LittleEndianExplicit)) return HeaderAnswer::absent;
    }
    return HeaderAnswer::found;
}

HeaderAnswer dcmHeaderWalk::pixelType(int& type) const
{
    PixelHeader h;
    const HeaderAnswer answer = pixelSize(h);
    if (answer == HeaderAnswer::found) type = h.type;
    return answer;
}

bool dcmHeaderWalk::pixelShortfall(uint64_t& stored, uint64_t& needed) const
{
    if (!identified || encapsulated) return false;
    PixelHeader h;
    if (pixelSize(h) != HeaderAnswer::found) return false;
    const Element* pixels = findTop(kPixelData);
    if (!pixels || pixels->undefinedLength) return false;
    const uint64_t need = uint64_t(h.frames) * h.rows * h.columns * h.samples * (h.bitsAllocated / 8);
    if (uint64_t(pixels->length) >= need) return false;
    stored = pixels->length;
    needed = need;
    return true;
}

bool dcmHeaderWalk::pixelLocation(dcmPixelLocation& where) const
{
    if (!identified || encapsulated || pixelElementSize == 0) return false;
    PixelHeader h;
    if (pixelSize(h) != HeaderAnswer::found || (h.type != 0 && h.type != 1)) return false;
    // readPixelHeader's rules for the optional values: a failed look-up
    // keeps the default.
    uint16_t value = 0;
    h.bitsStored = h.bitsAllocated;
    HeaderAnswer a = topWord(0x00280101u, value);
    if (a == HeaderAnswer::unsure) return false;
    if (a == HeaderAnswer::found) h.bitsStored = value;
    if (h.bitsStored == 0 || h.bitsStored > h.bitsAllocated) h.bitsStored = h.bitsAllocated;
    h.highBit = uint16_t(h.bitsStored - 1);
    a = topWord(0x00280102u, value);
    if (a == HeaderAnswer::unsure) return false;
    if (a == HeaderAnswer::found) h.highBit = value;
    if (h.highBit >= h.bitsAllocated || h.highBit + 1 < h.bitsStored) h.highBit = uint16_t(h.bitsStored - 1);
    h.representation = 0;
    a = topWord(0x00280103u, value);
    if (a == HeaderAnswer::unsure) return false;
    if (a == HeaderAnswer::found) h.representation = value;

    const Element* pixels = findTop(kPixelData);
    const uint64_t need = uint64_t(h.frames) * h.rows * h.columns * (h.type == 0 ? 1 : 2);
    if (!pixels || pixels->undefinedLength || uint64_t(pixels->length) < need) return false;

    where = identity;
    where.elementAt = pixelElementAt;
    std::memcpy(where.element, pixelElement, pixelElementSize);
    where.elementSize = pixelElementSize;
    where.valueAt = pixelValueAt;
    where.valueLength = pixels->length;
    where.rows = h.rows;
    where.columns = h.columns;
    where.frames = int32_t(h.frames);
    where.bitsAllocated = h.bitsAllocated;
    where.bitsStored = h.bitsStored;
    where.highBit = h.highBit;
    where.representation = h.representation;
    where.type = h.type;
    return true;
}

}  // namespace dcmSDK
