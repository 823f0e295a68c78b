#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iod.h"

using namespace sbenc;

namespace {

std::string Raw(const VR *v) {
  return v && v->data ? std::string(static_cast<const char *>(v->data), v->length)
                      : std::string();
}

VR *TextAttribute(uint16_t g, uint16_t e, const std::string &text) {
  uint8_t *buffer = AllocValue(text.size());
  std::memcpy(buffer, text.data(), text.size());
  return new VR(g, e, static_cast<uint32_t>(text.size()), buffer, true);
}

}  // namespace

TEST(Iod, SharedTagHoldsOneValueAcrossModules) {
  MRImageIODModule iod;
  auto *mrType = iod.mrImage.As<VR_CS>(0x0008, 0x0008);
  auto *generalType = iod.generalImage.As<VR_CS>(0x0008, 0x0008);
  ASSERT_TRUE(mrType && generalType);
  mrType->Set("ORIGINAL\\SECONDARY\\OTHER");
  EXPECT_EQ("ORIGINAL\\SECONDARY\\OTHER", Raw(generalType));
  EXPECT_EQ(generalType->data, mrType->data);
  EXPECT_FALSE(mrType->ownsData);
  EXPECT_FALSE(generalType->ownsData);

  // A later value through the other member replaces the master's.
  generalType->SetAt(2, "MPR");
  EXPECT_EQ("ORIGINAL\\SECONDARY\\MPR", Raw(mrType));

  // Samples per Pixel is bound in Image Pixel and MR Image as well.
  const uint16_t one = 1;
  iod.imagePixel.As<VR_US>(0x0028, 0x0002)->Set(&one);
  EXPECT_EQ(2u, iod.mrImage.Member(0x0028, 0x0002)->length);

  size_t imageTypes = 0;
  for (const VR *a : iod.Attributes())
    if (a->group == 0x0008 && a->element == 0x0008) ++imageTypes;
  EXPECT_EQ(1u, imageTypes);
  EXPECT_EQ(2u, iod.Count());
}

TEST(Iod, PopEmptiesTheMembersOfThatTag) {
  MRImageIODModule iod;
  iod.generalStudy.As<VR_DA>(0x0008, 0x0020)->Set("20180625");
  iod.generalSeries.As<VR_DA>(0x0008, 0x0021)->Set("20180625");
  VR *first = iod.Pop();  // lowest tag first: Study Date
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0x0020, first->element);
  EXPECT_EQ("20180625", Raw(first));
  EXPECT_EQ(0u, iod.generalStudy.Member(0x0008, 0x0020)->length);
  EXPECT_EQ(nullptr, iod.generalStudy.Member(0x0008, 0x0020)->data);
  EXPECT_EQ(8u, iod.generalSeries.Member(0x0008, 0x0021)->length);
  delete first;
  EXPECT_EQ(1, iod.Reset());
  EXPECT_EQ(0u, iod.Count());
  EXPECT_EQ(0u, iod.generalSeries.Member(0x0008, 0x0021)->length);
}

TEST(Iod, SecondAdoptReplacesTheFirstMaster) {
  MRImageIODModule iod;
  iod.Push(TextAttribute(0x0008, 0x0060, "CT"));
  iod.Push(TextAttribute(0x0008, 0x0060, "MR"));  // the first master goes
  EXPECT_EQ(1u, iod.Count());
  EXPECT_EQ("MR", Raw(iod.generalSeries.Member(0x0008, 0x0060)));
  // Attributes no member is bound to travel unchanged.
  VR *priv = TextAttribute(0xEEE1, 0xEEE2, "PRIVTXT");
  EXPECT_EQ(0, iod.Database().Adopt(priv));
  iod.Push(priv);
  EXPECT_EQ(2u, iod.Count());
  EXPECT_EQ(priv, iod.FindAttribute(0xEEE1, 0xEEE2));
}

