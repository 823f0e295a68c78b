#include "print/n_service.h"

#include <memory>

#include <dcmtk/dcmdata/dcdatset.h>

#include "raw_receive.h"
#include "sb_common.h"

SbNReply::~SbNReply() { delete data; }

namespace {

T_DIMSE_Command expectedResponse(T_DIMSE_Command request) {
  switch (request) {
    case DIMSE_N_CREATE_RQ: return DIMSE_N_CREATE_RSP;
    case DIMSE_N_SET_RQ: return DIMSE_N_SET_RSP;
    case DIMSE_N_ACTION_RQ: return DIMSE_N_ACTION_RSP;
    case DIMSE_N_DELETE_RQ: return DIMSE_N_DELETE_RSP;
    case DIMSE_N_GET_RQ: return DIMSE_N_GET_RSP;
    default: return DIMSE_NOTHING;
  }
}

DIC_US *messageIdOf(T_DIMSE_Message *m) {
  switch (m->CommandField) {
    case DIMSE_N_CREATE_RQ: return &m->msg.NCreateRQ.MessageID;
    case DIMSE_N_SET_RQ: return &m->msg.NSetRQ.MessageID;
    case DIMSE_N_ACTION_RQ: return &m->msg.NActionRQ.MessageID;
    case DIMSE_N_DELETE_RQ: return &m->msg.NDeleteRQ.MessageID;
    case DIMSE_N_GET_RQ: return &m->msg.NGetRQ.MessageID;
    default: return nullptr;
  }
}

void setDataSetType(T_DIMSE_Message *m, bool present) {
  const T_DIMSE_DataSetType t = present ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
  switch (m->CommandField) {
    case DIMSE_N_CREATE_RQ: m->msg.NCreateRQ.DataSetType = t; break;
    case DIMSE_N_SET_RQ: m->msg.NSetRQ.DataSetType = t; break;
    case DIMSE_N_ACTION_RQ: m->msg.NActionRQ.DataSetType = t; break;
    case DIMSE_N_DELETE_RQ: m->msg.NDeleteRQ.DataSetType = t; break;
    case DIMSE_N_GET_RQ: m->msg.NGetRQ.DataSetType = t; break;
    default: break;
  }
}

// Fields common to the N-service responses.
struct ResponseFields {
  DIC_US respondsTo;
  DIC_US status;
  const char *affected;
  bool hasAffected;
  T_DIMSE_DataSetType dataSetType;
};

ResponseFields fieldsOf(const T_DIMSE_Message &m) {
  switch (m.CommandField) {
    case DIMSE_N_CREATE_RSP: {
      const auto &r = m.msg.NCreateRSP;
      return {r.MessageIDBeingRespondedTo, r.DimseStatus, r.AffectedSOPInstanceUID,
              (r.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID) != 0, r.DataSetType};
    }
    case DIMSE_N_SET_RSP: {
      const auto &r = m.msg.NSetRSP;
      return {r.MessageIDBeingRespondedTo, r.DimseStatus, r.AffectedSOPInstanceUID,
              (r.opts & O_NSET_AFFECTEDSOPINSTANCEUID) != 0, r.DataSetType};
    }
    case DIMSE_N_ACTION_RSP: {
      const auto &r = m.msg.NActionRSP;
      return {r.MessageIDBeingRespondedTo, r.DimseStatus, r.AffectedSOPInstanceUID,
              (r.opts & O_NACTION_AFFECTEDSOPINSTANCEUID) != 0, r.DataSetType};
    }
    case DIMSE_N_DELETE_RSP: {
      const auto &r = m.msg.NDeleteRSP;
      return {r.MessageIDBeingRespondedTo, r.DimseStatus, r.AffectedSOPInstanceUID,
              (r.opts & O_NDELETE_AFFECTEDSOPINSTANCEUID) != 0, r.DataSetType};
    }
    case DIMSE_N_GET_RSP: {
      const auto &r = m.msg.NGetRSP;
      return {r.MessageIDBeingRespondedTo, r.DimseStatus, r.AffectedSOPInstanceUID,
              (r.opts & O_NGET_AFFECTEDSOPINSTANCEUID) != 0, r.DataSetType};
    }
    default: return {0, 0, "", false, DIMSE_DATASET_NULL};
  }
}

// Answers a printer's event report (film or print job status) with success.
// Nothing in the report is used, so its data set is read and dropped
// unparsed.
bool answerEventReport(T_ASC_Association *assoc, T_ASC_PresentationContextID presId,
                       const T_DIMSE_Message &event, int timeout) {
  const T_DIMSE_N_EventReportRQ &rq = event.msg.NEventReportRQ;
  if (rq.DataSetType == DIMSE_DATASET_PRESENT && !sbDiscardDataSet(assoc, timeout)) return false;
  T_DIMSE_Message answer{};
  answer.CommandField = DIMSE_N_EVENT_REPORT_RSP;
  T_DIMSE_N_EventReportRSP &rsp = answer.msg.NEventReportRSP;
  rsp.MessageIDBeingRespondedTo = rq.MessageID;
  OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID,
                      sizeof rsp.AffectedSOPClassUID);
  OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, rq.AffectedSOPInstanceUID,
                      sizeof rsp.AffectedSOPInstanceUID);
  rsp.DimseStatus = STATUS_Success;
  rsp.DataSetType = DIMSE_DATASET_NULL;
  rsp.EventTypeID = rq.EventTypeID;
  rsp.opts = O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID |
             O_NEVENTREPORT_EVENTTYPEID;
  return DIMSE_sendMessageUsingMemoryData(assoc, presId, &answer, nullptr, nullptr, nullptr,
                                          nullptr)
      .good();
}

}  // namespace

