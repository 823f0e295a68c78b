#include "medlink/dcmGet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dcmFile.h"
#include "medlink/dcmPrescan.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmStoreRecord.h"
#include "scuBase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"

namespace dcmSDK {

namespace {

constexpr size_t kRecordBytes = 1023;  // one list record without its terminator
constexpr Uint16 kSubOpOutOfResources = 0xA700;
constexpr Uint16 kSubOpCannotUnderstand = 0xC000;
// Numbers the temporary files of received images.
std::atomic<unsigned long> gReceived{0};

const char* const kRetrieveSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,    UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,       UID_JPEGProcess14TransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,     UID_JPEGLSLosslessTransferSyntax,
    UID_JPEGLSLossyTransferSyntax,          UID_RLELosslessTransferSyntax,
    UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEG2000TransferSyntax,
    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
};

// The storage classes a retrieve offers to receive, within the 127
// presentation contexts left beside the retrieve's own: every image class
// first, retired ones too (a class left out makes the peer fail every image
// of it, and such a series could never be retrieved), then the other common
// classes, retired ones last.
const std::vector<std::string>& retrieveStorageClasses()
{
    static const std::vector<std::string> classes = [] {
        constexpr size_t kContexts = 127;
        std::vector<std::string> list;
        const auto add = [&list](const char* uid) {
            if (list.size() < kContexts && std::find(list.begin(), list.end(), uid) == list.end())
                list.push_back(uid);
        };
        const auto retired = [](const char* uid) {
            return std::strncmp(dcmFindNameOfUID(uid, ""), "RETIRED_", 8) == 0;
        };
        for (int i = 0; i < numberOfDcmImageSOPClassUIDs; ++i) add(dcmImageSOPClassUIDs[i]);
        for (bool old : {false, true})
            for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs; ++i)
                if (retired(dcmLongSCUStorageSOPClassUIDs[i]) == old) add(dcmLongSCUStorageSOPClassUIDs[i]);
        return list;
    }();
    return classes;
}

// Cuts an escaped field to at most bytes, before a character's first byte
// and never inside a "%XX" escape.
std::string cutField(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes) return text;
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    if (n >= 1 && text[n - 1] == '%')
        n -= 1;
    else if (n >= 2 && text[n - 2] == '%')
        n -= 2;
    return text.substr(0, n);
}

