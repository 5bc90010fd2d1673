// The HTTP layer and the router over real sockets against the built
// binary: exact status lines, headers and bodies, framing, persistent
// connections, protocol errors and hostile input.
#include "support/http_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>

namespace {

// Ends in its own CRLF so that more header lines can follow it directly. HTTP/1.1 requests here
// need it: the service answers 400 when Host is missing.
const std::string kHost = "Host: t\r\n";

// Builds a complete HTTP/1.1 GET. The blank line is added right after extra, so extra must be
// whole header lines that each end in CRLF, or be empty.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\n" + kHost + extra + "\r\n";
}

// GoogleTest builds a new fixture for each TEST_F, so each test has its own process, port and
// captured output, and log checks see only that test's requests.
class Http : public ::testing::Test {
 protected:
  // The macro works by returning from SetUp. A skip or a fatal failure here keeps the test body
  // from running.
  void SetUp() override { REQUIRE_SERVICE(service_); }
  // Constructed with the fixture, so the process is already started when SetUp polls it with
  // ready().
  HttpService service_;
};

TEST_F(Http, HealthAndTime) {
  HttpClient c(service_.port());
  HttpResponse r = c.roundTrip(get("/health?x=1"));
  ASSERT_TRUE(r.complete) << r.raw;
  // The Date value changes between runs, so it is compared as "*". The rest of the head must match
  // byte for byte, header order included. 15 is the length of {"status":"ok"}.
  EXPECT_EQ(r.headWithoutDate(),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: *\r\n"
            "Content-Length: 15\r\n\r\n");
  EXPECT_EQ(r.body, R"({"status":"ok"})");

  // A request body changes nothing, and is gone before the next request.
  r = c.roundTrip("GET /api/v1/time HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\n\r\nhello");
  // The length is fixed although the time is not: the stamp is always 20 characters, such as
  // 2024-01-01T00:00:00Z, which makes a 72-byte body.
  EXPECT_EQ(r.headWithoutDate(),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: *\r\n"
            "Content-Length: 72\r\n\r\n");
  EXPECT_TRUE(std::regex_match(
      r.body,
      std::regex(
          R"(\{"code":0,"data":\{"server_time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\},"msg":"success"\})")))
      << r.body;
  r = c.roundTrip(get("/health"));
  EXPECT_EQ(r.body, R"({"status":"ok"})");
}

