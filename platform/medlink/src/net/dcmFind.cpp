#include "medlink/dcmFind.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dcmFile.h"
#include "dcmInternal.h"
#include "medlink/dcmNetwork.h"
#include "medlink/dcmPrescan.h"
#include "netCommon.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcostrma.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/dul.h"

namespace dcmSDK {

namespace {

struct Key {
    unsigned short group, element;
};

const std::vector<Key> kStudyKeys = {{0x0008, 0x0020}, {0x0008, 0x0030}, {0x0008, 0x0080}, {0x0008, 0x1030},
                                     {0x0010, 0x0010}, {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0010, 0x0040},
                                     {0x0020, 0x000D}, {0x0020, 0x0010}};
const std::vector<Key> kSeriesKeys = {{0x0008, 0x0021}, {0x0008, 0x0031}, {0x0008, 0x0060}, {0x0008, 0x103E},
                                      {0x0020, 0x000D}, {0x0020, 0x000E}, {0x0020, 0x0011}, {0x0020, 0x1209}};

// The most bytes one answer may hold, far above any identifier.
constexpr size_t kMaxAnswerBytes = 16u << 20;
constexpr Uint32 kFindMaxPDU = 65536;

// Collects the bytes of one answer as the peer sent them, up to
// kMaxAnswerBytes; past that the writes fail and DCMTK reads the rest of
// the answer off the association unkept.
class AnswerBytes : public DcmConsumer {
public:
    std::string bytes;
    bool tooLarge = false;

    OFBool good() const override { return !tooLarge; }
    OFCondition status() const override { return tooLarge ? EC_InvalidStream : EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return tooLarge ? 0 : 0x7FFFFFFF; }
    void flush() override {}
    offile_off_t write(const void* buffer, offile_off_t length) override
    {
        if (tooLarge || length <= 0) return 0;
        if (bytes.size() + static_cast<size_t>(length) > kMaxAnswerBytes) {
            tooLarge = true;
            return 0;
        }
        bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
        return length;
    }
};

struct AnswerStream : public DcmOutputStream {
    explicit AnswerStream(DcmConsumer* consumer) : DcmOutputStream(consumer) {}
};

// One query association, made with DCMTK's association calls instead of
// DcmSCU: DcmSCU keeps its association to itself and hands out answers only
// once it has parsed them, while an answer has to be pre-scanned as the
// bytes the peer sent before DCMTK parses it.
class FindAssociation {
public:
    FindAssociation() = default;
    FindAssociation(const FindAssociation&) = delete;
    FindAssociation& operator=(const FindAssociation&) = delete;
    ~FindAssociation() { close(false); }

    // Sets the peer; false for an unusable address, port or AE title.
    bool setPeer(const std::string& address, const std::string& port, const std::string& title)
    {
        unsigned short number = net::parsePort(port.c_str());
        if (address.empty() || number == 0 || !dcmIsValidAETitle(title.c_str())) return false;
        // DCMTK keeps the called address "host:port" in 64 bytes.
        called = address + ":" + std::to_string(number);
        if (called.size() > 63) return false;
        calledTitle = net::calledAETitle(title.c_str());
        peer = address + ":" + port;
        return true;
    }

    // Network, transport layer and association proposing the Study Root
    // query, made again while the peer leaves the connection unanswered
    // and stop is not raised (see ConnectAttempts); the reason is logged.
    OFCondition connect(const std::atomic<bool>* stop)
    {
        const net::ConnectAttempts attempts(stop);
        for (;;) {
            OFCondition cond = attempt();
            if (cond.good()) return cond;
            // A failed attempt has freed everything.
            if (attempts.again(cond)) continue;
            logLine("dcmFind: association with %s failed: %s", peer.c_str(), cond.text());
            return cond;
        }
    }

    // One attempt of connect; everything is freed when it fails.
    OFCondition attempt()
    {
        OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, timeout, &network);
        if (cond.good()) cond = ASC_setTransportLayer(network, net::nodelayLayer(), 0);
        if (cond.good()) cond = ASC_createAssociationParameters(&params, kFindMaxPDU);
        if (cond.good()) {
            ASC_setAPTitles(params, net::localAETitle().c_str(), calledTitle.c_str(), nullptr);
            ASC_setPresentationAddresses(params, OFStandard::getHostName().c_str(), called.c_str());
            const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
            cond = ASC_addPresentationContext(params, 1, UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes, 2);
        }
        if (cond.good()) {
            dcmConnectionTimeout.set(std::min(timeout, net::kConnectSliceSeconds));
            cond = ASC_requestAssociation(network, params, &assoc);
        }
        established = cond.good();
        if (cond.good() && ASC_countAcceptedPresentationContexts(params) == 0)
            cond = NET_EC_NoAcceptablePresentationContexts;
        if (cond.bad()) close(false);
        return cond;
    }

