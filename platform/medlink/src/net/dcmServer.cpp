#include "medlink/dcmServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "dcmInternal.h"
#include "medlink/dcmDurable.h"
#include "medlink/dcmPrescan.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmStoreRecord.h"
#include "netCommon.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcostrma.h"
#include "dcmtk/dcmdata/dcostrmf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/dulstruc.h"
#include "dcmtk/dcmnet/scpthrd.h"

namespace dcmSDK {

namespace {

// Associations served at once, in all and from one peer address: one
// peer never holds them all, so other peers always find room.
constexpr size_t kMaxAssociations = 8;
constexpr size_t kMaxAssociationsPerPeer = 4;
// Connections accepted whose association request has not arrived yet: at
// most this many in all and from one peer address; the oldest is closed
// when a new one would pass a bound.
constexpr size_t kMaxPending = 64;
constexpr size_t kMaxPendingPerPeer = 16;
// Largest A-ASSOCIATE-RQ read (128 presentation contexts, each proposing
// every transfer syntax, stay well below it).
constexpr uint32_t kMaxAssociateRequest = 1u << 20;
constexpr unsigned long long kMinFreeBytes = 64ull << 20;
constexpr Uint32 kMaxPDU = 65536;
constexpr Uint16 kStatusOutOfResources = 0xA700;
constexpr Uint16 kStatusCannotUnderstand = 0xC000;
// Bytes of each received data set kept in memory while it is written: a
// data set up to this size is checked and its attributes read from memory,
// without reading the file back; a longer one is checked from the file.
constexpr size_t kKeptBytes = 8u << 20;

bool isStorageClass(const char* uid)
{
    for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
        if (strcmp(dcmAllStorageSOPClassUIDs[i], uid) == 0) return true;
    return false;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Transfer syntaxes accepted for storage, uncompressed first, so that a peer
// offering several for one context keeps the file's own encoding where it
// can and never has to compress.
const char* const kStorageSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
    UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,
    UID_JPEGProcess14TransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,
    UID_JPEGLSLosslessTransferSyntax,
    UID_JPEGLSLossyTransferSyntax,
    UID_RLELosslessTransferSyntax,
    UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_JPEG2000TransferSyntax,
    UID_JPEG2000Part2MulticomponentImageCompressionLosslessOnlyTransferSyntax,
    UID_JPEG2000Part2MulticomponentImageCompressionTransferSyntax,
    UID_MPEG2MainProfileAtMainLevelTransferSyntax,
    UID_MPEG2MainProfileAtHighLevelTransferSyntax,
    UID_MPEG4HighProfileLevel4_1TransferSyntax,
    UID_MPEG4BDcompatibleHighProfileLevel4_1TransferSyntax,
    UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax,
    UID_MPEG4HighProfileLevel4_2_For3DVideoTransferSyntax,
    UID_MPEG4StereoHighProfileLevel4_2TransferSyntax,
    UID_HEVCMainProfileLevel5_1TransferSyntax,
    UID_HEVCMain10ProfileLevel5_1TransferSyntax,
    UID_JPIPReferencedTransferSyntax,
    UID_JPIPReferencedDeflateTransferSyntax,
    UID_SMPTEST2110_20_UncompressedProgressiveActiveVideoTransferSyntax,
    UID_SMPTEST2110_20_UncompressedInterlacedActiveVideoTransferSyntax,
    UID_SMPTEST2110_30_PCMDigitalAudioTransferSyntax,
    UID_PrivateGE_LEI_WithBigEndianPixelDataTransferSyntax,
};

bool freeSpaceLow(const std::string& folder)
{
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) return true;
    unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return bytes < kMinFreeBytes;
}

// Rejects (when the request was read) and frees an association.
void refuse(T_ASC_Association* assoc, bool reject, T_ASC_RejectParametersReason reason)
{
    if (reject) {
        T_ASC_RejectParameters parameters = {ASC_RESULT_REJECTEDTRANSIENT,
                                             ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED, reason};
        ASC_rejectAssociation(assoc, &parameters);
    }
    ASC_dropAssociation(assoc);
    ASC_destroyAssociation(&assoc);
}

}  // namespace

// The running service: the listening network, its thread and one thread per
// association.
class dcmServerCore {
public:
    dcmServerCore(const std::string& root, std::atomic<bool>& accepting) : root(root), accepting(accepting) {}
    ~dcmServerCore() { stop(); }

