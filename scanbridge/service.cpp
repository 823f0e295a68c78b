// The background storage, query and verification service.
//
// One listener thread per service only accepts connections (looking at the
// stop flag every 100 ms) and hands each to a thread of its own, which reads
// and negotiates the association request within the request time limit
// (SCANBRIDGE_ACSE_TIMEOUT), serves the association and ends it. A peer that
// connects and stays silent holds up nobody but itself; at most 64
// connections (16 from one address) wait for negotiation, and past that the
// oldest waiting one is closed.
#include "service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <list>
#include <thread>
#include <vector>
#include <memory>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include "part10_writer.h"
#include "raw_receive.h"
#include "safe_read.h"
#include "sb_common.h"
#include "text_uid.h"

static_assert(offsetof(ScpParams, callbackSlot) == 0, "layout");
static_assert(offsetof(ScpParams, lastSocket) == 8, "layout");
static_assert(offsetof(ScpParams, stopFlag) == 12, "layout");
static_assert(offsetof(ScpParams, imageFolder) == 16, "layout");
static_assert(offsetof(ScpParams, localAe) == 276, "layout");
static_assert(offsetof(ScpParams, port) == 532, "layout");
static_assert(offsetof(ScpParams, peerAddress) == 802, "layout");
static_assert(offsetof(ScpParams, reserved) == 856, "layout");
static_assert(sizeof(ScpParams) == 864, "ScpParams is 864 bytes");

namespace {

const char *const kInitialPath = "c:\\1.dcm";
// Connections accepted but not yet negotiated, in all and from one address;
// past either cap the oldest waiting connection is closed.
const size_t kMaxPending = 64;
const size_t kMaxPendingPerPeer = 16;
const int kReceiveTimeout = 300; // seconds per read while serving
// Associations served at once from one peer address (and never all of
// them), so that one peer cannot keep the others out.
const int kMaxAssociationsPerPeer = 4;
// A command set is a few hundred bytes; more than this is no command.
const size_t kMaxCommandBytes = 64 * 1024;
// Received data sets larger than this are refused for resources (512 MiB).
const size_t kMaxDataSetBytes = size_t{512} << 20;
// The data sets being received and saved at once, by every service of the
// process, hold at most this many bytes (1 GiB), each counted by its encoded
// size from its first byte until it is written; a store past that is
// refused for resources. It keeps the product of the per-image cap and the
// association caps from running the host out of memory.
const size_t kMaxReceivingBytes = size_t{1} << 30;
// Failure statuses of the storage answers.
const Uint16 kStoreCannotUnderstand = 0xC000;   // malformed or unreadable data set
const Uint16 kStorePixelsDoNotFit = 0xC001;     // pixel description does not fit its data
// Failure statuses of the query and retrieve answers.
const Uint16 kFindUnableToProcess = 0xC001;
const Uint16 kMoveEmptyDestination = 0xC002;
const Uint16 kMoveNoMatches = 0xC004;

// A connection accepted but not yet negotiated.
struct Pending {
  int fd;
  std::string peer;
  uint64_t serial;
};

struct Service {
  ScpParams block;  // first: the host's pointer is the service's address
  ScpImageCallback callback = nullptr;
  std::atomic<int> refs{1};
  std::atomic<int> associations{0};
  std::mutex peerCountLock;
  std::map<std::string, int> associationsOfPeer;  // running, by address
  std::thread listener;
  // The toolkit's network: the listening socket, and the settings every
  // association is negotiated with. Kept until the last worker has ended.
  T_ASC_Network *net = nullptr;
  std::mutex peerLock;  // serialises writes of the peer-address field
  std::mutex pendingLock;
  std::list<Pending> pending;  // oldest first
  uint64_t nextSerial = 0;
  ~Service() {
    if (net) ASC_dropNetwork(&net);
  }
};

std::mutex gRegistryLock;
std::set<Service *> gServices;

// Reads the data set that follows a command, unparsed.
bool receiveRaw(T_ASC_Association *assoc, T_ASC_PresentationContextID *id, SbCappedStream *out) {
  return DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, kReceiveTimeout, id, out, nullptr,
                                    nullptr)
      .good();
}

