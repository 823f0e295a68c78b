#include "medlink/dcmReadTag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcmFile.h"
#include "dcmInternal.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace dcmSDK {

dcmReadTag::dcmReadTag() = default;
dcmReadTag::~dcmReadTag() = default;

bool dcmReadTag::setFileName(const char* path)
{
    values.clear();
    list.clear();
    file = dcmFile::open(path, lastError);
    return file != nullptr;
}

bool dcmReadTag::setHead(const void* data, size_t size, bool whole, const char* transferSyntaxUID)
{
    values.clear();
    list.clear();
    lastError.clear();
    file = dcmFile::openHead(data, size, whole, DcmXfer(transferSyntaxUID ? transferSyntaxUID : "").getXfer(),
                             &lastError);
    return file != nullptr;
}

const char* dcmReadTag::getTag(unsigned short group, unsigned short element)
{
    static const char kEmpty[] = "";
    if (!file) return kEmpty;
    unsigned int key = (unsigned int)group << 16 | element;
    auto found = values.find(key);
    if (found == values.end()) {
        std::string text;
        if (!file->readString(group, element, text)) text.clear();
        found = values.emplace(key, text).first;
    }
    return found->second.c_str();
}

namespace {

// Appends one record per element of the item, each sequence followed by the
// elements of its items, one ">" per nesting level before the tag text.
void appendElements(dcmFile& file, DcmItem* item, int level, std::vector<DicomTags*>& list)
{
    for (unsigned long i = 0; i < item->card(); ++i) {
        DcmElement* element = item->getElement(i);
        if (!element) continue;
        DcmTag tag = element->getTag();
        DicomTags* record = newPooledTagRecord();
        // The text keeps its tag whole: deep levels lose ">" marks, never
        // the tag itself.
        const int marks = std::min<int>(level, static_cast<int>(sizeof(record->tag)) - 12);
        std::string tagText(static_cast<size_t>(std::max(marks, 0)), '>');
        char own[16];
        snprintf(own, sizeof(own), "(%04X,%04X)", tag.getGTag(), tag.getETag());
        tagText += own;
        copyTextCut(tagText, record->tag, sizeof(record->tag));
        std::string value;
        DcmSequenceOfItems* sequence = element->ident() == EVR_SQ ? static_cast<DcmSequenceOfItems*>(element) : nullptr;
        if (sequence) {
            value = "(sequence of " + std::to_string(sequence->card()) + " items)";
        } else if (!file.elementText(element, value, 256)) {
            value = "(" + std::to_string(element->getLength()) + " bytes)";
        }
        copyTextCut(value, record->value, sizeof(record->value));
        const char* name = tag.getTagName();
        copyTextCut(name && strcmp(name, "Unknown Tag & Data") != 0 ? name : "", record->description,
                    sizeof(record->description));
        record->flag = tag.isPrivate() ? 1 : 0;
        list.push_back(record);
        if (!sequence) continue;
        for (unsigned long n = 0; n < sequence->card(); ++n)
            if (DcmItem* child = sequence->getItem(n)) appendElements(file, child, level + 1, list);
    }
}

}  // namespace

DicomTags** dcmReadTag::getTagList(int& count)
{
    count = 0;
    list.clear();
    if (!file) return nullptr;
    DcmItem* parts[2] = {file->meta(), file->dataset()};
    for (DcmItem* part : parts)
        if (part) appendElements(*file, part, 0, list);
    count = static_cast<int>(list.size());
    return list.empty() ? nullptr : list.data();
}

float dcmReadTag::getImageScale()
{
    if (!file) return 1.0f;
    uint16_t rows = 0, columns = 0;
    if (!file->readUint16(0x0028, 0x0010, rows) || !file->readUint16(0x0028, 0x0011, columns) || rows == 0 ||
        columns == 0)
        return 1.0f;
    double rowSpacing = 1.0, columnSpacing = 1.0;
    std::string spacing;
    if (file->readString(0x0028, 0x0030, spacing)) {
        double a = 0, b = 0;
        if (sscanf(spacing.c_str(), "%lf\\%lf", &a, &b) == 2 && a > 0 && b > 0) {
            rowSpacing = a;
            columnSpacing = b;
        }
    }
    return static_cast<float>(columns * columnSpacing / (rows * rowSpacing));
}

}  // namespace dcmSDK
