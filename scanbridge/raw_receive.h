// Receiving the data set that follows a DIMSE command as bytes, so that
// nothing a peer sends reaches the toolkit's parser before the structural
// pre-scan. The toolkit's own receivers parse as the fragments arrive, with a
// recursive reader that a deeply nested data set overflows.
#ifndef SCANBRIDGE_RAW_RECEIVE_H
#define SCANBRIDGE_RAW_RECEIVE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmnet/assoc.h>

// Answers to the library's own requests (worklist items, printer objects)
// are small; a larger one is refused (64 MiB).
constexpr size_t kSbMaxAnswerBytes = size_t{64} << 20;

// Collects the bytes of one received data set in memory, up to a cap. Past
// the cap the rest is still read (and dropped) so that the association stays
// in step, and the data set is refused afterwards.
class SbCappedSink : public DcmConsumer {
 public:
  explicit SbCappedSink(size_t cap) : cap_(cap) {}
  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return offile_off_t{1} << 30; }
  offile_off_t write(const void *buf, offile_off_t len) override;
  void flush() override {}
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  bool overflowed() const { return overflow_; }

 private:
  size_t cap_;
  bool overflow_ = false;
  std::vector<uint8_t> bytes_;
};

struct SbCappedSinkHolder {
  explicit SbCappedSinkHolder(size_t cap) : sink(cap) {}
  SbCappedSink sink;
};

// The sink is a base listed first, so it exists before the stream uses it.
class SbCappedStream : private SbCappedSinkHolder, public DcmOutputStream {
 public:
  explicit SbCappedStream(size_t cap) : SbCappedSinkHolder(cap), DcmOutputStream(&sink) {}
  const SbCappedSink &received() const { return sink; }
};

enum class SbReceive {
  Ok,
  Lost,     // the data set did not arrive whole: the association is unusable
  Refused,  // it arrived, but is too large, malformed or too deeply nested
};

// Receives the data set that follows a command (within timeoutSeconds per
// read, at most maxBytes kept), pre-scans it and parses it in the transfer
// syntax of the presentation context it came on. On Refused, reason says
// why.
SbReceive sbReceiveDataSet(T_ASC_Association *assoc, int timeoutSeconds, size_t maxBytes,
                           std::unique_ptr<DcmDataset> *out, std::string *reason);

// Receives the data set that follows a command and drops it unparsed. False
// when it did not arrive whole.
bool sbDiscardDataSet(T_ASC_Association *assoc, int timeoutSeconds);

// The peer of a client association, "host:port", for notices.
std::string sbPeerOf(T_ASC_Association *assoc);

#endif