Service *serviceOf(ScpParams *block) { return reinterpret_cast<Service *>(block); }

void release(Service *s) {
  if (s->refs.fetch_sub(1) == 1) delete s;
}

int32_t loadFlag(const int32_t *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
void storeFlag(int32_t *p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }

// The block's callback slot: calls this service's own host callback.
int forwardToHost(char *path, void *dataset, ScpParams *block) {
  Service *s = serviceOf(block);
  if (s->callback) s->callback(path, dataset, block);
  return 1;
}

std::string trimmed(const char *text) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s", text ? text : "");
  TrimTrailingBlanks(buf);
  const char *p = buf;
  while (*p == ' ') ++p;
  return p;
}

// The block's local AE title, read no further than its field (the host may
// have written it).
std::string localAeOf(const ScpParams &block) {
  const std::string field(block.localAe, strnlen(block.localAe, sizeof block.localAe));
  return trimmed(field.c_str());
}

void errorNotice(Service *s) {
  char peer[sizeof s->block.peerAddress];
  {
    std::lock_guard<std::mutex> guard(s->peerLock);
    std::memcpy(peer, s->block.peerAddress, sizeof peer);
  }
  peer[sizeof peer - 1] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[200];
  std::snprintf(text, sizeof text, "接收文件出错:%04d-%02d-%02d %02d:%02d:%02d 来源:%s",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, peer);
  sbNotice(text);
}

// A received data set that was refused, and why.
void refusalNotice(Service *s, const char *what, const std::string &reason) {
  char peer[sizeof s->block.peerAddress];
  {
    std::lock_guard<std::mutex> guard(s->peerLock);
    std::memcpy(peer, s->block.peerAddress, sizeof peer);
  }
  peer[sizeof peer - 1] = '\0';
  sbNotice(std::string(what) + " from " + peer + " refused: " + reason);
}

// Hands the image to the host, then writes it. True when it was written.
bool saveReceived(Service *s, DcmDataset *ds, const char *callingAe) {
  char path[272];
  std::snprintf(path, sizeof path, "%s", kInitialPath);
  auto slot = reinterpret_cast<ScpImageCallback>(
      __atomic_load_n(&s->block.callbackSlot, __ATOMIC_SEQ_CST));
  if (slot) slot(path, ds, &s->block);
  path[271] = '\0';
  std::string target = path;
  if (target == kInitialPath) {
    // Untouched by the host: the image folder setting, never a peer's UID.
    const std::string &dir = sbSettings().imageDir;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    target = dir + "/1.dcm";
  }
  if (target.empty()) return false;
  std::string error;
  return sbWritePart10(target.c_str(), ds, EXS_LittleEndianImplicit, &error, callingAe);
}

bool isQueryClass(const char *uid) {
  return std::strcmp(uid, UID_FINDPatientRootQueryRetrieveInformationModel) == 0 ||
         std::strcmp(uid, UID_FINDStudyRootQueryRetrieveInformationModel) == 0;
}
bool isRetrieveClass(const char *uid) {
  return std::strcmp(uid, UID_MOVEPatientRootQueryRetrieveInformationModel) == 0 ||
         std::strcmp(uid, UID_MOVEStudyRootQueryRetrieveInformationModel) == 0;
}

// The abstract syntax of the context a command came on must be the class it
// names.
bool onContext(T_ASC_Association *assoc, T_ASC_PresentationContextID id, const char *uid) {
  T_ASC_PresentationContext pc;
  if (ASC_findAcceptedPresentationContext(assoc->params, id, &pc).bad()) return false;
  return std::strcmp(pc.abstractSyntax, uid) == 0;
}

enum class Served { Ok, Abort };

