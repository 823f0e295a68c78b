// The pre-scan: nesting, lengths and item counts at and past their bounds
// in every encoding it walks, and no refusal of the files DCMTK reads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "medlink/dcmPrescan.h"
#include "medlink/dcmReadTag.h"

using namespace dcmSDK;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}
void tag(Bytes& b, uint16_t g, uint16_t e)
{
    put16(b, g);
    put16(b, e);
}
// An explicit VR element header with a 4-byte length.
void longHeader(Bytes& b, uint16_t g, uint16_t e, const char* vr, uint32_t length)
{
    tag(b, g, e);
    b.push_back(uint8_t(vr[0]));
    b.push_back(uint8_t(vr[1]));
    put16(b, 0);
    put32(b, length);
}
void implicitHeader(Bytes& b, uint16_t g, uint16_t e, uint32_t length)
{
    tag(b, g, e);
    put32(b, length);
}
void item(Bytes& b, uint32_t length) { implicitHeader(b, 0xFFFE, 0xE000, length); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A short text element first, so that the walk has something plain.
Bytes start(bool explicitVR)
{
    Bytes b;
    tag(b, 0x0008, 0x0060);
    if (explicitVR) {
        b.push_back('C');
        b.push_back('S');
        put16(b, 2);
    } else {
        put32(b, 2);
    }
    b.push_back('C');
    b.push_back('T');
    return b;
}

enum class Form { ExplicitUndefined, ExplicitDefined, ImplicitUndefined, ImplicitDefined, PrivateGuess, UnUndefined };

// depth sequences, one inside the other.
Bytes nested(Form form, int depth)
{
    const bool explicitVR = form == Form::ExplicitUndefined || form == Form::ExplicitDefined || form == Form::UnUndefined;
    Bytes out = start(explicitVR);
    if (form == Form::ExplicitUndefined || form == Form::ImplicitUndefined || form == Form::UnUndefined) {
        for (int i = 0; i < depth; ++i) {
            if (form == Form::UnUndefined && i == 0)
                longHeader(out, 0x0040, 0xA730, "UN", 0xFFFFFFFF);
            else if (explicitVR && form != Form::UnUndefined)
                longHeader(out, 0x0040, 0xA730, "SQ", 0xFFFFFFFF);
            else
                implicitHeader(out, 0x0040, 0xA730, 0xFFFFFFFF);
            item(out, 0xFFFFFFFF);
        }
        for (int i = 0; i < depth; ++i) {
            implicitHeader(out, 0xFFFE, 0xE00D, 0);
            implicitHeader(out, 0xFFFE, 0xE0DD, 0);
        }
        return out;
    }
    Bytes inner;
    for (int i = 0; i < depth; ++i) {
        Bytes level;
        item(level, uint32_t(inner.size()));
        append(level, inner);
        Bytes seq;
        const uint16_t group = form == Form::PrivateGuess ? 0x0029 : 0x0040;
        const uint16_t element = form == Form::PrivateGuess ? 0x1010 : 0xA730;
        if (explicitVR)
            longHeader(seq, group, element, "SQ", uint32_t(level.size()));
        else
            implicitHeader(seq, group, element, uint32_t(level.size()));
        append(seq, level);
        inner.swap(seq);
    }
    append(out, inner);
    return out;
}

const char* syntaxOf(Form form)
{
    switch (form) {
        case Form::ImplicitUndefined:
        case Form::ImplicitDefined:
        case Form::PrivateGuess:
            return "1.2.840.10008.1.2";
        default:
            return "1.2.840.10008.1.2.1";
    }
}

// Raw deflate (no zlib wrapper), as the deflated transfer syntax has it.
Bytes rawDeflate(const Bytes& in)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytes::value_type*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The same, flushed but not finished, then a block of a type that does not
// exist: inflating it gives all of `in`, then fails.
Bytes rawDeflateDamaged(const Bytes& in)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<Bytes::value_type*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    out.push_back(0xFF);
    out.push_back(0xFF);
    return out;
}

void shortElement(Bytes& b, uint16_t g, uint16_t e, const char* vr, const std::string& value)
{
    tag(b, g, e);
    b.push_back(uint8_t(vr[0]));
    b.push_back(uint8_t(vr[1]));
    put16(b, uint16_t(value.size()));
    for (char c : value) b.push_back(uint8_t(c));
}

