// The DICOMDIR update on hand-made directory trees: where the new records
// go, and which trees are refused (left unchanged, result 0).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrulup.h>

#include "dicomdir/dicomdir_writer.h"

namespace {

// One record of a hand-made tree: type, key (the level's match value),
// and whether it has a next sibling and lower records.
struct Rec {
  std::string type, key;
  bool next, lower;
};

void putOffset(DcmItem *item, const DcmTagKey &tag, Uint32 v) {
  auto *e = new DcmUnsignedLongOffset(DcmTag(tag, EVR_up));
  e->putUint32(v);
  item->insert(e, OFTrue);
}

class UpdateWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/sb-walk-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    dir_ = root_ + "/DICOMDIR";
  }
  void TearDown() override {
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }

  // An image to add; empty values are left out.
  std::string image(const std::string &name, const std::string &patientId,
                    const std::string &study, const std::string &series,
                    const std::string &instance) {
    DcmFileFormat f;
    DcmDataset *ds = f.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
    if (!patientId.empty()) ds->putAndInsertString(DCM_PatientID, patientId.c_str());
    if (!study.empty()) ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    if (!series.empty()) ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    const std::string path = root_ + "/" + name;
    EXPECT_TRUE(f.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    return path;
  }

  // The links of a tree as record indices: -1 for none, kNowhere for an
  // offset that names no record.
  static constexpr int kNowhere = -2;
  struct Links {
    std::vector<int> next, lower;
    int first = 0, last = 0;  // the root records
  };

  // The links of records stored depth-first: a record's lower records
  // follow it, and its next sibling follows its subtree. A link announced
  // where no record follows names nothing.
  static Links depthFirst(const std::vector<Rec> &records) {
    const int n = static_cast<int>(records.size());
    Links links;
    links.next.assign(n, -1);
    links.lower.assign(n, -1);
    int at = 0;
    std::function<void(int)> level = [&](int depth) {
      while (at < n) {
        const int me = at++;
        if (depth == 0) links.last = me;
        if (records[me].lower) {
          links.lower[me] = at < n ? at : kNowhere;
          level(depth + 1);
        }
        if (!records[me].next) return;
        links.next[me] = at < n ? at : kNowhere;
      }
    };
    level(0);
    return links;
  }

  void directory(const std::vector<Rec> &records) { directory(records, depthFirst(records)); }

  // A DICOMDIR holding the records in this order, linked as links says:
  // every offset is the position of the item of the record it names, found
  // in the written bytes.
  void directory(const std::vector<Rec> &records, const Links &links) {
    DcmFileFormat f;
    DcmDataset *ds = f.getDataset();
    ds->putAndInsertString(DCM_FileSetID, "TEST");
    putOffset(ds, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0);
    putOffset(ds, DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, 0);
    ds->putAndInsertUint16(DCM_FileSetConsistencyFlag, 0);
    auto *seq = new DcmSequenceOfItems(DCM_DirectoryRecordSequence);
    for (const Rec &r : records) {
      auto *item = new DcmItem();
      putOffset(item, DCM_OffsetOfTheNextDirectoryRecord, 0);
      item->putAndInsertUint16(DCM_RecordInUseFlag, 0xFFFF);
      putOffset(item, DCM_OffsetOfReferencedLowerLevelDirectoryEntity, 0);
      item->putAndInsertString(DCM_DirectoryRecordType, r.type.c_str());
      const DcmTagKey key = r.type == "PATIENT" ? DCM_PatientID
                            : r.type == "STUDY" ? DCM_StudyInstanceUID
                            : r.type == "SERIES" ? DCM_SeriesInstanceUID
                                                 : DCM_ReferencedSOPInstanceUIDInFile;
      // A value with a NUL pad, as older writers stored it.
      if (!r.key.empty()) item->putAndInsertString(key, r.key.c_str(), static_cast<Uint32>(r.key.size()));
      seq->insert(item);
    }
    ds->insert(seq);
    DcmMetaInfo *meta = f.getMetaInfo();
    meta->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_MediaStorageDirectoryStorage);
    meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, "1.2.3.4");
    auto save = [&] {
      ASSERT_TRUE(f.saveFile(dir_.c_str(), EXS_LittleEndianExplicit, EET_UndefinedLength,
                             EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat)
                      .good());
    };
    save();
    // The records are the file's only items: (FFFE,E000) little-endian.
    std::vector<Uint32> at;
    const std::string written = bytes();
    for (size_t p = written.find("\xFE\xFF\x00\xE0", 0, 4); p != std::string::npos;
         p = written.find("\xFE\xFF\x00\xE0", p + 4, 4))
      at.push_back(static_cast<Uint32>(p));
    ASSERT_EQ(at.size(), records.size());
    // Offsets keep their length, so the items stay where they are.
    auto offsetOf = [&](int index) { return index == kNowhere ? 1U : index < 0 ? 0U : at[index]; };
    for (size_t i = 0; i < records.size(); ++i) {
      DcmItem *item = seq->getItem(i);
      putOffset(item, DCM_OffsetOfTheNextDirectoryRecord, offsetOf(links.next[i]));
      putOffset(item, DCM_OffsetOfReferencedLowerLevelDirectoryEntity, offsetOf(links.lower[i]));
    }
    const bool any = !records.empty();
    putOffset(ds, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
              any ? offsetOf(links.first) : 0);
    putOffset(ds, DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity,
              any ? offsetOf(links.last) : 0);
    save();
    ASSERT_EQ(bytes().size(), written.size());
  }

  // "TYPE:key" per record, with "+" for a next sibling and "v" for lower
  // records, in file order.
  std::vector<std::string> layout() {
    DcmFileFormat f;
    EXPECT_TRUE(f.loadFile(dir_.c_str()).good());
    DcmSequenceOfItems *seq = nullptr;
    f.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, seq);
    std::vector<std::string> out;
    for (unsigned long i = 0; seq && i < seq->card(); ++i) {
      DcmItem *item = seq->getItem(i);
      OFString type, key;
      Uint32 next = 0, lower = 0;
      item->findAndGetOFString(DCM_DirectoryRecordType, type);
      for (const DcmTagKey &t : {DCM_PatientID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID,
                                 DCM_ReferencedSOPInstanceUIDInFile})
        if (item->findAndGetOFString(t, key).good()) break;
      item->findAndGetUint32(DCM_OffsetOfTheNextDirectoryRecord, next);
      item->findAndGetUint32(DCM_OffsetOfReferencedLowerLevelDirectoryEntity, lower);
      std::string k = key.c_str();
      if (k.find("2.25.") == 0) k = "gen";
      out.push_back(std::string(type.c_str()) + ":" + k + (next ? "+" : "") + (lower ? "v" : ""));
    }
    return out;
  }

  std::string bytes() {
    std::ifstream in(dir_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_, dir_;
};

using L = std::vector<std::string>;

TEST_F(UpdateWalkTest, NewPatientAfterATopicRoot) {
  directory({{"TOPIC", "", true, false}, {"PATIENT", "P1", true, true},
             {"STUDY", "S1", false, false}, {"TOPIC", "", false, false}});
  // The study of P1 has no lower records; the new patient follows the last
  // root record, a TOPIC.
  const std::string im = image("IM", "P2", "S2", "R2", "I2");
  ASSERT_EQ(sbAddToDicomDir(dir_.c_str(), im.c_str()), 1);
  EXPECT_EQ(layout(), (L{"TOPIC:+", "PATIENT:P1+v", "STUDY:S1", "TOPIC:+", "PATIENT:P2v",
                         "STUDY:S2v", "SERIES:R2v", "IMAGE:I2"}));
}

TEST_F(UpdateWalkTest, MatchedRecordWithoutLowerRecordsTakesTheRest) {
  directory({{"PATIENT", "P1", false, true}, {"STUDY", "S1", false, false}});
  const std::string im = image("IM", "P1", "S1", "R1", "I1");
  ASSERT_EQ(sbAddToDicomDir(dir_.c_str(), im.c_str()), 1);
  EXPECT_EQ(layout(), (L{"PATIENT:P1v", "STUDY:S1v", "SERIES:R1v", "IMAGE:I1"}));
}

TEST_F(UpdateWalkTest, NulPaddedKeysStillMatch) {
  directory({{"PATIENT", std::string("NOPATIENTID") + '\0', false, true},
             {"STUDY", "S1", false, true},
             {"SERIES", "R1", false, true},
             {"IMAGE", "I1", false, false}});
  const std::string im = image("IM", "", "S1", "R1", "I2");
  ASSERT_EQ(sbAddToDicomDir(dir_.c_str(), im.c_str()), 1);
  EXPECT_EQ(layout(), (L{"PATIENT:NOPATIENTIDv", "STUDY:S1v", "SERIES:R1v", "IMAGE:I1+",
                         "IMAGE:I2"}));
}

TEST_F(UpdateWalkTest, MissingStudyUidNeverMatches) {
  directory({{"PATIENT", "P1", false, true}, {"STUDY", "S1", false, false}});
  const std::string im = image("IM", "P1", "", "R1", "I1");
  ASSERT_EQ(sbAddToDicomDir(dir_.c_str(), im.c_str()), 1);
  EXPECT_EQ(layout(), (L{"PATIENT:P1v", "STUDY:S1+", "STUDY:genv", "SERIES:R1v", "IMAGE:I1"}));
}

TEST_F(UpdateWalkTest, TreesThatCannotTakeTheFileAreKept) {
  const std::vector<std::vector<Rec>> trees = {
      // unknown record type
      {{"PATIENT", "P1", false, true}, {"FOO", "", false, false}},
      // the last root record takes no patient after it
      {{"PATIENT", "P1", true, false}, {"PRIVATE", "", false, false}},
      // a study-level record whose type starts a series
      {{"PATIENT", "P2", false, true}, {"RESULTS", "", false, false}},
      // a record the chains never reach
      {{"PATIENT", "P1", false, false}, {"PATIENT", "P3", false, false}},
      // lower records announced but missing
      {{"PATIENT", "P1", false, true}},
  };
  const std::string im = image("IM", "P2", "S2", "R2", "I2");
  for (size_t i = 0; i < trees.size(); ++i) {
    directory(trees[i]);
    const std::string before = bytes();
    EXPECT_EQ(sbAddToDicomDir(dir_.c_str(), im.c_str()), 0) << i;
    EXPECT_EQ(bytes(), before) << i;
  }
}

// The order of the records in the sequence is free, and readers follow the
// links. Records whose links describe another tree than their order are
// kept as they are: rewriting the links from the order would move records
// under other parents.
TEST_F(UpdateWalkTest, LinksThatDescribeAnotherTreeAreKept) {
  // Two patients with a study, a series and an image each, depth-first.
  const std::vector<Rec> two = {
      {"PATIENT", "P1", true, true}, {"STUDY", "S1", false, true}, {"SERIES", "R1", false, true},
      {"IMAGE", "I1", false, false}, {"PATIENT", "P2", false, true}, {"STUDY", "S2", false, true},
      {"SERIES", "R2", false, true}, {"IMAGE", "I2", false, false}};
  // The same tree with the patients' subtrees stored crosswise: P1's study
  // follows P2 and P2's follows P1.
  const std::vector<Rec> crossed = {
      {"PATIENT", "P1", true, true}, {"STUDY", "S2", false, true}, {"SERIES", "R2", false, true},
      {"IMAGE", "I2", false, false}, {"PATIENT", "P2", false, true}, {"STUDY", "S1", false, true},
      {"SERIES", "R1", false, true}, {"IMAGE", "I1", false, false}};
  Links crossedLinks;
  crossedLinks.next = {4, -1, -1, -1, -1, -1, -1, -1};
  crossedLinks.lower = {5, 2, 3, -1, 1, 6, 7, -1};
  crossedLinks.first = 0;
  crossedLinks.last = 4;
  Links lastRootIsFirst = depthFirst(two);
  lastRootIsFirst.last = 0;
  Links firstRootIsSecond = depthFirst(two);
  firstRootIsSecond.first = 4;
  Links lowerSkipsSeries = depthFirst(two);
  lowerSkipsSeries.lower[1] = 3;
  Links nextNamesImage = depthFirst(two);
  nextNamesImage.next[0] = 7;
  const struct {
    const char *name;
    std::vector<Rec> records;
    Links links;
  } cases[] = {
      {"subtrees stored crosswise", crossed, crossedLinks},
      {"last root offset names the first patient", two, lastRootIsFirst},
      {"first root offset names the second patient", two, firstRootIsSecond},
      {"a study's lower offset names its image", two, lowerSkipsSeries},
      {"a patient's next offset names an image", two, nextNamesImage},
  };
  const std::string im = image("IM", "P3", "S3", "R3", "I3");
  for (const auto &c : cases) {
    directory(c.records, c.links);
    const std::string before = bytes();
    EXPECT_EQ(sbAddToDicomDir(dir_.c_str(), im.c_str()), 0) << c.name;
    EXPECT_TRUE(bytes() == before) << c.name << ": the DICOMDIR changed";
  }
  // Linked as stored, the same records take the file.
  directory(two);
  ASSERT_EQ(sbAddToDicomDir(dir_.c_str(), im.c_str()), 1);
  EXPECT_EQ(layout(), (L{"PATIENT:P1+v", "STUDY:S1v", "SERIES:R1v", "IMAGE:I1", "PATIENT:P2+v",
                         "STUDY:S2v", "SERIES:R2v", "IMAGE:I2", "PATIENT:P3v", "STUDY:S3v",
                         "SERIES:R3v", "IMAGE:I3"}));
}

// Calls from several threads at once, started together, on a DICOMDIR
// that does not exist yet and on one that lists the first file: every call
// returns 1 and every file is listed afterwards.
TEST_F(UpdateWalkTest, ConcurrentAdditionsAreAllListed) {
  const int kFiles = 8;
  std::vector<std::string> files;
  std::set<std::string> instances;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i + 1);
    // Two patients, so that new patients and new images are added alike.
    const std::string patient = i % 2 ? "P2" : "P1";
    files.push_back(image("IM" + n, patient, "S" + patient, "R" + patient, "I" + n));
    instances.insert("I" + n);
  }
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing DICOMDIR" : "no DICOMDIR");
    std::remove(dir_.c_str());
    if (existing) ASSERT_EQ(sbAddToDicomDir(dir_.c_str(), files[0].c_str()), 1);
    const int first = existing ? 1 : 0;
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::vector<int> results(kFiles, -1);
    std::vector<std::thread> threads;
    for (int i = first; i < kFiles; ++i) {
      threads.emplace_back([&, i] {
        {
          std::unique_lock<std::mutex> hold(lock);
          ++ready;
          changed.notify_all();
          changed.wait(hold, [&] { return go; });
        }
        results[i] = sbAddToDicomDir(dir_.c_str(), files[i].c_str());
      });
    }
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return ready == kFiles - first; });
      go = true;
      changed.notify_all();
    }
    for (std::thread &t : threads) t.join();
    for (int i = first; i < kFiles; ++i) EXPECT_EQ(results[i], 1) << files[i];
    std::set<std::string> listed;
    int patients = 0;
    for (const std::string &record : layout()) {
      if (record.rfind("IMAGE:", 0) == 0) listed.insert(record.substr(6, record.find_first_of("+v", 6) - 6));
      if (record.rfind("PATIENT:", 0) == 0) ++patients;
    }
    EXPECT_EQ(listed, instances);
    EXPECT_EQ(patients, 2);
  }
}

}  // namespace