Served serveStore(Service *s, T_ASC_Association *assoc, T_ASC_PresentationContextID id,
                  T_DIMSE_C_StoreRQ &rq, const char *callingAe) {
  // Lives until the image is saved: what it took from the budget stands for
  // the parsed data set too.
  SbCappedStream received(kMaxDataSetBytes, &sbReceiveBudget());
  if (!receiveRaw(assoc, &id, &received)) {
    errorNotice(s);
    return Served::Abort;
  }
  const bool handled = std::strcmp(rq.AffectedSOPClassUID, UID_MRImageStorage) == 0 &&
                       onContext(assoc, id, UID_MRImageStorage);
  T_DIMSE_C_StoreRSP rsp{};
  rsp.MessageIDBeingRespondedTo = rq.MessageID;
  OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID,
                      sizeof rsp.AffectedSOPClassUID);
  OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, rq.AffectedSOPInstanceUID,
                      sizeof rsp.AffectedSOPInstanceUID);
  rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
  rsp.DataSetType = DIMSE_DATASET_NULL;
  if (!handled) {
    rsp.DimseStatus = STATUS_STORE_Refused_SOPClassNotSupported;
  } else {
    std::unique_ptr<DcmDataset> ds;
    std::string reason;
    rsp.DimseStatus = sbReadReceivedImage(received, &ds, &reason);
    if (rsp.DimseStatus != 0) {
      refusalNotice(s, "image", reason);
    } else {
      // The peer hears success only once the image is on disk.
      rsp.DimseStatus = saveReceived(s, ds.get(), callingAe)
                            ? STATUS_Success
                            : STATUS_STORE_Refused_OutOfResources;
    }
  }
  if (DIMSE_sendStoreResponse(assoc, id, &rq, &rsp, nullptr).bad()) return Served::Abort;
  return handled ? Served::Ok : Served::Abort;
}

// A final response without a data set to a C-FIND or C-MOVE request.
template <typename Response>
void fillFinalResponse(Response &rsp, DIC_US messageId, const char *sopClass, unsigned int opts,
                       Uint16 status) {
  rsp.MessageIDBeingRespondedTo = messageId;
  OFStandard::strlcpy(rsp.AffectedSOPClassUID, sopClass, sizeof rsp.AffectedSOPClassUID);
  rsp.opts = opts;
  rsp.DataSetType = DIMSE_DATASET_NULL;
  rsp.DimseStatus = status;
}

// Query and retrieve requests: nothing received is indexed, so no search can
// produce matches. The identifier is read and the request gets one final
// failure response: C001 for a query; for a retrieve C001 without a Move
// Destination, C002 with an empty one and C004 otherwise.
Served serveRefused(T_ASC_Association *assoc, T_ASC_PresentationContextID id,
                    T_DIMSE_Message &request) {
  // The identifier is never looked at: it is read and dropped unparsed.
  SbCappedStream identifier(0);
  if (!receiveRaw(assoc, &id, &identifier)) return Served::Abort;
  const bool query = request.CommandField == DIMSE_C_FIND_RQ;
  const char *sopClass = query ? request.msg.CFindRQ.AffectedSOPClassUID
                               : request.msg.CMoveRQ.AffectedSOPClassUID;
  const bool handled = (query ? isQueryClass(sopClass) : isRetrieveClass(sopClass)) &&
                       onContext(assoc, id, sopClass);
  Uint16 status = 0;
  if (!handled)
    status = query ? STATUS_FIND_Refused_SOPClassNotSupported
                   : STATUS_MOVE_Refused_SOPClassNotSupported;
  else if (query)
    status = kFindUnableToProcess;
  else if (trimmed(request.msg.CMoveRQ.MoveDestination).empty())
    status = kMoveEmptyDestination;
  else
    status = kMoveNoMatches;
  T_DIMSE_Message response;
  std::memset(&response, 0, sizeof response);
  if (query) {
    response.CommandField = DIMSE_C_FIND_RSP;
    fillFinalResponse(response.msg.CFindRSP, request.msg.CFindRQ.MessageID, sopClass,
                      O_FIND_AFFECTEDSOPCLASSUID, status);
  } else {
    response.CommandField = DIMSE_C_MOVE_RSP;
    fillFinalResponse(response.msg.CMoveRSP, request.msg.CMoveRQ.MessageID, sopClass,
                      O_MOVE_AFFECTEDSOPCLASSUID, status);
  }
  if (DIMSE_sendMessageUsingMemoryData(assoc, id, &response, nullptr, nullptr, nullptr, nullptr)
          .bad())
    return Served::Abort;
  return handled ? Served::Ok : Served::Abort;
}

