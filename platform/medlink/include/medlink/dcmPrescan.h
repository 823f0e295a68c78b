// dcmPrescan: a light walk over the encoded elements of a DICOM file or
// data set (tags, VRs and lengths only; no values are interpreted and no
// recursion is used) that refuses what would make a full parse unsafe:
//   - sequences and items nested deeper than kPrescanMaxDepth;
//   - an element, item or fragment whose length reaches beyond the bytes
//     that are present;
//   - more than kPrescanMaxItemsPerSequence items in one sequence, or more
//     than kPrescanMaxItems items (and fragments) in the whole data set;
//   - a deflated data set that inflates beyond kPrescanMaxInflated bytes;
//   - a Directory Record Type (0004,1430) longer than 16 characters, which
//     makes DCMTK's directory record reader throw.
// Every reader of outside bytes runs it before DCMTK sees the bytes. Files
// that are merely unusual (missing delimiters at the end, unknown VRs) pass:
// refusing them is the full parser's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dcmSDK {

constexpr int kPrescanMaxDepth = 64;
constexpr uint32_t kPrescanMaxItemsPerSequence = 100000;
constexpr uint32_t kPrescanMaxItems = 1000000;
constexpr uint64_t kPrescanMaxInflated = 512ull << 20;

struct dcmPrescanResult {
    bool ok = true;
    // The refusal is about the resources a full parse would need (item
    // counts, inflated size) rather than about a malformed encoding; a
    // storage service answers 0xA700 for it instead of 0xC000.
    bool resources = false;
    // Why the bytes were refused, for the log; empty when ok.
    std::string reason;
};

// A Part-10 file (with or without the 128-byte preamble) or a bare data set
// in memory. The transfer syntax comes from the meta header when there is
// one, else it is guessed as DCMTK does (explicit or implicit VR, little
// endian).
dcmPrescanResult dcmPrescanBuffer(const uint8_t* data, size_t size);
// The same for a file; a file that cannot be opened is refused.
dcmPrescanResult dcmPrescanFile(const char* path);
// A data set (no meta header) in the given transfer syntax UID, such as
// the data set of a C-STORE request. partial: the bytes are only the data
// set's first ones; what reaches beyond their end is not refused (the walk
// ends there).
dcmPrescanResult dcmPrescanDataset(const uint8_t* data, size_t size, const char* transferSyntaxUID,
                                   bool partial = false);

}  // namespace dcmSDK
