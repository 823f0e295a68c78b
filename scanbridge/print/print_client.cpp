#include "print/print_client.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "print/bmp_gray.h"
#include "print/n_service.h"
#include "sb_common.h"
#include "text_uid.h"

namespace {

const size_t kMaxPathLength = 271;
const size_t kMaxDisplayFormat = 1024;
const char *const kSessionLabel = "ZANTIVEX System";
const char *const kNoticePrefix = "打印机返回错误！code:";

const char *pick(const char *const *table, size_t size, int32_t v) {
  return v >= 0 && static_cast<size_t>(v) < size ? table[v] : nullptr;
}

void printerNotice(unsigned status, const char *text) {
  char line[512];
  std::snprintf(line, sizeof line, "%s%u msg:%s", kNoticePrefix, status, text);
  sbNotice(line);
}

struct OpTexts {
  SbPrintOp op;
  const char *notSent;
  const char *unexpected;
};
const OpTexts kCreateTexts{SbPrintOp::Create, "NCreateRQ::Write() failed",
                           "NCreateRSP::Read() received unexpected response"};
const OpTexts kSetTexts{SbPrintOp::Set, "NSetRQ::Write() failed",
                        "NSetRSP::Read received unexpected response"};
const OpTexts kActionTexts{SbPrintOp::Action, "NActionRQ::Write() failed",
                           "NActionRSP::Read() received unexpected response"};

// Shows what went wrong with a create, set or print step; true when the
// step may count as done.
bool stepDone(const SbNReply &reply, const OpTexts &texts) {
  switch (reply.outcome) {
    case SbNOutcome::Answered:
      if (reply.status == STATUS_Success) return true;
      printerNotice(reply.status, sbPrintStatusText(texts.op, reply.status));
      return !sbPrintStatusFails(reply.status);
    case SbNOutcome::NotSent: printerNotice(0, texts.notSent); return false;
    case SbNOutcome::NoResponse: printerNotice(0, "PDU::Read() failed"); return false;
    case SbNOutcome::Unexpected: printerNotice(0, texts.unexpected); return false;
    case SbNOutcome::Refused: return false;  // the refusal has its notice
  }
  return false;
}

// The association cannot carry another message after a broken exchange.
bool broken(const SbNReply &reply) { return reply.outcome != SbNOutcome::Answered; }

void putIfSet(DcmItem *item, const DcmTagKey &tag, const char *value) {
  if (value) item->putAndInsertString(tag, value);
}

std::unique_ptr<DcmDataset> imageBox(const SbGrayImage &image, Uint16 position,
                                     const char *polarity) {
  auto box = std::make_unique<DcmDataset>();
  box->putAndInsertUint16(DCM_ImageBoxPosition, position);
  putIfSet(box.get(), DCM_Polarity, polarity);
  DcmItem *item = nullptr;
  if (box->findOrCreateSequenceItem(DCM_BasicGrayscaleImageSequence, item).bad() || !item)
    return nullptr;
  item->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  item->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  item->putAndInsertUint16(DCM_Rows, image.rows);
  item->putAndInsertUint16(DCM_Columns, image.columns);
  item->putAndInsertString(DCM_PixelAspectRatio, "1\\1");
  item->putAndInsertUint16(DCM_BitsAllocated, 8);
  item->putAndInsertUint16(DCM_BitsStored, 8);
  item->putAndInsertUint16(DCM_HighBit, 7);
  item->putAndInsertUint16(DCM_PixelRepresentation, 0);
  if (item->putAndInsertUint8Array(DCM_PixelData, image.pixels.data(),
                                   static_cast<unsigned long>(image.pixels.size()))
          .bad())
    return nullptr;
  return box;
}

T_DIMSE_Message createRequest(const char *sopClass, const std::string &instance) {
  T_DIMSE_Message rq{};
  rq.CommandField = DIMSE_N_CREATE_RQ;
  OFStandard::strlcpy(rq.msg.NCreateRQ.AffectedSOPClassUID, sopClass, sizeof(DIC_UI));
  OFStandard::strlcpy(rq.msg.NCreateRQ.AffectedSOPInstanceUID, instance.c_str(),
                      sizeof(DIC_UI));
  rq.msg.NCreateRQ.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
  return rq;
}

// N-DELETE of a printer object; true when it is gone.
bool deleteObject(T_ASC_Association *assoc, T_ASC_PresentationContextID presId, int timeout,
                  const char *sopClass, const std::string &instance, bool *dead) {
  T_DIMSE_Message rq{};
  rq.CommandField = DIMSE_N_DELETE_RQ;
  OFStandard::strlcpy(rq.msg.NDeleteRQ.RequestedSOPClassUID, sopClass, sizeof(DIC_UI));
  OFStandard::strlcpy(rq.msg.NDeleteRQ.RequestedSOPInstanceUID, instance.c_str(),
                      sizeof(DIC_UI));
  SbNReply reply;
  sbNRequest(assoc, presId, &rq, nullptr, timeout, &reply);
  *dead = broken(reply);
  return reply.outcome == SbNOutcome::Answered && !sbPrintStatusFails(reply.status);
}

// The session's print exchanges on an open association; returns the
// export's result. `dead` tells the caller the association is unusable.
int32_t runFilm(T_ASC_Association *assoc, T_ASC_PresentationContextID presId, int timeout,
                DcmDataset *session, const std::string &sessionUid, DcmDataset *filmBox,
                const std::string &filmBoxUid,
                const std::vector<std::unique_ptr<DcmDataset>> &boxes, bool *dead) {
  *dead = false;
  auto failFilm = [&](const SbNReply &reply, const char *stage) {
    sbNotice(stage);
    *dead = broken(reply);
    return SB_PRINT_FILM_FAILED;
  };

  // Film session.
  T_DIMSE_Message rq = createRequest(UID_BasicFilmSessionSOPClass, sessionUid);
  SbNReply sessionReply;
  sbNRequest(assoc, presId, &rq, session, timeout, &sessionReply);
  if (!stepDone(sessionReply, kCreateTexts)) return failFilm(sessionReply, "PrintFilm:Write");
  const std::string sessionInstance =
      sessionReply.affectedInstance.empty() ? sessionUid : sessionReply.affectedInstance;

  // Film box, referring to the session.
  DcmItem *ref = nullptr;
  if (filmBox->findOrCreateSequenceItem(DCM_ReferencedFilmSessionSequence, ref).bad() || !ref)
    return SB_PRINT_FILM_FAILED;
  ref->putAndInsertString(DCM_ReferencedSOPClassUID, UID_BasicFilmSessionSOPClass);
  ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, sessionInstance.c_str());
  rq = createRequest(UID_BasicFilmBoxSOPClass, filmBoxUid);
  SbNReply boxReply;
  sbNRequest(assoc, presId, &rq, filmBox, timeout, &boxReply);
  if (!stepDone(boxReply, kCreateTexts)) return failFilm(boxReply, "PrintFilm:Write");
  const std::string filmBoxInstance =
      boxReply.affectedInstance.empty() ? filmBoxUid : boxReply.affectedInstance;