// The characters that separate the fields, records and values of the
// layer's texts, and the escape character itself.
bool escaped(char c) { return c == '%' || c == ',' || c == '@' || c == '|' || c == '[' || c == ']'; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class GetSCU : public net::LayerSCU<DcmSCU> {
public:
    GetSCU(const std::string& folder, const std::string& seriesUID, std::atomic<bool>& stop)
        : folder(folder), seriesUID(seriesUID), stop(stop)
    {
    }

    int stored = 0;
    // The files this retrieve added to the folder (not those that replaced
    // an earlier copy of the same image under its name).
    std::vector<std::string> added;
    int responses = 0;
    Uint16 finalStatus = 0xFFFF;
    Uint16 completed = 0, failed = 0, warning = 0;
    bool cancelled = false;

protected:
    OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& continueSession) override
    {
        OFCondition cond = DcmSCU::handleCGETResponse(presID, response, continueSession);
        if (!response) return cond;
        ++responses;
        completed = response->m_numberOfCompletedSubops;
        failed = response->m_numberOfFailedSubops;
        warning = response->m_numberOfWarningSubops;
        if (DICOM_PENDING_STATUS(response->m_status)) {
            net::postMessage(7, dcmEscapeField(seriesUID) + "|" + std::to_string(response->m_numberOfRemainingSubops) +
                                    "|" + std::to_string(completed) + "|" + std::to_string(failed) + "|" +
                                    std::to_string(warning));
        } else {
            finalStatus = response->m_status;
        }
        if (stop && continueSession) cancel(presID);
        return cond;
    }

    // Asks the peer to stop, once.
    void cancel(T_ASC_PresentationContextID presID)
    {
        if (cancelled) return;
        cancelled = true;
        cancelledAt = std::chrono::steady_clock::now();
        sendCANCELRequest(presID);
    }

    // The C-GET session. DCMTK's own loop reads each image into memory
    // with its parser; this one has the base class receive the image's
    // bytes as the peer sent them into a temporary file of the task's
    // folder (named here, not after the peer's UIDs), pre-scans the file
    // and reads it through the guarded reader. A refused image gets a
    // failure status and the retrieve goes on.
    OFCondition handleCGETSession(const T_ASC_PresentationContextID getID, DcmDataset*,
                                  OFList<RetrieveResponse*>*) override
    {
        OFBool continueSession = OFTrue;
        while (continueSession) {
            // A stop is acted on at every message, not only at the peer's
            // answers (a peer may send its images without them); a peer that
            // goes on after the cancel is left a timeout later.
            if (stop) cancel(getID);
            if (cancelled && std::chrono::steady_clock::now() - cancelledAt > std::chrono::seconds(timeout)) {
                logLine("dcmGet: %s still sent a timeout after the cancel", peer.c_str());
                return DIMSE_RECEIVEFAILED;
            }
            T_DIMSE_Message message;
            memset(&message, 0, sizeof(message));
            T_ASC_PresentationContextID presID = 0;
            DcmDataset* detail = nullptr;
            OFCondition cond = EC_IllegalCall;
            std::string reason;
            // The command set is parsed by DCMTK as it arrives.
            if (!guardParse(reason, [&] { cond = receiveDIMSECommand(&presID, &message, &detail); })) {
                delete detail;
                logLine("dcmGet: refused a message of %s: %s", peer.c_str(), reason.c_str());
                return DIMSE_RECEIVEFAILED;
            }
            if (cond.bad()) {
                delete detail;
                return cond;
            }
            if (message.CommandField == DIMSE_C_GET_RSP) {
                const T_DIMSE_C_GetRSP& answer = message.msg.CGetRSP;
                RetrieveResponse response;
                response.m_affectedSOPClassUID = answer.AffectedSOPClassUID;
                response.m_messageIDRespondedTo = answer.MessageIDBeingRespondedTo;
                response.m_status = answer.DimseStatus;
                response.m_numberOfRemainingSubops = answer.NumberOfRemainingSubOperations;
                response.m_numberOfCompletedSubops = answer.NumberOfCompletedSubOperations;
                response.m_numberOfFailedSubops = answer.NumberOfFailedSubOperations;
                response.m_numberOfWarningSubops = answer.NumberOfWarningSubOperations;
                response.m_statusDetail = detail;
                // The list of failed images that may follow is read off the
                // association unparsed.
                if (answer.DataSetType != DIMSE_DATASET_NULL) {
                    T_DIMSE_C_StoreRQ none;
                    memset(&none, 0, sizeof(none));
                    cond = ignoreSTORERequest(presID, none);
                    if (cond.bad()) return cond;
                }
                handleCGETResponse(presID, &response, continueSession);
            } else if (message.CommandField == DIMSE_C_STORE_RQ) {
                delete detail;
                T_DIMSE_C_StoreRQ& request = message.msg.CStoreRQ;
                Uint16 status = receiveImage(presID, request, cond);
                OFCondition sent = sendSTOREResponse(presID, status, request);
                if (cond.bad()) return cond;
                if (sent.bad()) return sent;
            } else {
                delete detail;
                logLine("dcmGet: %s sent command 0x%04x during the retrieve", peer.c_str(),
                        static_cast<unsigned>(message.CommandField));
                return DIMSE_BADCOMMANDTYPE;
            }
        }
        return EC_Normal;
    }

private:
    // Receives one image, checks it and keeps it in the folder; answers the
    // status for the sub-operation. cond turns bad when the image could not
    // be read off the association, which ends the session.
    Uint16 receiveImage(T_ASC_PresentationContextID presID, T_DIMSE_C_StoreRQ& request, OFCondition& cond)
    {
        const std::string temp = net::joinPath(folder, "." + std::to_string(gReceived.fetch_add(1)) + ".part");
        T_ASC_PresentationContextID dataID = presID;
        cond = DcmSCU::handleSTORERequestFile(&dataID, temp.c_str(), &request);
        if (cond.good() && dataID != presID) cond = DIMSE_RECEIVEFAILED;
        if (cond.bad()) {
            unlink(temp.c_str());
            logLine("dcmGet: receiving %s failed: %s", request.AffectedSOPInstanceUID, cond.text());
            return kSubOpOutOfResources;
        }
        // The limits before the parser, over the whole received file; the
        // status says whether it is malformed or too large to take.
        Uint16 status = STATUS_Success;
        std::string reason;
        dcmReadTag tags;
        dcmPrescanResult scan = dcmPrescanFile(temp.c_str());
        if (!scan.ok) {
            reason = scan.reason;
            status = scan.resources ? kSubOpOutOfResources : kSubOpCannotUnderstand;
        } else if (!tags.setFileName(temp.c_str())) {
            reason = *tags.getLastError() ? tags.getLastError() : "the data set cannot be read";
            status = reason.find("out of memory") != std::string::npos ? kSubOpOutOfResources : kSubOpCannotUnderstand;
        }
        if (status != STATUS_Success) {
            unlink(temp.c_str());
            logLine("dcmGet: refused %s: %s", request.AffectedSOPInstanceUID, reason.c_str());
            return status;
        }
        // Two images whose UIDs hash alike get names of their own (the second
        // "_1"); a second copy of one image takes its place.
        const std::string uid = tags.getTag(0x0008, 0x0018);
        const std::string name = dcmChooseStoreName(folder, net::hashKeyText(uid), uid);
        const std::string path = net::joinPath(folder, name);
        struct stat before;
        const bool replacing = lstat(path.c_str(), &before) == 0;
        if (rename(temp.c_str(), path.c_str()) != 0) {
            logLine("dcmGet: cannot write %s: %s", name.c_str(), strerror(errno));
            unlink(temp.c_str());
            return kSubOpOutOfResources;
        }
        if (!replacing) added.push_back(path);
        ++stored;
        return STATUS_Success;
    }

    std::string folder;
    std::string seriesUID;
    std::atomic<bool>& stop;
    std::chrono::steady_clock::time_point cancelledAt;
    const int timeout = net::timeoutSeconds();
};

}  // namespace