// The next PDV of the association, reading more from the peer when the
// last PDU is used up (within the receive timeout).
OFCondition nextPdv(T_ASC_Association *assoc, DUL_PDV *pdv) {
  if (DUL_NextPDV(&assoc->DULassociation, pdv).good()) return EC_Normal;
  if (!ASC_dataWaiting(assoc, kReceiveTimeout)) return DIMSE_NODATAAVAILABLE;
  const OFCondition cond =
      DUL_ReadPDVs(&assoc->DULassociation, nullptr, DUL_NOBLOCK, kReceiveTimeout);
  if (cond == DUL_READTIMEOUT) return DIMSE_NODATAAVAILABLE;
  if (cond != DUL_PDATAPDUARRIVED) return cond.bad() ? cond : DIMSE_READPDVFAILED;
  return DUL_NextPDV(&assoc->DULassociation, pdv);
}

// Reads the next command. The toolkit's own command reader parses the
// peer's bytes recursively (a command nested deep enough overflows the
// stack), so the command's fragments are collected here, pre-scanned and
// parsed like a data set; only the fields the handlers use are taken.
OFCondition receiveCommand(T_ASC_Association *assoc, T_ASC_PresentationContextID *id,
                           T_DIMSE_Message *msg, std::string *reason) {
  std::vector<uint8_t> bytes;
  for (;;) {
    DUL_PDV pdv{};
    const OFCondition cond = nextPdv(assoc, &pdv);
    if (cond.bad()) return cond;
    if (pdv.pdvType != DUL_COMMANDPDV || (!bytes.empty() && pdv.presentationContextID != *id)) {
      *reason = "a command arrived out of order";
      return DIMSE_UNEXPECTEDPDVTYPE;
    }
    *id = pdv.presentationContextID;
    if (bytes.size() + pdv.fragmentLength > kMaxCommandBytes) {
      *reason = "the command is longer than any command needs";
      return DIMSE_READPDVFAILED;
    }
    const uint8_t *data = static_cast<const uint8_t *>(pdv.data);
    bytes.insert(bytes.end(), data, data + pdv.fragmentLength);
    if (pdv.lastPDV) break;
  }
  std::unique_ptr<DcmDataset> command;
  if (sbReadDataSet(bytes.data(), bytes.size(), EXS_LittleEndianImplicit, &command, reason) !=
      SbRead::Ok)
    return DIMSE_READPDVFAILED;
  Uint16 field = 0, messageId = 0, priority = 0, dataSetType = 0x0101;
  OFString sopClass, sopInstance, destination;
  if (command->findAndGetUint16(DCM_CommandField, field).bad() ||
      command->findAndGetUint16(DCM_MessageID, messageId).bad()) {
    *reason = "the command has no command field or message ID";
    return DIMSE_READPDVFAILED;
  }
  command->findAndGetUint16(DCM_Priority, priority);
  command->findAndGetUint16(DCM_CommandDataSetType, dataSetType);
  command->findAndGetOFString(DCM_AffectedSOPClassUID, sopClass);
  command->findAndGetOFString(DCM_AffectedSOPInstanceUID, sopInstance);
  command->findAndGetOFString(DCM_MoveDestination, destination);
  const T_DIMSE_DataSetType dataSet =
      dataSetType == 0x0101 ? DIMSE_DATASET_NULL : DIMSE_DATASET_PRESENT;
  const T_DIMSE_Priority prio = static_cast<T_DIMSE_Priority>(priority <= 2 ? priority : 0);
  std::memset(msg, 0, sizeof *msg);
  msg->CommandField = static_cast<T_DIMSE_Command>(field);
  auto common = [&](auto &rq) {
    rq.MessageID = messageId;
    OFStandard::strlcpy(rq.AffectedSOPClassUID, sopClass.c_str(), sizeof rq.AffectedSOPClassUID);
    rq.DataSetType = dataSet;
  };
  switch (field) {
    case DIMSE_C_ECHO_RQ:
      common(msg->msg.CEchoRQ);
      break;
    case DIMSE_C_STORE_RQ:
      common(msg->msg.CStoreRQ);
      OFStandard::strlcpy(msg->msg.CStoreRQ.AffectedSOPInstanceUID, sopInstance.c_str(),
                          sizeof msg->msg.CStoreRQ.AffectedSOPInstanceUID);
      msg->msg.CStoreRQ.Priority = prio;
      break;
    case DIMSE_C_FIND_RQ:
      common(msg->msg.CFindRQ);
      msg->msg.CFindRQ.Priority = prio;
      break;
    case DIMSE_C_MOVE_RQ:
      common(msg->msg.CMoveRQ);
      OFStandard::strlcpy(msg->msg.CMoveRQ.MoveDestination, destination.c_str(),
                          sizeof msg->msg.CMoveRQ.MoveDestination);
      msg->msg.CMoveRQ.Priority = prio;
      break;
    default:
      break;  // no handler takes it
  }
  return EC_Normal;
}

