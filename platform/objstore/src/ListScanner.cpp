// A small scanner for the bucket listing: it reads only the Key, Size and
// LastModified elements inside each Contents element.
#include "objstore/objstore.h"

namespace objstore {

namespace {

// The text between <name> and </name> inside [from, to); false when absent.
bool element(const std::string& xml, size_t from, size_t to, const std::string& name,
             std::string& value) {
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const size_t begin = xml.find(open, from);
    if (begin == std::string::npos || begin >= to) return false;
    const size_t start = begin + open.size();
    const size_t end = xml.find(close, start);
    if (end == std::string::npos || end > to) return false;
    value = xml.substr(start, end - start);
    return true;
}

// Replaces the five predefined XML entities.
std::string unescape(const std::string& text) {
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& entity : entities) {
                const std::string name = entity.first;
                if (text.compare(i, name.size(), name) == 0) {
                    out += entity.second;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace

std::vector<ObjectEntry> scanListing(const std::string& xml) {
    std::vector<ObjectEntry> entries;
    size_t pos = 0;
    for (;;) {
        const size_t begin = xml.find("<Contents>", pos);
        if (begin == std::string::npos) break;
        const size_t end = xml.find("</Contents>", begin);
        if (end == std::string::npos) break;
        ObjectEntry entry;
        std::string key;
        if (element(xml, begin, end, "Key", key)) {
            entry.key = unescape(key);
            element(xml, begin, end, "Size", entry.size);
            element(xml, begin, end, "LastModified", entry.lastModified);
            entries.push_back(entry);
        }
        pos = end + 11;
    }
    return entries;
}

}  // namespace objstore
