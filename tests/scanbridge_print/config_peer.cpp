// A printer-configuration peer for the print tests: accepts the Printer
// Configuration Retrieval class and answers N-GET on its well-known
// instance, either with a Printer Configuration Sequence or, when started
// with "fail", with a failure status. Serves one association and logs what
// it saw on standard output.
//   sb_print_config_peer PORT answer|fail
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scp.h>

namespace {

class ConfigPeer : public DcmSCP {
 public:
  explicit ConfigPeer(bool fail) : fail_(fail) {}

 protected:
  OFCondition handleIncomingCommand(T_DIMSE_Message *incoming,
                                    const DcmPresentationContextInfo &info) override {
    if (incoming->CommandField != DIMSE_N_GET_RQ)
      return DcmSCP::handleIncomingCommand(incoming, info);
    const T_DIMSE_N_GetRQ &rq = incoming->msg.NGetRQ;
    std::printf("N-GET %s", rq.RequestedSOPInstanceUID);
    for (int i = 0; i + 1 < rq.ListCount; i += 2)
      std::printf(" (%04x,%04x)", rq.AttributeIdentifierList[i],
                  rq.AttributeIdentifierList[i + 1]);
    std::printf("\n");
    std::fflush(stdout);

    T_DIMSE_Message answer{};
    answer.CommandField = DIMSE_N_GET_RSP;
    T_DIMSE_N_GetRSP &rsp = answer.msg.NGetRSP;
    rsp.MessageIDBeingRespondedTo = rq.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.RequestedSOPClassUID,
                        sizeof rsp.AffectedSOPClassUID);
    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, rq.RequestedSOPInstanceUID,
                        sizeof rsp.AffectedSOPInstanceUID);
    rsp.opts = O_NGET_AFFECTEDSOPCLASSUID | O_NGET_AFFECTEDSOPINSTANCEUID;
    if (fail_) {
      rsp.DimseStatus = 0x0110;  // processing failure
      rsp.DataSetType = DIMSE_DATASET_NULL;
      return sendDIMSEMessage(info.presentationContextID, &answer, nullptr);
    }
    DcmDataset config;
    DcmItem *item = nullptr;
    config.findOrCreateSequenceItem(DCM_PrinterConfigurationSequence, item);
    if (item) item->putAndInsertString(DCM_Manufacturer, "TEST PRINTER");
    rsp.DimseStatus = STATUS_Success;
    rsp.DataSetType = DIMSE_DATASET_PRESENT;
    return sendDIMSEMessage(info.presentationContextID, &answer, &config);
  }

  void notifyReleaseRequest() override {
    std::printf("released\n");
    std::fflush(stdout);
  }

  OFBool stopAfterCurrentAssociation() override { return OFTrue; }

 private:
  bool fail_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sb_print_config_peer PORT answer|fail\n");
    return 2;
  }
  ConfigPeer peer(std::strcmp(argv[2], "fail") == 0);
  peer.setPort(static_cast<Uint16>(std::atoi(argv[1])));
  peer.setAETitle("CONFIGSCP");
  OFList<OFString> syntaxes;
  syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
  peer.addPresentationContext(UID_PrinterConfigurationRetrievalSOPClass, syntaxes);
  const OFCondition c = peer.listen();
  return c.good() ? 0 : 1;
}
