#include <gtest/gtest.h>

#include <cstring>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmnet/assoc.h>

#include "sb_common.h"
#include "store_client.h"
#include "worklist.h"

namespace {

TEST(WorklistCodes, RejectionsMapToTheirCodes) {
  struct Case {
    int reason;
    int permanent;
  };
  const Case cases[] = {
      {ASC_REASON_SU_NOREASON, 3},
      {ASC_REASON_SP_ACSE_NOREASON, 3},
      {ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED, 4},
      {ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED, 5},
      {ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED, 6},
      {ASC_REASON_SP_ACSE_PROTOCOLVERSIONNOTSUPPORTED, 7},
      {ASC_REASON_SP_PRES_TEMPORARYCONGESTION, 8},
      {ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED, 9},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.permanent, sbWorklistRejectCode(ASC_RESULT_REJECTEDPERMANENT,
                                                ASC_SOURCE_SERVICEUSER, c.reason));
    EXPECT_EQ(c.permanent + 7, sbWorklistRejectCode(ASC_RESULT_REJECTEDTRANSIENT,
                                                    ASC_SOURCE_SERVICEUSER, c.reason));
  }
  EXPECT_EQ(255, sbWorklistRejectCode(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, 0x0199));
}

TEST(WorklistCodes, FinalStatuses) {
  const struct {
    uint16_t status;
    int code;
  } cases[] = {{0x0000, 0}, {0xA700, 1}, {0xA900, 2}, {0xC000, 3}, {0xC123, 3},
               {0xFE00, 4}, {0xB000, 255}, {0x0122, 255}, {0xA701, 255}};
  for (const auto &c : cases) EXPECT_EQ(c.code, sbWorklistStatusCode(c.status)) << c.status;
}

TEST(StoreStatus, OnlySuccessAndWarningsCountAsStored) {
  const struct {
    uint16_t status;
    bool stored;
  } cases[] = {{0x0000, true},  {0x0001, true},  {0xB000, true},  {0xB006, true},
               {0xB007, true},  {0x0107, true},  {0x0116, true},  {0xA700, false},
               {0xA900, false}, {0xC000, false}, {0x0122, false}, {0x0211, false},
               {0x0110, false}, {0xFF00, false}};
  for (const auto &c : cases) EXPECT_EQ(c.stored, sbStoreStatusStored(c.status)) << c.status;
}

TEST(WorklistQuery, IdentifierAsksForThisStationInsideTheStepSequence) {
  ASSERT_TRUE(sbInitLibrary());
  WorkListInfo keys;
  std::memset(keys.bytes, 0, sizeof keys.bytes);
  std::strcpy(reinterpret_cast<char *>(keys.bytes + 652), "myaet");
  DcmDataset id;
  sbWorklistIdentifier(keys, &id);
  EXPECT_EQ(sbWorkListFields().size() + 1, id.card());  // 31 keys and the sequence
  OFString station;
  EXPECT_TRUE(id.findAndGetOFString(DCM_ScheduledStationAETitle, station).good());
  EXPECT_EQ("myaet", std::string(station.c_str()));
  DcmItem *step = nullptr;
  ASSERT_TRUE(id.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good());
  EXPECT_TRUE(step->findAndGetOFString(DCM_ScheduledStationAETitle, station).good());
  EXPECT_EQ("myaet", std::string(station.c_str()));
  EXPECT_TRUE(step->tagExists(DCM_ScheduledProcedureStepStartDate));
  DcmElement *patientName = nullptr;
  ASSERT_TRUE(id.findAndGetElement(DCM_PatientName, patientName).good());
  EXPECT_EQ(0u, patientName->getLength());  // universal matching
}

TEST(WorklistQuery, ItemsWithoutPatientIdAreDropped) {
  ASSERT_TRUE(sbInitLibrary());
  WorkListInfo item;
  DcmDataset a;
  a.putAndInsertString(DCM_PatientName, "DOE^JANE");
  EXPECT_FALSE(sbWorklistParseItem(&a, &item));
  a.putAndInsertString(DCM_PatientID, "");
  EXPECT_FALSE(sbWorklistParseItem(&a, &item));
  a.putAndInsertString(DCM_PatientID, "PID002  ");
  a.putAndInsertUint16(DCM_PregnancyStatus, 4);
  DcmItem *step = nullptr;
  ASSERT_TRUE(a.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good());
  step->putAndInsertString(DCM_ScheduledStationName, "STATION1");
  ASSERT_TRUE(sbWorklistParseItem(&a, &item));
  const char *text = reinterpret_cast<const char *>(item.bytes);
  EXPECT_STREQ("DOE^JANE", text + 136);
  EXPECT_STREQ("PID002", text + 457);
  EXPECT_STREQ("4", text + 1816);
  EXPECT_STREQ("STATION1", text + 2874);
}

}  // namespace