    bool start(unsigned short port, std::string& error);
    void stop();

    const std::string root;
    std::atomic<bool>& accepting;
    std::atomic<unsigned long> tempCounter{0};

private:
    struct Session {
        std::thread thread;
        std::atomic<bool> done{false};
        // Accepted, association request not yet read.
        std::atomic<bool> pending{true};
        // Counted among the running associations (under the core's mutex).
        bool admitted = false;
        int socket = -1;  // a duplicate of the association's socket, for aborting it
        std::string peer;
        std::chrono::steady_clock::time_point accepted;
    };

    void listenLoop();
    void acceptOne(int listenSocket);
    void runSession(Session* session, int connection);
    void serveAssociation(Session* session, T_ASC_Association* assoc);
    void reapSessions(bool all);
    bool readRequest(int connection, Session* session, std::string& request);

    T_ASC_Network* network = nullptr;
    std::thread listener;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::list<std::unique_ptr<Session>> sessions;
    DcmSCPConfig config;
    std::unique_ptr<DcmSharedSCPConfig> shared;
    bool started = false;
};

namespace {

// One association of the storage service.
class StoreSCP : public DcmThreadSCP {
public:
    StoreSCP(dcmServerCore& core, T_ASC_Association* assoc) : core(core), assoc(assoc) {}

protected:
    // Verification and every storage SOP class; of the transfer syntaxes
    // a context proposes, the first one DCMTK knows, so that each file is
    // stored in the syntax the peer prefers (normally the file's own).
    OFCondition negotiateAssociation() override
    {
        int count = ASC_countPresentationContexts(assoc->params);
        for (int i = 0; i < count; ++i) {
            T_ASC_PresentationContext context;
            if (ASC_getPresentationContext(assoc->params, i, &context).bad()) continue;
            bool verification = strcmp(context.abstractSyntax, UID_VerificationSOPClass) == 0;
            if (!verification && !isStorageClass(context.abstractSyntax)) {
                ASC_refusePresentationContext(assoc->params, context.presentationContextID,
                                              ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
                continue;
            }
            const char* chosen = nullptr;
            for (int k = 0; k < context.transferSyntaxCount && !chosen; ++k) {
                DcmXfer xfer(context.proposedTransferSyntaxes[k]);
                if (xfer.getXfer() == EXS_Unknown) continue;
                if (verification && (xfer.isEncapsulated() || xfer.getXfer() == EXS_DeflatedLittleEndianExplicit))
                    continue;
                chosen = context.proposedTransferSyntaxes[k];
            }
            if (chosen)
                ASC_acceptPresentationContext(assoc->params, context.presentationContextID, chosen);
            else
                ASC_refusePresentationContext(assoc->params, context.presentationContextID,
                                              ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
        }
        return EC_Normal;
    }

    OFCondition handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& info) override
    {
        if (message->CommandField == DIMSE_C_STORE_RQ)
            return handleStore(message->msg.CStoreRQ, info.presentationContextID);
        return DcmThreadSCP::handleIncomingCommand(message, info);
    }

    // Any called AE title: other instances and PACS send unannounced.
    OFBool checkCalledAETitleAccepted(const OFString&) override { return OFTrue; }

private:
    // Writes a received data set to its file and keeps its first
    // kKeptBytes in a buffer of the association (reused from one file to
    // the next).
    struct HeadKeeper : public DcmConsumer {
        explicit HeadKeeper(std::string& buffer) : bytes(buffer) { bytes.clear(); }
        int fd = -1;
        bool failed = false;
        offile_off_t total = 0;
        std::string syntax;
        std::string& bytes;

        ~HeadKeeper() override
        {
            if (fd >= 0) close(fd);
        }
        int release()
        {
            int out = fd;
            fd = -1;
            return out;
        }
        bool whole() const { return static_cast<offile_off_t>(bytes.size()) == total; }
        OFBool good() const override { return !failed; }
        OFCondition status() const override { return failed ? EC_InvalidStream : EC_Normal; }
        OFBool isFlushed() const override { return OFTrue; }
        offile_off_t avail() const override { return failed ? 0 : 0x7FFFFFFF; }
        void flush() override {}
        offile_off_t write(const void* buffer, offile_off_t length) override
        {
            if (failed || length <= 0) return 0;
            const char* data = static_cast<const char*>(buffer);
            if (!writeAll(fd, data, static_cast<size_t>(length))) {
                failed = true;
                return 0;
            }
            if (total == static_cast<offile_off_t>(bytes.size()) && bytes.size() < kKeptBytes)
                bytes.append(data, static_cast<size_t>(std::min<offile_off_t>(length, kKeptBytes - bytes.size())));
            total += length;
            return length;
        }
    };
    struct HeadStream : public DcmOutputStream {
        explicit HeadStream(DcmConsumer* consumer) : DcmOutputStream(consumer) {}
    };
    // Collects what DCMTK writes (the file's meta header) in memory.
    struct TextConsumer : public DcmConsumer {
        std::string text;
        OFBool good() const override { return OFTrue; }
        OFCondition status() const override { return EC_Normal; }
        OFBool isFlushed() const override { return OFTrue; }
        offile_off_t avail() const override { return 0x7FFFFFFF; }
        void flush() override {}
        offile_off_t write(const void* buffer, offile_off_t length) override
        {
            if (length > 0) text.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
            return length;
        }
    };

    static bool writeAll(int fd, const char* data, size_t length)
    {
        for (size_t done = 0; done < length;) {
            ssize_t n = ::write(fd, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The preamble and file meta information of a received image, as
    // DCMTK's own receivers write them: version, SOP class and instance,
    // the accepted transfer syntax, the implementation and the sender's AE
    // title.
    bool metaHeader(const T_DIMSE_C_StoreRQ& request, const char* syntax, std::string& out)
    {
        DcmMetaInfo meta;
        const Uint8 version[2] = {0, 1};
        bool ok =
            meta.putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2).good() &&
            meta.putAndInsertString(DCM_MediaStorageSOPClassUID, request.AffectedSOPClassUID).good() &&
            meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, request.AffectedSOPInstanceUID).good() &&
            meta.putAndInsertString(DCM_TransferSyntaxUID, syntax).good() &&
            meta.putAndInsertString(DCM_ImplementationClassUID, OFFIS_IMPLEMENTATION_CLASS_UID).good() &&
            meta.putAndInsertString(DCM_ImplementationVersionName, OFFIS_DTK_IMPLEMENTATION_VERSION_NAME2).good() &&
            meta.putAndInsertString(DCM_SourceApplicationEntityTitle, assoc->params->DULparams.callingAPTitle).good();
        if (!ok) return false;
        if (meta.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit, EET_ExplicitLength)
                .bad())
            return false;
        TextConsumer consumer;
        HeadStream stream(&consumer);
        meta.transferInit();
        OFCondition cond = meta.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
        meta.transferEnd();
        stream.flush();
        out.swap(consumer.text);
        return cond.good() && !out.empty();
    }

    // Receives the data set of a C-STORE request into a new file (the meta
    // header, then the bytes as the peer sent them), keeping its first
    // bytes and an open descriptor in head. The file is opened once, by
    // its descriptor, and never read back.
    OFCondition receiveIntoFile(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presID, const std::string& temp,
                                HeadKeeper& head)
    {
        T_ASC_PresentationContext context;
        OFCondition cond = ASC_findAcceptedPresentationContext(assoc->params, presID, &context);
        if (cond.bad()) return cond;
        head.syntax = context.acceptedTransferSyntax;
        std::string meta;
        if (!metaHeader(request, context.acceptedTransferSyntax, meta)) cond = DIMSE_OUTOFRESOURCES;
        if (cond.good()) {
            head.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (head.fd < 0 || !writeAll(head.fd, meta.data(), meta.size())) cond = DIMSE_OUTOFRESOURCES;
        }
        if (cond.bad()) {
            // The data set still has to be read off the association.
            DIC_UL bytes = 0, pdvs = 0;
            OFCondition drained = DIMSE_ignoreDataSet(assoc, getDIMSEBlockingMode(), getDIMSETimeout(), &bytes, &pdvs);
            return drained.bad() ? drained : cond;
        }
        T_ASC_PresentationContextID dataID = 0;
        HeadStream stream(&head);
        cond = DIMSE_receiveDataSetInFile(assoc, getDIMSEBlockingMode(), getDIMSETimeout(), &dataID, &stream,
                                          nullptr, nullptr);
        if (cond.good() && head.failed) cond = DIMSE_OUTOFRESOURCES;
        if (cond.good() && dataID != presID) cond = DIMSE_RECEIVEFAILED;
        return cond;
    }

    // Moves the received file into its series folder and answers its name
    // once the file's data, its name and its folder are on stable storage
    // (empty on failure; the descriptor is closed either way, the temporary
    // file removed unless it was stored). Concurrent associations share the
    // syncs.
    std::string storeDurably(int fd, const std::string& temp, const dcmStoreTarget& target)
    {
        std::string folder = net::joinPath(core.root, target.seriesFolder);
        std::string name;
        if (dcmMakeStoreFolders(folder)) {
            for (int attempt = 0; attempt < 16 && name.empty(); ++attempt) {
                name = dcmChooseStoreName(folder, target.fileName, target.sopInstanceUID);
                if (!dcmReserveStoreName(net::joinPath(folder, name), target.sopInstanceUID)) name.clear();
            }
        }
        if (name.empty()) {
            close(fd);
            unlink(temp.c_str());
            return std::string();
        }
        return dcmCommitFile(fd, temp, net::joinPath(folder, name)) ? name : std::string();
    }

    // A refused data set is read off the association unparsed and unkept:
    // a refusal takes neither the parser's recursion nor the memory of the
    // whole data set.
    OFCondition discardAndAnswer(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presID, Uint16 status)
    {
        DIC_UL bytes = 0, pdvs = 0;
        OFCondition cond = DIMSE_ignoreDataSet(assoc, getDIMSEBlockingMode(), getDIMSETimeout(), &bytes, &pdvs);
        if (cond.bad()) return cond;
        return sendSTOREResponse(presID, request, status);
    }

    OFCondition handleStore(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presID)
    {
        const std::string& root = core.root;
        if (!core.accepting || freeSpaceLow(root)) return discardAndAnswer(request, presID, kStatusOutOfResources);

        std::string incoming = net::joinPath(root, ".incoming");
        std::string temp = net::joinPath(incoming, "." + net::hashKeyText(request.AffectedSOPInstanceUID) + "." +
                                                       std::to_string(core.tempCounter.fetch_add(1)) + ".part");
        HeadKeeper head(kept);
        OFCondition cond = receiveIntoFile(request, presID, temp, head);
        if (cond.bad()) {
            unlink(temp.c_str());
            logLine("dcmServer: receiving %s failed: %s", request.AffectedSOPInstanceUID, cond.text());
            // A failed write leaves the association usable; a broken
            // connection does not, and ends it.
            if (cond == DIMSE_RECEIVEFAILED || cond == DIMSE_READPDVFAILED || cond == DUL_PEERABORTEDASSOCIATION ||
                cond == DUL_NETWORKCLOSED || cond == DIMSE_NODATAAVAILABLE)
                return cond;
            return sendSTOREResponse(presID, request, kStatusOutOfResources);
        }

        // The data goes to the disk while the data set is checked and its
        // attributes are read (from the bytes kept in memory; from the file
        // only when they do not hold it whole); the answer waits for the
        // commit (storeDurably).
        int fd = head.release();
        if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        Uint16 status = STATUS_Success;
        DCM_MESSAGE* record = nullptr;
        dcmReadTag tags;
        // The limits before the parser, over the whole received data set;
        // the answer says whether it is malformed or too large to take.
        dcmPrescanResult scan;
        if (fd >= 0)
            scan = head.whole() ? dcmPrescanDataset(reinterpret_cast<const uint8_t*>(head.bytes.data()),
                                                    head.bytes.size(), head.syntax.c_str())
                                : dcmPrescanFile(temp.c_str());
        if (fd < 0) {
            status = kStatusOutOfResources;
        } else if (!scan.ok) {
            logLine("dcmServer: refused %s: %s", request.AffectedSOPInstanceUID, scan.reason.c_str());
            status = scan.resources ? kStatusOutOfResources : kStatusCannotUnderstand;
        } else if (!tags.setHead(head.bytes.data(), head.bytes.size(), head.whole(), head.syntax.c_str()) &&
                   (*tags.getLastError() || !tags.setFileName(temp.c_str()))) {
            // Refused from the kept bytes (a reason given), or from the file.
            const std::string reason = tags.getLastError();
            logLine("dcmServer: refused %s: %s", request.AffectedSOPInstanceUID,
                    reason.empty() ? "the data set cannot be read" : reason.c_str());
            status = reason.find("out of memory") != std::string::npos ? kStatusOutOfResources
                                                                        : kStatusCannotUnderstand;
        } else {
            dcmStoreTarget target;
            dcmPlanStoreTarget(tags, temp, target);
            // The store step takes the descriptor and closes it on every path.
            std::string name = storeDurably(fd, temp, target);
            fd = -1;
            if (name.empty()) {
                logLine("dcmServer: cannot store %s in %s", request.AffectedSOPInstanceUID, target.seriesFolder.c_str());
                status = kStatusOutOfResources;
            } else {
                record = dcmNewStoreRecord(tags, target, name);
            }
        }
        if (status != STATUS_Success) {
            if (fd >= 0) close(fd);
            unlink(temp.c_str());
        }
        cond = sendSTOREResponse(presID, request, status);
        net::postRecord(record);
        return cond;
    }

    dcmServerCore& core;
    T_ASC_Association* assoc;
    // The kept bytes of the file being received.
    std::string kept;
};

}  // namespace

bool dcmServerCore::start(unsigned short port, std::string& error)
{
    registerCodecs();
    if (port == 0) {
        error = "invalid port";
        return false;
    }
    int timeout = net::timeoutSeconds();
    // The listening thread only accepts; each association request is read on
    // its own thread within the timeout.
    OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, port, timeout, &network);
    if (cond.bad()) {
        error = cond.text();
        network = nullptr;
        return false;
    }
    ASC_setTransportLayer(network, net::pduDeadlineLayer(), 0);

