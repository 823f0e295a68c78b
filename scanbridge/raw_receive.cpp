#include "raw_receive.h"

#include <dcmtk/dcmdata/dcxfer.h>
#include <cstring>

#include <dcmtk/dcmnet/dimse.h>

#include "safe_read.h"

bool SbByteBudget::take(size_t n) {
  size_t used = used_.load();
  do {
    if (n > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

SbCappedSink::~SbCappedSink() {
  if (budget_) budget_->give(taken_);
}

void SbCappedSink::drop() {
  overflow_ = true;
  releaseBytes();
  if (budget_) budget_->give(taken_);
  taken_ = 0;
}

offile_off_t SbCappedSink::write(const void *buf, offile_off_t len) {
  if (len <= 0) return 0;
  const size_t n = static_cast<size_t>(len);
  if (!overflow_ && bytes_.size() + n > cap_) drop();
  if (!overflow_ && budget_) {
    if (budget_->take(n)) {
      taken_ += n;
    } else {
      overBudget_ = true;
      drop();
    }
  }
  if (!overflow_) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  return len;
}

SbReceive sbReceiveDataSet(T_ASC_Association *assoc, int timeoutSeconds, size_t maxBytes,
                           std::unique_ptr<DcmDataset> *out, std::string *reason) {
  SbCappedStream received(maxBytes);
  T_ASC_PresentationContextID id = 0;
  if (DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, timeoutSeconds, &id, &received, nullptr,
                                 nullptr)
          .bad()) {
    *reason = "the data set did not arrive";
    return SbReceive::Lost;
  }
  if (received.received().overflowed()) {
    *reason = "the data set is larger than an answer may be";
    return SbReceive::Refused;
  }
  T_ASC_PresentationContext context;
  if (ASC_findAcceptedPresentationContext(assoc->params, id, &context).bad()) {
    *reason = "the data set came on no accepted presentation context";
    return SbReceive::Refused;
  }
  const E_TransferSyntax xfer = DcmXfer(context.acceptedTransferSyntax).getXfer();
  if (xfer == EXS_Unknown) {
    *reason = "the data set's transfer syntax is unknown";
    return SbReceive::Refused;
  }
  const std::vector<uint8_t> &bytes = received.received().bytes();
  if (sbReadDataSet(bytes.data(), bytes.size(), xfer, out, reason) != SbRead::Ok)
    return SbReceive::Refused;
  return SbReceive::Ok;
}

bool sbDiscardDataSet(T_ASC_Association *assoc, int timeoutSeconds) {
  SbCappedStream dropped(0);
  T_ASC_PresentationContextID id = 0;
  return DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, timeoutSeconds, &id, &dropped,
                                    nullptr, nullptr)
      .good();
}

std::string sbPeerOf(T_ASC_Association *assoc) {
  if (!assoc || !assoc->params) return "?";
  const char *address = assoc->params->DULparams.calledPresentationAddress;
  return std::string(address,
                     strnlen(address, sizeof assoc->params->DULparams.calledPresentationAddress));
}
