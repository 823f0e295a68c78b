// A DcmSCU with the layer's settings: our calling AE title, the default
// called title for an empty one, the timeouts, and the transport layer that
// switches Nagle off.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>

#include "dcmInternal.h"
#include "medlink/dcmNetwork.h"
#include "netCommon.h"

#include "dcmtk/dcmnet/scu.h"

namespace dcmSDK {
namespace net {

template <class Base>
class LayerSCU : public Base {
public:
    // Sets the peer; false for an unusable address, port or AE title.
    bool setPeer(const char* address, const char* port, const char* aeTitle)
    {
        unsigned short number = parsePort(port);
        if (!address || !*address || number == 0 || !dcmIsValidAETitle(aeTitle)) return false;
        int timeout = timeoutSeconds();
        this->setAETitle(localAETitle().c_str());
        this->setPeerHostName(address);
        this->setPeerPort(number);
        this->setPeerAETitle(calledAETitle(aeTitle).c_str());
        this->setACSETimeout(timeout);
        this->setDIMSETimeout(timeout);
        this->setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        this->setConnectionTimeout(std::min(timeout, kConnectSliceSeconds));
        this->setMaxReceivePDULength(65536);
        peer = std::string(address) + ":" + port;
        return true;
    }

    // Network, transport layer and association, made again while the
    // peer leaves the connection unanswered and stop is not raised (see
    // ConnectAttempts); the reason is logged.
    OFCondition connect(const char* who, const std::atomic<bool>* stop)
    {
        const ConnectAttempts attempts(stop);
        for (;;) {
            OFCondition cond = this->initNetwork();
            if (cond.good()) cond = this->useSecureConnection(nodelayLayer());
            if (cond.good()) cond = this->negotiateAssociation();
            if (cond.good()) return cond;
            // A failed negotiation leaves nothing open; the next attempt
            // starts from a new network and new parameters.
            this->freeNetwork();
            if (attempts.again(cond)) continue;
            logLine("%s: association with %s failed: %s", who, peer.c_str(), cond.text());
            return cond;
        }
    }

    std::string peer;
};

}  // namespace net
}  // namespace dcmSDK
