#include "worklist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include "raw_receive.h"
#include "sb_common.h"
#include "scanbridge.h"
#include "text_uid.h"

static_assert(sizeof(WorkListRecord) == 441, "WorkListRecord is 441 bytes");
static_assert(sizeof(WorkListInfo) == 3174, "WorkListInfo is 3174 bytes");

namespace {
// (0010,1000) Other Patient IDs, retired in the current standard.
const DcmTagKey kOtherPatientIds(0x0010, 0x1000);
const char *const kStationAe = "myaet";
const char *const kWorklistClass = "1.2.840.10008.5.1.4.31";
const int kWorklistTimeout = 10;

char *field(WorkListInfo &info, const WorkListField &f) {
  return reinterpret_cast<char *>(info.bytes + f.offset);
}
const char *field(const WorkListInfo &info, const WorkListField &f) {
  return reinterpret_cast<const char *>(info.bytes + f.offset);
}
const WorkListField *fieldFor(const DcmTagKey &tag) {
  for (const WorkListField &f : sbWorkListFields())
    if (f.tag == tag) return &f;
  return nullptr;
}

// Reads one element of item into the field; false when absent or empty.
bool readValue(DcmItem *item, const WorkListField &f, WorkListInfo *info) {
  char *dest = field(*info, f);
  if (f.tag == DCM_PregnancyStatus) {
    Uint16 v = 0;
    if (item->findAndGetUint16(f.tag, v).bad()) return false;
    std::snprintf(dest, f.width, "%u", static_cast<unsigned>(v));
    return true;
  }
  const char *value = nullptr;
  Uint32 length = 0;
  if (item->findAndGetString(f.tag, value, length).bad() || !value || length == 0) return false;
  CopyTrimmedValue(dest, f.width, value, length);
  return dest[0] != '\0';
}

void insertKey(DcmItem *item, const DcmTagKey &tag, const char *text) {
  if (tag == DCM_PregnancyStatus && text && *text) {
    item->putAndInsertUint16(tag, static_cast<Uint16>(std::atoi(text)));
  } else if (text && *text) {
    item->putAndInsertString(tag, text);
  } else {
    item->insertEmptyElement(tag);
  }
}

}  // namespace

const std::vector<WorkListField> &sbWorkListFields() {
  static const std::vector<WorkListField> fields = {
      {DCM_PatientName, 136, 321, false},
      {DCM_PatientID, 457, 65, false},
      {kOtherPatientIds, 522, 65, false},
      {DCM_StudyInstanceUID, 587, 65, false},
      {DCM_ScheduledStationAETitle, 652, 70, true},
      {DCM_ScheduledProcedureStepStartDate, 722, 40, true},
      {DCM_ScheduledProcedureStepStartTime, 762, 20, true},
      {DCM_ScheduledProcedureStepID, 782, 50, true},
      {DCM_RequestedProcedureID, 832, 50, false},
      {DCM_AccessionNumber, 882, 17, false},
      {DCM_Modality, 899, 17, true},
      {DCM_ReferringPhysicianName, 916, 341, false},
      {DCM_PatientBirthDate, 1257, 20, false},
      {DCM_PatientSex, 1277, 17, false},
      {DCM_PatientWeight, 1294, 10, false},
      {DCM_MedicalAlerts, 1304, 256, false},
      {DCM_Allergies, 1560, 256, false},
      {DCM_PregnancyStatus, 1816, 20, false},
      {DCM_RequestingPhysician, 1836, 321, false},
      {DCM_RequestedContrastAgent, 2157, 50, true},
      {DCM_AdmissionID, 2207, 20, false},
      {DCM_SpecialNeeds, 2227, 256, false},
      {DCM_CurrentPatientLocation, 2483, 50, false},
      {DCM_PatientState, 2533, 20, false},
      {DCM_ScheduledPerformingPhysicianName, 2553, 321, true},
      {DCM_ScheduledStationName, 2874, 50, true},
      {DCM_ScheduledProcedureStepLocation, 2924, 50, true},
      {DCM_PreMedication, 2974, 50, true},
      {DCM_RequestedProcedurePriority, 3024, 50, false},
      {DCM_PatientTransportArrangements, 3074, 50, false},
      {DCM_ConfidentialityConstraintOnPatientDataDescription, 3124, 50, false},
  };
  return fields;
}