  // Image boxes, in list order, on the instances the printer created.
  for (size_t i = 0; i < boxes.size(); ++i) {
    DcmItem *listed = nullptr;
    const char *instance = nullptr;
    const char *sopClass = nullptr;
    if (boxReply.data &&
        boxReply.data->findAndGetSequenceItem(DCM_ReferencedImageBoxSequence, listed,
                                              static_cast<signed long>(i))
            .good() &&
        listed)
      listed->findAndGetString(DCM_ReferencedSOPInstanceUID, instance);
    if (listed) listed->findAndGetString(DCM_ReferencedSOPClassUID, sopClass);
    if (!instance || !*instance) {
      // More images than the film's layout holds: printing fewer would
      // lose images without a word.
      sbNotice("PrintFilm:Write");
      return SB_PRINT_FILM_FAILED;
    }
    rq = T_DIMSE_Message{};
    rq.CommandField = DIMSE_N_SET_RQ;
    OFStandard::strlcpy(rq.msg.NSetRQ.RequestedSOPClassUID,
                        sopClass && *sopClass ? sopClass : UID_BasicGrayscaleImageBoxSOPClass,
                        sizeof(DIC_UI));
    OFStandard::strlcpy(rq.msg.NSetRQ.RequestedSOPInstanceUID, instance, sizeof(DIC_UI));
    SbNReply setReply;
    sbNRequest(assoc, presId, &rq, boxes[i].get(), timeout, &setReply);
    if (!stepDone(setReply, kSetTexts)) return failFilm(setReply, "PrintFilm:Write");
  }

  // Print.
  rq = T_DIMSE_Message{};
  rq.CommandField = DIMSE_N_ACTION_RQ;
  OFStandard::strlcpy(rq.msg.NActionRQ.RequestedSOPClassUID, UID_BasicFilmBoxSOPClass,
                      sizeof(DIC_UI));
  OFStandard::strlcpy(rq.msg.NActionRQ.RequestedSOPInstanceUID, filmBoxInstance.c_str(),
                      sizeof(DIC_UI));
  rq.msg.NActionRQ.ActionTypeID = 1;
  SbNReply printReply;
  sbNRequest(assoc, presId, &rq, nullptr, timeout, &printReply);
  if (!stepDone(printReply, kActionTexts)) return failFilm(printReply, "PrintFilm:WritePrint");

