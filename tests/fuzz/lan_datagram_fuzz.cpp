// The LAN datagram handler: the receive loop's Base64 decoding, then the
// discovery message handling of the decoded text.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base64.h"
#include "store/discovery/sniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A port of its own per process: parallel runs do not share one.
    static NSUI::sniffer* node = NSUI::sniffer::createInstance(20000 + int(getpid() % 20000));
    if (size == 0) return 0;
    // First byte: whether the rest is a datagram (Base64) or the decoded text.
    std::string text;
    if (data[0] & 1)
        text = cocos2d::safeBase64DecodeString(data + 1, static_cast<unsigned int>(size - 1));
    else
        text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    node->onDatagram(text, static_cast<int32_t>(text.size()), "127.0.0.1");
    return 0;
}