int sbWorklistStatusCode(uint16_t status) {
  if (status == 0x0000) return 0;
  if (status == 0xA700) return 1;
  if (status == 0xA900) return 2;
  if ((status & 0xF000) == 0xC000) return 3;
  if (status == 0xFE00) return 4;
  return SB_WL_OTHER;
}

int sbWorklistRejectCode(int result, int source, int reason) {
  int base;
  switch (reason) {
    case ASC_REASON_SU_NOREASON:
    case ASC_REASON_SP_ACSE_NOREASON: base = 0; break;
    case ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED: base = 1; break;
    case ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED: base = 2; break;
    case ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED: base = 3; break;
    case ASC_REASON_SP_ACSE_PROTOCOLVERSIONNOTSUPPORTED: base = 4; break;
    case ASC_REASON_SP_PRES_TEMPORARYCONGESTION: base = 5; break;
    case ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED: base = 6; break;
    default: return SB_WL_OTHER;
  }
  (void)source;
  if (result == ASC_RESULT_REJECTEDPERMANENT) return 3 + base;
  if (result == ASC_RESULT_REJECTEDTRANSIENT) return 10 + base;
  return SB_WL_OTHER;
}

void sbWorklistIdentifier(const WorkListInfo &keys, DcmDataset *identifier) {
  DcmItem *step = new DcmItem();
  for (const WorkListField &f : sbWorkListFields()) {
    insertKey(identifier, f.tag, field(keys, f));
    if (f.scheduledStep) insertKey(step, f.tag, field(keys, f));
  }
  DcmSequenceOfItems *sequence = new DcmSequenceOfItems(DCM_ScheduledProcedureStepSequence);
  sequence->insert(step);
  identifier->insert(sequence, OFTrue);
}

bool sbWorklistParseItem(DcmDataset *identifier, WorkListInfo *item) {
  std::memset(item->bytes, 0, sizeof item->bytes);
  DcmItem *step = nullptr;
  identifier->findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0);
  for (const WorkListField &f : sbWorkListFields()) {
    if (!readValue(identifier, f, item) && f.scheduledStep && step) readValue(step, f, item);
  }
  return field(*item, *fieldFor(DCM_PatientID))[0] != '\0';
}

