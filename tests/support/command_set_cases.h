// Byte streams for the checkers of command sets read on an association,
// and the table of streams each checker has to pass or refuse: the viewer's
// network library and the scanner bridge check the same way.
#ifndef ORVEXA_TESTS_COMMAND_SET_CASES_H
#define ORVEXA_TESTS_COMMAND_SET_CASES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace commandSetCases {

using Bytes = std::vector<unsigned char>;

inline Bytes be32(uint32_t value)
{
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// PDU header: type, reserved, 32-bit body length.
inline Bytes pduHeader(unsigned char type, uint32_t length) { return join({{type, 0}, be32(length)}); }

// PDV item header: item length (context ID + control + fragment), context ID, control.
inline Bytes pdvHeader(uint32_t fragment, unsigned char control) { return join({be32(fragment + 2), {1, control}}); }

inline Bytes filler(size_t n) { return Bytes(n, 0x5a); }

Bytes le16(uint16_t value) { return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)}; }

Bytes le32(uint32_t value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// An implicit VR little endian element; its length is the value's unless given.
inline Bytes element(uint16_t group, uint16_t number, const Bytes& value, uint32_t length)
{
    return join({le16(group), le16(number), le32(length), value});
}

inline Bytes element(uint16_t group, uint16_t number, const Bytes& value)
{
    return element(group, number, value, static_cast<uint32_t>(value.size()));
}

inline Bytes uidValue(std::string text)
{
    if (text.size() % 2) text.push_back('\0');
    return Bytes(text.begin(), text.end());
}

// A command set: its group length, then the elements.
inline Bytes commandSet(std::initializer_list<Bytes> elements)
{
    Bytes body = join(elements);
    return join({element(0, 0, le32(static_cast<uint32_t>(body.size()))), body});
}

inline Bytes echoCommand()
{
    return commandSet({element(0, 0x0002, uidValue("1.2.840.10008.1.1")), element(0, 0x0100, le16(0x0030)),
                       element(0, 0x0110, le16(1)), element(0, 0x0800, le16(0x0101))});
}

inline Bytes storeCommand()
{
    return commandSet({element(0, 0x0002, uidValue("1.2.840.10008.5.1.4.1.1.2")), element(0, 0x0100, le16(0x0001)),
                       element(0, 0x0110, le16(7)), element(0, 0x0700, le16(0)), element(0, 0x0800, le16(0)),
                       element(0, 0x1000, uidValue("1.2.826.0.1.3680043.2.1125.62.1"))});
}

inline Bytes findCommand()
{
    return commandSet({element(0, 0x0002, uidValue("1.2.840.10008.5.1.4.1.2.2.1")), element(0, 0x0100, le16(0x0020)),
                       element(0, 0x0110, le16(3)), element(0, 0x0700, le16(0)), element(0, 0x0800, le16(0))});
}

// A data set with an undefined-length sequence in it: passed as it is.
inline Bytes dataSet()
{
    return join({element(0x0008, 0x0052, uidValue("STUDY")), element(0x0008, 0x1115, {}, 0xFFFFFFFF),
                 element(0xFFFE, 0xE000, {}, 0xFFFFFFFF), element(0x0010, 0x0010, uidValue("Doe^Jane")),
                 element(0xFFFE, 0xE00D, {}), element(0xFFFE, 0xE0DD, {}), filler(300)});
}

inline void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

// A sequence nested depth levels deep, undefined lengths throughout.
inline Bytes nestedUndefined(int depth)
{
    Bytes out;
    for (int i = 0; i < depth; ++i) {
        append(out, element(0x0040, 0xA730, {}, 0xFFFFFFFF));
        append(out, element(0xFFFE, 0xE000, {}, 0xFFFFFFFF));
    }
    for (int i = 0; i < depth; ++i) {
        append(out, element(0xFFFE, 0xE00D, {}));
        append(out, element(0xFFFE, 0xE0DD, {}));
    }
    return out;
}

// The same with defined lengths: each level's two headers, the lengths
// counting the levels inside.
inline Bytes nestedDefined(int depth)
{
    Bytes out;
    for (int i = 0; i < depth; ++i) {
        const uint32_t inner = static_cast<uint32_t>(16 * (depth - i - 1));
        append(out, element(0x0040, 0xA730, {}, inner + 8));
        append(out, element(0xFFFE, 0xE000, {}, inner));
    }
    return out;
}

// A message as P-DATA-TF PDUs of one PDV each, fragments of at most
// `fragment` bytes, the command's PDVs marked as such.
inline Bytes message(const Bytes& command, const Bytes& data = {}, size_t fragment = 16372)
{
    Bytes out;
    auto send = [&](const Bytes& bytes, unsigned char kind) {
        for (size_t start = 0; start < bytes.size() || start == 0; start += fragment) {
            const size_t n = std::min(fragment, bytes.size() - start);
            const bool last = start + n >= bytes.size();
            Bytes part(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + n));
            append(out, pduHeader(0x04, static_cast<uint32_t>(n + 6)));
            append(out, pdvHeader(static_cast<uint32_t>(n), static_cast<unsigned char>(kind | (last ? 0x02 : 0))));
            append(out, part);
            if (bytes.empty()) break;
        }
    };
    send(command, 0x01);
    if (!data.empty()) send(data, 0x00);
    return out;
}

// An association answer whose body holds 0xFF bytes: not a command.
inline Bytes associateAnswer() { return join({pduHeader(0x02, 40), Bytes(40, 0xFF)}); }

// A command set grown to exactly `size` bytes by a private element.
inline Bytes commandOfSize(size_t size)
{
    const Bytes head = echoCommand();
    return join({head, element(0, 0x5555, filler(size - head.size() - 8))});
}

