#include "iod.h"

#include <algorithm>

namespace sbenc {

// ---------------------------------------------------------------------------
// Referential-integrity database

VRReferentialIntegrityDatabase::Entry *VRReferentialIntegrityDatabase::FindOrAdd(
    uint16_t group, uint16_t element) {
  Thaw();
  for (Entry *entry : list_)
    if (entry->group == group && entry->element == element) return entry;
  Entry *entry = new Entry;
  entry->group = group;
  entry->element = element;
  list_.push_back(entry);
  return entry;
}

int VRReferentialIntegrityDatabase::Bind(VR *member) {
  if (!member) return 0;
  Entry *entry = FindOrAdd(member->group, member->element);
  entry->members.push_back(member);
  member->integrityDb = this;
  if (entry->master) {
    member->data = entry->master->data;
    member->length = entry->master->length;
    member->ownsData = 0;
  }
  return 1;
}

void VRReferentialIntegrityDatabase::Propagate(Entry *entry) {
  for (VR *member : entry->members) {
    if (member->ownsData && member->data && (!entry->master || member->data != entry->master->data))
      FreeValue(member->data);
    member->data = entry->master ? entry->master->data : nullptr;
    member->length = entry->master ? entry->master->length : 0;
    member->ownsData = 0;
  }
}

int VRReferentialIntegrityDatabase::Refresh(uint16_t group, uint16_t element) {
  Entry *entry = Find(group, element);
  if (!entry) return 0;
  Propagate(entry);
  return 1;
}

int VRReferentialIntegrityDatabase::RefreshAll() {
  Freeze();
  for (Entry *entry : table_) Propagate(entry);
  return 1;
}

int VRReferentialIntegrityDatabase::Freeze() {
  if (!building_) return 1;
  if (list_.empty()) return 0;
  table_ = list_;
  list_.clear();
  std::stable_sort(table_.begin(), table_.end(),
                   [](const Entry *a, const Entry *b) { return a->Key() < b->Key(); });
  keys_.clear();
  for (const Entry *entry : table_) keys_.push_back(entry->Key());
  building_ = false;
  return 1;
}

int VRReferentialIntegrityDatabase::Thaw() {
  if (building_) return 1;
  list_.insert(list_.end(), table_.begin(), table_.end());
  table_.clear();
  keys_.clear();
  building_ = true;
  return 1;
}

VRReferentialIntegrityDatabase::~VRReferentialIntegrityDatabase() {
  Thaw();
  for (Entry *entry : list_) delete entry;
  list_.clear();
}

int VRReferentialIntegrityDatabase::Adopt(VR *attribute) {
  if (!attribute) return 0;
  Entry *entry = Find(attribute->group, attribute->element);
  if (!entry) return 0;
  if (entry->master && entry->master != attribute) {
    // One value per tag: the old master leaves the data set before it goes.
    if (owner_) owner_->DICOMObject::Remove(entry->master);
    delete entry->master;
  }
  attribute->integrityDb = this;
  entry->master = attribute;
  Propagate(entry);
  return 1;
}

int VRReferentialIntegrityDatabase::ValueChanged(uint16_t group, uint16_t element, void *data,
                                                 uint32_t n) {
  Entry *entry = Find(group, element);
  if (!entry) return 0;
  if (entry->master) {
    VR *master = entry->master;
    if (master->ownsData && master->data && master->data != data) FreeValue(master->data);
    master->data = data;
    master->length = n;
    master->ownsData = 1;
    Propagate(entry);
    return 1;
  }
  if (!owner_) return 0;
  VR *attribute = new VR(group, element, n, data, true);
  owner_->Push(attribute);  // adopts it as the master
  return 1;
}

int VRReferentialIntegrityDatabase::Detach(uint16_t group, uint16_t element) {
  Entry *entry = Find(group, element);
  if (!entry) return 0;
  entry->master = nullptr;
  Propagate(entry);
  return 1;
}

VRReferentialIntegrityDatabase::Entry *VRReferentialIntegrityDatabase::Find(uint16_t group,
                                                                            uint16_t element) {
  if (!Freeze()) return nullptr;
  const uint32_t key = (static_cast<uint32_t>(group) << 16) | element;
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return nullptr;
  return table_[static_cast<size_t>(it - keys_.begin())];
}

// ---------------------------------------------------------------------------
// IOD object

CCO_Abstract::~CCO_Abstract() = default;

int CCO_Abstract::Push(VR *attribute) {
  if (!attribute) return 0;
  db_.Adopt(attribute);  // 0 for attributes no member is bound to
  return DICOMObject::Push(attribute);
}

VR *CCO_Abstract::Pop() {
  VR *attribute = DICOMObject::Pop();
  if (attribute) {
    VRReferentialIntegrityDatabase::Entry *entry = db_.Find(attribute->group, attribute->element);
    if (entry && entry->master == attribute) db_.Detach(attribute->group, attribute->element);
    attribute->integrityDb = nullptr;
  }
  return attribute;
}

int CCO_Abstract::Reset() {
  while (VR *attribute = Pop()) delete attribute;
  return 1;
}

// ---------------------------------------------------------------------------
// Modules

VR_XXTYPED *NewTypedMember(VrKind kind) {
  switch (kind) {
    case VrKind::AS: return new VR_AS;
    case VrKind::CS: return new VR_CS;
    case VrKind::DA: return new VR_DA;
    case VrKind::DS: return new VR_DS;
    case VrKind::IS: return new VR_IS;
    case VrKind::LO: return new VR_LO;
    case VrKind::PN: return new VR_PN;
    case VrKind::SH: return new VR_SH;
    case VrKind::TM: return new VR_TM;
    case VrKind::UI: return new VR_UI;
    case VrKind::OW: return new VR_OW;
    case VrKind::SS: return new VR_SS;
    case VrKind::UL: return new VR_UL;
    case VrKind::US: return new VR_US;
    case VrKind::XS: return new VR_XS;
    case VrKind::OX: return new VR_OX;
    case VrKind::LT: return new VR_LT;
    case VrKind::ST: return new VR_ST;
    case VrKind::SQ: return new VR_SQ;
  }
  return nullptr;
}

CO_TableModule::CO_TableModule(const ModuleMember *table, size_t count, CCO_Abstract *iod,
                               bool /*mostDerived*/)
    : table_(table) {
  members_.reserve(count);
  for (size_t i = 0; i < count; ++i) members_.emplace_back(NewTypedMember(table[i].kind));
  for (size_t i = 0; i < count; ++i) {
    VR_XXTYPED *member = members_[i].get();
    member->Clear();
    member->group = table[i].group;
    member->element = table[i].element;
  }
  if (iod)
    for (auto &member : members_) iod->Database().Bind(member.get());
}

CO_TableModule::~CO_TableModule() {
  while (!members_.empty()) members_.pop_back();
}

VR_XXTYPED *CO_TableModule::Member(uint16_t group, uint16_t element) const {
  for (const auto &member : members_)
    if (member->group == group && member->element == element) return member.get();
  return nullptr;
}

int CO_TableModule::WriteTo(DICOMObject &target) {
  for (auto &memberPtr : members_) {
    VR_XXTYPED *member = memberPtr.get();
    if (member->length == 0 && !member->keepEmpty && !member->sequenceItems) continue;
    VR *attribute = new VR(member->group, member->element, member->length, member->data,
                           member->ownsData != 0, member->TypeCode());
    attribute->keepEmpty = member->keepEmpty;
    member->data = nullptr;
    member->length = 0;
    member->ownsData = 0;
    std::vector<DICOMObject *> *items = member->ReleaseItems();
    target.Push(attribute);
    if (items) {
      for (DICOMObject *item : *items) target.PushItem(item);
      delete items;
    }
  }
  return 0;
}

int CO_TableModule::Offer(VR &attribute) {
  for (auto &memberPtr : members_) {
    VR_XXTYPED *member = memberPtr.get();
    if (member->group != attribute.group || member->element != attribute.element) continue;
    member->Clear();
    member->length = attribute.length;
    member->data = attribute.data;
    member->sequenceItems = attribute.ReleaseItems();
    member->ownsData = attribute.ownsData;
    member->keepEmpty = attribute.keepEmpty;
    if (attribute.typeCode) {
      if (auto *xs = dynamic_cast<VR_XS *>(member)) xs->actualType = attribute.typeCode;
      if (auto *ox = dynamic_cast<VR_OX *>(member)) ox->actualType = attribute.typeCode;
      member->typeCode = attribute.typeCode;
    }
    attribute.data = nullptr;
    attribute.length = 0;
    attribute.ownsData = 0;
    attribute.keepEmpty = 1;
    return 1;
  }
  return 0;
}

#define SBENC_MODULE_DEF(NAME, ...)                                          \
  const ModuleMember NAME::kTable[] = {__VA_ARGS__};                         \
  const size_t NAME::kCount = sizeof(NAME::kTable) / sizeof(NAME::kTable[0]); \
  NAME::NAME(CCO_Abstract *iod, bool mostDerived)                            \
      : CO_TableModule(kTable, kCount, iod, mostDerived) {}

using K = VrKind;
constexpr bool T2 = true;   // Type 2 in the MR image IOD
constexpr bool __ = false;

SBENC_MODULE_DEF(CO_PatientModule,
  {0x0010, 0x0010, K::PN, T2}, {0x0010, 0x0020, K::LO, T2}, {0x0010, 0x0030, K::DA, T2},
  {0x0010, 0x0040, K::CS, T2}, {0x0008, 0x1120, K::SQ, __}, {0x0010, 0x0032, K::TM, __},
  {0x0010, 0x1000, K::LO, __}, {0x0010, 0x1001, K::PN, __}, {0x0010, 0x2160, K::SH, __},
  {0x0010, 0x4000, K::LT, __})

SBENC_MODULE_DEF(CO_GeneralStudyModule,
  {0x0020, 0x000D, K::UI, __}, {0x0008, 0x0020, K::DA, T2}, {0x0008, 0x0030, K::TM, T2},
  {0x0008, 0x0090, K::PN, T2}, {0x0020, 0x0010, K::SH, T2}, {0x0008, 0x0050, K::SH, T2},
  {0x0008, 0x1030, K::LO, __}, {0x0008, 0x1048, K::PN, __}, {0x0008, 0x1060, K::PN, __},
  {0x0008, 0x1110, K::SQ, __})

SBENC_MODULE_DEF(CO_PatientStudyModule,
  {0x0008, 0x1080, K::LO, __}, {0x0010, 0x1010, K::AS, __}, {0x0010, 0x1020, K::DS, __},
  {0x0010, 0x1030, K::DS, __}, {0x0010, 0x2180, K::SH, __}, {0x0010, 0x21B0, K::LT, __})

// Patient Position is Type 2C, required for MR images without a Patient
// Orientation Code Sequence, which this library never writes.
SBENC_MODULE_DEF(CO_GeneralSeriesModule,
  {0x0008, 0x0060, K::CS, __}, {0x0020, 0x000E, K::UI, __}, {0x0020, 0x0011, K::IS, T2},
  {0x0020, 0x0060, K::CS, __}, {0x0008, 0x0021, K::DA, __}, {0x0008, 0x0031, K::TM, __},
  {0x0008, 0x1050, K::PN, __}, {0x0018, 0x1030, K::LO, __}, {0x0008, 0x103E, K::LO, __},
  {0x0008, 0x1070, K::PN, __}, {0x0008, 0x1111, K::SQ, __}, {0x0018, 0x0015, K::CS, __},
  {0x0018, 0x5100, K::CS, T2}, {0x0028, 0x0108, K::XS, __}, {0x0028, 0x0109, K::XS, __},
  {0x0040, 0x0275, K::SQ, __}, {0x0040, 0x0253, K::SH, __}, {0x0040, 0x0244, K::DA, __},
  {0x0040, 0x0245, K::TM, __}, {0x0040, 0x0254, K::LO, __})

SBENC_MODULE_DEF(CO_FrameOfReferenceModule,
  {0x0020, 0x0052, K::UI, __}, {0x0020, 0x1040, K::LO, T2})

SBENC_MODULE_DEF(CO_GeneralEquipmentModule,
  {0x0008, 0x0070, K::LO, T2}, {0x0008, 0x0080, K::LO, __}, {0x0008, 0x0081, K::ST, __},
  {0x0008, 0x1010, K::SH, __}, {0x0008, 0x1040, K::LO, __}, {0x0008, 0x1090, K::LO, __},
  {0x0018, 0x1000, K::LO, __}, {0x0018, 0x1020, K::LO, __}, {0x0018, 0x1050, K::DS, __},
  {0x0018, 0x1200, K::DA, __}, {0x0018, 0x1201, K::TM, __}, {0x0028, 0x0120, K::XS, __})

SBENC_MODULE_DEF(CO_GeneralImageModule,
  {0x0020, 0x0013, K::IS, T2}, {0x0020, 0x0020, K::CS, __}, {0x0008, 0x0023, K::DA, __},
  {0x0008, 0x0033, K::TM, __}, {0x0008, 0x0008, K::CS, __}, {0x0020, 0x0012, K::IS, __},
  {0x0008, 0x0022, K::DA, __}, {0x0008, 0x0032, K::TM, __}, {0x0008, 0x1140, K::SQ, __},
  {0x0008, 0x2111, K::ST, __}, {0x0008, 0x2112, K::SQ, __}, {0x0020, 0x1002, K::IS, __},
  {0x0020, 0x4000, K::LT, __}, {0x0028, 0x2110, K::CS, __})

SBENC_MODULE_DEF(CO_ImagePlaneModule,
  {0x0028, 0x0030, K::DS, __}, {0x0020, 0x0037, K::DS, __}, {0x0020, 0x0032, K::DS, __},
  {0x0018, 0x0050, K::DS, T2}, {0x0020, 0x1041, K::DS, __})

SBENC_MODULE_DEF(CO_ImagePixelModule,
  {0x0028, 0x0002, K::US, __}, {0x0028, 0x0004, K::CS, __}, {0x0028, 0x0010, K::US, __},
  {0x0028, 0x0011, K::US, __}, {0x0028, 0x0100, K::US, __}, {0x0028, 0x0101, K::US, __},
  {0x0028, 0x0102, K::US, __}, {0x0028, 0x0103, K::US, __}, {0x7FE0, 0x0010, K::OX, __},
  {0x0028, 0x0006, K::US, __}, {0x0028, 0x0034, K::IS, __}, {0x0028, 0x0106, K::XS, __},
  {0x0028, 0x0107, K::XS, __}, {0x0028, 0x1101, K::XS, __}, {0x0028, 0x1102, K::XS, __},
  {0x0028, 0x1103, K::XS, __}, {0x0028, 0x1201, K::XS, __}, {0x0028, 0x1202, K::XS, __},
  {0x0028, 0x1203, K::XS, __})

SBENC_MODULE_DEF(CO_ContrastBolusModule,
  {0x0018, 0x0010, K::LO, __}, {0x0018, 0x0012, K::SQ, __}, {0x0018, 0x1040, K::LO, __},
  {0x0018, 0x0014, K::SQ, __}, {0x0018, 0x1041, K::DS, __}, {0x0018, 0x1042, K::TM, __},
  {0x0018, 0x1043, K::TM, __}, {0x0018, 0x1044, K::DS, __}, {0x0018, 0x1046, K::DS, __},
  {0x0018, 0x1047, K::DS, __}, {0x0018, 0x1048, K::CS, __}, {0x0018, 0x1049, K::DS, __})

SBENC_MODULE_DEF(CO_MRImageModule,
  {0x0008, 0x0008, K::CS, __}, {0x0028, 0x0002, K::US, __}, {0x0028, 0x0004, K::CS, __},
  {0x0028, 0x0100, K::US, __}, {0x0018, 0x0020, K::CS, __}, {0x0018, 0x0021, K::CS, __},
  {0x0018, 0x0022, K::CS, T2}, {0x0018, 0x0023, K::CS, T2}, {0x0018, 0x0080, K::DS, __},
  {0x0018, 0x0081, K::DS, T2}, {0x0018, 0x0091, K::IS, T2}, {0x0018, 0x0082, K::DS, __},
  {0x0018, 0x1060, K::DS, __}, {0x0018, 0x0024, K::SH, __}, {0x0018, 0x0025, K::CS, __},
  {0x0018, 0x0083, K::DS, __}, {0x0018, 0x0084, K::DS, __}, {0x0018, 0x0085, K::SH, __},
  {0x0018, 0x0086, K::IS, __}, {0x0018, 0x0087, K::DS, __}, {0x0018, 0x0088, K::DS, __},
  {0x0018, 0x0089, K::IS, __}, {0x0018, 0x0093, K::DS, __}, {0x0018, 0x0094, K::DS, __},
  {0x0018, 0x0095, K::DS, __}, {0x0018, 0x1062, K::IS, __}, {0x0018, 0x1080, K::CS, __},
  {0x0018, 0x1081, K::IS, __}, {0x0018, 0x1083, K::IS, __}, {0x0018, 0x1084, K::IS, __},
  {0x0018, 0x1085, K::LO, __}, {0x0018, 0x1086, K::IS, __}, {0x0018, 0x1088, K::IS, __},
  {0x0018, 0x1090, K::IS, __}, {0x0018, 0x1094, K::IS, __}, {0x0018, 0x1100, K::DS, __},
  {0x0018, 0x1250, K::SH, __}, {0x0018, 0x1251, K::SH, __}, {0x0018, 0x1310, K::US, __},
  {0x0018, 0x1312, K::CS, __}, {0x0018, 0x1314, K::DS, __}, {0x0018, 0x1316, K::DS, __},
  {0x0018, 0x1315, K::CS, __}, {0x0018, 0x1318, K::DS, __}, {0x0020, 0x0100, K::IS, __},
  {0x0020, 0x0105, K::IS, __}, {0x0020, 0x0110, K::DS, __})

SBENC_MODULE_DEF(CO_OverlayPlaneModule,
  {kOverlayGroup, 0x0010, K::US, __}, {kOverlayGroup, 0x0011, K::US, __},
  {kOverlayGroup, 0x0040, K::CS, __}, {kOverlayGroup, 0x0050, K::SS, __},
  {kOverlayGroup, 0x0100, K::US, __}, {kOverlayGroup, 0x0102, K::US, __},
  {kOverlayGroup, 0x3000, K::OW, __}, {kOverlayGroup, 0x1301, K::IS, __},
  {kOverlayGroup, 0x1302, K::DS, __}, {kOverlayGroup, 0x1303, K::DS, __},
  {kOverlayGroup, 0x1100, K::US, __}, {kOverlayGroup, 0x1101, K::US, __},
  {kOverlayGroup, 0x1102, K::US, __}, {kOverlayGroup, 0x1103, K::US, __},
  {kOverlayGroup, 0x1200, K::US, __}, {kOverlayGroup, 0x1201, K::US, __},
  {kOverlayGroup, 0x1202, K::US, __}, {kOverlayGroup, 0x1203, K::US, __})

SBENC_MODULE_DEF(CO_VOILUTModule,
  {0x0028, 0x3010, K::SQ, __}, {0x0028, 0x1050, K::DS, __}, {0x0028, 0x1051, K::DS, __},
  {0x0028, 0x1055, K::LO, __})

SBENC_MODULE_DEF(CO_SOPCommonModule,
  {0x0008, 0x0016, K::UI, __}, {0x0008, 0x0018, K::UI, __}, {0x0008, 0x0005, K::CS, __},
  {0x0008, 0x0012, K::DA, __}, {0x0008, 0x0013, K::TM, __}, {0x0008, 0x0014, K::UI, __})

SBENC_MODULE_DEF(CO_FileSetIdentificationModule,
  {0x0004, 0x1130, K::CS, __}, {0x0004, 0x1141, K::CS, __}, {0x0004, 0x1142, K::CS, __})

SBENC_MODULE_DEF(CO_DirectoryInformationModule,
  {0x0004, 0x1200, K::UL, __}, {0x0004, 0x1202, K::UL, __}, {0x0004, 0x1212, K::US, __},
  {0x0004, 0x1220, K::SQ, __})

SBENC_MODULE_DEF(CO_DirectoryRecordSequenceModule,
  {0x0004, 0x1400, K::UL, __}, {0x0004, 0x1410, K::US, __}, {0x0004, 0x1420, K::UL, __},
  {0x0004, 0x1430, K::CS, __}, {0x0004, 0x1432, K::UI, __}, {0x0004, 0x1500, K::CS, __},
  {0x0004, 0x1504, K::UL, __}, {0x0004, 0x1510, K::UI, __}, {0x0004, 0x1511, K::UI, __},
  {0x0004, 0x1512, K::UI, __})

SBENC_MODULE_DEF(CO_PatientDirectoryRecordModule,
  {0x0008, 0x0005, K::CS, __}, {0x0010, 0x0010, K::PN, __}, {0x0010, 0x0020, K::LO, __},
  {0x0010, 0x0030, K::DA, __}, {0x0010, 0x0040, K::CS, __})

SBENC_MODULE_DEF(CO_StudyDirectoryRecordModule,
  {0x0008, 0x0005, K::CS, __}, {0x0008, 0x0020, K::DA, __}, {0x0008, 0x0030, K::TM, __},
  {0x0008, 0x1030, K::LO, __}, {0x0020, 0x000D, K::UI, __}, {0x0020, 0x0010, K::SH, __},
  {0x0008, 0x0050, K::SH, __}, {0x0008, 0x1080, K::LO, __})

SBENC_MODULE_DEF(CO_SeriesDirectoryRecordModule,
  {0x0008, 0x0005, K::CS, __}, {0x0008, 0x0060, K::CS, __}, {0x0020, 0x000E, K::UI, __},
  {0x0020, 0x0011, K::IS, __}, {0x0008, 0x1050, K::PN, __}, {0x0008, 0x103E, K::LO, __},
  {0x0018, 0x0015, K::CS, __}, {0x0008, 0x0070, K::LO, __}, {0x0008, 0x1010, K::SH, __},
  {0x0008, 0x1090, K::LO, __}, {0x0088, 0x0200, K::SQ, __})

SBENC_MODULE_DEF(CO_ImageDirectoryRecordModule,
  {0x0008, 0x0005, K::CS, __}, {0x0008, 0x0023, K::DA, __}, {0x0008, 0x0033, K::TM, __},
  {0x0008, 0x0008, K::CS, __}, {0x0020, 0x4000, K::LT, __}, {0x0028, 0x0004, K::CS, __},
  {0x0028, 0x0008, K::IS, __}, {0x0018, 0x5010, K::LO, __}, {0x0018, 0x6031, K::CS, __},
  {0x0020, 0x0013, K::IS, __}, {0x0088, 0x0200, K::SQ, __})

#undef SBENC_MODULE_DEF

// ---------------------------------------------------------------------------
// MR image IOD

MRImageIODModule::MRImageIODModule() { Database().Freeze(); }

MRImageIODModule::~MRImageIODModule() = default;

std::vector<CO_TableModule *> MRImageIODModule::Modules() {
  return {&patient,     &generalStudy, &patientStudy,  &generalSeries, &frameOfReference,
          &generalEquipment, &generalImage, &imagePlane, &imagePixel, &contrastBolus,
          &mrImage,     &overlayPlane, &voiLut,        &sopCommon};
}

int MRImageIODModule::AddEmptyType2() {
  int added = 0;
  for (CO_TableModule *module : Modules()) {
    for (size_t i = 0; i < module->MemberCount(); ++i) {
      if (!module->RowAt(i).type2) continue;
      VR_XXTYPED *member = module->MemberAt(i);
      VRReferentialIntegrityDatabase::Entry *entry =
          Database().Find(member->group, member->element);
      if (!entry || entry->master) continue;
      VR *empty = new VR(member->group, member->element, 0, nullptr, false, member->TypeCode());
      empty->keepEmpty = 1;
      Push(empty);
      ++added;
    }
  }
  return added;
}

}  // namespace sbenc