std::string dcmGet::Task::record() const
{
    std::vector<std::string> fields;
    size_t total = texts.size() - 1;
    for (const std::string& text : texts) {
        fields.push_back(dcmEscapeField(text));
        total += fields.back().size();
    }
    // Too long: cut the longest field until the record fits.
    while (total > kRecordBytes) {
        auto longest = std::max_element(fields.begin(), fields.end(),
                                        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        size_t over = total - kRecordBytes;
        size_t before = longest->size();
        *longest = cutField(*longest, before > over ? before - over : 0);
        total -= before - longest->size();
    }
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

dcmGet::dcmGet() : queue(new net::JobQueue(stopFlag))
{
    net::registerShutdown(this, [this] { queue->shutdown(); });
}

dcmGet::~dcmGet()
{
    net::unregisterShutdown(this);
    queue->shutdown();
}

void dcmGet::getSeriesByUID(const char* address, const char* port, const char* aeTitle, const char* unused,
                            const char* studyUID, const char* seriesUID, const char* folder, const char* patientName,
                            const char* seriesNumber, const char* modality)
{
    const char* given[10] = {address, port, aeTitle, unused, studyUID, seriesUID, folder, patientName, seriesNumber,
                             modality};
    auto task = std::make_shared<Task>();
    for (const char* text : given) task->texts.push_back(text ? text : "");
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& other : pending)
            if (other->texts[5] == task->texts[5]) return;
        pending.push_back(task);
    }
    stopFlag = false;
    if (!queue->post([this, task] { run(task); })) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.erase(std::remove(pending.begin(), pending.end(), task), pending.end());
    }
}

