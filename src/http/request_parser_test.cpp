/*
 * Exercises the head parser with literal requests, going through scan and parse together as a
 * caller would. Table tests cover which error each malformed head earns and how the body and
 * keep-alive fields are settled; the others check the extracted fields, byte-by-byte scanning and
 * the exact size limit. The last test compares three refusal answers byte for byte.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace http {
namespace {

// Bundles a request with the buffer it refers to, so a test can inspect the views after parse()
// has returned.
struct Parsed {
  // Held by pointer so the characters stay in place when a Parsed is moved or copied. A plain
  // std::string may keep short text inside the object, and moving it would leave the views
  // dangling.
  std::shared_ptr<const std::string> bytes;  // the request's views point here
  HeadScan scan;
  // Stays None for an Incomplete scan too, so None alone does not prove that the head was parsed.
  ProtocolError error = ProtocolError::None;
  Request request;
};

// Scans and parses a complete buffer the way the connection does.
Parsed parse(std::string text) {
  Parsed p;
  p.bytes = std::make_shared<const std::string>(std::move(text));
  const std::string& bytes = *p.bytes;
  scanHead(bytes, p.scan);
  if (p.scan.state == HeadScan::TooLarge) {
    // scanHead reports size through its state, so the matching error is set here.
    p.error = ProtocolError::HeaderTooLarge;
  } else if (p.scan.state == HeadScan::Complete) {
    // Starting at scan.start drops a leading CRLF, and stopping at scan.end keeps bytes after the
    // empty line out of the parse.
    p.error = parseHead(std::string_view(bytes).substr(p.scan.start, p.scan.end - p.scan.start),
                        p.request);
  }
  return p;
}

// Each row gives one head and the error it must earn. Rows with two faults pin the order of the
// checks: "value beats host" has a control byte and no Host, and must report the value.
TEST(RequestParser, Classification) {
  struct Case {
    const char* name;
    std::string head;
    ProtocolError want;
  };
  // A valid Host line for rows about something else; without it an HTTP/1.1 row expecting None
  // would end as MissingHost.
  const std::string host = "Host: x\r\n";
  const Case cases[] = {
      {"plain GET", "GET / HTTP/1.1\r\n" + host + "\r\n", ProtocolError::None},
      {"HTTP/1.0 needs no host", "GET / HTTP/1.0\r\n\r\n", ProtocolError::None},
      {"HTTP/1.2 is served", "GET / HTTP/1.2\r\n" + host + "\r\n", ProtocolError::None},
      {"leading CRLF skipped", "\r\nGET / HTTP/1.1\r\n" + host + "\r\n", ProtocolError::None},
      {"bare LF ends header lines", "GET / HTTP/1.1\r\nHost: x\n\n", ProtocolError::None},
      {"empty request line", "\r\n\r\n", ProtocolError::BadRequest},
      {"request line without CR", "GET / HTTP/1.1\n" + host + "\r\n", ProtocolError::BadRequest},
      {"two spaces", "GET  / HTTP/1.1\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"no version", "GET /\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"lower-case version", "GET / http/1.1\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"version too long", "GET / HTTP/1.10\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"method not a token", "G(T / HTTP/1.1\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"relative target", "GET x HTTP/1.1\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"control byte in target", "GET /a\x01 HTTP/1.1\r\n" + host + "\r\n",
       ProtocolError::BadRequest},
      {"bad escape", "GET /a%zz HTTP/1.1\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"truncated escape", "GET /a%2 HTTP/1.1\r\n" + host + "\r\n", ProtocolError::BadRequest},
      {"bad escape in query is fine", "GET /a?x=%zz HTTP/1.1\r\n" + host + "\r\n",
       ProtocolError::None},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", ProtocolError::VersionNotSupported},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", ProtocolError::VersionNotSupported},
      {"header without colon", "GET / HTTP/1.1\r\n" + host + "junk\r\n\r\n",
       ProtocolError::BadRequest},
      {"space in name", "GET / HTTP/1.1\r\n" + host + "Bad Name: v\r\n\r\n",
       ProtocolError::InvalidHeaderName},
      {"empty name", "GET / HTTP/1.1\r\n" + host + ": v\r\n\r\n", ProtocolError::InvalidHeaderName},
      {"folded line", "GET / HTTP/1.1\r\n" + host + " folded: v\r\n\r\n",
       ProtocolError::InvalidHeaderName},
      {"name beats an earlier bad value", "GET / HTTP/1.1\r\nA: \x01\r\nB C: v\r\n\r\n",
       ProtocolError::InvalidHeaderName},
      {"control byte in value", "GET / HTTP/1.1\r\n" + host + "A: x\x7fy\r\n\r\n",
       ProtocolError::InvalidHeaderValue},
      {"CR inside value", "GET / HTTP/1.1\r\n" + host + "A: x\ry\r\n\r\n",
       ProtocolError::InvalidHeaderValue},
      {"tab and high bytes allowed", "GET / HTTP/1.1\r\n" + host + "A: x\ty\xc3\xa9\r\n\r\n",
       ProtocolError::None},
      {"value beats host", "GET / HTTP/1.1\r\nA: \x02\r\n\r\n", ProtocolError::InvalidHeaderValue},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", ProtocolError::MissingHost},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", ProtocolError::TooManyHosts},
      {"two hosts on 1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
       ProtocolError::TooManyHosts},
      {"malformed host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", ProtocolError::MalformedHost},
      {"host with port and brackets", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n",
       ProtocolError::None},
      {"empty host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", ProtocolError::None},
      {"host beats coding", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       ProtocolError::MissingHost},
      {"gzip coding", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
       ProtocolError::UnsupportedTransferCoding},
      {"coding list", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       ProtocolError::UnsupportedTransferCoding},
      {"two coding fields",
       "GET / HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       ProtocolError::UnsupportedTransferCoding},
      {"chunked", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n",
       ProtocolError::None},
      {"chunked with length",
       "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       ProtocolError::BadRequest},
      {"bad length", "GET / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
       ProtocolError::BadRequest},
      {"empty length", "GET / HTTP/1.1\r\n" + host + "Content-Length:\r\n\r\n",
       ProtocolError::BadRequest},
      {"conflicting lengths",
       "GET / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
       ProtocolError::BadRequest},
      {"repeated equal lengths",
       "GET / HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n",
       ProtocolError::None},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.head);
    // A row missing its empty line would otherwise skip parseHead and pass wherever None is
    // wanted.
    ASSERT_EQ(p.scan.state, HeadScan::Complete) << c.name;
    EXPECT_EQ(p.error, c.want) << c.name;
  }
}

// Checks what ends up in the Request for three target forms: a plain path, an absolute URL and the
// asterisk.
TEST(RequestParser, Fields) {
  Parsed p = parse(
      "GET /api/v1/endpoints/a%20b+c?x=a|b&q={%22a%22:1} HTTP/1.1\r\nHost: example.com\r\n"
      "X-Forwarded-Prefix:   /svc \t\r\nConnection: Close\r\n\r\n");
  ASSERT_EQ(p.error, ProtocolError::None);
  const Request& r = p.request;
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/v1/endpoints/a%20b+c?x=a|b&q={%22a%22:1}");
  // Only the path is decoded: %20 becomes a space and '+' stays, while the query below keeps its
  // %22.
  EXPECT_EQ(r.path, "/api/v1/endpoints/a b+c");
  EXPECT_EQ(r.rawQuery, "x=a|b&q={%22a%22:1}");
  EXPECT_EQ(r.host, "example.com");
  // The lookup ignores case, and the spaces and tab around the value are gone.
  EXPECT_EQ(r.header("x-forwarded-prefix"), "/svc");
  EXPECT_EQ(r.findHeader("Absent"), nullptr);
  // "Close" with a capital still counts as the close option.
  EXPECT_FALSE(r.keepAlive);
  EXPECT_FALSE(r.absoluteForm);

  // r refers to p.request, so from here on it would show the new request. The remaining checks
  // name p.request directly.
  p = parse("GET http://h.example:8080/health?x=1 HTTP/1.1\r\nHost: other\r\n\r\n");
  ASSERT_EQ(p.error, ProtocolError::None);
  EXPECT_TRUE(p.request.absoluteForm);
  // The target's authority, port included, replaces the Host header's "other".
  EXPECT_EQ(p.request.host, "h.example:8080");
  EXPECT_EQ(p.request.path, "/health");
  EXPECT_EQ(p.request.rawQuery, "x=1");

  p = parse("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(p.error, ProtocolError::None);
  // The asterisk is stored as the path itself, with no slash added.
  EXPECT_EQ(p.request.path, "*");
}

// The columns after the head are keepAlive, chunked, contentLength and expectContinue. The two
// HTTP/1.0 rows show that this version closes by default and persists when asked.
TEST(RequestParser, KeepAliveAndBody) {
  struct Case {
    std::string head;
    bool keepAlive;
    bool chunked;
    uint64_t length;
    bool expect;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, false, 0, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: foo, close\r\n\r\n", false, false, 0, false},
      {"GET / HTTP/1.0\r\n\r\n", false, false, 0, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, false, 0, false},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\nExpect: 100-continue\r\n\r\n", true,
       false, 12, true},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", true, true, 0, false},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.head);
    ASSERT_EQ(p.error, ProtocolError::None) << c.head;
    EXPECT_EQ(p.request.keepAlive, c.keepAlive) << c.head;
    EXPECT_EQ(p.request.chunked, c.chunked) << c.head;
    EXPECT_EQ(p.request.contentLength, c.length) << c.head;
    EXPECT_EQ(p.request.expectContinue, c.expect) << c.head;
  }
}

TEST(RequestParser, ScanFindsTheEndIncrementally) {
  // Starts with a CRLF to be skipped and ends with the beginning of a second request, which must
  // stay outside the head.
  const std::string bytes = "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\nGET /next";
  HeadScan scan;
  // Grows the buffer one byte at a time with the same HeadScan, so each call resumes from the
  // saved offsets. At n = 1 the buffer is a lone CR and the scan has to wait.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    scanHead(std::string_view(bytes).substr(0, n), scan);
    if (scan.state == HeadScan::Complete) {
      // The skipped CRLF, request line, Host line and empty line take 2 + 16 + 9 + 2 = 29 bytes,
      // so Complete must come at n = 29, no sooner and no later.
      EXPECT_EQ(n, bytes.find("GET /next"));
      break;
    }
    ASSERT_EQ(scan.state, HeadScan::Incomplete) << n;
  }
  // Catches a loop that ran out of bytes without completing.
  EXPECT_EQ(scan.state, HeadScan::Complete);
  EXPECT_EQ(scan.start, 2u);
  EXPECT_EQ(scan.end, bytes.find("GET /next"));
}

TEST(RequestParser, HeadLimit) {
  // A head that ends exactly at the limit is accepted; one byte more is not.
  std::string line = "GET / HTTP/1.1\r\nHost: x\r\nA: ";
  // The 4 is the closing "\r\n\r\n". With kMaxHeadBytes at 1052672 and a 28-byte line, the filler
  // is 1052640 bytes.
  std::string fits = line + std::string(kMaxHeadBytes - line.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), kMaxHeadBytes);
  EXPECT_EQ(parse(fits).error, ProtocolError::None);
  // The limit counts from the request line, so the two skipped bytes do not use it up.
  EXPECT_EQ(parse("\r\n" + fits).error, ProtocolError::None);
  // One more filler byte puts the final newline at index 1052672, equal to the limit and so out of
  // reach.
  std::string over = line + std::string(kMaxHeadBytes - line.size() - 3, 'a') + "\r\n\r\n";
  EXPECT_EQ(parse(over).error, ProtocolError::HeaderTooLarge);
  // A request line of 1 MiB with its end in reach is an ordinary request.
  std::string longLine = "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // The head is 27 bytes over 1 MiB, well within the extra 4096.
  EXPECT_EQ(parse(longLine).error, ProtocolError::None);
  // Without an end it is refused once the limit is in the buffer, not before.
  std::string endless(kMaxHeadBytes - 1, 'a');
  // At 1052671 bytes the limit is not yet reached and an end could still arrive; the next byte
  // settles it.
  EXPECT_EQ(parse(endless).scan.state, HeadScan::Incomplete);
  EXPECT_EQ(parse(endless + "a").scan.state, HeadScan::TooLarge);
}

// The expected texts are spelled out in full, so a change to the shared header text or to a body
// shows up here.
TEST(ProtocolErrorAnswer, ExactBytes) {
  EXPECT_EQ(protocolErrorAnswer(ProtocolError::MissingHost),
            "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request: missing required Host header");
  EXPECT_EQ(protocolErrorAnswer(ProtocolError::BadRequest),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n400 Bad Request");
  // The one answer whose body is not its status text.
  EXPECT_EQ(protocolErrorAnswer(ProtocolError::UnsupportedTransferCoding),
            "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\nUnsupported transfer encoding");
}

}  // namespace
}  // namespace http
