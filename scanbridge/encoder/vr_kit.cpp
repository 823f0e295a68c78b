#include "vr_kit.h"

#include <algorithm>

namespace sbenc {

uint8_t *AllocValue(size_t n) { return new uint8_t[n ? n : 1]; }

void FreeValue(void *data) { delete[] static_cast<uint8_t *>(data); }

VR::VR(uint16_t g, uint16_t e, uint32_t len, void *value, bool owns, uint16_t code)
    : group(g), element(e), length(len), data(value), ownsData(owns ? 1 : 0), typeCode(code) {}

VR::~VR() { Clear(); }

void VR::Clear() {
  if (ownsData && data) FreeValue(data);
  data = nullptr;
  length = 0;
  ownsData = 0;
  if (sequenceItems) {
    for (DICOMObject *item : *sequenceItems) delete item;
    delete sequenceItems;
    sequenceItems = nullptr;
  }
}

std::vector<DICOMObject *> *VR::ReleaseItems() {
  std::vector<DICOMObject *> *items = sequenceItems;
  sequenceItems = nullptr;
  return items;
}

DICOMObject::~DICOMObject() {
  for (VR *attribute : attributes_) delete attribute;
  attributes_.clear();
}

int DICOMObject::KitPush(VR *attribute) {
  if (!attribute) return 0;
  const uint32_t key = attribute->Key();
  auto it = std::upper_bound(attributes_.begin(), attributes_.end(), key,
                             [](uint32_t k, const VR *a) { return k < a->Key(); });
  attributes_.insert(it, attribute);
  last_ = attribute;
  return 1;
}

VR *DICOMObject::KitPop() {
  if (attributes_.empty()) return nullptr;
  VR *first = attributes_.front();
  attributes_.erase(attributes_.begin());
  if (last_ == first) last_ = nullptr;
  return first;
}

int DICOMObject::PushItem(DICOMObject *item) {
  if (!item || !last_) return 0;
  if (!last_->sequenceItems) last_->sequenceItems = new std::vector<DICOMObject *>();
  last_->sequenceItems->push_back(item);
  return 1;
}

int DICOMObject::Push(VR *attribute) { return KitPush(attribute); }

VR *DICOMObject::Pop() { return KitPop(); }

int DICOMObject::Reset() {
  while (VR *attribute = Pop()) delete attribute;
  return 1;
}

int DICOMObject::Remove(VR *attribute) {
  auto it = std::find(attributes_.begin(), attributes_.end(), attribute);
  if (it == attributes_.end()) return 0;
  attributes_.erase(it);
  if (last_ == attribute) last_ = nullptr;
  return 1;
}

bool DICOMObject::Holds(const VR *attribute) const {
  return std::find(attributes_.begin(), attributes_.end(), attribute) != attributes_.end();
}

VR *DICOMObject::FindAttribute(uint16_t group, uint16_t element) const {
  const uint32_t key = (static_cast<uint32_t>(group) << 16) | element;
  for (VR *attribute : attributes_)
    if (attribute->Key() == key) return attribute;
  return nullptr;
}

}  // namespace sbenc
