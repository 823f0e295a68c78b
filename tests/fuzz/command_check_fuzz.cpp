// libFuzzer target: the checks of the command sets read on an association
// (the viewer's network library and the scanner bridge's clients) over any
// stream of PDU bytes. The first two input bytes choose where the stream is
// split into two reads. Whatever the bytes: both checkers come to the same
// answer with the same reason, in one read or in two, and a refused stream
// stays refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "command_check.h"
#include "net/netCommon.h"

namespace {

struct Outcome {
    bool passed;
    const char* reason;
};

template <class Checker>
Outcome oneRead(const uint8_t* data, size_t size)
{
    Checker checker;
    const bool passed = checker.advance(data, size);
    if (!passed && checker.advance(data, size)) std::abort();  // refused for good
    return {passed, checker.reason()};
}

template <class Checker>
Outcome twoReads(const uint8_t* data, size_t size, size_t split)
{
    Checker checker;
    const bool first = checker.advance(data, split);
    const bool passed = first && checker.advance(data + split, size - split);
    return {passed, checker.reason()};
}

bool same(const Outcome& a, const Outcome& b)
{
    if (a.passed != b.passed) return false;
    if (!a.reason || !b.reason) return a.reason == b.reason;
    return std::strcmp(a.reason, b.reason) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t split = (size_t(data[0]) << 8 | data[1]) % (size - 1);
    data += 2;
    size -= 2;
    using Viewer = dcmSDK::net::CommandSetChecker;
    const Outcome viewer = oneRead<Viewer>(data, size);
    const Outcome bridge = oneRead<SbCommandChecker>(data, size);
    if (viewer.passed == (viewer.reason != nullptr)) std::abort();  // a refusal, and only one, has a reason
    if (!same(viewer, bridge)) std::abort();
    if (!same(viewer, twoReads<Viewer>(data, size, split))) std::abort();
    if (!same(bridge, twoReads<SbCommandChecker>(data, size, split))) std::abort();
    return 0;
}
