#include "iod_writer.h"

#include <memory>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include "iod.h"
#include "part10_writer.h"

namespace sbenc {

namespace {

DcmEVR EvrOf(const VR &attribute) {
  const DcmTagKey key(attribute.group, attribute.element);
  if (attribute.typeCode) {
    const char name[3] = {static_cast<char>(attribute.typeCode >> 8),
                          static_cast<char>(attribute.typeCode & 0xff), '\0'};
    const DcmVR vr(name);
    if (vr.isStandard()) return vr.getEVR();
  }
  DcmTag tag(key);
  const DcmEVR evr = tag.getEVR();
  switch (evr) {  // ambiguous dictionary VRs
    case EVR_xs: case EVR_lt: return EVR_US;
    case EVR_ox: case EVR_px: return EVR_OW;
    case EVR_UNKNOWN: case EVR_UNKNOWN2B: return EVR_UN;
    default: return evr;
  }
}

bool Fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool AppendToItem(DcmItem *target, const VR &attribute, std::string *error) {
  if (!target) return Fail(error, "no target");
  const DcmEVR evr = EvrOf(attribute);
  DcmElement *element = nullptr;
  const DcmTag tag(DcmTagKey(attribute.group, attribute.element), DcmVR(evr));
  if (DcmItem::newDicomElementWithVR(element, tag).bad() || !element)
    return Fail(error, "cannot create element " + std::string(tag.toString().c_str()));
  std::unique_ptr<DcmElement> owned(element);

  OFCondition put = EC_Normal;
  const uint32_t n = attribute.length;
  const void *data = attribute.data;
  if (evr == EVR_SQ) {
    auto *sequence = static_cast<DcmSequenceOfItems *>(element);
    if (attribute.sequenceItems) {
      for (DICOMObject *item : *attribute.sequenceItems) {
        auto dcmItem = std::make_unique<DcmItem>();
        for (VR *child : item->Attributes())
          if (!AppendToItem(dcmItem.get(), *child, error)) return false;
        if (sequence->append(dcmItem.get()).bad()) return Fail(error, "cannot add item");
        dcmItem.release();
      }
    }
  } else if (n > 0 && data) {
    switch (evr) {
      case EVR_US: case EVR_OW:
        put = element->putUint16Array(static_cast<const Uint16 *>(data), n / 2);
        break;
      case EVR_SS:
        put = element->putSint16Array(static_cast<const Sint16 *>(data), n / 2);
        break;
      case EVR_UL:
        put = element->putUint32Array(static_cast<const Uint32 *>(data), n / 4);
        break;
      case EVR_SL:
        put = element->putSint32Array(static_cast<const Sint32 *>(data), n / 4);
        break;
      case EVR_FL:
        put = element->putFloat32Array(static_cast<const Float32 *>(data), n / 4);
        break;
      case EVR_FD:
        put = element->putFloat64Array(static_cast<const Float64 *>(data), n / 8);
        break;
      case EVR_OB: case EVR_UN:
        put = element->putUint8Array(static_cast<const Uint8 *>(data), n);
        break;
      default:  // the text representations
        put = element->putString(static_cast<const char *>(data), n);
        break;
    }
  }
  if (put.bad())
    return Fail(error, "cannot set " + std::string(tag.toString().c_str()) + ": " + put.text());
  if (target->insert(element, OFTrue).bad())
    return Fail(error, "cannot insert " + std::string(tag.toString().c_str()));
  owned.release();
  return true;
}

int WriteIodFile(const char *path, CCO_Abstract &iod, std::string *error) {
  // Every attribute leaves the object, and is released, whatever happens.
  std::vector<std::unique_ptr<VR>> popped;
  while (VR *attribute = iod.Pop()) popped.emplace_back(attribute);

  DcmDataset dataset;
  bool ok = true;
  for (auto &attribute : popped) {
    if (ok) ok = AppendToItem(&dataset, *attribute, error);
    attribute.reset();  // values (the pixel buffer too) go as soon as copied
  }
  if (!ok) return 0;
  return sbWritePart10(path, &dataset, EXS_LittleEndianImplicit, error) ? 1 : 0;
}

}  // namespace sbenc
