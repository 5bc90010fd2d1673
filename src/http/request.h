// One parsed HTTP/1.x request head, as the connection hands it to the
// dispatcher.
//
// Lifetime: the string_views (method, target, raw query, header names and
// values, host) point into the connection's read buffer and the decoded path
// into a per-connection string; all stay valid until the dispatch of this
// request returns, and not a moment longer. A Request is reused by its
// connection for the next request. Not thread-safe; it belongs to one
// connection's task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"

namespace http {

struct Header {
  std::string_view name;   // as received
  std::string_view value;  // surrounding spaces and tabs removed
};

// Case-insensitive ASCII comparison, as header names are compared.
bool equalFold(std::string_view a, std::string_view b);

struct Request {
  std::string_view method;    // as received, case kept: "get" is not "GET"
  std::string_view target;    // the request target as received
  std::string path;           // percent-decoded path, query excluded
  std::string_view rawQuery;  // after the first '?', never decoded
  int versionMajor = 1;
  int versionMinor = 1;
  std::vector<Header> headers;  // in order of arrival, Host included
  std::string_view host;        // the authority of an absolute target, else the Host header
  bool absoluteForm = false;    // the target carried scheme and authority
  base::PeerAddress peer;       // as accept gave it

  // Body framing, settled by the parser; the body never reaches dispatch.
  bool chunked = false;
  uint64_t contentLength = 0;  // 0 when absent
  bool expectContinue = false;
  bool keepAlive = true;  // what the request asks for (version and Connection)

  // First value of a header, the name compared case-insensitively; nullptr
  // when absent.
  const std::string_view* findHeader(std::string_view name) const;
  // The same, with absent read as empty.
  std::string_view header(std::string_view name) const;

  void reset();
};

}  // namespace http
