// Receiving the data set that follows a DIMSE command as bytes, so that
// nothing a peer sends reaches the toolkit's parser before the structural
// pre-scan. The toolkit's own receivers parse as the fragments arrive, with a
// recursive reader that a deeply nested data set overflows.
#ifndef SCANBRIDGE_RAW_RECEIVE_H
#define SCANBRIDGE_RAW_RECEIVE_H

#include <atomic>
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

// An allowance of bytes shared by the data sets received at once: each
// takes its bytes from it as they arrive and gives them back when it is
// done with them.
class SbByteBudget {
 public:
  explicit SbByteBudget(size_t limit) : limit_(limit) {}
  SbByteBudget(const SbByteBudget &) = delete;
  SbByteBudget &operator=(const SbByteBudget &) = delete;
  // Takes n bytes; false, taking nothing, when that would pass the limit.
  bool take(size_t n);
  void give(size_t n) { used_.fetch_sub(n); }
  size_t used() const { return used_.load(); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

// Collects the bytes of one received data set in memory, up to a cap and,
// with a budget, only while the budget lasts. Past either the rest is still
// read (and dropped) so that the association stays in step, and the data
// set is refused afterwards. The bytes taken from the budget are given back
// when the sink is destroyed, so that they also stand for the data set
// parsed from them until it is written and freed.
class SbCappedSink : public DcmConsumer {
 public:
  explicit SbCappedSink(size_t cap, SbByteBudget *budget = nullptr) : cap_(cap), budget_(budget) {}
  ~SbCappedSink() override;
  SbCappedSink(const SbCappedSink &) = delete;
  SbCappedSink &operator=(const SbCappedSink &) = delete;
  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return offile_off_t{1} << 30; }
  offile_off_t write(const void *buf, offile_off_t len) override;
  void flush() override {}
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  // Past the cap or the budget: nothing is kept.
  bool overflowed() const { return overflow_; }
  // The budget ran out (rather than the cap).
  bool overBudget() const { return overBudget_; }
  // Frees the bytes once they are parsed; what they took from the budget
  // stays taken until the sink is destroyed.
  void releaseBytes() { std::vector<uint8_t>().swap(bytes_); }

 private:
  void drop();
  size_t cap_;
  SbByteBudget *budget_;
  size_t taken_ = 0;  // from the budget
  bool overflow_ = false;
  bool overBudget_ = false;
  std::vector<uint8_t> bytes_;
};

struct SbCappedSinkHolder {
  SbCappedSinkHolder(size_t cap, SbByteBudget *budget) : sink(cap, budget) {}
  SbCappedSink sink;
};

// The sink is a base listed first, so it exists before the stream uses it.
class SbCappedStream : private SbCappedSinkHolder, public DcmOutputStream {
 public:
  explicit SbCappedStream(size_t cap, SbByteBudget *budget = nullptr)
      : SbCappedSinkHolder(cap, budget), DcmOutputStream(&sink) {}
  const SbCappedSink &received() const { return sink; }
  void releaseBytes() { sink.releaseBytes(); }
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