void sbNRequest(T_ASC_Association *assoc, T_ASC_PresentationContextID presId,
                T_DIMSE_Message *request, DcmDataset *data, int timeoutSeconds,
                SbNReply *reply) {
  reply->outcome = SbNOutcome::NotSent;
  const T_DIMSE_Command wanted = expectedResponse(request->CommandField);
  DIC_US *id = messageIdOf(request);
  if (!assoc || presId == 0 || wanted == DIMSE_NOTHING || !id) return;
  *id = assoc->nextMsgID++;
  setDataSetType(request, data != nullptr);
  if (DIMSE_sendMessageUsingMemoryData(assoc, presId, request, nullptr, data, nullptr, nullptr)
          .bad())
    return;

  // Bounded: a peer that keeps sending event reports cannot hold us forever.
  for (int round = 0; round < 1000; ++round) {
    T_DIMSE_Message answer{};
    T_ASC_PresentationContextID answerPresId = 0;
    DcmDataset *statusDetail = nullptr;
    const OFCondition c = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, timeoutSeconds,
                                               &answerPresId, &answer, &statusDetail);
    delete statusDetail;
    if (c.bad()) {
      reply->outcome = SbNOutcome::NoResponse;
      return;
    }
    if (answer.CommandField == DIMSE_N_EVENT_REPORT_RQ) {
      if (!answerEventReport(assoc, answerPresId, answer, timeoutSeconds)) {
        reply->outcome = SbNOutcome::NoResponse;
        return;
      }
      continue;
    }
    if (answer.CommandField != wanted) {
      reply->outcome = SbNOutcome::Unexpected;
      return;
    }
    const ResponseFields f = fieldsOf(answer);
    if (f.dataSetType == DIMSE_DATASET_PRESENT) {
      // Taken as bytes and checked before it is parsed.
      std::unique_ptr<DcmDataset> received;
      std::string reason;
      switch (sbReceiveDataSet(assoc, timeoutSeconds, kSbMaxAnswerBytes, &received, &reason)) {
        case SbReceive::Ok: break;
        case SbReceive::Lost: reply->outcome = SbNOutcome::NoResponse; return;
        case SbReceive::Refused:
          sbNotice("printer answer from " + sbPeerOf(assoc) + " refused: " + reason);
          reply->outcome = SbNOutcome::Refused;
          return;
      }
      reply->data = received.release();
    }
    if (f.respondsTo != *id) {
      reply->outcome = SbNOutcome::Unexpected;
      return;
    }
    reply->outcome = SbNOutcome::Answered;
    reply->status = f.status;
    if (f.hasAffected) reply->affectedInstance = f.affected;
    return;
  }
  reply->outcome = SbNOutcome::Unexpected;
}
