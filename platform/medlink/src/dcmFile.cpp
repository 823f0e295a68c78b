#include "dcmFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcmInternal.h"
#include "medlink/dcmPrescan.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcvr.h"

namespace dcmSDK {

namespace {

// Elements larger than this are read lazily, when their value is asked for:
// a header scan never loads the pixels, and uncompressed pixels are read
// from the file straight into the reader's buffer (dcmPixels.cpp).
const Uint32 kLazyReadLength = 4096;

bool hasDicmPreamble(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    unsigned char head[132];
    size_t got = fread(head, 1, sizeof(head), f);
    fclose(f);
    return got == sizeof(head) && memcmp(head + 128, "DICM", 4) == 0;
}

bool isTextVR(DcmEVR vr)
{
    switch (vr) {
        case EVR_PN:
        case EVR_LO:
        case EVR_SH:
        case EVR_ST:
        case EVR_LT:
        case EVR_UT:
        case EVR_UC:
            return true;
        default:
            return false;
    }
}

bool isBinaryVR(DcmEVR vr)
{
    switch (vr) {
        case EVR_OB:
        case EVR_OW:
        case EVR_OF:
        case EVR_OD:
        case EVR_OL:
        case EVR_OV:
        case EVR_UN:
        case EVR_ox:
        case EVR_px:
        case EVR_pixelSQ:
        case EVR_lt:
            return true;
        default:
            return false;
    }
}

// The value length in the header of the pixel data element whose header
// ends at end (where a parse told to stop at the pixel data stops), or -1
// when the element there is another one.
int64_t pixelLengthBefore(const uint8_t* data, size_t end, E_TransferSyntax syntax)
{
    DcmXfer xfer(syntax);
    const bool big = xfer.isBigEndian();
    auto u16 = [&](size_t at) {
        return big ? uint16_t(data[at] << 8 | data[at + 1]) : uint16_t(data[at] | data[at + 1] << 8);
    };
    auto u32 = [&](size_t at) {
        return big ? uint32_t(u16(at)) << 16 | u16(at + 2) : u16(at) | uint32_t(u16(at + 2)) << 16;
    };
    auto isPixelTag = [&](size_t at) { return u16(at) == 0x7FE0 && u16(at + 2) == 0x0010; };
    if (xfer.isImplicitVR()) return end >= 8 && isPixelTag(end - 8) ? int64_t(u32(end - 4)) : -1;
    // Explicit VR: a 4-byte length after a VR and two reserved bytes, or a
    // 2-byte length right after the VR.
    if (end >= 12 && isPixelTag(end - 12) && data[end - 6] == 0 && data[end - 5] == 0) return u32(end - 4);
    if (end >= 8 && isPixelTag(end - 8)) return u16(end - 2);
    return -1;
}

bool needsConversion(const std::string& raw)
{
    for (unsigned char c : raw)
        if (c >= 0x80 || c == 0x1B) return true;
    return false;
}

// The length of the UTF-8 character at `at`; 0 when the bytes there are not one.
size_t utf8SequenceLength(const std::string& text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    if (length == 0 || at + length > text.size()) return 0;
    return isValidUtf8(text.substr(at, length)) ? length : 0;
}

// Bytes that are not UTF-8 each become "?": a text in a declared character
// set that its converter refused is shown readable, never as escapes.
std::string questionMarksForInvalid(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            out.push_back('?');
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

constexpr Uint32 kUnknownTextLimit = 65536;

// The value of a UN element whose tag the data dictionary knows as a string
// (a file that wrote "UN" for its Patient's Name): its bytes are the text.
// Padding at the end (and at the start of the values that are not free
// text) goes, as for an element read with its own VR.
bool unknownVRText(DcmElement* element, DcmEVR& vr, std::string& value)
{
    // Longer values stay binary, as before: an outside file cannot make a
    // reader load a large unknown element as text.
    if (element->getLength() > kUnknownTextLimit) return false;
    const DcmEVR known = DcmTag(element->getTag().getXTag()).getEVR();
    if (known == EVR_UN || known == EVR_SQ || !DcmVR(known).isaString()) return false;
    Uint8* bytes = nullptr;
    if (element->getUint8Array(bytes).bad() || (!bytes && element->getLength() > 0)) return false;
    std::string text(reinterpret_cast<const char*>(bytes), bytes ? element->getLength() : 0);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    if (!isTextVR(known) || known == EVR_PN || known == EVR_LO || known == EVR_SH)
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    vr = known;
    value = text;
    return true;
}

}  // namespace

std::unique_ptr<dcmFile> dcmFile::open(const char* path)
{
    std::string reason;
    return open(path, reason);
}

std::unique_ptr<dcmFile> dcmFile::open(const char* path, std::string& reason)
{
    reason.clear();
    if (!path || !*path) {
        reason = "no file name";
        return nullptr;
    }
    // The limits first: DCMTK reads sequences recursively and trusts lengths.
    dcmPrescanResult scan = dcmPrescanFile(path);
    if (!scan.ok) {
        reason = hasDicmPreamble(path) ? scan.reason : "not a DICOM file (" + scan.reason + ")";
        logLine("dcmReader: refused %s: %s", path, reason.c_str());
        return nullptr;
    }
    registerCodecs();
    std::unique_ptr<dcmFile> file(new dcmFile());
    file->path = path;
    // No exception leaves a parse: one from inside DCMTK is a bad file.
    OFCondition status = EC_IllegalCall;
    if (!guardParse(reason, [&] {
            status = file->format.loadFile(OFFilename(path), EXS_Unknown, EGL_noChange, kLazyReadLength,
                                           ERM_autoDetect);
        })) {
        logLine("dcmReader: refused %s: %s", path, reason.c_str());
        return nullptr;
    }
    if (status.bad()) {
        reason = status.text();
        logLine("dcmReader: cannot read %s: %s", path, status.text());
        return nullptr;
    }
    // DCMTK parses nearly any bytes as an implicit-VR data set; a file without
    // the preamble must carry one of the attributes every image has. The
    // attributes are looked up first: they are in memory, the preamble
    // needs the file opened again.
    DcmDataset* data = file->dataset();
    const bool hasImageAttributes = data && (data->tagExists(DCM_SOPClassUID) ||
                                             data->tagExists(DCM_StudyInstanceUID) || data->tagExists(DCM_PixelData));
    if (!hasImageAttributes && !hasDicmPreamble(path)) {
        reason = "not a DICOM file";
        return nullptr;
    }
    if (!file->pixelsConsistent(reason)) {
        logLine("dcmReader: refused %s: %s", path, reason.c_str());
        return nullptr;
    }
    return file;
}

bool guardParse(std::string& reason, const std::function<void()>& parse)
{
    try {
        parse();
        return true;
    } catch (const std::bad_alloc&) {
        reason = "out of memory while parsing";
    } catch (const std::exception& e) {
        reason = std::string("the parser failed: ") + e.what();
    } catch (...) {
        reason = "the parser failed";
    }
    return false;
}

std::unique_ptr<dcmFile> dcmFile::openHead(const void* data, size_t size, bool whole, E_TransferSyntax xfer,
                                           std::string* refused)
{
    if (refused) refused->clear();
    if (!data || size == 0 || xfer == EXS_Unknown || xfer == EXS_DeflatedLittleEndianExplicit) return nullptr;
    // The same limits as for a file; bytes cut short by the head's end are
    // not refused (the parser asks for more then).
    dcmPrescanResult scan = dcmPrescanDataset(static_cast<const uint8_t*>(data), size, DcmXfer(xfer).getXferID(),
                                              !whole);
    if (!scan.ok) {
        logLine("dcmReader: refused a data set in memory: %s", scan.reason.c_str());
        return nullptr;
    }
    registerCodecs();
    std::unique_ptr<dcmFile> file(new dcmFile());
    DcmInputBufferStream stream;
    stream.setBuffer(data, static_cast<offile_off_t>(size));
    if (whole) stream.setEos();
    DcmDataset* dataset = file->dataset();
    OFCondition status = EC_IllegalCall;
    std::string reason;
    offile_off_t stoppedAt = 0;
    if (!guardParse(reason, [&] {
            dataset->transferInit();
            status = dataset->readUntilTag(stream, xfer, EGL_noChange, DCM_MaxReadLength, DCM_PixelData);
            stoppedAt = stream.tell();
            dataset->transferEnd();
        })) {
        logLine("dcmReader: refused a data set in memory: %s", reason.c_str());
        return nullptr;
    }
    // A head that ends before the pixel data (or the data set's end) comes
    // back as a request for more bytes.
    if (status.bad() || dataset->card() == 0) return nullptr;
    // The parse stops right after the pixel data's header: its length is
    // checked against the image like that of a file read whole.
    if (stoppedAt > 0 && size_t(stoppedAt) <= size)
        file->headPixelLength = pixelLengthBefore(static_cast<const uint8_t*>(data), size_t(stoppedAt), xfer);
    if (!file->pixelsConsistent(reason)) {
        logLine("dcmReader: refused a data set in memory: %s", reason.c_str());
        if (refused) *refused = reason;
        return nullptr;
    }
    return file;
}

DcmElement* dcmFile::findElement(uint16_t group, uint16_t element)
{
    DcmTagKey key(group, element);
    DcmElement* found = nullptr;
    if (group == 0x0002) {
        if (meta() && meta()->findAndGetElement(key, found).good() && found) return found;
        return nullptr;
    }
    DcmDataset* data = dataset();
    if (!data) return nullptr;
    if (data->findAndGetElement(key, found, OFFalse).good() && found) return found;
    // The image pixel attributes count only at the top level, where the
    // decoder takes them: a Number of Frames inside a sequence describes
    // another image.
    if (group == 0x0028) return nullptr;
    found = nullptr;
    if (data->findAndGetElement(key, found, OFTrue).good() && found) return found;
    return nullptr;
}

void dcmFile::Charset::select(const std::string& name)
{
    declared = name;
    converter.reset();
    japanese.clear();
    // Default repertoire and UTF-8 need no converter.
    if (name.empty() || name == "ISO_IR 6" || name == "ISO_IR 192") return;
    converter.reset(new DcmSpecificCharacterSet());
    bool usable = converter->selectCharacterSet(OFString(name.c_str())).good();
    // A single code-extension term of a one-byte set (which DCMTK refuses
    // alone) names the same repertoire as its ISO_IR term.
    const std::string sameSet = isoIrTermOfSingleExtension(name);
    if (!usable && !sameSet.empty()) {
        converter.reset(new DcmSpecificCharacterSet());
        usable = converter->selectCharacterSet(OFString(sameSet.c_str())).good();
    }
    if (!usable) converter.reset();
    // The Japanese extensions that DCMTK's converter refuses on this C
    // library have a decoder of their own.
    if (!usable && isJapaneseIso2022(name)) japanese = name;
}

std::string dcmFile::decodeWith(const Charset& set, const std::string& raw, DcmEVR vr)
{
    if (!needsConversion(raw)) return raw;
    if (isTextVR(vr)) {
        if (set.converter) {
            OFString converted;
            const char* delimiters = vr == EVR_PN ? "\\^=" : (vr == EVR_LO || vr == EVR_SH || vr == EVR_UC) ? "\\" : "";
            if (set.converter->convertString(OFString(raw.data(), raw.size()), converted, delimiters).good())
                return std::string(converted.c_str(), converted.length());
        }
        std::string decoded;
        if (!set.japanese.empty() && japaneseIso2022ToUtf8(set.japanese, raw, vr == EVR_PN, decoded)) return decoded;
    }
    if (isValidUtf8(raw)) return raw;
    // Bytes that the declared character set does not explain are not
    // guessed at; without a declaration they are read as Latin-1.
    if (!set.declared.empty()) return questionMarksForInvalid(raw);
    return latin1ToUtf8(raw);
}

std::string dcmFile::toUtf8(const std::string& raw, DcmEVR vr, DcmElement* element)
{
    if (!needsConversion(raw)) return raw;
    DcmDataset* data = dataset();
    // An item of a sequence may name a character set of its own for its
    // values (and those of the items within it).
    if (element && isTextVR(vr)) {
        for (DcmObject* up = element->getParent(); up && up != data; up = up->getParent()) {
            OFString declared;
            if (up->ident() == EVR_item &&
                static_cast<DcmItem*>(up)->findAndGetOFStringArray(DCM_SpecificCharacterSet, declared, OFFalse).good()) {
                Charset own;
                own.select(declared.c_str());
                return decodeWith(own, raw, vr);
            }
        }
    }
    if (!charsetChecked) {
        charsetChecked = true;
        OFString declared;
        if (data && data->findAndGetOFStringArray(DCM_SpecificCharacterSet, declared).good())
            charset.select(declared.c_str());
    }
    return decodeWith(charset, raw, vr);
}

bool dcmFile::elementText(DcmElement* element, std::string& value, size_t maxBinary)
{
    if (!element) return false;
    DcmEVR vr = element->ident();
    if (vr == EVR_SQ) return false;
    if (element->getLength() == 0) {
        value.clear();
        return true;
    }
    if (vr == EVR_UN) {
        std::string raw;
        bool known = false;
        std::string reason;
        if (!guardParse(reason, [&] { known = unknownVRText(element, vr, raw); })) return false;
        if (known) {
            value = toUtf8(raw, vr, element);
            return true;
        }
    }
    if (isBinaryVR(vr) && element->getLength() > maxBinary) return false;
    OFString text;
    // Values longer than the lazy-read bound are loaded from the file here.
    bool read = false;
    std::string reason;
    if (!guardParse(reason, [&] { read = element->getOFStringArray(text, OFTrue).good(); }) || !read) return false;
    value = toUtf8(std::string(text.c_str(), text.length()), vr, element);
    return true;
}

bool dcmFile::readString(uint16_t group, uint16_t element, std::string& value)
{
    // Binary values come as hex texts; 1 KB of them fills any caller's buffer.
    return elementText(findElement(group, element), value, 1024);
}

bool dcmFile::readFunctionalGroupString(uint16_t macroGroup, uint16_t macroElement, uint16_t group, uint16_t element,
                                        std::string& value)
{
    DcmDataset* data = dataset();
    if (!data) return false;
    for (const uint32_t groups : {kSharedFunctionalGroups, kPerFrameFunctionalGroups}) {
        DcmItem* frames = nullptr;
        if (data->findAndGetSequenceItem(DcmTagKey(uint16_t(groups >> 16), uint16_t(groups & 0xFFFF)), frames, 0)
                .bad() ||
            !frames)
            continue;
        DcmItem* macro = nullptr;
        if (frames->findAndGetSequenceItem(DcmTagKey(macroGroup, macroElement), macro, 0).bad() || !macro) continue;
        DcmElement* found = nullptr;
        if (macro->findAndGetElement(DcmTagKey(group, element), found, OFFalse).bad() || !found) continue;
        if (elementText(found, value, 1024)) return true;
    }
    return false;
}

bool dcmFile::readUint16(uint16_t group, uint16_t element, uint16_t& value)
{
    DcmElement* found = findElement(group, element);
    if (!found || found->getLength() == 0) return false;
    DcmEVR vr = found->ident();
    if (vr == EVR_US) {
        Uint16 v = 0;
        if (found->getUint16(v, 0).bad()) return false;
        value = v;
        return true;
    }
    if (vr == EVR_SQ || isBinaryVR(vr)) return false;
    OFString text;
    bool read = false;
    std::string reason;
    if (!guardParse(reason, [&] { read = found->getOFString(text, 0, OFTrue).good(); }) || !read) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    double number = strtod(begin, &end);
    if (end == begin || !std::isfinite(number) || number < 0.0 || number >= 65536.0) return false;
    value = static_cast<uint16_t>(number);
    return true;
}

}  // namespace dcmSDK
