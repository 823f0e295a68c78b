// The study store's DICOM storage service: started after the database opens,
// stopped before the store's worker records what was acknowledged.
#include <string>

#include "medlink/dcmServer.h"
#include "nsui/io/platform/NSNetwork.h"
#include "shell/config/NSLanguage.h"
#include "store/db/dicomDB.h"

bool dicomDB::startStorageService()
{
    if (!storageServer) storageServer = new dcmSDK::dcmServer();
    std::string host, addresses, masks;
    NSUI::getLocalNetworkInfo(host, addresses, masks);
    storageServer->language = NSUI::currentLanguageCode();
    const std::string port = storePort.empty() ? std::string("4587") : storePort;
    storageServer->setPort(host.c_str(), port.c_str(), "zantivex");
    storageServer->setRoot(storeRoot.c_str());
    // A store that is not ready refuses files (peers keep their copies) but
    // still answers verification.
    storageServer->setAccept(isReady());
    return storageServer->BeginDicomServer();
}

void dicomDB::stopStorageService()
{
    if (storageServer) storageServer->StopDicomServer();
}
