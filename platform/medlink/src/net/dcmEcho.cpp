#include "medlink/dcmEcho.h"

#include <atomic>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "dcmInternal.h"
#include "medlink/dcmNetwork.h"
#include "netCommon.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

namespace dcmSDK {

namespace {

// One C-ECHO round: association, echo, release. The peer's AE title is
// filled once the association is acknowledged. A raised stop ends the wait
// for a connection that the peer leaves unanswered.
bool echoNode(const std::string& address, unsigned short port, const std::string& calledTitle, std::string& peerTitle,
              const std::atomic<bool>& stop)
{
    if (port == 0 || address.empty()) return false;
    if (!dcmIsValidAETitle(calledTitle.c_str())) {
        logLine("dcmEcho: %s:%u: not an AE title: \"%s\"", address.c_str(), port, calledTitle.c_str());
        return false;
    }
    int timeout = net::timeoutSeconds();
    T_ASC_Network* network = nullptr;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, timeout, &network).bad()) return false;
    ASC_setTransportLayer(network, net::nodelayLayer(), 0);

    bool ok = false;
    T_ASC_Parameters* params = nullptr;
    T_ASC_Association* assoc = nullptr;
    std::string peer = address + ":" + std::to_string(port);
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    // The request owns the parameters once made.
    auto dropRequest = [&] {
        if (assoc)
            ASC_destroyAssociation(&assoc);
        else
            ASC_destroyAssociationParameters(&params);
        assoc = nullptr;
        params = nullptr;
    };
    const net::ConnectAttempts attempts(&stop);
    while (ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).good()) {
        ASC_setAPTitles(params, net::localAETitle().c_str(), net::calledAETitle(calledTitle.c_str()).c_str(), nullptr);
        ASC_setPresentationAddresses(params, "localhost", peer.c_str());
        ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, syntaxes, 2);
        OFCondition cond = ASC_requestAssociation(network, params, &assoc);
        if (cond.bad() && attempts.again(cond)) {
            dropRequest();
            continue;
        }
        if (cond.good() && ASC_countAcceptedPresentationContexts(params) > 0) {
            peerTitle = net::respondingAETitle(assoc);
            DIC_US status = 0;
            DcmDataset* detail = nullptr;
            cond = DIMSE_echoUser(assoc, assoc->nextMsgID++, DIMSE_NONBLOCKING, timeout, &status, &detail);
            delete detail;
            ok = cond.good() && status == STATUS_Success;
            if (cond.good())
                ASC_releaseAssociation(assoc);
            else
                ASC_abortAssociation(assoc);
        } else if (cond.good()) {
            ASC_abortAssociation(assoc);
        } else {
            logLine("dcmEcho: %s: %s", peer.c_str(), cond.text());
        }
        dropRequest();
        break;
    }
    ASC_dropNetwork(&network);
    return ok;
}

void answer(const std::string& address, const std::string& port, const std::string& calledTitle,
            std::atomic<bool>& stop)
{
    if (stop) return;
    std::string title;
    bool ok = echoNode(address, net::parsePort(port.c_str()), calledTitle, title, stop);
    // A verification ended by the stop says nothing about the node.
    if (stop) return;
    if (!ok) title.clear();
    net::postMessage(4, net::flatJson({{"ok", ok ? "1" : "0"},
                                       {"ip", address},
                                       {"port", port},
                                       {"name", title},
                                       {"appid", address + "-" + port}}));
}

}  // namespace

dcmEcho::dcmEcho() : queue(new net::JobQueue(stopFlag))
{
    net::registerShutdown(this, [this] { queue->shutdown(); });
}

dcmEcho::~dcmEcho()
{
    net::unregisterShutdown(this);
    queue->shutdown();
}

void dcmEcho::echo(const char* address, const char* port, const char* calledTitle)
{
    std::string a = address ? address : "", p = port ? port : "", t = calledTitle ? calledTitle : "";
    stopFlag = false;
    queue->post([this, a, p, t] { answer(a, p, t, stopFlag); });
}

void dcmEcho::echo(char** nodes, int count, bool wait)
{
    struct Node {
        std::string address, port, title;
    };
    std::vector<Node> list;
    for (int i = 0; nodes && i < count; ++i) {
        std::string text = nodes[i] ? nodes[i] : "";
        size_t comma = text.find(',');
        if (comma == std::string::npos) {
            list.push_back({text, "", ""});
            continue;
        }
        // The title is the rest of the text: an AE title may hold a comma.
        std::string rest = text.substr(comma + 1);
        size_t second = rest.find(',');
        if (second == std::string::npos)
            list.push_back({text.substr(0, comma), rest, ""});
        else
            list.push_back({text.substr(0, comma), rest.substr(0, second), rest.substr(second + 1)});
    }
    stopFlag = false;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    bool queued = queue->post([this, list, done] {
        for (auto& node : list) answer(node.address, node.port, node.title, stopFlag);
        done->set_value();
    });
    if (wait && queued) finished.wait();
}

bool dcmEcho::isBusy() { return queue->busy(); }

}  // namespace dcmSDK
