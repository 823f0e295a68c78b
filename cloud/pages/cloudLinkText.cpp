#include "cloudLinkText.h"

#include <cerrno>
#include <cstdlib>

#include "base64.h"
#include "shell/config/loginState.h"

namespace cloudLinkText {

const char* const kLinkPath = "/l.php?";

namespace {

bool allDigits(const std::string& text, size_t maxLength)
{
    return !text.empty() && text.size() <= maxLength && text.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Byte offsets of the UTF-8 characters of text (a stray continuation byte
// counts with the character before it).
std::vector<size_t> characterStarts(const std::string& text)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
    return starts;
}

}  // namespace

bool isObjectName(const std::string& name)
{
    const size_t cut = name.rfind('_');
    if (cut == std::string::npos) return false;
    return isValidUserId(name.substr(0, cut)) && allDigits(name.substr(cut + 1), std::string::npos);
}

std::string makeLink(const std::string& serverBase, const std::vector<Item>& items)
{
    std::string list;
    for (const Item& item : items) {
        if (!list.empty()) list += ",";
        list += item.objectName + "_" + std::to_string(item.size);
    }
    return serverBase + kLinkPath +
           cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(list.data()),
                                           static_cast<unsigned int>(list.size()));
}

std::vector<Item> readLink(const std::string& link)
{
    std::vector<Item> items;
    const size_t at = link.find("php?");
    if (at == std::string::npos) return items;
    const std::string encoded = link.substr(at + 4);
    if (encoded.size() > 0xFFFFFFF0u) return items;
    const std::string list = cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(encoded.data()),
                                                             static_cast<unsigned int>(encoded.size()));
    for (const std::string& text : split(list, ',')) {
        const std::vector<std::string> pieces = split(text, '_');
        if (pieces.size() != 3) continue;
        const std::string name = pieces[0] + "_" + pieces[1];
        if (!isObjectName(name) || !allDigits(pieces[2], 20)) continue;
        errno = 0;
        char* end = nullptr;
        const long long size = std::strtoll(pieces[2].c_str(), &end, 10);
        if (errno == ERANGE || end == nullptr || *end != '\0') continue;
        items.push_back(Item{name, static_cast<int64_t>(size)});
    }
    return items;
}

std::string shortened(const std::string& text, int headLength, int tailLength)
{
    const std::vector<size_t> starts = characterStarts(text);
    if (starts.size() <= 45 || headLength < 0 || tailLength < 0 ||
        static_cast<size_t>(headLength) + static_cast<size_t>(tailLength) >= starts.size())
        return text;
    return text.substr(0, starts[static_cast<size_t>(headLength)]) + "......" +
           text.substr(starts[starts.size() - static_cast<size_t>(tailLength)]);
}

}  // namespace cloudLinkText
