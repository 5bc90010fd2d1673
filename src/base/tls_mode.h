// How the connections to the database are encrypted, by the names the
// configuration uses for it. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace base {

enum class TlsMode {
  Off,             // plain text, as without the setting
  Required,        // encrypted; the server's certificate is not checked
  VerifyCa,        // encrypted; the certificate must be signed by the CA
  VerifyIdentity,  // as VerifyCa, and it must name the host connected to
};

// "off" (or empty), "required", "verify-ca", "verify-identity"; nullopt
// for anything else.
std::optional<TlsMode> parseTlsMode(std::string_view text);
std::string_view tlsModeName(TlsMode mode);

}  // namespace base
