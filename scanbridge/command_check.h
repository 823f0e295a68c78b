// Checks the command sets a peer sends on the library's client
// associations before the toolkit parses them. The toolkit reads a command
// set as a data set, nesting into any sequence it holds, so a peer could
// make it recurse until the stack runs out. A real command set is a flat
// list of group 0000 elements of defined length, a few hundred bytes long.
#ifndef SCANBRIDGE_COMMAND_CHECK_H
#define SCANBRIDGE_COMMAND_CHECK_H

#include <cstddef>
#include <cstdint>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmlayer.h>

// Follows the P-DATA-TF PDUs and their PDV items in the bytes read on an
// association, and walks the element headers (implicit VR little endian:
// tag, 32-bit length) of each command set, however its bytes are split
// across reads and fragments. It refuses a command set that holds an
// element of undefined length, an element that runs past the command set's
// end, or more than kMaxBytes; and a P-DATA-TF whose PDV items do not fit
// it, as then the command bytes in it cannot be told. Data sets and every
// other PDU pass unchecked.
class SbCommandChecker {
 public:
  static constexpr uint64_t kMaxBytes = 16384;

  // Checks the next bytes read. False when they complete a refused command
  // set (reason() tells why); once false, false for good.
  bool advance(const unsigned char *data, size_t length);
  const char *reason() const { return failure_; }

 private:
  bool fail(const char *why);
  bool commandBytes(const unsigned char *data, size_t length, bool endsCommand);

  const char *failure_ = nullptr;
  unsigned char header_[6] = {};
  size_t headerBytes_ = 0;
  uint64_t pduLeft_ = 0;  // bytes of the current PDU's body still to come
  unsigned char type_ = 0;
  unsigned char pdvHeader_[6] = {};
  size_t pdvHeaderBytes_ = 0;
  uint64_t pdvLeft_ = 0;  // bytes of the current PDV's fragment still to come
  bool pdvCommand_ = false;
  bool pdvLast_ = false;
  uint64_t commandTotal_ = 0;  // bytes of the current command set so far
  unsigned char element_[8] = {};
  size_t elementBytes_ = 0;  // of the current element's header
  uint64_t valueLeft_ = 0;   // bytes of the current element's value still to come
};

// A transport layer for client networks whose plain TCP connections pass
// every read through an SbCommandChecker. A refused command set fails the
// read (and every read after it) with a notice naming the peer, so the
// toolkit sees a broken connection instead of the bytes.
class SbCommandCheckLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection *createConnection(DcmNativeSocketType openSocket,
                                           OFBool useSecureLayer) override;
};

#endif