    net::makeFolders(net::joinPath(root, ".incoming"));
    // Temporary files of a previous run that ended abruptly.
    std::string incoming = net::joinPath(root, ".incoming");
    if (DIR* dir = opendir(incoming.c_str())) {
        while (dirent* entry = readdir(dir)) {
            size_t length = strlen(entry->d_name);
            if (entry->d_name[0] == '.' && length > 5 && strcmp(entry->d_name + length - 5, ".part") == 0)
                unlink(net::joinPath(incoming, entry->d_name).c_str());
        }
        closedir(dir);
    }

    OFList<OFString> syntaxes;
    for (const char* uid : kStorageSyntaxes) syntaxes.push_back(uid);
    OFList<OFString> plain;
    plain.push_back(UID_LittleEndianExplicitTransferSyntax);
    plain.push_back(UID_BigEndianExplicitTransferSyntax);
    plain.push_back(UID_LittleEndianImplicitTransferSyntax);
    config.addPresentationContext(UID_VerificationSOPClass, plain);
    for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
        config.addPresentationContext(dcmAllStorageSOPClassUIDs[i], syntaxes);
    config.setMaxReceivePDULength(kMaxPDU);
    config.setACSETimeout(timeout);
    config.setDIMSETimeout(timeout);
    config.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    config.setHostLookupEnabled(OFFalse);
    config.setRespondWithCalledAETitle(OFTrue);
    shared.reset(new DcmSharedSCPConfig(config));

