// The structural pre-scan: real files pass, hostile nesting, lengths and
// counts are refused, and it never recurses.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "prescan.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, uint16_t v) {
  b.push_back(v & 0xff);
  b.push_back(v >> 8);
}
void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
void tag(Bytes &b, uint16_t g, uint16_t e) {
  put16(b, g);
  put16(b, e);
}
constexpr uint32_t kUndef = 0xFFFFFFFFu;

// Implicit VR little endian: an element with a text value.
void implicitText(Bytes &b, uint16_t g, uint16_t e, const std::string &v) {
  tag(b, g, e);
  put32(b, static_cast<uint32_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}

// A data set whose sequence (0040,A730) is nested `depth` levels deep, one
// item per level, the innermost item holding one short text element.
Bytes nested(int depth, bool defined, bool explicitVr) {
  auto textElement = [&](Bytes &b, uint16_t g, uint16_t e, const char vr[2],
                         const std::string &v) {
    tag(b, g, e);
    if (explicitVr) {
      b.push_back(vr[0]);
      b.push_back(vr[1]);
      put16(b, static_cast<uint16_t>(v.size()));
    } else {
      put32(b, static_cast<uint32_t>(v.size()));
    }
    b.insert(b.end(), v.begin(), v.end());
  };
  Bytes innermost;
  textElement(innermost, 0x0008, 0x0100, "SH", "CODE");
  const uint32_t seqHeader = explicitVr ? 12 : 8;
  // Sizes of the sequence element at each level, from the inside out.
  std::vector<uint32_t> contentOfItem(depth + 1), sizeOfSeq(depth + 1);
  uint32_t inner = static_cast<uint32_t>(innermost.size());
  for (int level = 1; level <= depth; ++level) {
    contentOfItem[level] = inner;
    const uint32_t item = 8 + inner + (defined ? 0 : 8);
    sizeOfSeq[level] = seqHeader + item + (defined ? 0 : 8);
    inner = sizeOfSeq[level];
  }
  Bytes ds;
  textElement(ds, 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.4") + '\0');
  ds.reserve(ds.size() + inner);
  for (int level = depth; level >= 1; --level) {
    tag(ds, 0x0040, 0xA730);
    if (explicitVr) {
      ds.insert(ds.end(), {'S', 'Q', 0, 0});
    }
    put32(ds, defined ? sizeOfSeq[level] - seqHeader : kUndef);
    tag(ds, 0xFFFE, 0xE000);
    put32(ds, defined ? contentOfItem[level] : kUndef);
  }
  ds.insert(ds.end(), innermost.begin(), innermost.end());
  for (int level = 1; !defined && level <= depth; ++level) {
    tag(ds, 0xFFFE, 0xE00D);
    put32(ds, 0);
    tag(ds, 0xFFFE, 0xE0DD);
    put32(ds, 0);
  }
  return ds;
}

SbPrescanResult scan(const Bytes &b, bool explicitVr = false) {
  return sbPrescanDataSet(b.data(), b.size(), SbEncoding{explicitVr, false});
}

TEST(Prescan, NestingAtTheLimitPassesAndBeyondIsRefused) {
  struct Case {
    int depth;
    bool defined;
    bool explicitVr;
    bool ok;
  };
  const Case cases[] = {
      {1, true, false, true},       {kSbMaxNesting, true, false, true},
      {kSbMaxNesting, false, false, true}, {kSbMaxNesting, true, true, true},
      {kSbMaxNesting, false, true, true},  {kSbMaxNesting + 1, true, false, false},
      {kSbMaxNesting + 1, false, true, false}, {10000, true, false, false},
      {10000, false, false, false}, {10000, true, true, false},
      {10000, false, true, false},
  };
  for (const Case &c : cases) {
    const SbPrescanResult r = scan(nested(c.depth, c.defined, c.explicitVr), c.explicitVr);
    EXPECT_EQ(r.ok, c.ok) << c.depth << (c.defined ? " defined" : " undefined")
                          << (c.explicitVr ? " explicit" : " implicit") << ": " << r.reason;
    if (!c.ok) {
      EXPECT_EQ(r.reason, "sequences nested too deeply");
      EXPECT_FALSE(r.resources);
    }
  }
}

TEST(Prescan, LengthsBeyondTheBytesPresentAreRefused) {
  Bytes good;
  implicitText(good, 0x0010, 0x0010, "Doe^Jane");
  implicitText(good, 0x0010, 0x0020, "42");
  EXPECT_TRUE(scan(good).ok);

  Bytes longValue = good;
  longValue[4 + 0] = 0xF0;  // (0010,0010) claims 240 bytes
  Bytes cut(good.begin(), good.end() - 3);
  Bytes headerOnly(good.begin(), good.begin() + 5);
  Bytes itemTooLong = nested(3, true, true);
  // The innermost item claims more than its sequence holds.
  for (size_t i = itemTooLong.size() - 16; i-- > 0;)
    if (itemTooLong[i] == 0xFE && itemTooLong[i + 1] == 0xFF && itemTooLong[i + 2] == 0x00 &&
        itemTooLong[i + 3] == 0xE0) {
      itemTooLong[i + 4] = 0x70;
      break;
    }
  Bytes undefinedNoEnd = nested(3, false, false);
  undefinedNoEnd.resize(undefinedNoEnd.size() - 8);
  struct Case {
    const char *name;
    const Bytes *bytes;
    bool explicitVr;
  };
  const Case cases[] = {{"value too long", &longValue, false},
                        {"value cut", &cut, false},
                        {"header cut", &headerOnly, false},
                        {"item longer than its sequence", &itemTooLong, true},
                        {"no delimiters", &undefinedNoEnd, false}};
  for (const Case &c : cases) {
    const SbPrescanResult r = scan(*c.bytes, c.explicitVr);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.reason.empty());
    EXPECT_FALSE(r.resources);
  }
}

TEST(Prescan, ItemAndElementCountsAreBounded) {
  Bytes many;
  tag(many, 0x0040, 0xA730);
  put32(many, kUndef);
  for (size_t i = 0; i <= kSbMaxItems; ++i) {
    tag(many, 0xFFFE, 0xE000);
    put32(many, 0);
  }
  tag(many, 0xFFFE, 0xE0DD);
  put32(many, 0);
  SbPrescanResult r = scan(many);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.resources);

  Bytes elements;
  elements.reserve((kSbMaxElements + 1) * 8);
  for (size_t i = 0; i <= kSbMaxElements; ++i) {
    tag(elements, 0x0009, 0x1000);
    put32(elements, 0);
  }
  r = scan(elements);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.resources);
}

