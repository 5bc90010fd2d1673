// The request as the recovery report shows it in debug mode: request line,
// Host, Transfer-Encoding, the other header fields sorted by canonical name,
// and an empty line; never the body. Credentials (Authorization,
// Proxy-Authorization, Cookie) show as "Name: *", and the target and every
// value are escaped so that no request byte can move the console's cursor or
// change its colours.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace web {

struct DumpField {
  std::string_view name;  // as received
  std::string_view value;
};

struct DumpRequest {
  std::string_view method;
  std::string_view target;  // as received
  int versionMajor = 1;
  int versionMinor = 1;
  std::string_view host;
  bool absoluteTarget = false;        // scheme and host in the target: no Host line
  std::span<const DumpField> fields;  // in the order received
};

std::string requestDump(const DumpRequest& request);

// "x-forwarded-for" -> "X-Forwarded-For".
std::string canonicalFieldName(std::string_view name);

}  // namespace web