void serveAssociation(Service *s, T_ASC_Association *assoc) {
  const std::string callingAe = trimmed(assoc->params->DULparams.callingAPTitle);
  const std::string calledAe = trimmed(assoc->params->DULparams.calledAPTitle);
  const std::string peer = assoc->params->DULparams.callingPresentationAddress;
  sbSetIdentity(assoc->params);

  auto reject = [&](T_ASC_RejectParametersReason reason) {
    T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, reason};
    ASC_rejectAssociation(assoc, &rej);
  };
  char appContext[DUL_LEN_UID + 1] = {0};
  ASC_getApplicationContextName(assoc->params, appContext, sizeof appContext);
  const auto &allowed = sbSettings().allowedPeers;
  bool peerAllowed = allowed.empty();
  for (const std::string &a : allowed)
    if (a == callingAe || a == peer) peerAllowed = true;

  bool accepted = false;
  if (std::strcmp(appContext, UID_StandardApplicationContext) != 0) {
    reject(ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED);
  } else if (sbSettings().checkCalledAe && calledAe != localAeOf(s->block)) {
    reject(ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
  } else if (!peerAllowed) {
    reject(ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED);
  } else {
    const char *syntaxes[] = {UID_MRImageStorage,
                              UID_VerificationSOPClass,
                              UID_FINDPatientRootQueryRetrieveInformationModel,
                              UID_FINDStudyRootQueryRetrieveInformationModel,
                              UID_MOVEPatientRootQueryRetrieveInformationModel,
                              UID_MOVEStudyRootQueryRetrieveInformationModel};
    const char *xfers[] = {UID_LittleEndianImplicitTransferSyntax};
    accepted = ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, syntaxes, 6, xfers,
                                                               1)
                   .good() &&
               ASC_acknowledgeAssociation(assoc).good();
  }

  while (accepted) {
    T_ASC_PresentationContextID id = 0;
    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof msg);
    std::string reason;
    const OFCondition cond = receiveCommand(assoc, &id, &msg, &reason);
    if (!reason.empty()) refusalNotice(s, "command", reason);
    if (cond == DUL_PEERREQUESTEDRELEASE) {
      ASC_acknowledgeRelease(assoc);
      break;
    }
    if (cond == DUL_PEERABORTEDASSOCIATION) break;
    if (cond.bad()) {
      ASC_abortAssociation(assoc);
      break;
    }
    Served served = Served::Abort;
    switch (msg.CommandField) {
      case DIMSE_C_STORE_RQ:
        served = serveStore(s, assoc, id, msg.msg.CStoreRQ, callingAe.c_str());
        break;
      case DIMSE_C_FIND_RQ:
      case DIMSE_C_MOVE_RQ:
        served = serveRefused(assoc, id, msg);
        break;
      case DIMSE_C_ECHO_RQ:
        if (onContext(assoc, id, UID_VerificationSOPClass) &&
            DIMSE_sendEchoResponse(assoc, id, &msg.msg.CEchoRQ, STATUS_Success, nullptr).good())
          served = Served::Ok;
        break;
      default:
        break;
    }
    if (served == Served::Abort) {
      // A command this service cannot serve ends the association.
      ASC_abortAssociation(assoc);
      break;
    }
  }
  ASC_dropSCPAssociation(assoc, 1);
  ASC_destroyAssociation(&assoc);
}

