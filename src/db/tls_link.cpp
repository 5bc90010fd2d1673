#include "db/tls_link.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "db/socket_bytes.h"

namespace db {

namespace {

constexpr size_t kRecord = 16 * 1024;  // the most plain text one TLS record holds
// What moves through the pair at a time: a few records' worth.
constexpr size_t kPairChunk = 64 * 1024;

// Appends what fd holds now. One receive takes all a stream socket of the
// pair holds up to the buffer's size, so a short one means it is empty.
void drain(int fd, std::string& into) {
  char buf[kPairChunk];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) return;
  }
}

}  // namespace

TlsLink::TlsLink(SslSession session, int serverFd, int pairFd)
    : session_(std::move(session)), serverFd_(serverFd), pairFd_(pairFd) {}

TlsLink::~TlsLink() {
  session_.reset();
  ::close(serverFd_);
  ::close(pairFd_);
}

TlsNeed TlsLink::failed() {
  if (failure_.empty()) failure_ = tlsFailureText(session_.get());
  ::shutdown(pairFd_, SHUT_RDWR);
  return TlsNeed::Failed;
}

TlsNeed TlsLink::sendFromLibrary() {
  drain(pairFd_, toServer_);
  sent_ = !toServer_.empty();
  while (!toServer_.empty()) {
    TlsIo io = tlsWrite(session_.get(), toServer_.data(), toServer_.size());
    if (io.need == TlsNeed::Failed || io.need == TlsNeed::Ended) return failed();
    if (io.need != TlsNeed::Nothing) return io.need;
    toServer_.erase(0, io.bytes);
  }
  return TlsNeed::Nothing;
}

TlsNeed TlsLink::receiveForLibrary() {
  // The library waits only once it has read all the pair held: what the
  // pair could not take last time goes first.
  if (!toLibrary_.empty()) {
    writeAvailable(pairFd_, toLibrary_);
    return TlsNeed::Nothing;
  }
  char buf[kRecord];
  for (;;) {
    TlsIo io = tlsRead(session_.get(), buf, sizeof buf);
    if (io.need == TlsNeed::Nothing) {
      toLibrary_.append(buf, io.bytes);
      // What the session has read already goes too, up to a few records;
      // the rest when the library asks.
      if (SSL_has_pending(session_.get()) == 1 && toLibrary_.size() < kPairChunk) continue;
      writeAvailable(pairFd_, toLibrary_);
      return TlsNeed::Nothing;
    }
    if (io.need == TlsNeed::Ended) {
      // The server's goodbye: the library reads the end of its stream.
      ::shutdown(pairFd_, SHUT_WR);
      return TlsNeed::Nothing;
    }
    if (io.need == TlsNeed::Failed) {
      failed();
      return TlsNeed::Nothing;
    }
    // A record not yet whole: what came before it goes now.
    if (!toLibrary_.empty()) {
      writeAvailable(pairFd_, toLibrary_);
      return TlsNeed::Nothing;
    }
    return io.need;
  }
}

bool TlsLink::holdsUnread() const {
  return !toLibrary_.empty() || SSL_has_pending(session_.get()) == 1;
}

std::string TlsLink::idleProblem() {
  char byte;
  ssize_t n = ::recv(serverFd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? std::string() : "socket error";
  if (n == 0) return "EOF";
  // Records arrived: TLS's own are taken in here; data is a reason.
  ERR_clear_error();
  int peeked = SSL_peek(session_.get(), &byte, 1);
  if (peeked > 0) return "unexpected read from socket";
  switch (SSL_get_error(session_.get(), peeked)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return {};
    case SSL_ERROR_ZERO_RETURN:
      return "EOF";
    default:
      return "TLS: " + tlsFailureText(session_.get());
  }
}

void TlsLink::closeQuietly() {
  if (sendFromLibrary() == TlsNeed::Nothing) {
    ERR_clear_error();
    SSL_shutdown(session_.get());
  }
  ERR_clear_error();
}

}  // namespace db
