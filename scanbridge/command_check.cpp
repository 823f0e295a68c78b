#include "command_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <dcmtk/dcmnet/dcmtrans.h>

#include "sb_common.h"

namespace {

uint64_t bigEndian32(const unsigned char *p) {
  return uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
}

uint64_t littleEndian32(const unsigned char *p) {
  return uint64_t{p[3]} << 24 | uint64_t{p[2]} << 16 | uint64_t{p[1]} << 8 | p[0];
}

const char *const kBadPdvItems = "a P-DATA-TF whose PDV items do not fit it";
const char *const kUndefinedLength = "a command set holding an element of undefined length";
const char *const kTooLong = "a command set longer than 16384 bytes";
const char *const kPastEnd = "a command set whose last element runs past its end";

// "host:port" of the socket's peer, for the notice.
std::string peerOf(int socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr *>(&address), &size) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

class CheckedConnection : public DcmTCPConnection {
 public:
  explicit CheckedConnection(DcmNativeSocketType socket) : DcmTCPConnection(socket) {}

  ssize_t read(void *buf, size_t nbyte) override {
    const ssize_t n = DcmTCPConnection::read(buf, nbyte);
    if (!checker_.reason()) {
      if (n <= 0 ||
          checker_.advance(static_cast<const unsigned char *>(buf), static_cast<size_t>(n)))
        return n;
      sbNotice("refused a command from " + peerOf(static_cast<int>(getSocket())) + ": " +
               checker_.reason() + "; the connection is closed");
    }
    errno = EPROTO;
    return -1;
  }

 private:
  SbCommandChecker checker_;
};

}  // namespace

constexpr uint64_t SbCommandChecker::kMaxBytes;

bool SbCommandChecker::fail(const char *why) {
  if (!failure_) failure_ = why;
  return false;
}

bool SbCommandChecker::advance(const unsigned char *data, size_t length) {
  if (failure_) return false;
  while (length > 0) {
    if (pduLeft_ == 0) {
      // The PDU header: type, reserved byte, 32-bit length.
      header_[headerBytes_++] = *data++;
      --length;
      if (headerBytes_ == 6) {
        headerBytes_ = 0;
        type_ = header_[0];
        pduLeft_ = bigEndian32(header_ + 2);
        pdvHeaderBytes_ = 0;
        pdvLeft_ = 0;
      }
      continue;
    }
    if (type_ != 0x04) {
      const uint64_t take = std::min<uint64_t>(pduLeft_, length);
      data += take;
      length -= static_cast<size_t>(take);
      pduLeft_ -= take;
      continue;
    }
    if (pdvLeft_ == 0) {
      // A PDV item header: 32-bit item length, context ID, message control
      // header (bit 0: command, bit 1: last fragment).
      pdvHeader_[pdvHeaderBytes_++] = *data++;
      --length;
      --pduLeft_;
      if (pdvHeaderBytes_ < 6) {
        if (pduLeft_ == 0) return fail(kBadPdvItems);
        continue;
      }
      pdvHeaderBytes_ = 0;
      const uint64_t itemLength = bigEndian32(pdvHeader_);
      if (itemLength < 2 || itemLength - 2 > pduLeft_) return fail(kBadPdvItems);
      pdvLeft_ = itemLength - 2;
      pdvCommand_ = (pdvHeader_[5] & 0x01) != 0;
      pdvLast_ = (pdvHeader_[5] & 0x02) != 0;
      if (pdvCommand_ && pdvLeft_ == 0 && !commandBytes(data, 0, pdvLast_)) return false;
      continue;
    }
    const uint64_t take = std::min<uint64_t>(pdvLeft_, length);
    if (pdvCommand_ && !commandBytes(data, static_cast<size_t>(take), pdvLast_ && take == pdvLeft_))
      return false;
    data += take;
    length -= static_cast<size_t>(take);
    pduLeft_ -= take;
    pdvLeft_ -= take;
  }
  return true;
}

// Walks the element headers in the next bytes of a command set; endsCommand
// when they end its last fragment.
bool SbCommandChecker::commandBytes(const unsigned char *data, size_t length, bool endsCommand) {
  // Only the bytes up to the bound are walked; the rest refuse the command
  // set unless a header before them already did.
  const bool tooLong = commandTotal_ + length > kMaxBytes;
  if (tooLong) length = static_cast<size_t>(kMaxBytes - commandTotal_);
  commandTotal_ += length;
  while (length > 0) {
    if (valueLeft_ > 0) {
      const uint64_t take = std::min<uint64_t>(valueLeft_, length);
      data += take;
      length -= static_cast<size_t>(take);
      valueLeft_ -= take;
      continue;
    }
    // An element header: group, element, 32-bit value length.
    element_[elementBytes_++] = *data++;
    --length;
    if (elementBytes_ == 8) {
      elementBytes_ = 0;
      valueLeft_ = littleEndian32(element_ + 4);
      if (valueLeft_ == 0xFFFFFFFF) return fail(kUndefinedLength);
    }
  }
  if (tooLong) return fail(kTooLong);
  if (endsCommand) {
    const bool whole = elementBytes_ == 0 && valueLeft_ == 0;
    commandTotal_ = 0;
    elementBytes_ = 0;
    valueLeft_ = 0;
    if (!whole) return fail(kPastEnd);
  }
  return true;
}

DcmTransportConnection *SbCommandCheckLayer::createConnection(DcmNativeSocketType openSocket,
                                                              OFBool /*useSecureLayer*/) {
  // Always plain TCP: the library's client networks never use TLS.
  return new CheckedConnection(openSocket);
}