int sbWorklistQuery(const char *callingAe, const char *calledAe, const char *host,
                    const char *port, const WorkListInfo &keys, std::vector<WorkListInfo> *items,
                    size_t maxItems) {
  SbClientAssociation association;
  const OFCondition opened = association.open(
      callingAe, calledAe, host, port,
      {{kWorklistClass,
        {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax}}},
      sbSettings().acseTimeout);
  if (opened.bad()) {
    if (association.rejected()) {
      const T_ASC_RejectParameters &r = association.rejectParameters();
      return sbWorklistRejectCode(r.result, r.source, r.reason);
    }
    return SB_WL_OTHER;
  }
  const T_ASC_PresentationContextID context = association.acceptedContext(kWorklistClass);
  if (context == 0) {
    association.release();
    return SB_WL_OTHER;
  }
  items->clear();
  DcmDataset identifier;
  sbWorklistIdentifier(keys, &identifier);
  T_ASC_Association *assoc = association.assoc();
  T_DIMSE_Message request{};
  request.CommandField = DIMSE_C_FIND_RQ;
  T_DIMSE_C_FindRQ &find = request.msg.CFindRQ;
  find.MessageID = assoc->nextMsgID++;
  OFStandard::strlcpy(find.AffectedSOPClassUID, kWorklistClass, sizeof find.AffectedSOPClassUID);
  find.DataSetType = DIMSE_DATASET_PRESENT;
  find.Priority = DIMSE_PRIORITY_MEDIUM;
  if (DIMSE_sendMessageUsingMemoryData(assoc, context, &request, nullptr, &identifier, nullptr,
                                       nullptr)
          .bad()) {
    association.drop();
    return SB_WL_OTHER;
  }
  // The responses are read here rather than by the toolkit's find loop,
  // which parses each identifier as it arrives: every identifier is taken
  // as bytes and checked before it is parsed.
  for (;;) {
    T_DIMSE_Message answer{};
    T_ASC_PresentationContextID answerContext = 0;
    DcmDataset *detail = nullptr;
    const OFCondition received = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, kWorklistTimeout,
                                                      &answerContext, &answer, &detail);
    delete detail;
    if (received.bad() || answer.CommandField != DIMSE_C_FIND_RSP ||
        answer.msg.CFindRSP.MessageIDBeingRespondedTo != find.MessageID) {
      association.drop();
      return SB_WL_OTHER;
    }
    const Uint16 status = answer.msg.CFindRSP.DimseStatus;
    if (!DICOM_PENDING_STATUS(status)) {
      association.release();
      return sbWorklistStatusCode(status);
    }
    // A match follows these two pending statuses whatever the response's
    // data set type says; other pending statuses carry none.
    if (status != STATUS_FIND_Pending_MatchesAreContinuing &&
        status != STATUS_FIND_Pending_WarningUnsupportedOptionalKeys)
      continue;
    std::unique_ptr<DcmDataset> match;
    std::string reason;
    const SbReceive got =
        sbReceiveDataSet(assoc, kWorklistTimeout, kSbMaxAnswerBytes, &match, &reason);
    if (got != SbReceive::Ok) {
      // A refused answer ends the query: what follows it cannot be trusted.
      if (got == SbReceive::Refused)
        sbNotice("worklist answer from " + sbPeerOf(assoc) + " refused: " + reason);
      association.drop();
      return SB_WL_OTHER;
    }
    WorkListInfo item;
    if (items->size() < maxItems && sbWorklistParseItem(match.get(), &item)) items->push_back(item);
  }
}

int sbGetMyWorkList(const char *callingAe, const char *host, const char *port,
                    const char *calledAe, int32_t *count, void **records) {
  if (records) *records = nullptr;
  if (!count || !records || !sbInitLibrary()) return 0;
  WorkListInfo keys;
  std::memset(keys.bytes, 0, sizeof keys.bytes);
  const WorkListField *station = fieldFor(DCM_ScheduledStationAETitle);
  std::snprintf(field(keys, *station), station->width, "%s", kStationAe);
  std::vector<WorkListInfo> items;
  if (sbWorklistQuery(callingAe, calledAe, host, port, keys, &items) != SB_WL_COMPLETE) return 0;
  WorkListRecord *array = nullptr;
  if (!items.empty()) {
    array = static_cast<WorkListRecord *>(std::calloc(items.size(), sizeof(WorkListRecord)));
    if (!array) return 0;
    for (size_t i = 0; i < items.size(); ++i) {
      auto copy = [&](char *dest, size_t width, const DcmTagKey &tag) {
        const char *src = field(items[i], *fieldFor(tag));
        CopyTrimmedValue(dest, width, src, std::strlen(src));
      };
      copy(array[i].patientName, sizeof array[i].patientName, DCM_PatientName);
      copy(array[i].patientId, sizeof array[i].patientId, DCM_PatientID);
      copy(array[i].patientSex, sizeof array[i].patientSex, DCM_PatientSex);
      copy(array[i].birthDate, sizeof array[i].birthDate, DCM_PatientBirthDate);
      copy(array[i].requestedProcedureId, sizeof array[i].requestedProcedureId,
           DCM_RequestedProcedureID);
      copy(array[i].otherPatientIds, sizeof array[i].otherPatientIds, kOtherPatientIds);
    }
  }
  if (count) *count = static_cast<int32_t>(items.size());
  if (records) *records = array;
  return 1;
}
