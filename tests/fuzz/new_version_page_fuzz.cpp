// The new-version page's scan over any fetched text: what it takes must be
// cut at the marks it looks for (a description that begins with "<h2" and
// holds no "<div", a link that begins with "<a" and holds no "</div>", both
// parts of the page), and a page without them gives two empty texts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/httpCenter.h"

namespace {

bool startsWith(const std::string& text, const char* mark) { return text.rfind(mark, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string page(reinterpret_cast<const char*>(data), size);
    std::string description = "stale", link = "stale";
    if (!findNewVersionParts(page, description, link)) {
        if (!description.empty() || !link.empty()) abort();
        return 0;
    }
    if (!startsWith(description, "<h2") || description.find("<div") != std::string::npos) abort();
    if (!startsWith(link, "<a") || link.find("</div>") != std::string::npos) abort();
    // The description is not the page's first "<h2", and the link is
    // followed by the closing "</div>".
    const size_t at = page.find(description, page.find("<h2") + 1);
    if (at == std::string::npos || page.find(link + "</div>", at + description.size()) == std::string::npos) abort();
    return 0;
}
