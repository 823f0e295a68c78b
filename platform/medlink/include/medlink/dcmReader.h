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

namespace dcmSDK {

class dcmFile;
class dcmHeaderWalk;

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

    // The first frame as an 8-bit RGB PNG through the PNG-save callback:
    // rescaled, through the file's VOI window when it has one, else its
    // minimum to maximum. flag is accepted for callers and not used.
    bool convertToPngFile(const char* path, bool flag);

private:
    // The full reader, opened on demand after setFileNameHeaderOnly.
    bool fullFile();

    int language = 0;
    std::unique_ptr<dcmFile> file;
    std::string lastError;
    std::unique_ptr<dcmHeaderWalk> header;
    std::string headerPath;
};

}  // namespace dcmSDK
