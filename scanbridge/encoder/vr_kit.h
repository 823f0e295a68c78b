// The encoder's attribute record (VR) and attribute container (DICOMObject).
// Attributes are kept as raw value bytes with their tag; they are turned into
// toolkit elements only when a data set is written (see iod_writer.h).
#ifndef SCANBRIDGE_ENCODER_VR_KIT_H
#define SCANBRIDGE_ENCODER_VR_KIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sbenc {

class DICOMObject;
class VRReferentialIntegrityDatabase;

// Two-letter VR code as a 16-bit number: first letter * 256 + second.
constexpr uint16_t VrCode(char a, char b) {
  return static_cast<uint16_t>((static_cast<uint8_t>(a) << 8) | static_cast<uint8_t>(b));
}

// Value buffers are allocated with new uint8_t[] and released with delete[];
// so is the host's pixel buffer once it is handed over.
uint8_t *AllocValue(size_t n);
void FreeValue(void *data);

class VR {
 public:
  uint16_t group = 0;
  uint16_t element = 0;
  uint32_t length = 0;
  void *data = nullptr;          // value bytes, not NUL-terminated
  int32_t ownsData = 1;          // data is freed with the record
  int32_t keepEmpty = 0;         // written even with length 0
  std::vector<DICOMObject *> *sequenceItems = nullptr;  // owned item data sets
  VRReferentialIntegrityDatabase *integrityDb = nullptr;
  uint16_t typeCode = 0;         // 0: take the dictionary's VR

  VR() = default;
  // A record that takes data (of length bytes) over when owns is set.
  VR(uint16_t g, uint16_t e, uint32_t len, void *value, bool owns, uint16_t code = 0);
  virtual ~VR();
  VR(const VR &) = delete;
  VR &operator=(const VR &) = delete;

  uint32_t Key() const { return (static_cast<uint32_t>(group) << 16) | element; }
  // Frees owned data and items; leaves no data, length 0, not owning.
  void Clear();
  // Hands the item list over to the caller (the record keeps none).
  std::vector<DICOMObject *> *ReleaseItems();
};

// An ordered attribute container. Push inserts in tag order (a second
// attribute with the same tag is kept after the first); Pop hands out the
// lowest tag first. Attributes still held are deleted with the container.
class DICOMObject {
 public:
  DICOMObject() = default;
  virtual ~DICOMObject();
  DICOMObject(const DICOMObject &) = delete;
  DICOMObject &operator=(const DICOMObject &) = delete;

  // Adds a sequence item to the attribute pushed last; 0 without one.
  virtual int PushItem(DICOMObject *item);
  virtual int Push(VR *attribute);
  virtual VR *Pop();
  virtual int Reset();

  // Takes attribute out of the container without deleting it; 0 when absent.
  int Remove(VR *attribute);
  bool Holds(const VR *attribute) const;
  VR *FindAttribute(uint16_t group, uint16_t element) const;
  size_t Count() const { return attributes_.size(); }
  const std::vector<VR *> &Attributes() const { return attributes_; }

 protected:
  // Plain container operations, without any bookkeeping of derived classes.
  int KitPush(VR *attribute);
  VR *KitPop();

 private:
  std::vector<VR *> attributes_;  // ascending tag order
  VR *last_ = nullptr;
};

}  // namespace sbenc

#endif