  // Clean up the printer's objects: film box, then session.
  if (!deleteObject(assoc, presId, timeout, UID_BasicFilmBoxSOPClass, filmBoxInstance, dead))
    return SB_PRINT_DELETE_FILM_BOX_FAILED;
  if (!deleteObject(assoc, presId, timeout, UID_BasicFilmSessionSOPClass, sessionInstance, dead))
    return SB_PRINT_DELETE_SESSION_FAILED;
  return SB_PRINT_OK;
}

}  // namespace

const char *sbPrintPriorityText(int32_t v) {
  static const char *const t[] = {"HIGH", "MED", "LOW"};
  return pick(t, 3, v);
}
const char *sbMediumTypeText(int32_t v) {
  static const char *const t[] = {"PAPER", "CLEAR FILM", "BLUE FILM"};
  return pick(t, 3, v);
}
const char *sbFilmDestinationText(int32_t v) {
  static const char *const t[] = {"MAGAZINE", "PROCESSOR"};
  return pick(t, 2, v);
}
const char *sbFilmOrientationText(int32_t v) {
  static const char *const t[] = {"PORTRAIT", "LANDSCAPE"};
  return pick(t, 2, v);
}
const char *sbFilmSizeText(int32_t v) {
  static const char *const t[] = {"8INX10IN",  "10INX12IN", "10INX14IN", "11INX14IN",
                                  "14INX14IN", "14INX17IN", "24CMX24CM", "24CMX30CM"};
  return pick(t, 8, v);
}
const char *sbMagnificationText(int32_t v) {
  static const char *const t[] = {"REPLICATE", "BILINEAR", "CUBIC", "NONE"};
  return pick(t, 4, v);
}
const char *sbPolarityText(int32_t v) {
  static const char *const t[] = {"NORMAL", "REVERSE"};
  return pick(t, 2, v);
}

const char *sbPrintStatusText(SbPrintOp op, uint16_t status) {
  switch (op) {
    case SbPrintOp::Create:
      switch (status) {
        case 0x0106: return "Invalid Attribute Value or Memory Requested Unavailable";
        case 0x0107: return "Attribute(s) Not Recognized in Context of this SOP Class";
        case 0x0110: return "Cannot decode DIMSE Attribute";
        case 0x0111: return "Specified SOP Instance UID already in use";
        case 0x0117: return "Invalid SOP Instance UID syntax";
        case 0x0120: return "Mandatory Attribute Missing";
        case 0x0121: return "Mandatory Attribute was given, but had no value";
        case 0x0213: return "Resource Limitation: Can't Create Session or Film";
        case 0xB600: return "Memory Allocation Not Supported";
        default: break;
      }
      break;
    case SbPrintOp::Set:
      switch (status) {
        case 0x0106: return "Invalid Attribute or Memory Requested Unavailable";
        case 0x0213: return "Requested Memory Allocation Temporarily Unavailable";
        case 0xC605: return "Insufficient memory in printer to store image";
        case 0xC606: return "More than one VOI LUT Box contained in the image";
        default: break;
      }
      break;
    case SbPrintOp::Action:
      switch (status) {
        case 0x0106: return "Invalid Attribute";
        case 0x0213: return "Requested Resource Temporarily Unavailable";
        case 0xB600: return "Memory Allocation Not Supported";
        case 0xB601: return "Film Session Printing (Collation) Not Supported";
        case 0xB602:
        case 0xB603: return "Film Session Contains No Images (Empty Page)";
        case 0xC600: return "Film Session Contains No Film Instances";
        case 0xC601: return "Print Queue Full";
        case 0xC603: return "Specified Magnification Produces Image Size Larger Than Image Box Size";
        case 0xC604: return "Multiple Images Assigned to Image Position (Image Collision)";
        default: break;
      }
      break;
  }
  return "Unknown Status Returned";
}

bool sbPrintStatusFails(uint16_t status) {
  const uint16_t high = status & 0xFF00;
  if (high == 0x0100) return status != 0x0107 && status != 0x0116;
  if (high == 0x0200) return true;
  const uint16_t top = status & 0xF000;
  return top == 0xA000 || top == 0xC000;
}

