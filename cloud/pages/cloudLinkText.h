// The text of a share link: the server base address, "/l.php?" and the
// Base64 of the shared series as "object_size" items joined by ",". An
// object name is a user id, "_" and decimal digits; a link names objects and
// their sizes only, so it grants nothing beyond the series it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cloudLinkText {

struct Item {
    std::string objectName;  // user id "_" digits
    int64_t size = 0;        // archive size in bytes
};

// The path between the base address and the encoded list.
extern const char* const kLinkPath;  // "/l.php?"

// The link for these items, in their order.
std::string makeLink(const std::string& serverBase, const std::vector<Item>& items);

// The items of a link: the text after the first "php?", Base64-decoded and
// split at ",". An item counts only when it splits at "_" into exactly three
// pieces: a valid user id, decimal digits and a decimal size of at most 20
// digits that fits 64 bits. Other items are skipped.
std::vector<Item> readLink(const std::string& link);

// True when an object name is a valid user id, "_" and decimal digits.
bool isObjectName(const std::string& name);

// A text of more than 45 UTF-8 characters as its first headLength
// characters, "......" and its last tailLength characters; shorter texts
// whole. Cuts fall on character boundaries.
std::string shortened(const std::string& text, int headLength, int tailLength);

}  // namespace cloudLinkText