    stopping = false;
    listener = std::thread(&dcmServerCore::listenLoop, this);
    started = true;
    return true;
}

namespace {

// DCMTK reads an association from a socket handed to it through one
// process-wide variable; the associations that are handed over one at a
// time, each only once its whole request has arrived.
std::mutex gHandOver;

std::string peerAddress(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof(text));
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof(text));
    return text;
}

}  // namespace

void dcmServerCore::listenLoop()
{
    auto* key = reinterpret_cast<PRIVATE_NETWORKKEY*>(network->network);
    const int listenSocket = key->networkSpecific.TCP.listenSocket;
    // A connection reset between poll and accept must not block accept.
    fcntl(listenSocket, F_SETFL, fcntl(listenSocket, F_GETFL) | O_NONBLOCK);
    while (!stopping) {
        pollfd entry = {listenSocket, POLLIN, 0};
        int ready = poll(&entry, 1, 500);
        reapSessions(false);
        if (stopping) break;
        if (ready <= 0 || !(entry.revents & POLLIN)) continue;
        acceptOne(listenSocket);
    }
}

void dcmServerCore::acceptOne(int listenSocket)
{
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    int connection = accept4(listenSocket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (connection < 0) {
        // Out of descriptors: the queue stays full; do not spin on it.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    std::string peer = peerAddress(address);

    std::lock_guard<std::mutex> lock(mutex);
    // Make room among the connections that have not sent their request:
    // the oldest of the same peer first, then the oldest of all.
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            size_t count = 0;
            Session* oldest = nullptr;
            for (auto& session : sessions) {
                if (session->done || !session->pending) continue;
                if (pass == 0 && session->peer != peer) continue;
                ++count;
                if (!oldest || session->accepted < oldest->accepted) oldest = session.get();
            }
            if (count < (pass == 0 ? kMaxPendingPerPeer : kMaxPending) || !oldest) break;
            // The session's thread notices and closes its connection.
            oldest->pending = false;
            if (oldest->socket >= 0) shutdown(oldest->socket, SHUT_RDWR);
            logLine("dcmServer: closed a waiting connection from %s to make room", oldest->peer.c_str());
        }
    }
    sessions.emplace_back(new Session());
    Session* session = sessions.back().get();
    session->peer = peer;
    session->accepted = std::chrono::steady_clock::now();
    session->socket = dup(connection);
    session->thread = std::thread(&dcmServerCore::runSession, this, session, connection);
}