// A Part-10 file: preamble, meta header and data set. The group length
// counts the meta elements after it, plus `extra` (an element of another
// group) when it is inside, or stops short before the transfer syntax.
enum class Meta { Plain, ExtraInside, LengthShort };
Bytes part10(Meta meta, const std::string& syntax, const Bytes& dataset)
{
    Bytes head, rest;
    shortElement(head, 0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    shortElement(head, 0x0002, 0x0003, "UI", "1.2.3.44");
    shortElement(rest, 0x0002, 0x0010, "UI", syntax.size() % 2 ? syntax + '\0' : syntax);
    if (meta == Meta::ExtraInside) shortElement(rest, 0x0009, 0x0010, "LO", "X ");
    Bytes out(128, 0);
    for (char c : std::string("DICM")) out.push_back(uint8_t(c));
    tag(out, 0x0002, 0x0000);
    out.push_back('U');
    out.push_back('L');
    put16(out, 4);
    put32(out, uint32_t(meta == Meta::LengthShort ? head.size() : head.size() + rest.size()));
    append(out, head);
    append(out, rest);
    append(out, dataset);
    return out;
}

// Whether dcmdump reads the file without an error.
bool dcmdumpReads(const Bytes& file, const std::string& name)
{
    const std::string path = std::string(::testing::TempDir()) + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return std::system(("dcmdump -q '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// The data set starts where DCMTK ends the meta header: at the end its group
// length gives, whatever the groups of the elements before it. An element
// of another group inside that length, or a length that stops before the
// transfer syntax, moves no data set past the checks.
TEST(Prescan, TheDataSetStartsWhereTheGroupLengthEndsTheMetaHeader)
{
    const std::string implicitLE = "1.2.840.10008.1.2", explicitLE = "1.2.840.10008.1.2.1",
                      deflatedLE = "1.2.840.10008.1.2.1.99";
    auto implicitDeep = [](int depth) {
        // Padding after the sequences: long enough that the implicit reading
        // of the extra element's VR and length as a 4-byte length still
        // lands inside the file.
        Bytes b = nested(Form::ImplicitUndefined, depth);
        implicitHeader(b, 0x0009, 0x1000, 200000);
        b.resize(b.size() + 200000);
        return b;
    };
    const struct {
        const char* name;
        Meta meta;
        std::string syntax;
        Bytes deep, shallow;  // 100 and 3 sequence levels
    } cases[] = {
        {"extra element, implicit", Meta::ExtraInside, implicitLE, implicitDeep(100), implicitDeep(3)},
        {"extra element, deflated", Meta::ExtraInside, deflatedLE, rawDeflate(nested(Form::ExplicitUndefined, 100)),
         rawDeflate(nested(Form::ExplicitUndefined, 3))},
        {"plain, deflated", Meta::Plain, deflatedLE, rawDeflate(nested(Form::ExplicitUndefined, 100)),
         rawDeflate(nested(Form::ExplicitUndefined, 3))},
        {"length short, explicit", Meta::LengthShort, explicitLE, nested(Form::ExplicitUndefined, 100),
         nested(Form::ExplicitUndefined, 3)},
    };
    // A deflated data set whose stream breaks after the sequences: the bytes
    // inflated before the break are what DCMTK parses, and are checked.
    const Bytes broken = part10(Meta::Plain, deflatedLE, rawDeflateDamaged(nested(Form::ExplicitUndefined, 100)));
    const dcmPrescanResult brokenResult = dcmPrescanBuffer(broken.data(), broken.size());
    EXPECT_FALSE(brokenResult.ok);
    EXPECT_NE(brokenResult.reason.find("nest"), std::string::npos) << brokenResult.reason;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes deep = part10(c.meta, c.syntax, c.deep);
        const dcmPrescanResult refused = dcmPrescanBuffer(deep.data(), deep.size());
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.reason.find("nest"), std::string::npos) << refused.reason;
        const Bytes shallow = part10(c.meta, c.syntax, c.shallow);
        const dcmPrescanResult passed = dcmPrescanBuffer(shallow.data(), shallow.size());
        EXPECT_TRUE(passed.ok) << passed.reason;
        EXPECT_TRUE(dcmdumpReads(shallow, std::string("meta-") + std::to_string(&c - cases) + ".dcm"));
    }
}

TEST(Prescan, NestingUpToTheLimitPassesOnePastIsRefusedInEveryForm)
{
    const Form forms[] = {Form::ExplicitUndefined, Form::ExplicitDefined, Form::ImplicitUndefined,
                          Form::ImplicitDefined,   Form::PrivateGuess,    Form::UnUndefined};
    for (Form form : forms) {
        SCOPED_TRACE(int(form));
        Bytes ok = nested(form, kPrescanMaxDepth);
        dcmPrescanResult result = dcmPrescanDataset(ok.data(), ok.size(), syntaxOf(form));
        EXPECT_TRUE(result.ok) << result.reason;
        for (int depth : {kPrescanMaxDepth + 1, 2000}) {
            Bytes deep = nested(form, depth);
            result = dcmPrescanDataset(deep.data(), deep.size(), syntaxOf(form));
            EXPECT_FALSE(result.ok);
            EXPECT_FALSE(result.resources);
            EXPECT_NE(result.reason.find("nested deeper than 64 levels"), std::string::npos) << result.reason;
        }
    }
}

TEST(Prescan, LengthsBeyondTheBytesPresentAreRefused)
{
    const struct {
        const char* what;
        Bytes bytes;
        const char* syntax;
    } cases[] = {
        {"element", [] { Bytes b = start(true); longHeader(b, 0x7FE0, 0x0010, "OW", 100); b.resize(b.size() + 98); return b; }(),
         "1.2.840.10008.1.2.1"},
        {"short element", [] { Bytes b = start(true); tag(b, 0x0010, 0x0010); b.push_back('P'); b.push_back('N'); put16(b, 40); return b; }(),
         "1.2.840.10008.1.2.1"},
        {"item", [] { Bytes b = start(true); longHeader(b, 0x0040, 0xA730, "SQ", 0xFFFFFFFF); item(b, 1000); return b; }(),
         "1.2.840.10008.1.2.1"},
        {"sequence", [] { Bytes b = start(false); implicitHeader(b, 0x0040, 0xA730, 64); item(b, 0); return b; }(),
         "1.2.840.10008.1.2"},
        {"fragment", [] { Bytes b = start(true); longHeader(b, 0x7FE0, 0x0010, "OB", 0xFFFFFFFF); item(b, 0); item(b, 4096); return b; }(),
         "1.2.840.10008.1.2.4.50"},
        {"big endian", [] { Bytes b; b.push_back(0); b.push_back(0x10); b.push_back(0); b.push_back(0x10); b.push_back('P'); b.push_back('N'); b.push_back(0); b.push_back(8); return b; }(),
         "1.2.840.10008.1.2.2"},
    };
    for (const auto& c : cases) {
        dcmPrescanResult result = dcmPrescanDataset(c.bytes.data(), c.bytes.size(), c.syntax);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_NE(result.reason.find("beyond"), std::string::npos) << c.what << ": " << result.reason;
    }
    // The same element with its bytes present passes.
    Bytes whole = start(true);
    longHeader(whole, 0x7FE0, 0x0010, "OW", 100);
    whole.resize(whole.size() + 100);
    EXPECT_TRUE(dcmPrescanDataset(whole.data(), whole.size(), "1.2.840.10008.1.2.1").ok);
}

TEST(Prescan, ItemCountsBeyondTheBoundAreAResourceRefusal)
{
    for (uint32_t count : {kPrescanMaxItemsPerSequence, kPrescanMaxItemsPerSequence + 1}) {
        Bytes b = start(true);
        longHeader(b, 0x0040, 0xA730, "SQ", 0xFFFFFFFF);
        for (uint32_t i = 0; i < count; ++i) item(b, 0);
        implicitHeader(b, 0xFFFE, 0xE0DD, 0);
        dcmPrescanResult result = dcmPrescanDataset(b.data(), b.size(), "1.2.840.10008.1.2.1");
        EXPECT_EQ(result.ok, count == kPrescanMaxItemsPerSequence) << count << " " << result.reason;
        if (!result.ok) {
            EXPECT_TRUE(result.resources);
        }
    }
}

TEST(Prescan, NothingAndGarbageDoNotCrash)
{
    EXPECT_TRUE(dcmPrescanBuffer(nullptr, 0).ok);
    Bytes noise(4096);
    uint32_t state = 25;
    for (int round = 0; round < 200; ++round) {
        for (auto& byte : noise) byte = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
        dcmPrescanBuffer(noise.data(), noise.size() - round);
        dcmPrescanDataset(noise.data(), noise.size() - round, "1.2.840.10008.1.2");
    }
    EXPECT_FALSE(dcmPrescanFile("/nonexistent/file.dcm").ok);
}

// Every sample file DCMTK reads passes the pre-scan.
TEST(Prescan, EverySampleDcmtkReadsPasses)
{
    const std::string folder = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int checked = 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 5 || name.substr(name.size() - 4) != ".dcm") continue;
        std::string path = folder + name;
        if (system(("dcmdump -q '" + path + "' >/dev/null 2>&1").c_str()) != 0) continue;
        dcmPrescanResult result = dcmPrescanFile(path.c_str());
        EXPECT_TRUE(result.ok) << name << ": " << result.reason;
        ++checked;
    }
    closedir(dir);
    EXPECT_GT(checked, 50);
}