void rejectBusy(T_ASC_Association *assoc) {
  T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                                ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED};
  ASC_rejectAssociation(assoc, &rej);
  ASC_dropSCPAssociation(assoc, 1);
  ASC_destroyAssociation(&assoc);
}

// Handing an accepted socket to the toolkit. Its acceptor takes a socket
// from outside only through one process-wide value, so one worker at a time
// sets it; the value is cleared and the lock released the moment the
// toolkit wraps the socket (before it waits for the peer's request), or when
// the toolkit gave up earlier.
// The holder is named by its thread id rather than a thread-local flag: the
// library is loaded with dlopen, and its dynamic thread-local blocks, freed
// as threads end and reused by new ones, are flagged by ThreadSanitizer.
std::mutex gHandoverLock;
std::atomic<std::thread::id> gHandoverHolder{};

void beginHandover(int fd) {
  gHandoverLock.lock();
  gHandoverHolder.store(std::this_thread::get_id());
  dcmExternalSocketHandle.set(fd);
}

// True when the toolkit had not taken the socket yet.
bool endHandover() {
  if (gHandoverHolder.load() != std::this_thread::get_id()) return false;
  dcmExternalSocketHandle.set(-1);
  gHandoverHolder.store(std::thread::id());
  gHandoverLock.unlock();
  return true;
}

// A TCP connection that gives every incoming PDU one deadline: once its
// first byte has been read, the whole PDU has to arrive within the DIMSE
// timeout, however slowly it trickles in, instead of a timeout per read.
// Between PDUs the service's own timeouts apply.
class PduDeadlineConnection : public DcmTCPConnection {
 public:
  PduDeadlineConnection(DcmNativeSocketType socket, int seconds)
      : DcmTCPConnection(socket), seconds_(seconds) {}

  ssize_t read(void *buf, size_t nbyte) override {
    if (insidePdu() && !waitReadable()) {
      errno = ETIMEDOUT;
      return -1;
    }
    const ssize_t n = DcmTCPConnection::read(buf, nbyte);
    if (n > 0) advance(static_cast<const unsigned char *>(buf), static_cast<size_t>(n));
    return n;
  }

  // Inside a PDU the wait ends at the PDU's deadline; the read that follows
  // then fails.
  OFBool networkDataAvailable(int timeout) override {
    if (!insidePdu()) return DcmTCPConnection::networkDataAvailable(timeout);
    waitReadable();
    return OFTrue;
  }

 private:
  bool insidePdu() const { return headerBytes_ > 0 || bodyLeft_ > 0; }

  // True when data (or the end of the connection) is waiting before the
  // deadline.
  bool waitReadable() {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{static_cast<int>(getSocket()), POLLIN, 0};
      const int ready = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // the read reports it
    }
  }

  // Follows the PDU boundaries over the bytes read.
  void advance(const unsigned char *data, size_t length) {
    while (length > 0) {
      if (bodyLeft_ > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, length));
        bodyLeft_ -= take;
        data += take;
        length -= take;
        if (bodyLeft_ == 0) headerBytes_ = 0;
        continue;
      }
      if (headerBytes_ == 0)
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
      header_[headerBytes_++] = *data++;
      --length;
      if (headerBytes_ == 6) {
        bodyLeft_ = uint64_t{header_[2]} << 24 | uint64_t{header_[3]} << 16 |
                    uint64_t{header_[4]} << 8 | header_[5];
        if (bodyLeft_ == 0) headerBytes_ = 0;
      }
    }
  }

  const int seconds_;
  unsigned char header_[6] = {};
  size_t headerBytes_ = 0;  // of the current PDU's header; 6 while its body is read
  uint64_t bodyLeft_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

class HandoverLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection *createConnection(DcmNativeSocketType openSocket,
                                           OFBool /*useSecureLayer*/) override {
    endHandover();
    // Never TLS: the service's network is plain TCP.
    return new PduDeadlineConnection(openSocket, sbSettings().dimseTimeout);
  }
};

void forgetPending(Service *s, uint64_t serial) {
  std::lock_guard<std::mutex> guard(s->pendingLock);
  for (auto it = s->pending.begin(); it != s->pending.end(); ++it)
    if (it->serial == serial) {
      s->pending.erase(it);
      return;
    }
}

