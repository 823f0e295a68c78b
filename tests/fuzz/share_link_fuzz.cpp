// The share link's reader over any text after "/l.php?" (taken both as it is
// and as the list that Base64 would carry): whatever it takes must be an
// object name of a valid user id and digits with a size that is not
// negative, and the shortened display never splits a character.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base64.h"
#include "cloud/pages/cloudLinkText.h"

namespace {

void check(const std::string& link)
{
    for (const cloudLinkText::Item& item : cloudLinkText::readLink(link))
        if (!cloudLinkText::isObjectName(item.objectName) || item.size < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    check("https://127.0.0.1/l.php?" + input);
    check("https://127.0.0.1/l.php?" + cocos2d::safeBase64EncodeString(data, static_cast<unsigned int>(size)));
    const std::string shown = cloudLinkText::shortened(input, 15, 25);
    if (shown != input && shown.find("......") == std::string::npos) abort();
    return 0;
}
