// One opened DICOM file: the DCMTK file object, attribute look-up with text
// conversion to UTF-8, and the decoded pixel buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcspchrs.h"

namespace dcmSDK {

// Largest pixel buffer the layer decodes, in bytes. Sizes come from files
// that may arrive from network peers.
constexpr uint64_t kMaxPixelBytes = 1ull << 30;
// The functional groups of enhanced images: shared by all frames, and per
// frame.
constexpr uint32_t kSharedFunctionalGroups = 0x52009229;
constexpr uint32_t kPerFrameFunctionalGroups = 0x52009230;
// Largest Number of Frames accepted.
constexpr long kMaxFrames = 32767;
// The most bytes a pixel data element of a defined length can hold: a
// header describing more cannot match its pixel data.
constexpr uint64_t kMaxElementBytes = 0xFFFFFFFEull;

struct PixelHeader {
    uint16_t rows = 0;
    uint16_t columns = 0;
    long frames = 1;
    uint16_t samples = 1;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    uint16_t highBit = 0;
    uint16_t representation = 0;
    uint16_t planar = 0;
    std::string photometric;
    int type = -1;  // 0 8-bit grey, 1 16-bit grey, 2 RGB
    // Palette colour: 8- or 16-bit indices stored, RGB (type 2) decoded.
    bool palette = false;
};

// The three lookup tables of a palette colour image, reduced to 8 bits.
struct PaletteTables {
    uint32_t entries = 0;  // 1 to 65536
    int32_t firstMapped = 0;
    std::vector<uint8_t> red, green, blue;
};

class dcmFile {
public:
    // Null when the file cannot be opened, is not DICOM, or is refused by
    // the pre-scan, the parser or the pixel checks; reason says why.
    static std::unique_ptr<dcmFile> open(const char* path);
    static std::unique_ptr<dcmFile> open(const char* path, std::string& reason);
    // The attributes before the pixel data of a data set held in memory in
    // the given transfer syntax (no meta header): all of it when whole,
    // else its leading bytes. Null when they do not hold all of those
    // attributes or do not parse; refused (when given) then says why the
    // data set is refused for good (the pixel data's length, read from its
    // header, does not fit the image), and stays empty when more bytes or
    // the whole file might still be read.
    static std::unique_ptr<dcmFile> openHead(const void* data, size_t size, bool whole, E_TransferSyntax xfer,
                                             std::string* refused = nullptr);

    DcmDataset* dataset() { return format.getDataset(); }
    DcmMetaInfo* meta() { return format.getMetaInfo(); }

    // The element: meta header, data set, then inside sequences (group
    // 0028 only at the top level).
    DcmElement* findElement(uint16_t group, uint16_t element);
    // The value text in UTF-8, values joined by "\". False when absent.
    bool readString(uint16_t group, uint16_t element, std::string& value);
    bool readUint16(uint16_t group, uint16_t element, uint16_t& value);
    // dcmReader::readFunctionalGroupString's value, as UTF-8.
    bool readFunctionalGroupString(uint16_t macroGroup, uint16_t macroElement, uint16_t group, uint16_t element,
                                   std::string& value);
    // The value of an element already found, as UTF-8.
    bool elementText(DcmElement* element, std::string& value, size_t maxBinary);

    // The pixel header; false when the file has no usable pixel data.
    bool readPixelHeader(PixelHeader& header);
    // False with a reason when the pixel description cannot be decoded
    // safely: 4:2:2 data with an odd number of columns, uncompressed pixel
    // data shorter than rows x columns x frames x samples, or a header that
    // describes more frames or pixel bytes than the layer ever decodes (too
    // large to check). A file without pixel data, or with a kind the decoder
    // leaves alone, is consistent.
    bool pixelsConsistent(std::string& reason);
    // Decodes all frames into the buffer (see dcmReader).
    void* decodePixels(int& type, int& count);
    // The pixel buffer passes from one file to the next: a reader keeps it
    // over its files instead of faulting in fresh pages for every one.
    void adoptBuffer(std::unique_ptr<uint8_t[]> buffer, uint64_t capacity);
    std::unique_ptr<uint8_t[]> takeBuffer(uint64_t& capacity);

private:
    // A declared Specific Character Set made ready to decode values.
    struct Charset {
        std::string declared;  // the values joined by "\"; empty: none
        std::unique_ptr<DcmSpecificCharacterSet> converter;  // null when DCMTK cannot
        // The Japanese extensions when DCMTK's converter refused them.
        std::string japanese;
        void select(const std::string& name);
    };

    dcmFile() = default;
    // A value's bytes as UTF-8, decoded with the character set that holds
    // for the element: the innermost sequence item's own declaration, else
    // the data set's.
    std::string toUtf8(const std::string& raw, DcmEVR vr, DcmElement* element = nullptr);
    static std::string decodeWith(const Charset& set, const std::string& raw, DcmEVR vr);
    void* decodePixelsUnguarded(int& type, int& count);
    // The stored frames as the header describes them (a palette image's
    // as its indices).
    void* decodeFrames(PixelHeader h, int& type, int& count);
    // The palette's tables; false when one is missing or does not match its
    // descriptor (segmented tables included). out may be null.
    bool readPalette(PaletteTables* out);
    // readPixelHeader without asking for the pixel element itself; tooLarge
    // (when given) tells a header refused for its size.
    bool describePixels(PixelHeader& h, bool* tooLarge);
    // Compressed grey frames decoded one by one into the buffer, without
    // the library's decoded copy of the whole element; false when the
    // codec cannot (the caller then decodes the whole element).
    bool decodeGreyFrames(const PixelHeader& h, uint64_t frameBytes);

    // A pixel buffer of bytes, not initialised; false when out of memory.
    bool allocatePixels(uint64_t bytes);
    void releasePixels();

    DcmFileFormat format;
    std::string path;
    bool charsetChecked = false;
    Charset charset;  // the data set's
    std::unique_ptr<uint8_t[]> pixels;
    uint64_t pixelCapacity = 0;
    // The pixel data's length from its header, for a data set read up to
    // its pixel data (openHead); -1 when not known.
    int64_t headPixelLength = -1;
};

// Masks 16-bit stored values to Bits Stored (shifted down from High Bit) and
// sign-extends them when signed. in and out may be the same buffer.
void maskWords(const uint16_t* in, uint16_t* out, uint64_t n, const PixelHeader& h);
// Masks 8-bit stored values to Bits Stored, in place.
void maskBytes(uint8_t* values, uint64_t n, const PixelHeader& h);
// Masks n grey values of the header's type (0 or 1) in place.
void maskGrey(uint8_t* values, uint64_t n, const PixelHeader& h);

// Runs a call into DCMTK's parsing or decoding; an exception it throws
// becomes false with a reason.
bool guardParse(std::string& reason, const std::function<void()>& parse);

}  // namespace dcmSDK
