/*
 * Translates between TLS modes and their configuration names by searching one table in both
 * directions, so a parsed name prints back unchanged. A mode added to the enum needs a row here to
 * be parsed.
 */
#include "base/tls_mode.h"

namespace base {

namespace {

struct Named {
  std::string_view name;
  TlsMode mode;
};
constexpr Named kModes[] = {{"off", TlsMode::Off},
                            {"required", TlsMode::Required},
                            {"verify-ca", TlsMode::VerifyCa},
                            {"verify-identity", TlsMode::VerifyIdentity}};

}  // namespace

std::optional<TlsMode> parseTlsMode(std::string_view text) {
  if (text.empty()) return TlsMode::Off;
  // The match is exact, case included: "Required" gives nullopt.
  for (const Named& n : kModes) {
    if (n.name == text) return n.mode;
  }
  return std::nullopt;
}

std::string_view tlsModeName(TlsMode mode) {
  for (const Named& n : kModes) {
    if (n.mode == mode) return n.name;
  }
  return "off";
}

}  // namespace base