// Unknown VRs are read as DCMTK reads them: two capital letters with a
// 4-byte length, anything else with a 2-byte length.
TEST(Prescan, UnknownVRsAreReadAsTheParserReadsThem)
{
    Bytes oddVR = start(true);
    tag(oddVR, 0x0009, 0x0010);
    oddVR.push_back(0x01);
    oddVR.push_back(0x02);
    put16(oddVR, 4);
    for (char c : std::string("ABCD")) oddVR.push_back(uint8_t(c));
    Bytes tail = start(true);
    tail.erase(tail.begin(), tail.begin() + 4);  // the rest of a CS element, tagged anew below
    tag(oddVR, 0x0010, 0x0010);
    append(oddVR, tail);
    dcmPrescanResult result = dcmPrescanDataset(oddVR.data(), oddVR.size(), "1.2.840.10008.1.2.1");
    EXPECT_TRUE(result.ok) << result.reason;

    Bytes laterVR = start(true);
    longHeader(laterVR, 0x0009, 0x0010, "ZZ", 6);
    laterVR.resize(laterVR.size() + 6);
    result = dcmPrescanDataset(laterVR.data(), laterVR.size(), "1.2.840.10008.1.2.1");
    EXPECT_TRUE(result.ok) << result.reason;
    laterVR.resize(laterVR.size() - 2);
    EXPECT_FALSE(dcmPrescanDataset(laterVR.data(), laterVR.size(), "1.2.840.10008.1.2.1").ok);
}

// A data set held in memory (the storage service's head read) is
// pre-scanned as a file is; a head that merely ends early is not refused
// for it.
TEST(Prescan, HeadsInMemoryAreScannedAndMayEndEarly)
{
    Bytes deep = nested(Form::ExplicitUndefined, 10000);
    dcmSDK::dcmReadTag tags;
    EXPECT_FALSE(tags.setHead(deep.data(), deep.size(), true, "1.2.840.10008.1.2.1"));
    EXPECT_FALSE(tags.setHead(deep.data(), deep.size() / 2, false, "1.2.840.10008.1.2.1"));

    Bytes cut = start(true);
    longHeader(cut, 0x7FE0, 0x0010, "OW", 100);
    cut.resize(cut.size() + 40);
    EXPECT_FALSE(dcmPrescanDataset(cut.data(), cut.size(), "1.2.840.10008.1.2.1").ok);
    EXPECT_TRUE(dcmPrescanDataset(cut.data(), cut.size(), "1.2.840.10008.1.2.1", true).ok);
    Bytes deepCut(deep.begin(), deep.begin() + deep.size() / 2);
    EXPECT_FALSE(dcmPrescanDataset(deepCut.data(), deepCut.size(), "1.2.840.10008.1.2.1", true).ok);
}