// Each case is a stream as an association reads it, and where a checker
// refuses it: the offset of the byte whose read fails (every byte of the
// offending PDU before it is taken, the PDU is never complete), or none.
// Checker: advance(data, length) -> bool and reason() -> const char*.
template <class Checker>
void expectRefusalsAsDcmtkNeeds()
{
    constexpr size_t kPasses = SIZE_MAX;
    struct Case {
        const char* name;
        Bytes stream;
        size_t failAt;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"C-ECHO request", join({associateAnswer(), message(echoCommand())}), kPasses, nullptr},
        {"C-STORE request with its data set", join({message(storeCommand(), dataSet(), 100)}), kPasses, nullptr},
        {"C-FIND request and identifier in one PDU each", message(findCommand(), dataSet()), kPasses, nullptr},
        {"command in fragments of 7 bytes", message(findCommand(), {}, 7), kPasses, nullptr},
        {"two messages, then a release request",
         join({message(echoCommand()), message(storeCommand(), dataSet()), pduHeader(0x05, 4), filler(4)}), kPasses,
         nullptr},
        {"command and data set PDVs in one PDU",
         join({pduHeader(0x04, static_cast<uint32_t>(6 + echoCommand().size() + 6 + 10)),
               pdvHeader(static_cast<uint32_t>(echoCommand().size()), 0x03), echoCommand(), pdvHeader(10, 0x02),
               filler(10)}),
         kPasses, nullptr},
        {"command of 16384 bytes", message(commandOfSize(16384), {}, 4000), kPasses, nullptr},
    };
    {
        // An element of undefined length: refused at its header's last byte.
        const Bytes command = commandSet(
            {element(0, 0x0100, le16(0x0030)), element(0, 0x0800, le16(0x0101)), element(0, 0x0002, {}, 0xFFFFFFFF)});
        const Bytes first = message(echoCommand());
        cases.push_back({"element of undefined length", join({first, message(command)}),
                         first.size() + 12 + command.size() - 1,
                         "a command set holding an element of undefined length"});
    }
    {
        const Bytes command = join({echoCommand(), nestedUndefined(10000)});
        cases.push_back({"sequence nested 10,000 levels, undefined lengths", message(command, {}, 16372),
                         12 + echoCommand().size() + 7, "a command set holding an element of undefined length"});
    }
    {
        // The second PDU of 16372 command bytes crosses the bound.
        const Bytes command = join({echoCommand(), nestedDefined(10000)});
        cases.push_back({"sequence nested 10,000 levels, defined lengths", message(command, {}, 16372),
                         16384 + 12 + 16384 - 16372, "a command set longer than 16384 bytes"});
    }
    cases.push_back({"command of 16385 bytes", message(commandOfSize(16385), {}, 16385), 12 + 16384,
                     "a command set longer than 16384 bytes"});
    {
        // The last element claims 20 bytes, 4 are there.
        const Bytes command = join({echoCommand(), element(0, 0x5555, filler(4), 20)});
        const Bytes stream = message(command);
        cases.push_back({"last element past the command's end", stream, stream.size() - 1,
                         "a command set whose last element runs past its end"});
    }
    {
        const Bytes command = join({echoCommand(), le16(0)});
        const Bytes stream = message(command);
        cases.push_back({"element header cut by the command's end", stream, stream.size() - 1,
                         "a command set whose last element runs past its end"});
    }
    {
        // A PDV item claiming more than its PDU holds.
        const Bytes stream = join({pduHeader(0x04, 6 + 10), be32(100), Bytes{1, 0x03}, filler(10)});
        cases.push_back({"PDV item longer than its PDU", stream, 11, "a P-DATA-TF whose PDV items do not fit it"});
    }

    for (const Case& c : cases) {
        const Bytes& bytes = c.stream;
        // In one read.
        {
            Checker checker;
            EXPECT_EQ(checker.advance(bytes.data(), bytes.size()), c.failAt == kPasses) << c.name;
            EXPECT_STREQ(checker.reason(), c.reason) << c.name;
            EXPECT_FALSE(c.reason && checker.advance(bytes.data(), 1)) << c.name << ": refused for good";
        }
        // Byte by byte: refused exactly at failAt.
        {
            Checker checker;
            size_t failed = kPasses;
            for (size_t i = 0; i < bytes.size() && failed == kPasses; ++i)
                if (!checker.advance(&bytes[i], 1)) failed = i;
            EXPECT_EQ(failed, c.failAt) << c.name << ": byte by byte";
            EXPECT_STREQ(checker.reason(), c.reason) << c.name << ": byte by byte";
        }
        // In two reads, split at every byte (in the long streams at every
        // 97th, and around the refused byte).
        std::vector<size_t> splits;
        const size_t step = bytes.size() > 20000 ? 97 : 1;
        for (size_t split = 0; split <= bytes.size(); split += step) splits.push_back(split);
        if (c.failAt != kPasses)
            for (size_t split = c.failAt > 8 ? c.failAt - 8 : 0; split <= c.failAt + 8 && split <= bytes.size();
                 ++split)
                splits.push_back(split);
        for (size_t split : splits) {
            Checker checker;
            const bool first = checker.advance(bytes.data(), split);
            const bool second = first && checker.advance(bytes.data() + split, bytes.size() - split);
            ASSERT_EQ(first, c.failAt == kPasses || c.failAt >= split) << c.name << ": split at " << split;
            ASSERT_EQ(second, c.failAt == kPasses) << c.name << ": split at " << split;
        }
    }
}

}  // namespace commandSetCases

#endif
