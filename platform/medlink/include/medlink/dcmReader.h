// dcmReader: reads one DICOM file at a time - its attributes as texts or
// numbers, its pixel type and its raw pixels - and turns it into a PNG.
//
// One object per reading job, used by one thread at a time; several readers
// may work in parallel on different threads. setFileName may be called again
// for the next file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dcmSDK {

class dcmFile;
class dcmHeaderWalk;

// Where a file's uncompressed grey pixel values lie and how they are
// stored, as a header walk found them, with the file's identity at that
// moment. Plain data: it may be kept and handed to another reader.
struct dcmPixelLocation {
    // The file: device, inode, size, modification and status change times
    // (nanoseconds).
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    // The Pixel Data element: offset of its tag, its header bytes as stored
    // (8 implicit VR, 12 explicit VR), offset and length of its value.
    uint64_t elementAt = 0;
    unsigned char element[12] = {};
    uint32_t elementSize = 0;
    uint64_t valueAt = 0;
    uint32_t valueLength = 0;
    // The pixel description, as the full reader takes it.
    uint16_t rows = 0;
    uint16_t columns = 0;
    int32_t frames = 1;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    uint16_t highBit = 0;
    uint16_t representation = 0;
    // 0 8-bit grey, 1 16-bit grey.
    int type = -1;
};

class dcmReader {
public:
    dcmReader();
    ~dcmReader();
    dcmReader(const dcmReader&) = delete;
    dcmReader& operator=(const dcmReader&) = delete;

    // The caller's language code (the engine's LanguageType as an integer).
    void setLanguage(int language);
    int getLanguage() const { return language; }

    // Opens a file. False, leaving no file open, when it is missing, empty,
    // unreadable or not DICOM: a file is taken when it carries the "DICM"
    // preamble or its data set holds SOP Class UID, Study Instance UID or
    // Pixel Data. Frees the previous file's pixel buffer.
    bool setFileName(const char* path);
    // Why the last setFileName failed, for the user and the log: the limit
    // or check that refused the file, the parser's message, "not a DICOM
    // file". "" after a success.
    const char* getLastError() const { return lastError.c_str(); }

    // Opens a file for header reads: texts, numbers and the pixel type come
    // from a quick walk over the file's attributes (the pixels are skipped,
    // not read) wherever that gives the same answer as the full reader, and
    // from the full reader, opened on demand, everywhere else. The same
    // files are taken as by setFileName; the pixels and PNG conversion open
    // the full reader.
    bool setFileNameHeaderOnly(const char* path);

    // From the header only: 0 8-bit grey, 1 16-bit grey, 2 RGB (3 samples of
    // 8 bits). False when the file has no decodable pixel data or its sizes
    // are out of range (Rows or Columns 0, Number of Frames above 32767).
    bool readDicomPixelType(int& type);

    // The value as stored, several values joined by "\", converted to UTF-8,
    // zero-terminated, cut at a character boundary to length - 1 bytes.
    // Looks at the top level first, then into sequences. False when absent.
    bool readDicomTagString(unsigned short group, unsigned short element, char* buffer, int length);

    // An attribute of an enhanced (multi-frame) image's functional groups,
    // where such images keep what others hold at the top level (rescale,
    // pixel spacing, window): the attribute (group, element) of the first
    // item of the functional group macro's sequence (macroGroup,
    // macroElement) in the first item of the Shared Functional Groups
    // Sequence (5200,9229), else in the first item of the Per-frame
    // Functional Groups Sequence (5200,9230). Nothing else is looked at (a
    // value in another sequence describes something else). The value as
    // readDicomTagString gives it; false when absent there.
    bool readFunctionalGroupString(unsigned short macroGroup, unsigned short macroElement, unsigned short group,
                                   unsigned short element, char* buffer, int length);

    // A numeric value, also read from decimal or integer strings. False when
    // absent or not a number within 0..65535.
    bool readDicomTagUint16(unsigned short group, unsigned short element, unsigned short& value);

    // The pixels of all frames as stored values (no rescale, no VOI):
    // type 0 one byte, type 1 two bytes (masked to Bits Stored and
    // sign-extended for signed data), type 2 three bytes RGB interleaved
    // (planar and YBR data converted). count = frames x rows x columns.
    // The buffer belongs to the reader until the next setFileName or its
    // destruction. Null when the pixels cannot be decoded.
    void* readDicomPixelPointer(int& type, int& count);

    // After setFileNameHeaderOnly: where the file's pixels lie, when its
    // header was walked and they are uncompressed little-endian grey values
    // read as stored (see dcmPixelLocation). False otherwise; the pixels
    // are then read by readDicomPixelPointer.
    bool pixelLocation(dcmPixelLocation& where);
    // After setFileNameHeaderOnly: true when the file's uncompressed Pixel
    // Data holds fewer bytes than its rows, columns, frames, samples and
    // bits allocated ask for (stored and needed are then the two counts).
    bool pixelDataShort(uint64_t& stored, uint64_t& needed);
    // The pixels of the file at path read straight from the location a
    // walk found, without parsing its header: the same values, type and
    // count as readDicomPixelPointer gives. Only when the file is still the
    // one walked (same device, inode, size, modification and change times)
    // and holds the same Pixel Data element header at the same offset;
    // null otherwise, and on a read error or a file cut short, and the
    // caller opens the file with setFileName. Closes any open file; the
    // buffer belongs to the reader until its next read or its destruction.
    void* readPixelsAt(const char* path, const dcmPixelLocation& where, int& type, int& count);

    // The first frame as an 8-bit RGB PNG through the PNG-save callback:
    // rescaled, through the file's VOI window when it has one, else its
    // minimum to maximum. With flag false the PNG has the image's rows and
    // columns; with flag true it is a thumbnail (see thumbnailSize), each
    // of its pixels the mean of the image's pixels under it.
    bool convertToPngFile(const char* path, bool flag);

    // The longer side of a thumbnail, in pixels.
    static constexpr int kThumbnailSide = 256;
    // A thumbnail's size for an image of columns x rows whose pixels are
    // aspect times as high as wide (Pixel Spacing, else Pixel Aspect Ratio,
    // else 1): the image's shape on the patient, its longer side that of
    // the image (never enlarged) or kThumbnailSide when that is shorter.
    static void thumbnailSize(int columns, int rows, double aspect, int& width, int& height);

private:
    // A pixel's height over its width from the open file; 1 without a
    // usable Pixel Spacing or Pixel Aspect Ratio.
    double pixelAspect();
    static std::vector<unsigned char> reduceRgb(const std::vector<unsigned char>& rgb, int columns, int rows,
                                                int width, int height);
    // The full reader, opened on demand after setFileNameHeaderOnly.
    bool fullFile();
    // Closes the open file, keeping its pixel buffer for the next one.
    void closeFile();
    // Hands the kept pixel buffer to the file just opened.
    void lendBuffer();

    int language = 0;
    std::unique_ptr<dcmFile> file;
    std::string lastError;
    std::unique_ptr<dcmHeaderWalk> header;
    std::string headerPath;
    // The pixel buffer, kept from one file to the next (lent to the open
    // file while there is one).
    std::unique_ptr<uint8_t[]> located;
    uint64_t locatedCapacity = 0;
};

}  // namespace dcmSDK