TEST_F(Http, NotFoundRedirectAndOptions) {
  HttpClient c(service_.port());
  HttpResponse r = c.roundTrip(get("/"));
  // Shows that Date follows Content-Type directly. If Date were absent, find would give npos,
  // substr would return the whole answer and the comparison would fail.
  EXPECT_EQ(r.raw.substr(0, r.raw.find("\r\nDate: ")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain");
  EXPECT_EQ(r.headWithoutDate(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\n"
            "Content-Length: 18\r\n\r\n");
  EXPECT_EQ(r.body, "404 page not found");

  // HEAD is not served by the GET route. The answer still announces the 18 bytes of "404 page not
  // found", but under HTTP no body follows a HEAD answer.
  r = c.roundTrip("HEAD /health HTTP/1.1\r\n" + kHost + "\r\n", true);
  EXPECT_EQ(r.headWithoutDate(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\n"
            "Content-Length: 18\r\n\r\n");

  // A known path with the wrong method is a plain 404, not a 405 with an Allow header. The three
  // body bytes must also be consumed, since the next request uses the same connection.
  r = c.roundTrip("POST /health HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headerCount("Allow"), 0);
  EXPECT_EQ(r.body, "404 page not found");

  // A surplus trailing slash leads to the path without it. The 52 bytes are 35 of fixed markup and
  // text, including two newlines, plus the 17 of /api/v1/endpoints.
  r = c.roundTrip(get("/api/v1/endpoints/"));
  EXPECT_EQ(r.headWithoutDate(),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /api/v1/endpoints\r\n"
            "Content-Type: text/html; charset=utf-8\r\nDate: *\r\nContent-Length: 52\r\n\r\n");
  EXPECT_EQ(r.body, "<a href=\"/api/v1/endpoints\">Moved Permanently</a>.\n\n");

  // The forwarded prefix is put in front of the path in Location, so that the client is sent to
  // the address it sees.
  r = c.roundTrip(get("/api/v1/endpoints/", "X-Forwarded-Prefix: /svc\r\n"));
  EXPECT_EQ(r.header("Location"), "/svc/api/v1/endpoints");

  r = c.roundTrip("OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n");
  // There is no body and therefore no Content-Type.
  EXPECT_EQ(r.headWithoutDate(), "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
  // Another method with "*" is the router's: not found.
  r = c.roundTrip("GET * HTTP/1.1\r\n" + kHost + "\r\n");
  EXPECT_EQ(r.status, 404);

  // None of these reached the access log except the not-found ones.
  HttpResponse last = c.roundTrip(get("/health"));
  EXPECT_EQ(last.status, 200);
  ASSERT_TRUE(service_.process().waitForOutput("\"/health\"\n", std::chrono::seconds(5)));
  std::string log = service_.process().outSoFar();
  EXPECT_EQ(log.find("OPTIONS"), std::string::npos) << log;
  EXPECT_EQ(log.find("301"), std::string::npos) << log;
}

TEST_F(Http, LongBodiesAreChunkedOrCloseDelimited) {
  // A redirect repeats its query in the body: a long query makes a body over
  // the 2048-byte buffer.
  const std::string query(3000, 'q');
  const std::string location = "/health?" + query;
  // 35 bytes of markup plus the 3008 of the location give 3043, more than the buffer holds.
  const std::string body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  {
    HttpClient c(service_.port());
    HttpResponse r = c.roundTrip(get("/health/?" + query));
    ASSERT_TRUE(r.complete) << r.raw.substr(0, 300);
    // The head has to leave before the whole body is known, so HTTP/1.1 gets chunks in place of a
    // Content-Length.
    EXPECT_TRUE(r.chunked);
    EXPECT_EQ(r.headerCount("Content-Length"), 0);
    EXPECT_EQ(r.body, body);
    // The connection goes on after the last chunk.
    EXPECT_EQ(c.roundTrip(get("/health")).status, 200);
  }
  {
    HttpClient c(service_.port());
    // HTTP/1.0 has no chunked coding, so only closing the connection can mark the end of this
    // body. The request asks for keep-alive to show that it is refused in this case.
    ASSERT_TRUE(c.send("GET /health/?" + query + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto [raw, closed] = c.readUntilClose();
    EXPECT_TRUE(closed);
    size_t headEnd = raw.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    std::string head = raw.substr(0, headEnd);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
    // The body starts four bytes on, past the blank line, and must hold no chunk size lines.
    EXPECT_EQ(raw.substr(headEnd + 4), body);
  }
}

TEST_F(Http, PersistentConnections) {
  {  // pipelined: three requests in one write, three answers in order
    HttpClient c(service_.port());
    // All three requests can arrive in one read, so bytes left over after the first must be kept
    // and parsed as the next.
    ASSERT_TRUE(c.send(get("/health") + get("/nope") + get("/api/v1/time")));
    EXPECT_EQ(c.readResponse().status, 200);
    EXPECT_EQ(c.readResponse().status, 404);
    EXPECT_EQ(c.readResponse().status, 200);
  }
  {  // HTTP/1.0 without keep-alive: answer, then the server closes
    HttpClient c(service_.port());
    ASSERT_TRUE(c.send("GET /health HTTP/1.0\r\n\r\n"));
    auto [raw, closed] = c.readUntilClose();
    EXPECT_TRUE(closed);
    // The search string runs from the last header through the blank line into the body, so it also
    // shows that nothing stands between them.
    EXPECT_NE(raw.find("Content-Length: 15\r\n\r\n{\"status\":\"ok\"}"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Connection:"), std::string::npos) << raw;
  }
  {  // HTTP/1.0 with keep-alive: said so, and the connection stays
    HttpClient c(service_.port());
    HttpResponse r = c.roundTrip("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    // The header alone is only a promise; a second answer on the same socket shows that the
    // connection did stay open.
    EXPECT_EQ(c.roundTrip("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").status, 200);
  }
  {  // Connection: close on HTTP/1.1
    HttpClient c(service_.port());
    ASSERT_TRUE(c.send(get("/health", "Connection: close\r\n")));
    auto [raw, closed] = c.readUntilClose();
    EXPECT_TRUE(closed);
    // The leading CRLF makes the match a whole header line.
    EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
  }
  {  // a chunked request body is skipped, the next request is served
    HttpClient c(service_.port());
    // If the body were left unread, its "4" line would be taken for the start of the next request.
    HttpResponse r = c.roundTrip("POST /x HTTP/1.1\r\n" + kHost +
                                 "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(c.roundTrip(get("/health")).status, 200);
  }
  {  // waiting for 100-continue: answered, then closed rather than read
    HttpClient c(service_.port());
    // The ten announced bytes are never sent. The service cannot know whether they will come, so
    // bytes arriving later could not be told from a new request; closing settles that.
    ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\n" + kHost +
                       "Content-Length: 10\r\nExpect: 100-continue\r\n\r\n"));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.readUntilClose().second);
  }
}

TEST_F(Http, ProtocolErrorsCloseTheConnection) {
  // Expected bytes of a refusal. It has neither Date nor Content-Length, so its body ends where
  // the connection does.
  auto answer = [](const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Connection: close\r\n\r\n" +
           body;
  };
  // For refusals whose body repeats the text of the status line.
  auto plain = [&](const std::string& text) { return answer(text, text); };
  struct Case {
    std::string request, want;
  };
  // Each request breaks one rule and is paired with the full answer. The control-character literal
  // is split because "\x01b" would be read as a single escape. The binary request passes its
  // length, 15, since it contains zero bytes that would otherwise end the string.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", plain("400 Bad Request: missing required Host header")},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       plain("400 Bad Request: too many Host headers")},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", plain("400 Bad Request: malformed Host header")},
      {"GET / HTTP/1.1\r\n" + kHost + "Bad Name: x\r\n\r\n",
       plain("400 Bad Request: invalid header name")},
      {"GET / HTTP/1.1\r\n" + kHost +
           "X: a\x01"
           "b\r\n\r\n",
       plain("400 Bad Request: invalid header value")},
      {"GET / HTTP/2.0\r\n" + kHost + "\r\n",
       plain("505 HTTP Version Not Supported: unsupported protocol version")},
      {"GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip\r\n\r\n",
       answer("501 Not Implemented", "Unsupported transfer encoding")},
      {"GET /%zz HTTP/1.1\r\n" + kHost + "\r\n", plain("400 Bad Request")},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
       plain("400 Bad Request")},
      // 1 MiB of header block and the 4 KiB of slack beyond it
      {"GET / HTTP/1.1\r\n" + kHost + "X: " + std::string((1 << 20) + 4096, 'a') + "\r\n\r\n",
       plain("431 Request Header Fields Too Large")},
  };
  // Each case needs a fresh connection, as the previous one was ended by its answer.
  for (const Case& tc : cases) {
    HttpClient c(service_.port());
    ASSERT_TRUE(c.send(tc.request));
    auto [raw, closed] = c.readUntilClose();
    // Only the first 60 bytes go into a failure message; one request is over a megabyte long.
    EXPECT_EQ(raw, tc.want) << tc.request.substr(0, 60);
    EXPECT_TRUE(closed) << tc.request.substr(0, 60);
  }
  HttpClient after(service_.port());
  EXPECT_EQ(after.roundTrip(get("/health")).status, 200);
}

TEST_F(Http, ChunkedTrailerLinesAreJudgedAsHeaderLines) {
  const std::string head = "POST /x HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n";
  // One four-byte chunk and the zero-size chunk, without the closing blank line: trailer lines go
  // in between.
  const std::string chunks = "4\r\nabcd\r\n0\r\n";
  {  // an acceptable trailer is skipped with the body
    HttpClient c(service_.port());
    EXPECT_EQ(c.roundTrip(head + chunks + "T: v\r\n\r\n").status, 404);
    EXPECT_EQ(c.roundTrip(get("/health")).status, 200);
  }
  // A refused one gets, after the request's own answer, the answer the same
  // line gets in a header block, and the connection ends.
  auto answer = [](const std::string& text) {
    return "HTTP/1.1 " + text +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Connection: close\r\n\r\n" +
           text;
  };
  struct Case {
    std::string trailers, want;
  };
  // The last case has a bad value in its first line and a bad name in its second, and the name is
  // what gets reported: a bad name takes precedence over a bad value even when it comes later.
  const Case cases[] = {
      {"T v\r\n", answer("400 Bad Request")},
      {"Bad Name: v\r\n", answer("400 Bad Request: invalid header name")},
      {"T: a\x01"
       "b\r\n",
       answer("400 Bad Request: invalid header value")},
      {"T: \x01\r\nB@d: v\r\n", answer("400 Bad Request: invalid header name")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.trailers);
    HttpClient c(service_.port());
    // The request behind the trailers must stay unanswered. After a refused trailer its bytes
    // could not be trusted to start a new request.
    ASSERT_TRUE(c.send(head + chunks + tc.trailers + "\r\n" + get("/health")));
    EXPECT_EQ(c.readResponse().status, 404);
    auto [raw, closed] = c.readUntilClose();
    EXPECT_EQ(raw, tc.want);
    EXPECT_TRUE(closed);
  }
}

TEST_F(Http, LongBodiesEndTheConnectionWhateverTheirSplit) {
  constexpr size_t kLimit = 256 * 1024;
  // One chunk and the last chunk, kLimit + over bytes in all.
  auto chunked = [](size_t over) {
    // The 14 bytes are 5 hex digits, 2 for their CRLF, 2 for the CRLF after the data and 5 for
    // "0\r\n\r\n". With over = 0 the chunk has 262130 bytes, 3fff2 in hex. The framing thus counts
    // toward the limit, not just the data.
    size_t size = kLimit + over - 14;  // a five-digit size line, CRLFs and "0\r\n\r\n"
    char hex[16];
    std::snprintf(hex, sizeof hex, "%zx", size);
    return std::string(hex) + "\r\n" + std::string(size, 'c') + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string framing, body;
    // Whether the connection still serves another request after this body.
    bool kept;
  };
  const Case cases[] = {
      {"length at the limit", "Content-Length: 262144\r\n", std::string(kLimit, 'b'), true},
      {"length over it", "Content-Length: 262145\r\n", std::string(kLimit + 1, 'b'), false},
      {"chunked at the limit", "Transfer-Encoding: chunked\r\n", chunked(0), true},
      {"chunked over it", "Transfer-Encoding: chunked\r\n", chunked(1), false},
  };
  for (const Case& tc : cases) {
    // Guards the arithmetic in chunked: a size line of other than five digits would put the body
    // off the boundary.
    ASSERT_EQ(tc.body.size(), kLimit + (tc.kept ? 0 : 1)) << tc.name;
    // The body is either on its way with the head or sent only after the answer has been read. The
    // outcome must not depend on which.
    for (bool oneWrite : {true, false}) {
      SCOPED_TRACE(std::string(tc.name) +
                   (oneWrite ? ", head and body in one write" : ", the body after the answer"));
      const std::string head = "POST /x HTTP/1.1\r\n" + kHost + tc.framing + "\r\n";
      HttpClient c(service_.port());
      HttpResponse r;
      if (oneWrite) {
        ASSERT_TRUE(c.send(head + tc.body));
        r = c.readResponse();
      } else {
        ASSERT_TRUE(c.send(head));
        r = c.readResponse();
        c.send(tc.body);  // may fail once the service has closed
      }
      EXPECT_EQ(r.status, 404);
      // Both ways the request itself gets its 404; the limit only decides whether the connection
      // can be used again.
      EXPECT_EQ(c.roundTrip(get("/health")).status == 200, tc.kept);
    }
  }
}

TEST_F(Http, HostileInputLeavesOthersServed) {
  // Stays open through all the abuse below and is used again at the end, so damage to an
  // established connection would show, not just failure to accept new ones.
  HttpClient bystander(service_.port());
  ASSERT_EQ(bystander.roundTrip(get("/health")).status, 200);
  {  // a 1 MiB request line with its end in reach is an ordinary request
    HttpClient c(service_.port());
    // The whole request is 1048603 bytes, 27 over 1 MiB, and fits within the 4 KiB of slack.
    HttpResponse r = c.roundTrip(get("/" + std::string(1 << 20, 'a')));
    EXPECT_EQ(r.status, 404);
  }
  {  // thousands of headers
    std::string many;
    // All 5000 lines come to 58890 bytes, far below the size limit, so this tests the number of
    // headers and not their volume.
    for (int i = 0; i < 5000; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
    HttpClient c(service_.port());
    EXPECT_EQ(c.roundTrip(get("/health", many)).status, 200);
  }
  {  // an endless header block, sent in pieces, is cut off at the limit
    HttpClient c(service_.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n" + kHost));
    std::string line = "X: " + std::string(8000, 'b') + "\r\n";
    bool sent = true;
    // Each line is 8005 bytes, so 140 of them make 1120700, beyond the 1052672 of limit plus
    // slack. The loop stops early if the service has closed and a send fails.
    for (int i = 0; i < 140 && sent; ++i) sent = c.send(line);
    auto [raw, closed] = c.readUntilClose();
    EXPECT_EQ(raw.substr(0, 44), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_TRUE(closed);
  }
  for (int i = 0; i < 20; ++i) {  // clients that leave mid-request
    HttpClient c(service_.port());
    c.send("GET /health HTTP/1.1\r\nHo");
  }
  for (int i = 0; i < 20; ++i) {  // and mid-response, with a large answer pending
    HttpClient c(service_.port());
    // Two pipelined redirects, each with a body of over 200000 bytes, and the client goes without
    // reading either.
    c.send(get("/health/?" + std::string(200000, 'q')) +
           get("/health/?" + std::string(200000, 'q')));
  }
  {  // random bytes
    std::string noise;
    unsigned x = 12345;
    for (int i = 0; i < 4096; ++i) {
      // A fixed seed gives the same bytes on every run, so a failure can be repeated. Unsigned
      // overflow wraps by definition.
      x = x * 1103515245 + 12345;
      noise += static_cast<char>(x >> 16);
    }
    HttpClient c(service_.port());
    // The blank line ends the header block, so the service can judge the noise without waiting for
    // more. The send result is ignored because the service may close early.
    c.send(noise + "\r\n\r\n");
    auto [raw, closed] = c.readUntilClose();
    EXPECT_EQ(raw.substr(0, 12), "HTTP/1.1 400");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(bystander.roundTrip(get("/health")).status, 200);
  EXPECT_TRUE(service_.process().running());
}

// With no host in server.addr, one port must answer on both loopback addresses.
TEST(HttpListen, EmptyHostListensOnIPv4AndIPv6) {
  HttpService service({}, ":{port}");
  REQUIRE_SERVICE(service);
  HttpClient v4(service.port(), "127.0.0.1");
  EXPECT_EQ(v4.roundTrip(get("/health")).status, 200);
  HttpClient v6(service.port(), "::1");
  if (!v6.connected()) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(v6.roundTrip(get("/health")).status, 200);
}

}  // namespace
