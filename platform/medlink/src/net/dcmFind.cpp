#include "medlink/dcmFind.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scuBase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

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

class FindSCU : public net::LayerSCU<DcmSCU> {
public:
    // post: hands an answer's text on; false once the answers are no longer
    // wanted (a newer search), which cancels the query.
    FindSCU(const std::vector<Key>& keys, std::atomic<bool>& stop, std::function<bool(const std::string&)> post)
        : keys(keys), stop(stop), post(std::move(post))
    {
    }

    int answers = 0;

protected:
    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                   OFBool& waitForNextResponse) override
    {
        OFCondition cond = DcmSCU::handleFINDResponse(presID, response, waitForNextResponse);
        if (response && DICOM_PENDING_STATUS(response->m_status) && response->m_dataset && !superseded) {
            net::datasetToUtf8(response->m_dataset);
            std::string text;
            char tag[16];
            for (const Key& key : keys) {
                snprintf(tag, sizeof(tag), "%04x,%04x", key.group, key.element);
                text += tag;
                text += "[" + net::cleanField(net::datasetText(response->m_dataset, key.group, key.element)) + "]";
            }
            if (post(text))
                ++answers;
            else
                superseded = true;
        }
        if ((stop || superseded) && waitForNextResponse && !cancelled) {
            cancelled = true;
            sendCANCELRequest(presID);
        }
        return cond;
    }

private:
    const std::vector<Key>& keys;
    std::atomic<bool>& stop;
    std::function<bool(const std::string&)> post;
    bool cancelled = false;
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
    FindSCU scu(studyLevel ? kStudyKeys : kSeriesKeys, stopFlag,
                [this, search](const std::string& text) { return postAnswer(search, text); });
    if (!scu.setPeer(address.c_str(), port.c_str(), title.c_str())) {
        logLine("dcmFind: invalid node %s:%s", address.c_str(), port.c_str());
        return;
    }
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes);
    if (scu.connect("dcmFind").bad()) return;

    T_ASC_PresentationContextID presID = scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, "");
    if (presID == 0) {
        logLine("dcmFind: %s accepts no Study Root query", scu.peer.c_str());
        scu.closeAssociation(DCMSCU_ABORT_ASSOCIATION);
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

    OFCondition cond = scu.sendFINDRequest(presID, &query, nullptr);
    if (cond.bad()) {
        logLine("dcmFind: query to %s failed: %s", scu.peer.c_str(), cond.text());
        scu.closeAssociation(DCMSCU_ABORT_ASSOCIATION);
        return;
    }
    scu.closeAssociation(DCMSCU_RELEASE_ASSOCIATION);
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
