#include "db/tls_context.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "base/ip_address.h"
#include "base/os_error.h"
#include "base/quote.h"

namespace db {

namespace {

// The reason of the oldest error OpenSSL queued on this thread, and the
// queue emptied, so that it never leaks into the next call's verdict.
std::string takeQueuedReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(code));
}

// A file is checked for reading first, so that a wrong path is reported
// with the system's reason rather than OpenSSL's.
base::Error readable(const char* key, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return base::Error::make(std::string("cannot read ") + key + " " + base::quoted(path) + ": " +
                             base::osErrorText(errno));
  }
  ::close(fd);
  return base::Error();
}

base::Error unusable(const char* key, const std::string& path) {
  std::string reason = takeQueuedReason();
  return base::Error::make(std::string("cannot use ") + key + " " + base::quoted(path) + ": " +
                           (reason.empty() ? "not accepted" : reason));
}

TlsNeed needOf(SSL* ssl, int result) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return TlsNeed::Read;
    case SSL_ERROR_WANT_WRITE:
      return TlsNeed::Write;
    case SSL_ERROR_ZERO_RETURN:
      return TlsNeed::Ended;
    default:
      return TlsNeed::Failed;
  }
}

int clampedSize(size_t size) {
  return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

base::Result<std::shared_ptr<const TlsContext>> TlsContext::make(const TlsSettings& settings) {
  if (settings.mode == base::TlsMode::Off) return base::Error::make("TLS is off");
  const std::pair<const char*, const std::string*> files[] = {
      {"db.tls_ca", &settings.ca}, {"db.tls_cert", &settings.cert}, {"db.tls_key", &settings.key}};
  for (const auto& [key, path] : files) {
    if (path->empty()) continue;
    if (base::Error error = readable(key, *path); !error.ok()) return error;
  }
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return base::Error::make("TLS: " + takeQueuedReason());
  std::shared_ptr<const TlsContext> made(new TlsContext(ctx, settings.mode));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Sessions are never resumed: each connection's handshake stands alone.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  // Whole records, and whatever follows them, in one read from the socket.
  SSL_CTX_set_read_ahead(ctx, 1);
  // A write that could not finish is retried with what is left, from
  // wherever its buffer now lies.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool verify = settings.mode != base::TlsMode::Required;
  if (verify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (settings.ca.empty()) {
      if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return base::Error::make("TLS: the system's CAs: " + takeQueuedReason());
      }
    } else if (SSL_CTX_load_verify_locations(ctx, settings.ca.c_str(), nullptr) != 1) {
      return unusable("db.tls_ca", settings.ca);
    }
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  if (!settings.cert.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.cert.c_str()) != 1) {
      return unusable("db.tls_cert", settings.cert);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, settings.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return unusable("db.tls_key", settings.key);
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      return base::Error::make("db.tls_key " + base::quoted(settings.key) +
                               " is not the key of db.tls_cert " + base::quoted(settings.cert));
    }
  }
  return made;
}

TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
}

SSL* TlsContext::newSession(int fd, const std::string& host) const {
  ERR_clear_error();
  SslSession ssl(SSL_new(ctx_));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return nullptr;
  base::IpAddress ip;
  bool literal = base::parseIp(host, ip);
  // Servers behind a name-routing proxy need the name; an IP is never sent.
  if (!literal && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) return nullptr;
  if (mode_ == base::TlsMode::VerifyIdentity) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // A name is looked for among the certificate's DNS entries, an IP
    // address among its IP entries; a wildcard covers one label only.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                      : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1) return nullptr;
  }
  SSL_set_connect_state(ssl.get());
  return ssl.release();
}

TlsNeed tlsHandshake(SSL* ssl) {
  ERR_clear_error();
  int result = SSL_do_handshake(ssl);
  return result == 1 ? TlsNeed::Nothing : needOf(ssl, result);
}

TlsIo tlsRead(SSL* ssl, char* into, size_t size) {
  ERR_clear_error();
  int n = SSL_read(ssl, into, clampedSize(size));
  if (n > 0) return {static_cast<size_t>(n), TlsNeed::Nothing};
  return {0, needOf(ssl, n)};
}

TlsIo tlsWrite(SSL* ssl, const char* from, size_t size) {
  ERR_clear_error();
  int n = SSL_write(ssl, from, clampedSize(size));
  if (n > 0) return {static_cast<size_t>(n), TlsNeed::Nothing};
  return {0, needOf(ssl, n)};
}

std::string tlsFailureText(SSL* ssl) {
  std::string reason = takeQueuedReason();
  // Without verification the verdict is recorded but decides nothing.
  long verdict = SSL_get_verify_result(ssl);
  if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE && verdict != X509_V_OK) {
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict);
  }
  if (!reason.empty()) return reason;
  return "the server closed the connection";
}

}  // namespace db
