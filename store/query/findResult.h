// Query answers of a PACS as plain records. An answer text is a run of items
// "gggg,eeee[value]" (lower-case hexadecimal); a series answer (it has
// 0008,0060) becomes a findSeriesRecord, a study answer (it has 0010,0010) a
// findStudyRecord. The records travel as owned payload buffers (malloc'ed,
// freed with the payload); receivers copy what they keep.
#pragma once

#include <string>

struct findStudyRecord {
    char studyDateTime[256];    // 0008,0020 + 0008,0030 as "YYYY.MM.DD hh:mm:ss"
    char institution[256];      // 0008,0080
    char studyDescription[256]; // 0008,1030
    char patientName[256];      // 0010,0010
    char patientID[256];        // 0010,0020
    char birthDate[256];        // 0010,0030
    char sex[256];              // 0010,0040
    char studyUID[256];         // 0020,000d
    char studyID[256];          // 0020,0010
};

struct findSeriesRecord {
    char seriesDateTime[256];    // 0008,0021 + 0008,0031
    char modality[256];          // 0008,0060
    char seriesDescription[256]; // 0008,103e
    char studyUID[256];          // 0020,000d
    char seriesUID[256];         // 0020,000e
    char seriesNumber[256];      // 0020,0011
    char instanceCount[256];     // 0020,1209
};

namespace findResult {

enum Kind { kNone = 0, kStudy = 1, kSeries = 2 };

// Parses one answer. Returns the kind of record made (new, calloc'ed; the
// caller frees it with free()), or kNone when the answer is neither kind or
// lacks its identifying texts (nothing is made then).
Kind parse(const std::string& answer, findStudyRecord** study, findSeriesRecord** series);

// The value of the first item with this tag, as the item reader sees it;
// found false when the answer has no such item.
std::string itemValue(const std::string& answer, const char* tag, bool* found = nullptr);

// Date followed by time: from 14 characters on "YYYY.MM.DD hh:mm:ss" of the
// first 14, else unchanged.
std::string dateTimeText(const std::string& date, const std::string& time);

}  // namespace findResult
