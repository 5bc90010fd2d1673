// The request-head parser: finds the end of a head in the bytes read so far
// and parses it into a Request, classifying every refusal the way the
// protocol-error answers need (first match wins):
//   no empty line within kMaxHeadBytes of the request line's start: 431;
//   request line not "token SP target SP HTTP/d.d CRLF", or a target that is
//   neither "*", "/path" nor "scheme://authority/path", or a bad "%" escape
//   in the path: 400; a major version other than 1: 505; a field name that
//   is not a token: invalid header name; a control byte other than HTAB in a
//   value: invalid header value; Host missing (HTTP/1.1), repeated, or with a
//   byte outside A-Za-z0-9-._~!$&'()*+,;=:[]%: the Host errors;
//   Transfer-Encoding other than exactly "chunked": 501; Transfer-Encoding
//   with Content-Length, or a bad or conflicting Content-Length: 400.
// One CRLF before the request line is skipped. Pure functions; no state.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/protocol_error.h"
#include "http/request.h"

namespace http {

inline constexpr size_t kMaxHeaderBytes = 1 << 20;
inline constexpr size_t kMaxHeadBytes = kMaxHeaderBytes + 4096;

struct HeadScan {
  enum State { Incomplete, Complete, TooLarge } state = Incomplete;
  size_t start = 0;  // first byte of the request line
  size_t end = 0;    // one past the empty line (Complete)
  // Where the next call resumes, so bytes arriving a few at a time are not
  // rescanned. Zero both before the first call for a head.
  size_t lineStart = 0;
  size_t scanned = 0;
};

// Looks for the end of the head in buf (the bytes of this request so far).
void scanHead(std::string_view buf, HeadScan& scan);

// Parses buf[start, end) of a Complete scan. The Request's views point into
// buf. Returns ProtocolError::None when the request can be served.
ProtocolError parseHead(std::string_view head, Request& request);

}  // namespace http
