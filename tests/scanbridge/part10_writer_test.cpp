#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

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

}  // namespace