    // Releases (else aborts) an established association and frees
    // everything.
    void close(bool release)
    {
        if (assoc) {
            if (established && (!release || ASC_releaseAssociation(assoc).bad())) ASC_abortAssociation(assoc);
            established = false;
            ASC_destroyAssociation(&assoc);
            params = nullptr;  // freed with the association
        }
        if (params) ASC_destroyAssociationParameters(&params);
        if (network) ASC_dropNetwork(&network);
    }

    T_ASC_Association* assoc = nullptr;
    std::string peer;
    const int timeout = net::timeoutSeconds();

private:
    T_ASC_Network* network = nullptr;
    T_ASC_Parameters* params = nullptr;
    std::string called, calledTitle;
    bool established = false;
};

// Sends one query and handles its answers up to the final one. Each
// answer's identifier is received as bytes (bounded), pre-scanned in the
// accepted transfer syntax and only then parsed, inside the parse guard; a
// refused answer ends the query. False when the association has to be
// aborted (the reason logged).
class FindExchange {
public:
    // post: hands an answer's text on; false once the answers are no longer
    // wanted (a newer search), which cancels the query.
    FindExchange(FindAssociation& link, const std::vector<Key>& keys, std::atomic<bool>& stop,
                 std::function<bool(const std::string&)> post)
        : link(link), keys(keys), stop(stop), post(std::move(post))
    {
    }

    bool run(T_ASC_PresentationContextID presID, DcmDataset& query)
    {
        T_ASC_Association* assoc = link.assoc;
        T_ASC_PresentationContext context;
        if (ASC_findAcceptedPresentationContext(assoc->params, presID, &context).bad()) return false;
        const std::string syntax = context.acceptedTransferSyntax;

        T_DIMSE_Message request;
        memset(&request, 0, sizeof(request));
        request.CommandField = DIMSE_C_FIND_RQ;
        T_DIMSE_C_FindRQ& find = request.msg.CFindRQ;
        find.MessageID = assoc->nextMsgID++;
        find.DataSetType = DIMSE_DATASET_PRESENT;
        find.Priority = DIMSE_PRIORITY_MEDIUM;
        OFStandard::strlcpy(find.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                            sizeof(find.AffectedSOPClassUID));
        OFCondition cond = DIMSE_sendMessageUsingMemoryData(assoc, presID, &request, nullptr, &query, nullptr, nullptr);
        if (cond.bad()) return failed(cond.text());

        for (;;) {
            T_DIMSE_Message message;
            memset(&message, 0, sizeof(message));
            T_ASC_PresentationContextID answerID = 0;
            DcmDataset* detail = nullptr;
            std::string reason;
            // The command set is parsed by DCMTK as it arrives.
            if (!guardParse(reason, [&] {
                    cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, link.timeout, &answerID, &message, &detail);
                })) {
                delete detail;
                return refused(reason);
            }
            delete detail;
            if (cond.bad()) return failed(cond.text());
            if (message.CommandField != DIMSE_C_FIND_RSP || answerID != presID)
                return failed("a message other than a C-FIND answer came");
            const T_DIMSE_C_FindRSP& answer = message.msg.CFindRSP;
            const bool pending = DICOM_PENDING_STATUS(answer.DimseStatus);
            if (pending && answer.DataSetType == DIMSE_DATASET_NULL)
                return failed("a pending answer without an identifier");
            if (answer.DataSetType != DIMSE_DATASET_NULL) {
                AnswerBytes bytes;
                AnswerStream stream(&bytes);
                T_ASC_PresentationContextID dataID = 0;
                cond = DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, link.timeout, &dataID, &stream, nullptr,
                                                  nullptr);
                if (bytes.tooLarge)
                    return refused("an identifier larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
                if (cond.bad()) return failed(cond.text());
                if (dataID != presID) return failed("the identifier came on another presentation context");
                // A final answer's data set, and the answers of a stopped or
                // superseded search, are read off the association and not
                // used.
                if (pending && !stop && !superseded && !take(bytes.bytes, syntax, reason)) return refused(reason);
            }
            if (!pending) return true;
            if ((stop || superseded) && !cancelled) {
                cancelled = true;
                cancelledAt = std::chrono::steady_clock::now();
                DIMSE_sendCancelRequest(assoc, presID, find.MessageID);
            } else if (cancelled && std::chrono::steady_clock::now() - cancelledAt > std::chrono::seconds(link.timeout)) {
                // A peer that goes on answering after the cancel would hold
                // the job (and whoever waits for it, the program's exit too)
                // for as long as it likes.
                return failed("answers still came a timeout after the cancel");
            }
        }
    }

private:
    // Checks and parses one identifier and posts its text; false with the
    // reason when it is refused.
    bool take(const std::string& bytes, const std::string& syntax, std::string& reason)
    {
        dcmPrescanResult scan =
            dcmPrescanDataset(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), syntax.c_str());
        if (!scan.ok) {
            reason = scan.reason;
            return false;
        }
        DcmDataset dataset;
        if (!bytes.empty()) {
            DcmInputBufferStream input;
            input.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
            input.setEos();
            OFCondition status = EC_IllegalCall;
            if (!guardParse(reason, [&] {
                    dataset.transferInit();
                    status = dataset.read(input, DcmXfer(syntax.c_str()).getXfer());
                    dataset.transferEnd();
                }))
                return false;
            if (status.bad()) {
                reason = status.text();
                return false;
            }
        }
        net::datasetToUtf8(&dataset);
        std::string text;
        char tag[16];
        for (const Key& key : keys) {
            snprintf(tag, sizeof(tag), "%04x,%04x", key.group, key.element);
            text += tag;
            text += "[" + net::cleanField(net::datasetText(&dataset, key.group, key.element)) + "]";
        }
        if (!post(text)) superseded = true;
        return true;
    }

    bool refused(const std::string& reason)
    {
        logLine("dcmFind: refused an answer of %s: %s", link.peer.c_str(), reason.c_str());
        return false;
    }

    bool failed(const char* reason)
    {
        logLine("dcmFind: query to %s failed: %s", link.peer.c_str(), reason);
        return false;
    }

    FindAssociation& link;
    const std::vector<Key>& keys;
    std::atomic<bool>& stop;
    std::function<bool(const std::string&)> post;
    bool cancelled = false;
    std::chrono::steady_clock::time_point cancelledAt;
    bool superseded = false;
};

}  // namespace

