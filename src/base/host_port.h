// Splits "host:port" the one way both the listener and the database
// connection use: the last ':' splits; a host holding ':' must be in
// brackets, which are removed. Errors read "address X: <reason>".
// parsePort reads the port part the one way both use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct HostPort {
  std::string host;
  std::string port;
};

Result<HostPort> splitHostPort(std::string_view hostport);

// A port in decimal: one or more digits (leading zeros allowed) worth 0 to
// 65535; nullopt for anything else. Whether 0 is usable is the caller's
// rule.
std::optional<uint16_t> parsePort(std::string_view text);

}  // namespace base