void dcmGet::run(std::shared_ptr<Task> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::find(pending.begin(), pending.end(), task) == pending.end()) return;  // removed while waiting
        task->running = true;
    }
    const std::vector<std::string>& t = task->texts;
    std::string joined;
    for (size_t i = 0; i < t.size(); ++i) joined += (i ? "," : "") + dcmEscapeField(t[i]);
    // Each retrieve lands in a folder of its own, named after the series:
    // the import removes it once it has taken the files, and a later
    // retrieve of the series never writes into a folder being removed.
    std::string folder;
    if (!t[5].empty() && net::makeFolders(t[6])) {
        std::string pattern = net::joinPath(t[6], net::hashKeyText(t[5])) + ".XXXXXX";
        if (mkdtemp(&pattern[0])) folder = pattern + "/";
    }

    // ok: every image arrived; partial: the retrieve ended normally but the
    // peer counted failed sub-operations. The images of a partial retrieve
    // are kept and imported, yet the task ends as failed so that it can be
    // retried.
    bool ok = false, partial = false;
    std::vector<std::string> added;
    if (!stopFlag && !folder.empty()) {
        GetSCU scu(folder, t[5], stopFlag);
        if (scu.setPeer(t[0].c_str(), t[1].c_str(), t[2].c_str())) {
            OFList<OFString> plain;
            plain.push_back(UID_LittleEndianExplicitTransferSyntax);
            plain.push_back(UID_LittleEndianImplicitTransferSyntax);
            scu.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, plain);
            OFList<OFString> syntaxes;
            for (const char* uid : kRetrieveSyntaxes) syntaxes.push_back(uid);
            for (const std::string& uid : retrieveStorageClasses())
                scu.addPresentationContext(uid.c_str(), syntaxes, ASC_SC_ROLE_SCP);
            if (scu.connect("dcmGet", &stopFlag).good()) {
                T_ASC_PresentationContextID presID =
                    scu.findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, "");
                OFCondition cond = EC_IllegalCall;
                if (presID != 0) {
                    DcmDataset request;
                    request.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
                    request.putAndInsertString(DCM_StudyInstanceUID, t[4].c_str());
                    request.putAndInsertString(DCM_SeriesInstanceUID, t[5].c_str());
                    cond = scu.sendCGETRequest(presID, &request, nullptr);
                } else {
                    logLine("dcmGet: %s accepts no Study Root retrieve", scu.peer.c_str());
                }
                if (cond.good())
                    scu.closeAssociation(DCMSCU_RELEASE_ASSOCIATION);
                else
                    scu.closeAssociation(DCMSCU_ABORT_ASSOCIATION);
                bool finalOk = scu.finalStatus == STATUS_Success || (scu.finalStatus & 0xF000) == 0xB000;
                const bool ended = cond.good() && finalOk && scu.stored > 0 && !scu.cancelled && !stopFlag;
                ok = ended && scu.failed == 0;
                partial = ended && scu.failed > 0;
                if (partial)
                    logLine("dcmGet: series %s incomplete (%d sub-operations failed, %d files kept)", t[5].c_str(),
                            static_cast<int>(scu.failed), scu.stored);
                else if (!ok)
                    logLine("dcmGet: series %s failed (%s, status 0x%04x, %d files)", t[5].c_str(), cond.text(),
                            scu.finalStatus, scu.stored);
                if (scu.responses > 0)
                    net::postMessage(7, dcmEscapeField(t[5]) + "|0|" + std::to_string(scu.completed) + "|" +
                                            std::to_string(scu.failed) + "|" + std::to_string(scu.warning));
            }
            added.swap(scu.added);
        } else {
            logLine("dcmGet: invalid node %s:%s", t[0].c_str(), t[1].c_str());
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.erase(std::remove(pending.begin(), pending.end(), task), pending.end());
        task->running = false;
        if (ok) {
            finished.erase(std::remove_if(finished.begin(), finished.end(),
                                          [&](const std::shared_ptr<Task>& f) { return f->texts[5] == t[5]; }),
                           finished.end());
            finished.push_back(task);
        }
    }
    if (ok || partial) {
        net::postMessage(8, folder);
        net::postMessage(ok ? 9 : 10, joined);
    } else {
        // What this retrieve added goes, and its folder with it.
        for (const std::string& path : added) unlink(path.c_str());
        if (!folder.empty()) rmdir(folder.substr(0, folder.size() - 1).c_str());
        net::postMessage(10, joined);
    }
}

std::string dcmEscapeField(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (escaped(c)) {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string dcmUnescapeField(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the escapes dcmEscapeField writes; any other "%" stays.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        const char c = static_cast<char>(high * 16 + low);
        if (low >= 0 && escaped(c)) {
            out += c;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

int writeList(const std::vector<std::string>& records, char* buffer, int length)
{
    if (!buffer || length < 1) return 0;
    std::string out;
    for (const std::string& record : records) {
        size_t extra = record.size() + (out.empty() ? 0 : 1);
        if (out.size() + extra + 1 > static_cast<size_t>(length)) break;
        if (!out.empty()) out += "@";
        out += record;
    }
    memcpy(buffer, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

}  // namespace

int dcmGet::getListSize()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(pending.size());
}

void dcmGet::getList(char* buffer, int length)
{
    std::vector<std::string> records;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& task : pending) records.push_back(task->record());
    }
    writeList(records, buffer, length);
}

int dcmGet::getOKListSize()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(finished.size());
}

void dcmGet::getOKList(char* buffer, int length)
{
    std::vector<std::string> records;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& task : finished) records.push_back(task->record());
    }
    writeList(records, buffer, length);
}

void dcmGet::removeTask(const char* seriesUID)
{
    std::string key = seriesUID ? seriesUID : "";
    std::lock_guard<std::mutex> lock(mutex);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const std::shared_ptr<Task>& t) { return !t->running && t->texts[5] == key; }),
                  pending.end());
    finished.erase(std::remove_if(finished.begin(), finished.end(),
                                  [&](const std::shared_ptr<Task>& t) { return t->texts[5] == key; }),
                   finished.end());
}

bool dcmGet::isBusy() { return queue->busy(); }

}  // namespace dcmSDK