TEST(Iod, EmptyType2AttributesGetEmptyMasters) {
  MRImageIODModule iod;
  iod.patient.As<VR_LO>(0x0010, 0x0020)->Set("42");
  const int added = iod.AddEmptyType2();
  // Patient's Name, Birth Date, Sex; Study Date, Time, Referring Physician,
  // Study ID, Accession Number; Series Number, Patient Position; Position
  // Reference Indicator; Manufacturer; Instance Number; Slice Thickness;
  // Scan Options, MR Acquisition Type, Echo Time, Echo Train Length.
  EXPECT_EQ(18, added);
  const VR *birth = iod.FindAttribute(0x0010, 0x0030);
  ASSERT_NE(nullptr, birth);
  EXPECT_EQ(0u, birth->length);
  EXPECT_TRUE(birth->keepEmpty);
  EXPECT_EQ("42", Raw(iod.FindAttribute(0x0010, 0x0020)));
  EXPECT_EQ(0, iod.AddEmptyType2());
}

TEST(Modules, OfferAndWriteTo) {
  CO_PatientDirectoryRecordModule module;
  VR *source = TextAttribute(0x0010, 0x0010, "Smith^John");
  EXPECT_EQ(1, module.Offer(*source));
  EXPECT_EQ(0u, source->length);
  EXPECT_EQ(nullptr, source->data);
  EXPECT_TRUE(source->keepEmpty);
  EXPECT_EQ("Smith^John", Raw(module.Member(0x0010, 0x0010)));
  EXPECT_TRUE(module.Member(0x0010, 0x0010)->ownsData);
  delete source;

  VR *rows = TextAttribute(0x0028, 0x0010, "xx");
  EXPECT_EQ(0, module.Offer(*rows));
  EXPECT_EQ("xx", Raw(rows));
  delete rows;

  DICOMObject target;
  EXPECT_EQ(0, module.WriteTo(target));
  ASSERT_EQ(1u, target.Count());
  const VR *written = target.FindAttribute(0x0010, 0x0010);
  EXPECT_EQ("Smith^John", Raw(written));
  EXPECT_EQ(VrCode('P', 'N'), written->typeCode);
  EXPECT_EQ(0u, module.Member(0x0010, 0x0010)->length);

  CO_StudyDirectoryRecordModule empty;
  DICOMObject none;
  empty.WriteTo(none);
  EXPECT_EQ(0u, none.Count());
}

TEST(Modules, SequenceItemsTravelWithWriteTo) {
  CO_DirectoryInformationModule module;
  VR sequence(0x0004, 0x1220, 0, nullptr, false);
  sequence.sequenceItems = new std::vector<DICOMObject *>();
  auto *item = new DICOMObject();
  item->Push(TextAttribute(0x0004, 0x1430, "PATIENT"));
  sequence.sequenceItems->push_back(item);
  EXPECT_EQ(1, module.Offer(sequence));
  EXPECT_EQ(nullptr, sequence.sequenceItems);
  DICOMObject target;
  module.WriteTo(target);
  const VR *written = target.FindAttribute(0x0004, 0x1220);
  ASSERT_NE(nullptr, written);
  ASSERT_NE(nullptr, written->sequenceItems);
  ASSERT_EQ(1u, written->sequenceItems->size());
  EXPECT_EQ("PATIENT", Raw((*written->sequenceItems)[0]->FindAttribute(0x0004, 0x1430)));
}

TEST(IntegrityDatabase, FreezeThawAndFind) {
  VRReferentialIntegrityDatabase db;
  EXPECT_EQ(0, db.Freeze());  // no entries
  VR_CS a, b;
  a.group = b.group = 0x0008;
  a.element = 0x0060;
  b.element = 0x0008;
  db.Bind(&a);
  db.Bind(&b);
  EXPECT_TRUE(db.building());
  EXPECT_EQ(1, db.Freeze());
  EXPECT_FALSE(db.building());
  ASSERT_NE(nullptr, db.Find(0x0008, 0x0008));
  EXPECT_EQ(&b, db.Find(0x0008, 0x0008)->members[0]);
  EXPECT_EQ(nullptr, db.Find(0x0008, 0x0009));
  // Without an owner a value stays with the member.
  EXPECT_EQ(1, a.Set("MR"));
  EXPECT_TRUE(a.ownsData);
  EXPECT_EQ("MR", Raw(&a));
}