// One connection: reads and negotiates its association request within the
// request time limit, then serves it. Runs on a thread of its own.
// Counts an association of the peer address in, within the caps: the
// service's maximum in all, kMaxAssociationsPerPeer from one address (and,
// when the maximum allows more than one, never every one of them).
bool admitAssociation(Service *s, const std::string &peer) {
  const int most = sbSettings().maxAssociations;
  const int perPeer = most > 1 ? std::min(kMaxAssociationsPerPeer, most - 1) : 1;
  std::lock_guard<std::mutex> guard(s->peerCountLock);
  int &ofPeer = s->associationsOfPeer[peer];
  if (s->associations.load() >= most || ofPeer >= perPeer) {
    if (ofPeer == 0) s->associationsOfPeer.erase(peer);
    return false;
  }
  ++ofPeer;
  s->associations.fetch_add(1);
  return true;
}

void dismissAssociation(Service *s, const std::string &peer) {
  std::lock_guard<std::mutex> guard(s->peerCountLock);
  auto it = s->associationsOfPeer.find(peer);
  if (it != s->associationsOfPeer.end() && --it->second <= 0) s->associationsOfPeer.erase(it);
  s->associations.fetch_sub(1);
}

void associationThread(Service *s, int fd, uint64_t serial, std::string peer) {
  T_ASC_Association *assoc = nullptr;
  beginHandover(fd);
  OFCondition cond = EC_IllegalCall;
  try {
    cond = ASC_receiveAssociation(s->net, &assoc, SB_MAX_PDU, nullptr, nullptr, OFFalse,
                                  DUL_BLOCK, 0);
  } catch (...) {
  }
  const bool socketStillOurs = endHandover();
  // Off the pending list before anything closes the socket, so that the
  // listener never shuts down a number that now names another file.
  forgetPending(s, serial);
  if (socketStillOurs) close(fd);
  if (cond.bad() || !assoc) {
    if (assoc) {
      ASC_dropSCPAssociation(assoc, 1);
      ASC_destroyAssociation(&assoc);
    }
  } else if (!admitAssociation(s, peer)) {
    rejectBusy(assoc);
  } else {
    try {
      serveAssociation(s, assoc);
    } catch (...) {
      errorNotice(s);
    }
    dismissAssociation(s, peer);
  }
  release(s);
}

// Registers an accepted connection and closes the oldest waiting ones past
// the caps: kMaxPending in all and kMaxPendingPerPeer from one address.
void admitPending(Service *s, int fd, const std::string &peer, uint64_t serial) {
  std::lock_guard<std::mutex> guard(s->pendingLock);
  s->pending.push_back({fd, peer, serial});
  size_t fromPeer = 0;
  for (const Pending &p : s->pending) fromPeer += p.peer == peer;
  for (auto it = s->pending.begin(); fromPeer > kMaxPendingPerPeer && it != s->pending.end();) {
    if (it->peer == peer) {
      shutdown(it->fd, SHUT_RDWR);  // its worker sees the end and closes it
      it = s->pending.erase(it);
      --fromPeer;
    } else {
      ++it;
    }
  }
  while (s->pending.size() > kMaxPending) {
    shutdown(s->pending.front().fd, SHUT_RDWR);
    s->pending.pop_front();
  }
}

void closeAllPending(Service *s) {
  std::lock_guard<std::mutex> guard(s->pendingLock);
  for (const Pending &p : s->pending) shutdown(p.fd, SHUT_RDWR);
  s->pending.clear();
}

