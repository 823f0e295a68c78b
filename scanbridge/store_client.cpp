#include "store_client.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include "safe_read.h"
#include "sb_common.h"
#include "text_uid.h"

bool sbStoreStatusStored(uint16_t status) {
  if (status == 0x0000 || status == 0x0001 || status == 0x0107 || status == 0x0116) return true;
  return (status & 0xF000) == 0xB000;
}

namespace {
bool trimmedString(DcmDataset *ds, const DcmTagKey &tag, char *out, size_t capacity) {
  const char *value = nullptr;
  Uint32 length = 0;
  if (ds->findAndGetString(tag, value, length).bad() || !value) return false;
  CopyTrimmedValue(out, capacity, value, length);
  return out[0] != '\0';
}
}  // namespace

int sbStoreToServer(const char *calledAe, const char *host, const char *port, const char *path) {
  if (!sbInitLibrary() || !path || !*path) return 0;
  // The file is read as every other file of this library is: checked
  // before the toolkit parses it (nesting, lengths, size), so that a
  // damaged file fails the call instead of the console's process.
  DcmFileFormat file;
  std::string reason;
  if (sbLoadFile(path, &file, &reason) != SbRead::Ok) return 0;
  DcmDataset *ds = file.getDataset();
  char sopClass[65] = {0};
  char sopInstance[65] = {0};
  if (!trimmedString(ds, DCM_SOPClassUID, sopClass, sizeof sopClass)) return 0;
  if (!trimmedString(ds, DCM_SOPInstanceUID, sopInstance, sizeof sopInstance)) return 0;

  const SbSettings &settings = sbSettings();
  SbClientAssociation association;
  if (association
          .open(SB_CLIENT_AE, calledAe, host, port,
                {{sopClass, {UID_LittleEndianImplicitTransferSyntax}}}, settings.acseTimeout)
          .bad())
    return 0;

  int result = 0;
  const T_ASC_PresentationContextID context = association.acceptedContext(sopClass);
  if (context != 0) {
    T_DIMSE_C_StoreRQ request{};
    request.MessageID = association.assoc()->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass, sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, sopInstance,
                        sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP response{};
    DcmDataset *detail = nullptr;
    const OFCondition sent =
        DIMSE_storeUser(association.assoc(), context, &request, nullptr, ds, nullptr, nullptr,
                        DIMSE_NONBLOCKING, settings.dimseTimeout, &response, &detail);
    delete detail;
    if (sent.good() && sbStoreStatusStored(response.DimseStatus)) result = 1;
    if (sent.bad()) {
      // The exchange broke off: the association is no longer usable.
      association.drop();
      return 0;
    }
  }
  association.release();
  return result;
}
