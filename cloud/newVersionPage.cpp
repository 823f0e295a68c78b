// The new-version page's scan of a fetched page: the description and the
// download link that the page shows (a file of its own: plain text work
// that needs nothing of the account centre around it).
#include <string>

#include "cloud/httpCenter.h"

bool findNewVersionParts(const std::string& page, std::string& description, std::string& link)
{
    description.clear();
    link.clear();
    // The description: from the second "<h2" to the first "<div" after it;
    // the link: from the second "<a" after that "<div" to the next "</div>".
    // Each search starts one character after the previous hit.
    auto next = [&page](const char* mark, size_t from) {
        return from == std::string::npos || from > page.size() ? std::string::npos : page.find(mark, from);
    };
    const size_t h2First = next("<h2", 0);
    const size_t h2 = next("<h2", h2First == std::string::npos ? h2First : h2First + 1);
    const size_t div = next("<div", h2 == std::string::npos ? h2 : h2 + 1);
    const size_t aFirst = next("<a", div == std::string::npos ? div : div + 1);
    const size_t a = next("<a", aFirst == std::string::npos ? aFirst : aFirst + 1);
    const size_t end = next("</div>", a == std::string::npos ? a : a + 1);
    if (h2 == std::string::npos || div == std::string::npos || a == std::string::npos || end == std::string::npos)
        return false;
    description = page.substr(h2, div - h2);
    link = page.substr(a, end - a);
    return true;
}
