#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrlo.h>

#include "part10_writer.h"
#include "sb_common.h"

namespace {

class Part10Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sbInitLibrary());
    char templ[] = "/tmp/sb-part10-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
    ds_.putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
    ds_.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.9999.1.1");
    ds_.putAndInsertString(DCM_PatientName, "TEST^PATIENT");
    ds_.putAndInsertString(DCM_Modality, "MR");
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Writes ds_ and reads the file back.
  void writeAndRead(E_TransferSyntax xfer, const char *ae, DcmFileFormat *back) {
    const std::string path = dir_ + "/out.dcm";
    std::string error;
    ASSERT_TRUE(sbWritePart10(path.c_str(), &ds_, xfer, &error, ae)) << error;
    ASSERT_TRUE(back->loadFile(path.c_str()).good());
  }
  static std::string meta(DcmFileFormat &f, const DcmTagKey &tag) {
    OFString v;
    f.getMetaInfo()->findAndGetOFString(tag, v);
    return v.c_str();
  }

  std::string dir_;
  DcmDataset ds_;
};

TEST_F(Part10Writer, MetaGroupCarriesTheLibraryIdentity) {
  DcmFileFormat back;
  writeAndRead(EXS_LittleEndianImplicit, "PEER            ", &back);
  EXPECT_EQ("2.25.208154020", meta(back, DCM_ImplementationClassUID));
  EXPECT_EQ("QRVLINK_V0100", meta(back, DCM_ImplementationVersionName));
  EXPECT_EQ("PEER", meta(back, DCM_SourceApplicationEntityTitle));
  EXPECT_EQ(UID_MRImageStorage, meta(back, DCM_MediaStorageSOPClassUID));
  EXPECT_EQ("1.2.826.0.1.3680043.2.9999.1.1", meta(back, DCM_MediaStorageSOPInstanceUID));
  EXPECT_EQ(UID_LittleEndianImplicitTransferSyntax, meta(back, DCM_TransferSyntaxUID));
  EXPECT_TRUE(back.getMetaInfo()->tagExists(DCM_FileMetaInformationGroupLength));
  const Uint8 *version = nullptr;
  unsigned long n = 0;
  ASSERT_TRUE(back.getMetaInfo()->findAndGetUint8Array(DCM_FileMetaInformationVersion, version, &n).good());
  ASSERT_EQ(2u, n);
  EXPECT_EQ(0, version[0]);
  EXPECT_EQ(1, version[1]);
  EXPECT_EQ(EXS_LittleEndianImplicit, back.getDataset()->getOriginalXfer());
  OFString name;
  back.getDataset()->findAndGetOFString(DCM_PatientName, name);
  EXPECT_EQ("TEST^PATIENT", std::string(name.c_str()));
}

// An element that counts the copies made of it.
class CountedLongString : public DcmLongString {
 public:
  CountedLongString(const DcmTagKey &tag, int *copies) : DcmLongString(DcmTag(tag)), copies_(copies) {}
  CountedLongString(const CountedLongString &) = default;
  DcmObject *clone() const override {
    ++*copies_;
    return new CountedLongString(*this);
  }

 private:
  int *copies_;
};

// A received image is written as it is, not copied first (it would be held
// twice), and the data set is the caller's again afterwards.
TEST_F(Part10Writer, WritesTheDataSetWithoutCopyingIt) {
  int copies = 0;
  auto *description = new CountedLongString(DCM_StudyDescription, &copies);
  description->putString("BRAIN");
  ASSERT_TRUE(ds_.insert(description, OFTrue).good());
  for (int round = 0; round < 2; ++round) {
    DcmFileFormat back;
    writeAndRead(EXS_LittleEndianImplicit, nullptr, &back);
    OFString value;
    back.getDataset()->findAndGetOFString(DCM_StudyDescription, value);
    EXPECT_EQ("BRAIN", std::string(value.c_str()));
    EXPECT_EQ(0, copies);
    EXPECT_EQ(nullptr, ds_.getParent());
    DcmElement *still = nullptr;
    ASSERT_TRUE(ds_.findAndGetElement(DCM_StudyDescription, still).good());
    EXPECT_EQ(description, still);
  }
}

