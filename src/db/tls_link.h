// The plain-text side of a TLS connection to the database: the client
// library reads and writes its end of a socket pair, and the link moves
// those bytes to and from the server through the TLS session (see
// db/tls_context.h for why the library's own TLS is not used).
//
// The link never waits: each call moves what it can without blocking and
// says what the server's socket must become before it can move more. The
// connection that owns it does the waiting, on its own event loop, so the
// link follows the connection from task to task as the pool hands it over.
//
// Ownership: owns the session, the server's socket and the link's end of
// the pair. Used by one task at a time; not thread-safe.
#pragma once

#include <string>

#include "db/tls_context.h"

namespace db {

class TlsLink {
 public:
  TlsLink(SslSession session, int serverFd, int pairFd);
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  int serverFd() const { return serverFd_; }

  // Sends the server what the library has written into the pair. Nothing
  // once all of it went; sentSomething() then says whether there was any.
  TlsNeed sendFromLibrary();
  bool sentSomething() const { return sent_; }
  // Moves the server's next bytes into the pair. Nothing once the pair
  // holds something for the library to read; when the server's stream has
  // ended or failed, the pair's end is shut so the library reads its end.
  TlsNeed receiveForLibrary();
  // Bytes from the server already in hand (decrypted or read ahead), so
  // that waiting on the socket could miss them.
  bool holdsUnread() const;

  // The idle check: empty while nothing has come from the server, else why
  // the connection cannot be reused. Takes in what TLS itself sends
  // unasked (its session tickets), which is no reason.
  std::string idleProblem();

  // Sends what the library wrote last (its quit command) and TLS's own
  // goodbye, as far as that goes without waiting.
  void closeQuietly();

  // Why the stream failed, once a call returned Failed.
  const std::string& failure() const { return failure_; }

 private:
  TlsNeed failed();

  SslSession session_;
  int serverFd_;
  int pairFd_;
  std::string toServer_;   // read from the pair, not yet sent
  std::string toLibrary_;  // read from the server, not yet in the pair
  std::string failure_;
  bool sent_ = false;
};

}  // namespace db
