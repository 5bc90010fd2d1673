// Splits "host:port" the one way both the listener and the database
// connection use: the last ':' splits; a host holding ':' must be in
// brackets, which are removed. Errors read "address X: <reason>".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

struct HostPort {
  std::string host;
  std::string port;
};

Result<HostPort> splitHostPort(std::string_view hostport);
