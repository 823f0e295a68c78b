// A quick walk over the attributes of a DICOM file for header reads: only
// the bytes of the attributes are read (pixel data is skipped by its length,
// fragments by their item headers), no data set is built. It answers a
// look-up only where its answer is certain to equal the full reader's
// (dcmFile); everywhere else it says "unsure" and the caller asks the full
// reader. It takes files with the "DICM" preamble whose data set is
// little-endian, implicit or explicit VR, uncompressed or encapsulated;
// anything else, and any structural doubt, makes open() fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "medlink/dcmReader.h"

namespace dcmSDK {

struct PixelHeader;

enum class HeaderAnswer { found, absent, unsure };

class dcmHeaderWalk {
public:
    // Reads size bytes at offset into target; false on an error or a short
    // read.
    using ReadAt = std::function<bool(uint64_t offset, size_t size, unsigned char* target)>;

    // Walks the file; false when the walk cannot stand in for the full
    // reader on it.
    bool open(const char* path);
    // The same over bytes read through read (a file of fileSize bytes).
    bool walk(const ReadAt& read, uint64_t fileSize);

    // readString's answer: the value as UTF-8, several values joined by "\".
    HeaderAnswer text(uint16_t group, uint16_t element, std::string& value) const;
    // readUint16's answer.
    HeaderAnswer number(uint16_t group, uint16_t element, uint16_t& value) const;
    // The data set holds the tag at its top level (whatever its VR).
    bool hasTop(uint32_t tag) const { return findTop(tag) != nullptr; }
    // readPixelHeader's type: 0 8-bit grey, 1 16-bit grey, 2 RGB; absent
    // when the full reader would refuse the pixels.
    HeaderAnswer pixelType(int& type) const;
    // Where the pixel values of an opened file lie, with the description
    // the full reader decodes them by, when the walk is certain of both:
    // uncompressed little-endian grey pixels (8 or 16 bits) of a defined
    // length that holds every frame. False otherwise.
    bool pixelLocation(dcmPixelLocation& where) const;
    // True when the uncompressed Pixel Data of a defined length holds fewer
    // bytes than rows x columns x frames x samples x bytes per sample ask;
    // stored and needed are then those two counts.
    bool pixelShortfall(uint64_t& stored, uint64_t& needed) const;

    // The VR an implicit-VR attribute is read with: the built-in table of
    // common attributes, else the data dictionary; "??" when unknown.
    static void implicitVR(uint32_t tag, char vr[2]);
    // The built-in table's VR of a tag, or null.
    static const char* builtInVR(uint32_t tag);
    static std::vector<uint32_t> builtInTags();

private:
    struct Element {
        uint32_t tag = 0;
        char vr[2] = {0, 0};
        uint32_t length = 0;
        bool undefinedLength = false;
        bool stored = false;  // value bytes kept (short values only)
        std::string value;
    };

    class Cursor;
    // The VR and length of an explicit-VR attribute at offset (its header
    // ending before limit); false for an unknown VR.
    static bool explicitHeader(Cursor& in, uint64_t offset, uint64_t limit, Element& e, uint64_t& valueAt);
    bool walkMeta(Cursor& in, uint64_t& offset);
    bool walkElements(Cursor& in, uint64_t& offset, uint64_t end, bool inItem, int depth);
    bool walkSequence(Cursor& in, uint64_t& offset, uint64_t end, int depth);
    bool skipFragments(Cursor& in, uint64_t& offset, uint64_t end);
    const Element* find(uint32_t tag, bool& sure) const;
    const Element* findTop(uint32_t tag) const;
    // readPixelHeader's rows, columns, frames, samples, bits allocated and
    // type.
    HeaderAnswer pixelSize(PixelHeader& h) const;
    // A top-level US value as DCMTK's findAndGetUint16 gives it: 0 unless
    // found.
    HeaderAnswer topWord(uint32_t tag, uint16_t& out) const;

    bool explicitVR = true;
    bool encapsulated = false;
    std::string transferSyntax;
    // Nested look-ups and absences cannot be answered for certain (an
    // element the full reader might read as a sequence and this walk does
    // not).
    bool nestedUnsure = false;
    std::vector<Element> meta;
    std::vector<Element> top;
    std::vector<Element> nested;  // in document order
    // The top-level Pixel Data element: where its tag lies, its header as
    // stored, where its value starts. elementSize 0 when not found.
    uint64_t pixelElementAt = 0;
    unsigned char pixelElement[12] = {};
    uint32_t pixelElementSize = 0;
    uint64_t pixelValueAt = 0;
    // The walked file's identity (open only).
    bool identified = false;
    dcmPixelLocation identity;
};

}  // namespace dcmSDK