TEST_F(Part10Writer, FormatCodesNameTheirTransferSyntax) {
  EXPECT_EQ(EXS_LittleEndianImplicit, sbFormatCodeTransferSyntax(2));
  EXPECT_EQ(EXS_LittleEndianImplicit, sbFormatCodeTransferSyntax(3));
  EXPECT_EQ(EXS_LittleEndianExplicit, sbFormatCodeTransferSyntax(4));
  EXPECT_EQ(EXS_Unknown, sbFormatCodeTransferSyntax(5));
  DcmFileFormat back;
  writeAndRead(sbFormatCodeTransferSyntax(4), nullptr, &back);
  EXPECT_EQ(UID_LittleEndianExplicitTransferSyntax, meta(back, DCM_TransferSyntaxUID));
  EXPECT_EQ(EXS_LittleEndianExplicit, back.getDataset()->getOriginalXfer());
}

TEST_F(Part10Writer, DefaultsAndMissingInstance) {
  ds_.findAndDeleteElement(DCM_SOPInstanceUID);
  // A stray meta element in the data set must not survive.
  ds_.putAndInsertString(DCM_SourceApplicationEntityTitle, "STRAY");
  for (const char *ae : {(const char *)nullptr, "", "                "}) {
    DcmFileFormat back;
    writeAndRead(EXS_LittleEndianImplicit, ae, &back);
    EXPECT_EQ("ZANTIVEX", meta(back, DCM_SourceApplicationEntityTitle));
    EXPECT_FALSE(back.getMetaInfo()->tagExists(DCM_MediaStorageSOPInstanceUID));
    EXPECT_FALSE(back.getDataset()->tagExists(DCM_SourceApplicationEntityTitle));
  }
}

TEST_F(Part10Writer, ReplacesAnExistingFileAndFailsCleanly) {
  const std::string path = dir_ + "/out.dcm";
  { std::ofstream(path) << "old content"; }
  std::string error;
  ASSERT_TRUE(sbWritePart10(path.c_str(), &ds_, EXS_LittleEndianImplicit, &error));
  DcmFileFormat back;
  EXPECT_TRUE(back.loadFile(path.c_str()).good());
  // Unwritable targets: false, a message, and nothing left behind.
  const std::string missing = dir_ + "/nodir/out.dcm";
  EXPECT_FALSE(sbWritePart10(missing.c_str(), &ds_, EXS_LittleEndianImplicit, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(sbWritePart10("", &ds_, EXS_LittleEndianImplicit, &error));
  EXPECT_EQ(0, system(("test $(ls " + dir_ + " | wc -l) -eq 1").c_str()));
}

// A write that fails at the end of the file, as on a full disk: a file size
// limit of 1 KiB under a file of about 3 KiB, every byte of which the
// toolkit's own file stream would hand over only when it is closed.
TEST_F(Part10Writer, AWriteCutShortLeavesTheTargetAsItWas) {
  ds_.putAndInsertString(DCM_ImageComments, std::string(3000, 'c').c_str());
  const std::string path = dir_ + "/out.dcm";
  std::string error;
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing file" : "no file");
    if (existing) { std::ofstream(path) << "old content"; }
    rlimit before{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    rlimit limited = before;
    limited.rlim_cur = 1024;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const bool written = sbWritePart10(path.c_str(), &ds_, EXS_LittleEndianImplicit, &error);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_NE(std::string::npos, error.find("too large")) << error;
    if (existing) {
      std::stringstream content;
      content << std::ifstream(path).rdbuf();
      EXPECT_EQ("old content", content.str());
    } else {
      EXPECT_NE(0, access(path.c_str(), F_OK));
    }
    // Nothing else in the folder: no temporary file either.
    const std::string count = existing ? "1" : "0";
    EXPECT_EQ(0, system(("test $(ls " + dir_ + " | wc -l) -eq " + count).c_str()));
  }
}

}  // namespace