// Reads the connection's A-ASSOCIATE-RQ whole into request, within the ACSE
// timeout, so that DCMTK reads it from memory under the hand-over lock and
// never waits there for a slow peer. False when the peer sends anything but
// an association request first, stays silent or stops within its request,
// closes, announces a request longer than kMaxAssociateRequest, or the
// connection was closed to make room.
bool dcmServerCore::readRequest(int connection, Session* session, std::string& request)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(net::timeoutSeconds());
    request.clear();
    size_t wanted = 6;  // the PDU header, then the whole PDU
    for (;;) {
        if (stopping || !session->pending) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            logLine("dcmServer: no association request from %s within %d s", session->peer.c_str(),
                    net::timeoutSeconds());
            return false;
        }
        pollfd entry = {connection, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (request.empty()) {
            unsigned char type = 0;
            ssize_t got = recv(connection, &type, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0) return false;
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return false;
            }
            // Anything but an association request ends the connection here:
            // DCMTK would only answer it with an abort, after waiting for
            // the rest of it under the hand-over lock.
            if (type != 0x01) {
                logLine("dcmServer: %s sent no association request; the connection is closed",
                        session->peer.c_str());
                return false;
            }
        }
        const size_t had = request.size();
        request.resize(wanted);
        ssize_t got = recv(connection, &request[had], wanted - had, MSG_DONTWAIT);
        request.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        if (wanted == 6 && request.size() == 6) {
            const auto* header = reinterpret_cast<const unsigned char*>(request.data());
            uint32_t length =
                uint32_t(header[2]) << 24 | uint32_t(header[3]) << 16 | uint32_t(header[4]) << 8 | header[5];
            if (length > kMaxAssociateRequest) {
                logLine("dcmServer: association request of %u bytes from %s not read", length, session->peer.c_str());
                return false;
            }
            wanted += length;
        }
        if (request.size() == wanted) return true;
    }
}

