#include "db/tls_link.h"

#include <openssl/err.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace db {

namespace {

constexpr size_t kChunk = 16 * 1024;  // one TLS record's plain text

// Appends what fd holds now; false once its writer has closed it.
bool drain(int fd, std::string& into) {
  char buf[kChunk];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0;
  }
}

// Writes what fd takes now from the front of from.
void fill(int fd, std::string& from) {
  while (!from.empty()) {
    ssize_t n = ::send(fd, from.data(), from.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      from.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

int queued(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

TlsLink::TlsLink(SslSession session, int serverFd, int pairFd, int libraryFd)
    : session_(std::move(session)), serverFd_(serverFd), pairFd_(pairFd), libraryFd_(libraryFd) {}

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
  while (!toServer_.empty()) {
    TlsIo io = tlsWrite(session_.get(), toServer_.data(), toServer_.size());
    if (io.need == TlsNeed::Failed || io.need == TlsNeed::Ended) return failed();
    if (io.need != TlsNeed::Nothing) return io.need;
    toServer_.erase(0, io.bytes);
  }
  return TlsNeed::Nothing;
}

TlsNeed TlsLink::receiveForLibrary() {
  for (;;) {
    fill(pairFd_, toLibrary_);
    if (queued(libraryFd_) > 0 || !toLibrary_.empty()) {
      // Something waits in the pair, or the pair is full: the library reads.
      return TlsNeed::Nothing;
    }
    char buf[kChunk];
    TlsIo io = tlsRead(session_.get(), buf, sizeof buf);
    if (io.need == TlsNeed::Nothing) {
      toLibrary_.append(buf, io.bytes);
      continue;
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
    return io.need;
  }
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
