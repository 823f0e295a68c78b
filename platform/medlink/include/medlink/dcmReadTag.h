// dcmReadTag: the attributes of one DICOM file as texts, for the tag list
// page, the import and the favourites.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dcmSDK {

class dcmFile;

// One attribute of a tag list. Records stay valid after their reader is gone;
// the library frees them at dcmsdk_destroy.
struct DicomTags {
    char tag[50];           // "(gggg,eeee)"
    char value[256];        // the value text, cut to 255 bytes
    char description[262];  // the dictionary name, empty for unknown tags
    unsigned char flag;     // 1 for private attributes, else 0
};
static_assert(sizeof(DicomTags) == 569, "DicomTags layout");

class dcmReadTag {
public:
    dcmReadTag();
    ~dcmReadTag();
    dcmReadTag(const dcmReadTag&) = delete;
    dcmReadTag& operator=(const dcmReadTag&) = delete;

    // The caller's language code, set before setFileName.
    int language = 0;

    // Opens a file; false for a missing or non-DICOM file (as dcmReader).
    bool setFileName(const char* path);
    // Why the last setFileName failed ("" after a success).
    const char* getLastError() const { return lastError.c_str(); }
    // Takes the attributes from a data set in memory instead: its bytes as
    // a peer sent them (no meta header) in the transfer syntax given by
    // UID, the whole data set or only its leading bytes. False when those
    // bytes do not hold every attribute before the pixel data (read the
    // file then).
    bool setHead(const void* data, size_t size, bool whole, const char* transferSyntaxUID);

    // The value text (UTF-8, several values joined by "\"); never null, empty
    // when absent. Valid until the next setFileName or destruction.
    const char* getTag(unsigned short group, unsigned short element);

    // Every attribute of the file (meta header first); the attributes inside
    // a sequence's items follow the sequence, their tag text led by one ">"
    // per nesting level (the items themselves get no record). The array
    // belongs to the reader (valid until the next setFileName); the records
    // belong to the library. Null, count 0, without an open file.
    DicomTags** getTagList(int& count);

    // Width / height of the image in millimetres (Columns x column spacing
    // over Rows x row spacing, spacing 1 when Pixel Spacing is missing);
    // 1 without an open file or without Rows and Columns.
    float getImageScale();

private:
    std::unique_ptr<dcmFile> file;
    std::string lastError;
    std::map<unsigned int, std::string> values;
    std::vector<DicomTags*> list;
};

}  // namespace dcmSDK
