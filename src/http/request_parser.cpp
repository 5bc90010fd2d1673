/*
 * Handles a request head in two stages. scanHead finds where the head ends and can be called again
 * as the buffer grows, keeping its position in HeadScan. parseHead then takes the complete head,
 * splits it into views without copying, and lets the order of its checks decide which error is
 * reported. Only the path is copied, because decoding changes its bytes.
 */
#include "http/request_parser.h"

#include <algorithm>

#include "http/field_chars.h"
#include "http/percent.h"

namespace http {

namespace {

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool isHostChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '%':
      return true;
    default:
      return false;
  }
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The form is exactly eight bytes with one digit on each side of the dot, so "HTTP/1.10", at nine,
// fails.
bool parseVersion(std::string_view v, int& major, int& minor) {
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.') return false;
  if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return false;
  major = v[5] - '0';
  minor = v[7] - '0';
  return true;
}

bool parseDecimal(std::string_view s, uint64_t& out) {
  // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the loop cannot
  // overflow. Leading zeros count towards the limit.
  if (s.empty() || s.size() > 18) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// Splits the target into host (absolute form), decoded path and raw query.
bool parseTarget(std::string_view target, Request& r) {
  if (target.empty()) return false;
  // Covers the whole target, including the authority and query, which percentDecode does not see.
  for (unsigned char c : target) {
    if (isControl(c)) return false;
  }
  std::string_view rest = target;
  if (target == "*") {
    // not `= "*"`: GCC 12 at -O2 reports a false -Wrestrict on that assignment
    r.path.assign(1, '*');
    return true;
  }
  if (target.front() != '/') {
    // absolute form: scheme "://" authority [path] ["?" query]
    size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(target[0])) return false;
    while (i < target.size() && (alpha(target[i]) || (target[i] >= '0' && target[i] <= '9') ||
                                 target[i] == '+' || target[i] == '-' || target[i] == '.')) {
      ++i;
    }
    if (target.substr(i, 3) != "://") return false;
    rest = target.substr(i + 3);
    // npos is the largest size_t, so min picks whichever delimiter exists. In
    // "h.example:8080/health?x=1" the slash is at 14 and the question mark at 21, so the authority
    // is the first 14 bytes.
    size_t authEnd = std::min(rest.find('/'), rest.find('?'));
    if (authEnd == std::string_view::npos) authEnd = rest.size();
    r.host = rest.substr(0, authEnd);
    r.absoluteForm = true;
    rest = rest.substr(authEnd);
  }
  size_t q = rest.find('?');
  // Without a query q is npos and substr takes everything. An absolute target with no path leaves
  // r.path empty.
  std::string_view path = rest.substr(0, q);
  if (q != std::string_view::npos) r.rawQuery = rest.substr(q + 1);
  return percentDecode(path, r.path);
}

// Compares whole list items: "foo, close" yields "foo" and "close", while "closed" does not match
// "close".
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = trimSpaces(list.substr(0, comma));
    if (equalFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// buf must begin at the same byte on each call for one head and may only grow, since the saved
// offsets count from its start.
void scanHead(std::string_view buf, HeadScan& scan) {
  scan.start = 0;
  if (!buf.empty() && buf[0] == '\r') {
    // The state stays Incomplete, and the next call decides once the second byte is there.
    if (buf.size() < 2) return;  // maybe a leading CRLF, maybe not yet
    if (buf[1] == '\n') scan.start = 2;
  }
  size_t limit = scan.start + kMaxHeadBytes;
  scan.lineStart = std::max(scan.lineStart, scan.start);
  scan.scanned = std::max(scan.scanned, scan.lineStart);
  for (;;) {
    size_t nl = buf.find('\n', scan.scanned);
    // The last newline that still counts is at limit - 1, which makes a head of exactly
    // kMaxHeadBytes acceptable.
    if (nl == std::string_view::npos || nl >= limit) {
      scan.scanned = std::min(buf.size(), limit);
      scan.state = buf.size() >= limit ? HeadScan::TooLarge : HeadScan::Incomplete;
      return;
    }
    std::string_view line = buf.substr(scan.lineStart, nl - scan.lineStart);
    scan.lineStart = scan.scanned = nl + 1;
    // A bare LF ends the head as well as CRLF. An empty first line also completes the scan;
    // parseHead then refuses it for lack of spaces.
    if (line.empty() || line == "\r") {
      scan.end = nl + 1;
      scan.state = HeadScan::Complete;
      return;
    }
  }
}

// Expects a Request in its reset state: headers and path are appended to, and several fields are
// written only when their header is present. After an error the Request may be partly filled.
ProtocolError parseHead(std::string_view head, Request& r) {
  // Request line.
  size_t nl = head.find('\n');
  if (nl == std::string_view::npos || nl == 0 || head[nl - 1] != '\r') {
    return ProtocolError::BadRequest;
  }
  std::string_view line = head.substr(0, nl - 1);
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return ProtocolError::BadRequest;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return ProtocolError::BadRequest;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!isToken(r.method)) return ProtocolError::BadRequest;
  if (!parseVersion(line.substr(sp2 + 1), r.versionMajor, r.versionMinor)) {
    return ProtocolError::BadRequest;
  }
  if (!parseTarget(r.target, r)) return ProtocolError::BadRequest;
  // Checked after the target, so "GET x HTTP/2.0" is a bad request and not an unsupported version.
  if (r.versionMajor != 1) return ProtocolError::VersionNotSupported;

  // Header fields; names are judged before values, whatever their order.
  bool badName = false, badValue = false;
  std::string_view rest = head.substr(nl + 1);
  for (;;) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!field.empty() && field.back() == '\r') field.remove_suffix(1);
    if (field.empty()) break;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) return ProtocolError::BadRequest;
    std::string_view name = field.substr(0, colon);
    std::string_view value = trimSpaces(field.substr(colon + 1));
    // Recorded, not returned at once: a later line without a colon must still win as BadRequest,
    // and a bad name must win over an earlier bad value.
    if (!isToken(name)) badName = true;
    for (unsigned char c : value) {
      if (!isFieldValueChar(c)) badValue = true;
    }
    r.headers.push_back(Header{name, value});
  }
  if (badName) return ProtocolError::InvalidHeaderName;
  if (badValue) return ProtocolError::InvalidHeaderValue;

  // Host, Transfer-Encoding, Content-Length, Connection, Expect.
  int hosts = 0, codings = 0;
  std::string_view hostValue, coding;
  bool haveLength = false, badLength = false;
  bool closeAsked = false, keepAliveAsked = false;
  for (const Header& h : r.headers) {
    if (equalFold(h.name, "Host")) {
      if (++hosts == 1) hostValue = h.value;
    } else if (equalFold(h.name, "Transfer-Encoding")) {
      ++codings;
      coding = h.value;
    } else if (equalFold(h.name, "Content-Length")) {
      uint64_t n = 0;
      // contentLength holds the previous field's number here, so 2 then 2 passes and 1 then 2 does
      // not. badLength is never cleared, so a later good value cannot hide a bad one.
      if (!parseDecimal(h.value, n) || (haveLength && n != r.contentLength)) badLength = true;
      haveLength = true;
      r.contentLength = n;
    } else if (equalFold(h.name, "Connection")) {
      closeAsked = closeAsked || hasToken(h.value, "close");
      keepAliveAsked = keepAliveAsked || hasToken(h.value, "keep-alive");
    } else if (equalFold(h.name, "Expect")) {
      r.expectContinue = r.expectContinue || equalFold(h.value, "100-continue");
    }
  }
  // Any minor version from 1 up follows the HTTP/1.1 rules for Host and keep-alive.
  bool http11 = r.versionMinor >= 1;
  if (http11 && hosts == 0) return ProtocolError::MissingHost;
  if (hosts > 1) return ProtocolError::TooManyHosts;
  if (hosts == 1) {
    // An empty Host value runs this loop zero times and is accepted.
    for (unsigned char c : hostValue) {
      if (!isHostChar(c)) return ProtocolError::MalformedHost;
    }
    // The authority of an absolute target takes precedence, though the Host header has still been
    // checked.
    if (!r.absoluteForm) r.host = hostValue;
  }
  if (codings > 1 || (codings == 1 && !equalFold(coding, "chunked"))) {
    return ProtocolError::UnsupportedTransferCoding;
  }
  if (badLength || (codings == 1 && haveLength)) return ProtocolError::BadRequest;
  r.chunked = codings == 1;
  // HTTP/1.1 persists unless "close" is asked; HTTP/1.0 closes unless "keep-alive" is asked.
  // "close" wins when both appear.
  r.keepAlive = http11 ? !closeAsked : (keepAliveAsked && !closeAsked);
  return ProtocolError::None;
}

}  // namespace http
