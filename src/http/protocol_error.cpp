/*
 * Keeps each refusal's complete response as a compile-time string and maps the error enum to it.
 * The numeric status is read back out of those same bytes, so the counted status follows any edit
 * to an answer. The returned views refer to string literals, so they stay valid for the whole run.
 */
#include "http/protocol_error.h"

namespace http {

namespace {

// Macros, because adjacent literals join only at compile time. No Content-Length is sent; the
// closing connection ends the body.
#define HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
#define ANSWER(text) "HTTP/1.1 " text HEADERS text

constexpr std::string_view kTooLarge = ANSWER("431 Request Header Fields Too Large");
constexpr std::string_view kBadRequest = ANSWER("400 Bad Request");
constexpr std::string_view kVersion =
    ANSWER("505 HTTP Version Not Supported: unsupported protocol version");
constexpr std::string_view kHeaderName = ANSWER("400 Bad Request: invalid header name");
constexpr std::string_view kHeaderValue = ANSWER("400 Bad Request: invalid header value");
constexpr std::string_view kMissingHost = ANSWER("400 Bad Request: missing required Host header");
constexpr std::string_view kTooManyHosts = ANSWER("400 Bad Request: too many Host headers");
constexpr std::string_view kMalformedHost = ANSWER("400 Bad Request: malformed Host header");
// Written out because its body differs from its status text, which ANSWER would repeat.
constexpr std::string_view kTransferCoding =
    "HTTP/1.1 501 Not Implemented" HEADERS "Unsupported transfer encoding";

#undef ANSWER
#undef HEADERS

}  // namespace

std::string_view protocolErrorAnswer(ProtocolError error) {
  switch (error) {
    case ProtocolError::None:
      return {};
    case ProtocolError::HeaderTooLarge:
      return kTooLarge;
    case ProtocolError::BadRequest:
      return kBadRequest;
    case ProtocolError::VersionNotSupported:
      return kVersion;
    case ProtocolError::InvalidHeaderName:
      return kHeaderName;
    case ProtocolError::InvalidHeaderValue:
      return kHeaderValue;
    case ProtocolError::MissingHost:
      return kMissingHost;
    case ProtocolError::TooManyHosts:
      return kTooManyHosts;
    case ProtocolError::MalformedHost:
      return kMalformedHost;
    case ProtocolError::UnsupportedTransferCoding:
      return kTransferCoding;
  }
  // Reached only by a value outside the enumerators.
  return kBadRequest;
}

int protocolErrorStatus(ProtocolError error) {
  std::string_view answer = protocolErrorAnswer(error);
  constexpr size_t kStatusAt = sizeof "HTTP/1.1 " - 1;
  // The empty answer for None stops here and gives 0.
  if (answer.size() < kStatusAt + 3) return 0;
  int status = 0;
  // For "431" status goes 4, 43, 431.
  for (size_t i = kStatusAt; i < kStatusAt + 3; ++i) status = status * 10 + (answer[i] - '0');
  return status;
}

}  // namespace http
