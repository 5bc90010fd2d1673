// TLS to the database, done by the service rather than by the client
// library.
//
// Why not the library's own TLS: in non-blocking mode, Connector/C 3.3 runs
// its TLS handshake with a blocking poll() and reads TLS records through a
// blocking descriptor (measured: with TLS on, mysql_real_query_start came
// back only once the server had answered a SELECT SLEEP(0.5), 0.5 s later),
// which would stall an event loop for a round trip per read, and for ever
// on a server that stops answering. Instead the library speaks plain text
// into a socket pair, as it does during the handshake relay
// (db/handshake_relay.h), and the service carries those bytes to and from
// the server through an OpenSSL session on a non-blocking socket
// (db/tls_link.h).
//
// TlsContext is the settings made into an OpenSSL context once per pool:
// the CAs trusted, the client certificate, the verification the mode asks
// for, TLS 1.2 at least. Immutable once made: sessions may be made from it
// on any thread at once.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/tls_mode.h"

namespace db {

struct TlsSettings {
  base::TlsMode mode = base::TlsMode::Off;
  std::string ca, cert, key;  // files; empty: none (for ca: the system's CAs)
};

class TlsContext {
 public:
  // Reads the files now; a file that cannot be read or used is an error
  // naming its setting and path.
  static base::Result<std::shared_ptr<const TlsContext>> make(const TlsSettings& settings);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  base::TlsMode mode() const { return mode_; }

  // A client session on the connected socket fd. host is the host as
  // configured (a name, or an IP address): the name the server is told of,
  // and, with verify-identity, what its certificate must name. nullptr when
  // OpenSSL cannot make one.
  SSL* newSession(int fd, const std::string& host) const;

 private:
  TlsContext(SSL_CTX* ctx, base::TlsMode mode) : ctx_(ctx), mode_(mode) {}
  SSL_CTX* ctx_;
  base::TlsMode mode_;
};

struct FreeSsl {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslSession = std::unique_ptr<SSL, FreeSsl>;

// What a non-blocking TLS call needs before it can go on.
enum class TlsNeed {
  Nothing,  // it went on (bytes moved, or the handshake is over)
  Read,     // the socket must become readable
  Write,    // the socket must become writable
  Ended,    // the server closed the TLS stream
  Failed,   // a TLS or socket error; see tlsFailureText
};

struct TlsIo {
  size_t bytes = 0;
  TlsNeed need = TlsNeed::Nothing;
};

TlsNeed tlsHandshake(SSL* ssl);
TlsIo tlsRead(SSL* ssl, char* into, size_t size);
TlsIo tlsWrite(SSL* ssl, const char* from, size_t size);

// Why the last call on ssl failed: the certificate check's verdict after a
// refused certificate, else OpenSSL's reason ("wrong version number", ...).
std::string tlsFailureText(SSL* ssl);

}  // namespace db
