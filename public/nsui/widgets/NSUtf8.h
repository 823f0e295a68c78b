// UTF-8 characters of texts that come from outside (DICOM files, peers):
// never read past the end; a byte that starts no valid character, or a
// character cut short, counts as one character of one byte.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace NSUI {

// Bytes of the character starting at byte at (0 at or past the end).
size_t utf8CharacterLength(const std::string& text, size_t at);
// The text's characters in order.
std::vector<std::string> utf8Characters(const std::string& text);
// The text whole when fits(text), else its longest prefix, cut between
// characters and without trailing spaces, that fits with "…" after it
// (only "…" when none does). fits is asked about O(log n) candidates.
std::string cutWithEllipsis(const std::string& text, const std::function<bool(const std::string&)>& fits);

}  // namespace NSUI