TEST(Prescan, ValuesThatOnlyLookLikeItemsAreBytes) {
  // A private value whose bytes start like an item but hold no item
  // structure: plain data, as the toolkit reads it.
  Bytes b;
  tag(b, 0x0009, 0x1010);
  put32(b, 12);
  tag(b, 0xFFFE, 0xE000);
  put32(b, 0x00100000);  // an "item" far longer than the value
  put32(b, 0x12345678);
  implicitText(b, 0x0010, 0x0020, "42");
  EXPECT_TRUE(scan(b).ok) << scan(b).reason;

  // But a private value that is a real deep nest is counted.
  Bytes deep = nested(kSbMaxNesting + 5, true, false);
  for (size_t i = 0; i + 4 <= deep.size(); ++i)
    if (deep[i] == 0x40 && deep[i + 1] == 0x00 && deep[i + 2] == 0x30 && deep[i + 3] == 0xA7) {
      deep[i] = 0x09;  // (0009,A730): unknown to the dictionary
      deep[i + 1] = 0x00;
    }
  const SbPrescanResult r = scan(deep);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "sequences nested too deeply");
}

// A directory record type longer than a code string allows makes the
// toolkit's value check throw while it reads the record; it never gets there.
TEST(Prescan, OverlongDirectoryRecordTypesAreRefused) {
  struct Case {
    std::string value;
    bool ok;
  };
  const Case cases[] = {{"PATIENT ", true},
                        {"IMAGE", true},
                        {std::string(16, 'A'), true},
                        {std::string(16, 'A') + "\\" + std::string(16, 'B'), true},
                        {std::string(16, 'A') + "    ", true},
                        {std::string(17, 'A') + " ", false},
                        {std::string(40, 'A'), false},
                        {"A\\" + std::string(40, 'B'), false}};
  for (const Case &c : cases) {
    Bytes record;
    implicitText(record, 0x0004, 0x1430, c.value);
    Bytes b;
    tag(b, 0x0004, 0x1220);
    put32(b, static_cast<uint32_t>(record.size() + 8));
    tag(b, 0xFFFE, 0xE000);
    put32(b, static_cast<uint32_t>(record.size()));
    b.insert(b.end(), record.begin(), record.end());
    const SbPrescanResult r = scan(b);
    EXPECT_EQ(r.ok, c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(r.reason, "a directory record type is longer than a code string allows");
    }
  }
}