// The listener only accepts: every connection gets a worker at once, so a
// peer that connects and stays silent holds up nobody but itself.
void listenerThread(Service *s) {
  const int listenFd = DUL_networkSocket(s->net->network);
  while (!loadFlag(&s->block.stopFlag)) {
    pollfd pfd{listenFd, POLLIN, 0};
    const int ready = poll(&pfd, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0 || (pfd.revents & (POLLERR | POLLNVAL))) {
      char text[64];
      std::snprintf(text, sizeof text, "Socket Error:%x", static_cast<unsigned>(errno));
      sbNotice(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the peer went away, or no descriptors left for now
    char peer[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
    // The most recent connection, for the host's eyes.
    storeFlag(&s->block.lastSocket, fd);
    {
      std::lock_guard<std::mutex> guard(s->peerLock);
      OFStandard::strlcpy(s->block.peerAddress, peer, sizeof s->block.peerAddress);
    }
    const uint64_t serial = s->nextSerial++;
    admitPending(s, fd, peer, serial);
    s->refs.fetch_add(1);
    try {
      std::thread(associationThread, s, fd, serial, std::string(peer)).detach();
    } catch (...) {
      forgetPending(s, serial);
      close(fd);
      release(s);
    }
  }
  // Nothing more is accepted; connections still waiting to negotiate end now.
  shutdown(listenFd, SHUT_RDWR);
  closeAllPending(s);
}

int portNumber(const std::string &text) {
  char *end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1 || n > 65535) return -1;
  return static_cast<int>(n);
}

// Binds the service's port. The toolkit's network takes an accepted socket
// through the handover layer.
bool bindService(Service *s, int port) {
  std::lock_guard<std::mutex> guard(gHandoverLock);  // no handover may be under way
  if (ASC_initializeNetwork(NET_ACCEPTOR, port, sbSettings().acseTimeout, &s->net).bad()) {
    s->net = nullptr;
    return false;
  }
  if (DUL_setTransportLayer(s->net->network, new HandoverLayer(), 1).bad()) {
    ASC_dropNetwork(&s->net);
    return false;
  }
  return true;
}

}  // namespace

SbByteBudget &sbReceiveBudget() {
  static SbByteBudget budget(kMaxReceivingBytes);
  return budget;
}

Uint16 sbReadReceivedImage(SbCappedStream &received, std::unique_ptr<DcmDataset> *ds,
                           std::string *reason) {
  const SbCappedSink &sink = received.received();
  if (sink.overflowed()) {
    *reason = sink.overBudget() ? "the images being received at once fill the memory allowed"
                                : "the data set is larger than the service accepts";
    return STATUS_STORE_Refused_OutOfResources;
  }
  const SbRead read =
      sbReadDataSet(sink.bytes().data(), sink.bytes().size(), EXS_LittleEndianImplicit, ds, reason);
  // The parsed data set holds its own copy of every value.
  received.releaseBytes();
  switch (read) {
    case SbRead::Ok:
      break;
    case SbRead::Resources:
      return STATUS_STORE_Refused_OutOfResources;
    case SbRead::Refused:
      return kStoreCannotUnderstand;
  }
  if (!sbPixelModuleFits(ds->get(), reason)) return kStorePixelsDoNotFit;
  return 0;
}

ScpParams *sbBeginService(ScpImageCallback callback) {
  const bool ready = sbInitLibrary();
  Service *s = new Service();
  std::memset(&s->block, 0, sizeof s->block);
  s->callback = callback;
  s->block.callbackSlot = reinterpret_cast<void *>(&forwardToHost);
  std::snprintf(s->block.imageFolder, sizeof s->block.imageFolder, "%s", "c:\\dicom\\imagedir\\");
  std::snprintf(s->block.localAe, sizeof s->block.localAe, "%s", "myaet");
  const std::string &port = sbSettings().servicePort;
  std::snprintf(s->block.port, sizeof s->block.port, "%s", port.c_str());
  s->block.lastSocket = -1;

  // Bind before returning, so a busy port shows in the stop flag at once.
  const int number = portNumber(port);
  if (!ready || number < 0 ||
      !bindService(s, number)) {
    s->block.stopFlag = 1;
  } else {
    try {
      s->listener = std::thread(listenerThread, s);
    } catch (...) {
      delete s;
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(gRegistryLock);
  gServices.insert(s);
  return &s->block;
}

int sbTermService(ScpParams *block) {
  if (!block) return 0;
  Service *s = serviceOf(block);
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    if (gServices.erase(s) == 0) return 0;  // unknown or already stopped
  }
  storeFlag(&s->block.stopFlag, 1);
  // The listener notices the flag within 100 ms and closes the connections
  // still waiting to negotiate; running associations go on to their end and
  // keep the block alive until then.
  if (s->listener.joinable()) s->listener.join();
  release(s);
  return 1;
}
