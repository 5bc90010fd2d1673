/*
 * Compares whole dumps and canonical names with exact text, so a change of order, spacing or line
 * ending fails a test. The fields are views over string literals, which outlive each call. The
 * tests cover layout with masking, the request line with its optional Host, escaping, and
 * capitalisation of names.
 */
#include "web/request_dump.h"

#include <gtest/gtest.h>

#include <vector>

namespace web {
namespace {

TEST(RequestDump, LayoutOrderAndCredentials) {
  std::vector<DumpField> fields = {
      {"x-forwarded-for", "203.0.113.7"}, {"Host", "example.com"},
      {"cookie", "session=secret"},       {"ACCEPT", "  */*\t"},
      {"Authorization", "Bearer secret"}, {"proxy-authorization", "Basic c2VjcmV0"},
      {"Trailer", "X-Checksum"},          {"Transfer-Encoding", "chunked"},
      {"accept", "text/plain"},           {"X-Empty", ""},
  };
  // The initialiser is positional, so it depends on the member order of DumpRequest.
  DumpRequest r{"POST", "/api/v1/endpoints/42?a=1", 1, 1, "example.com", false, fields};
  EXPECT_EQ(requestDump(r),
            "POST /api/v1/endpoints/42?a=1 HTTP/1.1\r\n"
            "Host: example.com\r\n"
            "Transfer-Encoding: chunked\r\n"
            "Accept: */*\r\n"
            "Accept: text/plain\r\n"
            "Authorization: *\r\n"
            "Cookie: *\r\n"
            "Proxy-Authorization: *\r\n"
            "X-Empty: \r\n"
            "X-Forwarded-For: 203.0.113.7\r\n"
            "\r\n");
}

TEST(RequestDump, HostLineAndVersion) {
  struct Case {
    const char* target;
    int major, minor;
    const char* host;
    bool absolute;
    const char* want;
  } cases[] = {
      {"/health", 1, 0, "", false, "GET /health HTTP/1.0\r\n\r\n"},
      {"/health", 1, 1, "h:9090", false, "GET /health HTTP/1.1\r\nHost: h:9090\r\n\r\n"},
      {"http://h/health", 1, 1, "h", true, "GET http://h/health HTTP/1.1\r\n\r\n"},
      {"HTTPS://h/health", 1, 2, "h", true, "GET HTTPS://h/health HTTP/1.2\r\n\r\n"},
  };
  // The last two rows pass a host that must not be printed: the flag decides this, not the
  // target's text.
  for (const Case& c : cases) {
    DumpRequest r{"GET", c.target, c.major, c.minor, c.host, c.absolute, {}};
    EXPECT_EQ(requestDump(r), c.want) << c.target;
  }
}

// Request bytes never reach the console raw; quotes and backslashes stay.
TEST(RequestDump, EscapesTargetAndValues) {
  std::vector<DumpField> fields = {
      {"User-Agent", "a\x1b[31mb\"\\\x7f\xc2\x85\xff"},
      {"X-Line", "one\r\ntwo"},
  };
  DumpRequest r{"GET", "/a\x1b]0;title\x07\xe2\x80\xae", 1, 1, "h", false, fields};
  // "one" and "two" end up two spaces apart because CR and LF are each replaced by one.
  EXPECT_EQ(requestDump(r),
            "GET /a\\x1b]0;title\\a\\u202e HTTP/1.1\r\n"
            "Host: h\r\n"
            "User-Agent: a\\x1b[31mb\"\\\\x7f\\u0085\\xff\r\n"
            "X-Line: one  two\r\n"
            "\r\n");
}

TEST(RequestDump, CanonicalFieldNames) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"x-forwarded-for", "X-Forwarded-For"},
               {"HOST", "Host"},
               {"content-MD5", "Content-Md5"},
               {"a--b", "A--B"},
               {"-x", "-X"},
               {"x_y", "X_y"}};
  for (const Case& c : cases) EXPECT_EQ(canonicalFieldName(c.in), c.want);
}

}  // namespace
}  // namespace web