void dcmServerCore::runSession(Session* session, int connection)
{
    std::string request;
    if (!readRequest(connection, session, request)) {
        close(connection);
        session->pending = false;
        session->done = true;
        return;
    }
    T_ASC_Association* assoc = nullptr;
    OFCondition cond = EC_IllegalCall;
    {
        std::lock_guard<std::mutex> lock(gHandOver);
        // A stop that began while this session waited for the hand-over
        // takes no more requests.
        if (!stopping) {
            dcmExternalSocketHandle.set(connection);
            net::setReadAhead(std::move(request));
            cond = ASC_receiveAssociation(network, &assoc, kMaxPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK,
                                          net::timeoutSeconds());
            dcmExternalSocketHandle.set(OFstatic_cast(DcmNativeSocketType, -1));
            net::setReadAhead(std::string());
        }
    }
    session->pending = false;
    if (cond.bad() || stopping) {
        logLine("dcmServer: association from %s not read: %s", session->peer.c_str(), cond.text());
        if (assoc)
            refuse(assoc, cond.good(), ASC_REASON_SP_PRES_TEMPORARYCONGESTION);
        else
            close(connection);
        session->done = true;
        return;
    }
    size_t running = 0, fromPeer = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& other : sessions) {
            if (other->done || !other->admitted) continue;
            ++running;
            if (other->peer == session->peer) ++fromPeer;
        }
        session->admitted = running < kMaxAssociations && fromPeer < kMaxAssociationsPerPeer;
    }
    if (!session->admitted) {
        refuse(assoc, true, ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
        if (fromPeer >= kMaxAssociationsPerPeer)
            logLine("dcmServer: association from %s refused, %zu of its own already running", session->peer.c_str(),
                    fromPeer);
        else
            logLine("dcmServer: association refused, %zu already running", running);
        session->done = true;
        return;
    }
    serveAssociation(session, assoc);
    session->done = true;
}

