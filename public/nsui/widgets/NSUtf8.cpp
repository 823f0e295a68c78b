#include "nsui/widgets/NSUtf8.h"

namespace NSUI {

size_t utf8CharacterLength(const std::string& text, size_t at)
{
    if (at >= text.size()) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 1 || at + length > text.size()) return 1;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    return length;
}

std::vector<std::string> utf8Characters(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8CharacterLength(text, at);
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string cutWithEllipsis(const std::string& text, const std::function<bool(const std::string&)>& fits)
{
    static const std::string ellipsis = "\xE2\x80\xA6";
    if (text.empty() || fits(text)) return text;
    std::vector<size_t> ends;  // byte ends of the characters
    for (size_t at = 0; at < text.size();) {
        at += utf8CharacterLength(text, at);
        ends.push_back(at);
    }
    size_t low = 0, high = ends.size();  // prefixes of `low` characters fit
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (fits(text.substr(0, ends[middle - 1]) + ellipsis))
            low = middle;
        else
            high = middle - 1;
    }
    std::string prefix = low ? text.substr(0, ends[low - 1]) : std::string();
    while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
    return prefix + ellipsis;
}

}  // namespace NSUI