void dcmFind::run(const std::string& address, const std::string& port, const std::string& title, bool studyLevel,
                  const std::string& value, unsigned search)
{
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        if (search != latestSearch) return;  // a newer search was asked
    }
    if (stopFlag) return;
    FindAssociation link;
    if (!link.setPeer(address, port, title)) {
        logLine("dcmFind: invalid node %s:%s", address.c_str(), port.c_str());
        return;
    }
    if (link.connect(&stopFlag).bad()) return;

    T_ASC_PresentationContextID presID =
        ASC_findAcceptedPresentationContextID(link.assoc, UID_FINDStudyRootQueryRetrieveInformationModel);
    if (presID == 0) {
        logLine("dcmFind: %s accepts no Study Root query", link.peer.c_str());
        link.close(false);
        return;
    }
    DcmDataset query;
    for (unsigned char c : value)
        if (c >= 0x80) {
            query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
            break;
        }
    query.putAndInsertString(DCM_QueryRetrieveLevel, studyLevel ? "STUDY" : "SERIES");
    for (const Key& key : studyLevel ? kStudyKeys : kSeriesKeys)
        query.insertEmptyElement(DcmTagKey(key.group, key.element));
    if (studyLevel)
        query.putAndInsertString(DCM_PatientName, value.c_str());
    else
        query.putAndInsertString(DCM_StudyInstanceUID, value.c_str());

    FindExchange exchange(link, studyLevel ? kStudyKeys : kSeriesKeys, stopFlag,
                          [this, search](const std::string& text) { return postAnswer(search, text); });
    link.close(exchange.run(presID, query));
}

bool dcmFind::postAnswer(unsigned search, const std::string& text)
{
    std::lock_guard<std::mutex> lock(answerMutex);
    if (search != latestSearch) return false;
    net::postMessage(5, text);
    return true;
}

dcmFind::dcmFind() : queue(new net::JobQueue(stopFlag))
{
    net::registerShutdown(this, [this] { queue->shutdown(); });
}

dcmFind::~dcmFind()
{
    net::unregisterShutdown(this);
    queue->shutdown();
}

void dcmFind::findPatientByName(const char* address, const char* port, const char* aeTitle, const char*,
                                const char* pattern)
{
    std::string a = address ? address : "", p = port ? port : "", t = aeTitle ? aeTitle : "";
    std::string v = pattern ? pattern : "";
    unsigned search;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        search = ++latestSearch;
    }
    stopFlag = false;
    queue->post([=] { run(a, p, t, true, v, search); });
}

void dcmFind::findStudyByUID(const char* address, const char* port, const char* aeTitle, const char*,
                             const char* studyUID)
{
    std::string a = address ? address : "", p = port ? port : "", t = aeTitle ? aeTitle : "";
    std::string v = studyUID ? studyUID : "";
    unsigned search;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        search = latestSearch;
    }
    stopFlag = false;
    queue->post([=] { run(a, p, t, false, v, search); });
}

bool dcmFind::isBusy() { return queue->busy(); }

}  // namespace dcmSDK