void dcmServerCore::serveAssociation(Session* session, T_ASC_Association* assoc)
{
    try {
        StoreSCP scp(*this, assoc);
        scp.setSharedConfig(*shared);
        scp.run(assoc);
    } catch (const std::exception& e) {
        logLine("dcmServer: association from %s ended: %s", session->peer.c_str(), e.what());
    } catch (...) {
        logLine("dcmServer: association from %s ended by an exception", session->peer.c_str());
    }
}

void dcmServerCore::reapSessions(bool all)
{
    std::list<std::unique_ptr<Session>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& session : finished) {
        if (session->thread.joinable()) session->thread.join();
        if (session->socket >= 0) close(session->socket);
    }
}

void dcmServerCore::stop()
{
    if (!started) return;
    started = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    stopping = true;
    // Wake the listening thread at once: no new connection is taken.
    if (network && network->network) {
        auto* key = reinterpret_cast<PRIVATE_NETWORKKEY*>(network->network);
        shutdown(key->networkSpecific.TCP.listenSocket, SHUT_RDWR);
    }
    if (listener.joinable()) listener.join();

    // Running associations get a grace period, then their sockets are shut.
    for (;;) {
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& session : sessions)
                if (!session->done) busy = true;
        }
        if (!busy || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& session : sessions)
            if (!session->done && session->socket >= 0) shutdown(session->socket, SHUT_RDWR);
    }
    reapSessions(true);
    // Sessions read their requests through the network: it goes once every
    // session has ended.
    ASC_dropNetwork(&network);
    network = nullptr;
    shared.reset();
}

dcmServer::dcmServer()
{
    net::registerShutdown(this, [this] { StopDicomServer(); });
}

dcmServer::~dcmServer()
{
    net::unregisterShutdown(this);
    StopDicomServer();
}

void dcmServer::setPort(const char* host, const char* portText, const char* title)
{
    port = portText ? portText : "";
    aeTitle = title && *title ? std::string(title).substr(0, 16) : "zantivex";
    net::setLocalAETitle(aeTitle);
}

void dcmServer::setRoot(const char* folder)
{
    root = folder ? folder : "";
}

const char* dcmServer::getRoot() { return root.c_str(); }

bool dcmServer::BeginDicomServer()
{
    StopDicomServer();
    stopFlag = false;
    std::unique_ptr<dcmServerCore> fresh(new dcmServerCore(root, accepting));
    std::string error;
    if (root.empty() || !net::makeFolders(root)) error = "the store folder cannot be created";
    if (error.empty() && fresh->start(net::parsePort(port.c_str()), error)) {
        core = std::move(fresh);
        logLine("dcmServer: listening on port %s as %s", port.c_str(), aeTitle.c_str());
        return true;
    }
    std::string text = "cannot listen on port " + port + ": " + error;
    logLine("dcmServer: %s", text.c_str());
    net::postMessage(6, text);
    return false;
}

void dcmServer::StopDicomServer()
{
    stopFlag = true;
    if (core) {
        core->stop();
        core.reset();
    }
}

bool dcmServer::isRunning() { return core != nullptr; }

void dcmServer::setAccept(bool accept) { accepting = accept; }

std::string dcmServer::mapCharacter(const std::string& text)
{
    static const char kReserved[] = "/\\:*?\"<>|";
    std::string out;
    out.reserve(text.size());
    bool leading = true;
    for (unsigned char c : text) {
        bool replace = isControl(c) || (c != 0 && strchr(kReserved, c) != nullptr) || (leading && c == '.');
        if (c != '.') leading = false;
        out.push_back(replace ? '_' : static_cast<char>(c));
    }
    if (!isValidUtf8(out)) out = latin1ToUtf8(out);
    if (out.size() > 200) {
        size_t n = 200;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
        out.resize(n);
    }
    if (out.empty()) out = "_";
    return out;
}

void dcmServer::mapCharacter(const char* text, char* target)
{
    if (!target) return;
    std::string mapped = mapCharacter(std::string(text ? text : ""));
    memcpy(target, mapped.c_str(), mapped.size() + 1);
}

}  // namespace dcmSDK