std::vector<std::string> sbSplitImagePaths(const std::string &text) {
  std::vector<std::string> paths;
  size_t start = 0;
  for (size_t comma = text.find(','); comma != std::string::npos;
       comma = text.find(',', start)) {
    paths.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return paths;
}

int32_t sbPrintImages(const SbPrintJob &job) {
  if (!sbInitLibrary()) return SB_PRINT_UNEXPECTED;
  if (job.displayFormat && std::strlen(job.displayFormat) > kMaxDisplayFormat)
    return SB_PRINT_FILM_FAILED;

  // Film session: values outside the option tables are left out, so the
  // printer's defaults apply.
  DcmDataset session;
  if (job.copies >= 1)
    session.putAndInsertString(DCM_NumberOfCopies, std::to_string(job.copies).c_str());
  putIfSet(&session, DCM_PrintPriority, sbPrintPriorityText(job.priority));
  putIfSet(&session, DCM_MediumType, sbMediumTypeText(job.medium));
  putIfSet(&session, DCM_FilmDestination, sbFilmDestinationText(job.destination));
  session.putAndInsertString(DCM_FilmSessionLabel, kSessionLabel);
  const std::string sessionUid = NewUuidUid();

  DcmDataset filmBox;
  if (job.displayFormat && *job.displayFormat)
    filmBox.putAndInsertString(DCM_ImageDisplayFormat, job.displayFormat);
  putIfSet(&filmBox, DCM_FilmOrientation, sbFilmOrientationText(job.orientation));
  putIfSet(&filmBox, DCM_FilmSizeID, sbFilmSizeText(job.filmSize));
  putIfSet(&filmBox, DCM_MagnificationType, sbMagnificationText(job.magnification));
  const std::string filmBoxUid = NewUuidUid();

  // One image box per readable bitmap; a skipped file keeps its position.
  std::vector<std::unique_ptr<DcmDataset>> boxes;
  const std::vector<std::string> paths = sbSplitImagePaths(job.imagePaths);
  for (size_t i = 0; i < paths.size() && i < 65535; ++i) {
    if (paths[i].empty() || paths[i].size() > kMaxPathLength) continue;
    SbGrayImage image;
    if (!sbReadBmpGray(paths[i], &image)) continue;
    auto box = imageBox(image, static_cast<Uint16>(i + 1), sbPolarityText(job.polarity));
    if (!box) return SB_PRINT_FILM_FAILED;
    boxes.push_back(std::move(box));
  }

  const SbSettings &settings = sbSettings();
  const char *calling = job.callingAe.empty() ? SB_CLIENT_AE : job.callingAe.c_str();
  SbClientAssociation association;
  if (association
          .open(calling, job.calledAe.c_str(), job.host.c_str(), job.port.c_str(),
                {{UID_BasicGrayscalePrintManagementMetaSOPClass,
                  {UID_LittleEndianImplicitTransferSyntax}}},
                settings.acseTimeout)
          .bad())
    return SB_PRINT_NO_ASSOCIATION;
  // The member classes (film session, film box, image box, printer) all
  // travel on the meta class's context.
  const T_ASC_PresentationContextID presId =
      association.acceptedContext(UID_BasicGrayscalePrintManagementMetaSOPClass);
  if (presId == 0) {
    association.release();
    return SB_PRINT_META_REFUSED;
  }
  bool dead = false;
  const int32_t result = runFilm(association.assoc(), presId, settings.dimseTimeout, &session,
                                 sessionUid, &filmBox, filmBoxUid, boxes, &dead);
  if (dead) association.drop();
  else association.release();
  return result;
}

int32_t sbGetPrintParam(const char *calledAe, const char *host, const char *port) {
  if (!sbInitLibrary()) return 0;
  const std::vector<std::string> implicitOnly{UID_LittleEndianImplicitTransferSyntax};
  SbClientAssociation association;
  if (association
          .open(SB_CLIENT_AE, calledAe, host, port,
                {{UID_BasicGrayscalePrintManagementMetaSOPClass, implicitOnly},
                 {UID_PrintJobSOPClass, implicitOnly},
                 {UID_PrinterConfigurationRetrievalSOPClass, implicitOnly},
                 {UID_RETIRED_PrintQueueManagementSOPClass, implicitOnly}},
                sbSettings().acseTimeout)
          .bad())
    return 0;
  const T_ASC_PresentationContextID presId =
      association.acceptedContext(UID_PrinterConfigurationRetrievalSOPClass);
  if (presId == 0) {
    association.release();
    return 0;
  }
  // The printer's answer is read but not passed on; it does not change the
  // result.
  DIC_US attributes[2] = {0x2000, 0x001E};
  T_DIMSE_Message rq{};
  rq.CommandField = DIMSE_N_GET_RQ;
  OFStandard::strlcpy(rq.msg.NGetRQ.RequestedSOPClassUID,
                      UID_PrinterConfigurationRetrievalSOPClass, sizeof(DIC_UI));
  OFStandard::strlcpy(rq.msg.NGetRQ.RequestedSOPInstanceUID,
                      UID_PrinterConfigurationRetrievalSOPInstance, sizeof(DIC_UI));
  rq.msg.NGetRQ.ListCount = 2;
  rq.msg.NGetRQ.AttributeIdentifierList = attributes;
  SbNReply reply;
  sbNRequest(association.assoc(), presId, &rq, nullptr, sbSettings().dimseTimeout, &reply);
  if (broken(reply)) association.drop();
  else association.release();
  return 1;
}
