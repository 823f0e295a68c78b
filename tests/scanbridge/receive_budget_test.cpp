// The allowance that the images received at once share, and the reading of
// a received image: refused for resources past the allowance, its bytes
// freed once parsed while what it took stays taken until it is saved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include "raw_receive.h"
#include "sb_common.h"
#include "service.h"

namespace {

std::vector<char> bytesOf(size_t n) { return std::vector<char>(n, 'x'); }

TEST(ReceiveBudget, SinksShareTheBudgetAndGiveItBack) {
  SbByteBudget budget(100);
  auto first = std::make_unique<SbCappedSink>(1000, &budget);
  EXPECT_EQ(60, first->write(bytesOf(60).data(), 60));
  EXPECT_FALSE(first->overflowed());
  EXPECT_EQ(60u, budget.used());

  // Past the budget: refused, nothing kept, the rest still read.
  SbCappedSink second(1000, &budget);
  EXPECT_EQ(50, second.write(bytesOf(50).data(), 50));
  EXPECT_TRUE(second.overflowed());
  EXPECT_TRUE(second.overBudget());
  EXPECT_TRUE(second.bytes().empty());
  EXPECT_EQ(10, second.write(bytesOf(10).data(), 10));
  EXPECT_TRUE(second.bytes().empty());
  EXPECT_EQ(60u, budget.used());

  // Freed bytes stay counted until the sink goes (they stand for the data
  // set parsed from them).
  first->releaseBytes();
  EXPECT_TRUE(first->bytes().empty());
  EXPECT_EQ(60u, budget.used());
  first.reset();
  EXPECT_EQ(0u, budget.used());

  // The whole budget, then one byte more: what it had taken goes back.
  SbCappedSink third(1000, &budget);
  third.write(bytesOf(100).data(), 100);
  EXPECT_FALSE(third.overflowed());
  third.write(bytesOf(1).data(), 1);
  EXPECT_TRUE(third.overBudget());
  EXPECT_EQ(0u, budget.used());

  // The cap refuses on its own, and gives back what it took.
  SbCappedSink capped(10, &budget);
  capped.write(bytesOf(8).data(), 8);
  capped.write(bytesOf(8).data(), 8);
  EXPECT_TRUE(capped.overflowed());
  EXPECT_FALSE(capped.overBudget());
  EXPECT_EQ(0u, budget.used());
}

// A received image as the service gets it: the data set written into the
// stream in implicit VR little endian.
void receive(SbCappedStream *stream) {
  DcmDataset ds;
  ds.putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
  ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.9999.1.2");
  ds.putAndInsertString(DCM_PatientName, "TEST^PATIENT");
  ds.putAndInsertString(DCM_ImageComments, std::string(2000, 'c').c_str());
  ds.transferInit();
  ASSERT_TRUE(ds.write(*stream, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr).good());
  ds.transferEnd();
}

TEST(ReceiveBudget, ImagesPastTheBudgetAreRefusedForResources) {
  ASSERT_TRUE(sbInitLibrary());
  SbCappedStream sizing(size_t{1} << 20);
  receive(&sizing);
  const size_t size = sizing.received().bytes().size();
  ASSERT_GT(size, 2000u);

  // Room for one image.
  SbByteBudget budget(size + size / 2);
  auto held = std::make_unique<SbCappedStream>(size_t{1} << 20, &budget);
  receive(held.get());
  std::unique_ptr<DcmDataset> ds;
  std::string reason;
  ASSERT_EQ(0, sbReadReceivedImage(*held, &ds, &reason)) << reason;
  OFString name;
  ds->findAndGetOFString(DCM_PatientName, name);
  EXPECT_EQ("TEST^PATIENT", std::string(name.c_str()));
  EXPECT_TRUE(held->received().bytes().empty()) << "the bytes stay after the parse";
  EXPECT_EQ(size, budget.used());

  // A second image while the first is held: A700, nothing parsed.
  SbCappedStream refused(size_t{1} << 20, &budget);
  receive(&refused);
  std::unique_ptr<DcmDataset> none;
  EXPECT_EQ(STATUS_STORE_Refused_OutOfResources, sbReadReceivedImage(refused, &none, &reason));
  EXPECT_EQ(nullptr, none);
  EXPECT_NE(std::string::npos, reason.find("at once")) << reason;

  // Once the first is saved and gone, the next one fits.
  ds.reset();
  held.reset();
  SbCappedStream next(size_t{1} << 20, &budget);
  receive(&next);
  EXPECT_EQ(0, sbReadReceivedImage(next, &none, &reason)) << reason;
}

TEST(ReceiveBudget, TheServiceBudgetIsOneGibibyte) {
  SbByteBudget &budget = sbReceiveBudget();
  EXPECT_EQ(0u, budget.used());
  ASSERT_TRUE(budget.take(size_t{1} << 30));
  EXPECT_FALSE(budget.take(1));
  budget.give(size_t{1} << 30);
  EXPECT_EQ(0u, budget.used());
}

}  // namespace