TEST(Prescan, FilesNeedPreambleMetaAndAKnownEncoding) {
  EXPECT_FALSE(sbPrescanFile(nullptr, 0).ok);
  Bytes noDicm(200, 0);
  EXPECT_FALSE(sbPrescanFile(noDicm.data(), noDicm.size()).ok);
  auto file = [](const std::string &syntax, const Bytes &body) {
    Bytes f(128, 0);
    f.insert(f.end(), {'D', 'I', 'C', 'M'});
    tag(f, 0x0002, 0x0010);
    f.push_back('U');
    f.push_back('I');
    std::string s = syntax;
    if (s.size() % 2) s.push_back('\0');
    put16(f, static_cast<uint16_t>(s.size()));
    f.insert(f.end(), s.begin(), s.end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  Bytes f = file("1.2.840.10008.1.2", nested(3, true, false));
  EXPECT_TRUE(sbPrescanFile(f.data(), f.size()).ok);
  f = file("1.2.840.10008.1.2.1", nested(3, false, true));
  EXPECT_TRUE(sbPrescanFile(f.data(), f.size()).ok);
  f = file("1.2.840.10008.1.2.1", nested(200, false, true));
  EXPECT_FALSE(sbPrescanFile(f.data(), f.size()).ok);
  f = file("1.2.840.10008.1.2.1.99", Bytes(16, 0));
  EXPECT_EQ(sbPrescanFile(f.data(), f.size()).reason, "deflated data sets are not accepted");
}

// The data set starts where the toolkit ends the meta group: at the end of
// its group length, also when that length takes in an element of another
// group. Read by groups instead, the implicit data set would be walked from
// that element, whose VR and length read as a 151 KB value to skip.
TEST(Prescan, TheDataSetStartsWhereTheGroupLengthEndsTheMetaGroup) {
  auto file = [](int depth) {
    Bytes meta;
    const std::string syntax = std::string("1.2.840.10008.1.2") + '\0';
    tag(meta, 0x0002, 0x0010);
    meta.insert(meta.end(), {'U', 'I'});
    put16(meta, static_cast<uint16_t>(syntax.size()));
    meta.insert(meta.end(), syntax.begin(), syntax.end());
    tag(meta, 0x0009, 0x0010);
    meta.insert(meta.end(), {'L', 'O', 2, 0, 'X', ' '});
    Bytes f(128, 0);
    f.insert(f.end(), {'D', 'I', 'C', 'M'});
    tag(f, 0x0002, 0x0000);
    f.insert(f.end(), {'U', 'L', 4, 0});
    put32(f, static_cast<uint32_t>(meta.size()));
    f.insert(f.end(), meta.begin(), meta.end());
    const Bytes ds = nested(depth, false, false);
    f.insert(f.end(), ds.begin(), ds.end());
    // Padding, so that the skip of the misread length stays inside the file.
    tag(f, 0x0009, 0x1000);
    put32(f, 200000);
    f.resize(f.size() + 200000);
    return f;
  };
  const Bytes deep = file(200);
  const SbPrescanResult refused = sbPrescanFile(deep.data(), deep.size());
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.reason.find("nested"), std::string::npos) << refused.reason;

  const Bytes shallow = file(3);
  EXPECT_TRUE(sbPrescanFile(shallow.data(), shallow.size()).ok);
  const std::string path = ::testing::TempDir() + "/meta-extra.dcm";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(shallow.data()), static_cast<std::streamsize>(shallow.size()));
  DcmFileFormat ff;
  ASSERT_TRUE(ff.loadFile(path.c_str()).good());
  DcmItem *item = nullptr;
  EXPECT_TRUE(ff.getDataset()->findAndGetSequenceItem(DcmTagKey(0x0040, 0xA730), item, 0).good())
      << "the toolkit reads the data set from after the extra element";
}

// Every file of pydicom's test set that DCMTK reads whole passes the
// pre-scan: the check refuses nothing real.
TEST(Prescan, RealFilesThatTheToolkitReadsPass) {
  const std::string root = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
  // Cut short on purpose: its last record claims 24 bytes more than the
  // file holds (the toolkit reads what is there and logs the premature end).
  const std::string truncated = root + "/dicomdirtests/DICOMDIR-nooffset";
  std::vector<std::string> folders = {root, root + "/dicomdirtests"};
  int checked = 0;
  for (const std::string &folder : folders) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) continue;
    while (dirent *entry = readdir(dir)) {
      const std::string path = folder + "/" + entry->d_name;
      if (entry->d_type != DT_REG) continue;
      std::ifstream in(path, std::ios::binary);
      const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() < 132 || std::string(bytes.begin() + 128, bytes.begin() + 132) != "DICM")
        continue;
      DcmFileFormat ff;
      if (ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                      ERM_fileOnly)
              .bad())
        continue;
      if (ff.getDataset()->getOriginalXfer() == EXS_DeflatedLittleEndianExplicit) continue;
      const SbPrescanResult r = sbPrescanFile(bytes.data(), bytes.size());
      if (path == truncated)
        EXPECT_EQ(r.reason, "an item runs past the end of the data");
      else
        EXPECT_TRUE(r.ok) << path << ": " << r.reason;
      ++checked;
    }
    closedir(dir);
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
