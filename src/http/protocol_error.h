// Requests the HTTP layer refuses, and the exact answer each gets before the
// connection closes.
#pragma once

#include <string_view>

namespace http {

enum class ProtocolError {
  None,
  HeaderTooLarge,             // 431
  BadRequest,                 // 400, no detail
  VersionNotSupported,        // 505
  InvalidHeaderName,          // 400
  InvalidHeaderValue,         // 400
  MissingHost,                // 400
  TooManyHosts,               // 400
  MalformedHost,              // 400
  UnsupportedTransferCoding,  // 501
};

// The whole answer: status line, Content-Type, "Connection: close", body.
std::string_view protocolErrorAnswer(ProtocolError error);
// The status that answer carries; 0 for None.
int protocolErrorStatus(ProtocolError error);

}  // namespace http
