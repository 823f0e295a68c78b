// Composite-object modules and the referential-integrity database that gives
// an attribute shared by several modules of one IOD a single value.
#ifndef SCANBRIDGE_ENCODER_IOD_H
#define SCANBRIDGE_ENCODER_IOD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "typed_vr.h"
#include "vr_kit.h"

namespace sbenc {

class CCO_Abstract;

struct VRReferentialIntegrityDatabaseElement {
  uint16_t group = 0;
  uint16_t element = 0;
  VR *master = nullptr;         // the attribute held by the owner's data set
  std::vector<VR *> members;    // bound members, in binding order
  uint32_t Key() const { return (static_cast<uint32_t>(group) << 16) | element; }
};

class VRReferentialIntegrityDatabase {
 public:
  using Entry = VRReferentialIntegrityDatabaseElement;

  explicit VRReferentialIntegrityDatabase(CCO_Abstract *owner = nullptr) : owner_(owner) {}
  VRReferentialIntegrityDatabase(const VRReferentialIntegrityDatabase &) = delete;
  VRReferentialIntegrityDatabase &operator=(const VRReferentialIntegrityDatabase &) = delete;

  virtual Entry *FindOrAdd(uint16_t group, uint16_t element);
  virtual int Bind(VR *member);
  virtual int Refresh(uint16_t group, uint16_t element);
  virtual int RefreshAll();
  virtual int Freeze();
  virtual int Thaw();
  // Deletes the entries; members and masters are not deleted.
  virtual ~VRReferentialIntegrityDatabase();
  // Makes attribute the master of its tag; a previous master is taken out of
  // the owner's data set and deleted. 0 when no member is bound to the tag.
  virtual int Adopt(VR *attribute);
  // Takes a member's new value (data allocated with AllocValue, length n).
  virtual int ValueChanged(uint16_t group, uint16_t element, void *data, uint32_t n);
  // Drops the master of the tag (not deleted); its members become empty.
  virtual int Detach(uint16_t group, uint16_t element);
  virtual Entry *Find(uint16_t group, uint16_t element);

  bool building() const { return building_; }
  CCO_Abstract *owner() const { return owner_; }

 private:
  void Propagate(Entry *entry);

  CCO_Abstract *owner_;
  bool building_ = true;
  std::vector<Entry *> list_;       // while building
  std::vector<uint32_t> keys_;      // frozen table, ascending
  std::vector<Entry *> table_;
};

// An IOD object: a data set holding one master attribute per tag.
class CCO_Abstract : public DICOMObject {
 public:
  CCO_Abstract() : db_(this) {}
  ~CCO_Abstract() override;
  int PushItem(DICOMObject *item) override { return DICOMObject::PushItem(item); }
  // Adopts the attribute as the master of its tag, then adds it.
  int Push(VR *attribute) override;
  // Takes out the lowest tag; the members of that tag become empty.
  VR *Pop() override;
  int Reset() override;

  VRReferentialIntegrityDatabase &Database() { return db_; }

 private:
  VRReferentialIntegrityDatabase db_;
};

// Typed class of a module member.
enum class VrKind { AS, CS, DA, DS, IS, LO, PN, SH, TM, UI, OW, SS, UL, US, XS, OX, LT, ST, SQ };

// One row of a module's tag table. type2: the attribute is Type 2 in the
// IODs this library writes and goes into the file empty when it has no value.
struct ModuleMember {
  uint16_t group;
  uint16_t element;
  VrKind kind;
  bool type2;
};

VR_XXTYPED *NewTypedMember(VrKind kind);

class CO_Abstract {
 public:
  virtual ~CO_Abstract() = default;
  virtual int WriteTo(DICOMObject &target) { return 1; }
  virtual int Offer(VR &attribute) { return 0; }
};

// A module built from its tag table; members in table order.
class CO_TableModule : public virtual CO_Abstract {
 public:
  // iod: the object whose database the members are bound to, or none.
  // mostDerived: the module is constructed on its own, not as a base.
  CO_TableModule(const ModuleMember *table, size_t count, CCO_Abstract *iod, bool mostDerived);
  ~CO_TableModule() override;  // members destroyed in reverse order
  int WriteTo(DICOMObject &target) override;
  int Offer(VR &attribute) override;

  size_t MemberCount() const { return members_.size(); }
  VR_XXTYPED *MemberAt(size_t i) const { return members_[i].get(); }
  const ModuleMember &RowAt(size_t i) const { return table_[i]; }
  VR_XXTYPED *Member(uint16_t group, uint16_t element) const;
  template <class T>
  T *As(uint16_t group, uint16_t element) const {
    return dynamic_cast<T *>(Member(group, element));
  }

 private:
  const ModuleMember *table_;
  std::vector<std::unique_ptr<VR_XXTYPED>> members_;
};

#define SBENC_MODULE(NAME)                                                 \
  class NAME : public CO_TableModule {                                     \
   public:                                                                 \
    static const ModuleMember kTable[];                                    \
    static const size_t kCount;                                            \
    explicit NAME(CCO_Abstract *iod = nullptr, bool mostDerived = true);   \
  };

SBENC_MODULE(CO_PatientModule)
SBENC_MODULE(CO_GeneralStudyModule)
SBENC_MODULE(CO_PatientStudyModule)
SBENC_MODULE(CO_GeneralSeriesModule)
SBENC_MODULE(CO_FrameOfReferenceModule)
SBENC_MODULE(CO_GeneralEquipmentModule)
SBENC_MODULE(CO_GeneralImageModule)
SBENC_MODULE(CO_ImagePlaneModule)
SBENC_MODULE(CO_ImagePixelModule)
SBENC_MODULE(CO_ContrastBolusModule)
SBENC_MODULE(CO_MRImageModule)
SBENC_MODULE(CO_OverlayPlaneModule)
SBENC_MODULE(CO_VOILUTModule)
SBENC_MODULE(CO_SOPCommonModule)
SBENC_MODULE(CO_FileSetIdentificationModule)
SBENC_MODULE(CO_DirectoryInformationModule)
SBENC_MODULE(CO_DirectoryRecordSequenceModule)
SBENC_MODULE(CO_PatientDirectoryRecordModule)
SBENC_MODULE(CO_StudyDirectoryRecordModule)
SBENC_MODULE(CO_SeriesDirectoryRecordModule)
SBENC_MODULE(CO_ImageDirectoryRecordModule)
#undef SBENC_MODULE

// Overlay plane members are bound to the first overlay group.
constexpr uint16_t kOverlayGroup = 0x6000;

class MRImageIODModule : public CCO_Abstract {
 public:
  MRImageIODModule();
  ~MRImageIODModule() override;

  CO_PatientModule patient{this};
  CO_GeneralStudyModule generalStudy{this};
  CO_PatientStudyModule patientStudy{this};
  CO_GeneralSeriesModule generalSeries{this};
  CO_FrameOfReferenceModule frameOfReference{this};
  CO_GeneralEquipmentModule generalEquipment{this};
  CO_GeneralImageModule generalImage{this};
  CO_ImagePlaneModule imagePlane{this};
  CO_ImagePixelModule imagePixel{this};
  CO_ContrastBolusModule contrastBolus{this};
  CO_MRImageModule mrImage{this};
  CO_OverlayPlaneModule overlayPlane{this};
  CO_VOILUTModule voiLut{this};
  CO_SOPCommonModule sopCommon{this};

  std::vector<CO_TableModule *> Modules();
  // Adds an empty master (written with zero length) for every Type 2
  // attribute that has no value yet. Returns the number added.
  int AddEmptyType2();
};

}  // namespace sbenc

#endif
