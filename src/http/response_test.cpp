/*
 * Runs responses against a wire that collects the bytes in a string and compares them with the
 * text expected. respond() takes one exchange through reset, writes and finish, then blanks the
 * date so that the clock does not affect the result. Framing is checked on whole messages, while
 * the long chunked body is decoded first and compared as content. The other tests also drive
 * Response directly, to reach repeated headers, failed sends and sends that are only partly taken.
 */
#include "http/response.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>

#include "support/run_task.h"
#include "support/string_wire.h"

namespace http {
namespace {

// The defaults describe an HTTP/1.1 exchange without body bytes that may keep its connection, so
// {} is enough when only the status matters.
struct Exchange {
  bool head = false;
  int minor = 1;
  bool keepAlive = true;
  std::vector<std::string> writes;
};

std::string respond(const Exchange& ex, int status = 200) {
  StringWire wire;
  Response resp;
  runTask([&]() -> boost::asio::awaitable<void> {
    resp.reset(&wire, ex.head, 1, ex.minor, ex.keepAlive);
    resp.setStatus(status);
    resp.setHeader("Content-Type", "text/plain");
    for (const std::string& w : ex.writes) {
      base::Error err = co_await resp.write(w);
      // EXPECT rather than ASSERT, here and in the other coroutines: ASSERT leaves with a plain
      // return, which a coroutine does not allow.
      EXPECT_TRUE(err.ok());
    }
    base::Error err = co_await resp.finish();
    EXPECT_TRUE(err.ok());
  }());
  return blankDate(wire.sent);
}

TEST(Response, Framing) {
  // 3000 bytes overflow the buffer in a single write; full fills it exactly, the longest body that
  // still gets a Content-Length.
  const std::string big(3000, 'x');
  const std::string full(kResponseBufferSize, 'y');
  struct Case {
    const char* name;
    Exchange ex;
    std::string want;
  };
  // The numbers follow from the writes: 5 + 6 bytes give length 11, and "ab" with big shares one
  // chunk of 3002 bytes, hex bba. HTTP/1.0 requests are also answered with "HTTP/1.1", which is
  // fixed text in the status line.
  const Case cases[] = {
      {"small body",
       {false, 1, true, {"hello", " world"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 11\r\n\r\n"
       "hello world"},
      {"empty body",
       {false, 1, true, {}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
      {"exactly the buffer",
       {false, 1, true, {full}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 2048\r\n\r\n" +
           full},
      {"HEAD counts, sends nothing",
       {true, 1, true, {"404 page not found"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 18\r\n\r\n"},
      {"over the buffer, HTTP/1.1",
       {false, 1, true, {"ab", big}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nTransfer-Encoding: chunked\r\n"
       "\r\nbba\r\nab" +
           big + "\r\n0\r\n\r\n"},
      {"over the buffer, HTTP/1.0",
       {false, 0, false, {big}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n" + big},
      {"HTTP/1.0 keep-alive",
       {false, 0, true, {"ok"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 2\r\n"
       "Connection: keep-alive\r\n\r\nok"},
      {"HTTP/1.1 closing",
       {false, 1, false, {"ok"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\nok"},
      {"HEAD over the buffer",
       {true, 1, true, {big}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(respond(c.ex), c.want) << c.name;
}

TEST(Response, ChunkedBodyDecodesToWhatWasWritten) {
  // Many writes that cross the buffer several times.
  std::string body;
  Exchange ex;
  for (int i = 0; i < 50; ++i) {
    // Lengths run from 100 to 1913, so no write overflows the buffer alone; the bytes have to add
    // up. The ninth is the first to do so: 1836 held and 396 new make a chunk of 2232 bytes, size
    // line "8b8". The changing letter lets lost or swapped pieces show.
    ex.writes.push_back(
        std::string(static_cast<size_t>(100 + i * 37), static_cast<char>('a' + i % 26)));
    body += ex.writes.back();
  }
  std::string sent = respond(ex);
  size_t headEnd = sent.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  ASSERT_NE(sent.substr(0, headEnd).find("Transfer-Encoding: chunked"), std::string::npos);
  std::string chunks = sent.substr(headEnd + 4), decoded;
  while (true) {
    size_t nl = chunks.find("\r\n");
    ASSERT_NE(nl, std::string::npos);
    size_t n = std::stoul(chunks.substr(0, nl), nullptr, 16);
    if (n == 0) {
      // The end marker must be the last thing sent, with no bytes after it.
      EXPECT_EQ(chunks.substr(nl), "\r\n\r\n");
      break;
    }
    decoded += chunks.substr(nl + 2, n);
    ASSERT_EQ(chunks.substr(nl + 2 + n, 2), "\r\n");
    // Skips the size digits, the data and two line ends of 2 bytes each. After "8b8" nl is 3, so
    // the next size line starts at 3 + 4 + 2232 = 2239.
    chunks = chunks.substr(nl + 4 + n);
  }
  EXPECT_EQ(decoded, body);
}

TEST(Response, StatusLineAndHeaderReplacement) {
  EXPECT_NE(respond({}, 404).find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
  EXPECT_NE(respond({}, 599).find("HTTP/1.1 599 status code 599\r\n"), std::string::npos);
  StringWire wire;
  Response resp;
  runTask([&]() -> boost::asio::awaitable<void> {
    resp.reset(&wire, false, 1, 1, true);
    resp.setHeader("Content-Type", "a");
    // Differs from the first name only in case, so it replaces the value, and the output keeps the
    // first spelling.
    resp.setHeader("content-type", "b");
    base::Error err = co_await resp.finish();
    EXPECT_TRUE(err.ok());
  }());
  EXPECT_EQ(blankDate(wire.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: b\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
}

TEST(Response, FailedSendIsStickyAndEndsKeepAlive) {
  StringWire wire;
  wire.fail = true;
  Response resp;
  runTask([&]() -> boost::asio::awaitable<void> {
    resp.reset(&wire, false, 1, 1, true);
    // Long enough to force a send at once. write() holds only a view, and the temporary string
    // lives until the co_await is done.
    base::Error first = co_await resp.write(std::string(3000, 'x'));
    EXPECT_FALSE(first.ok());
    // Four bytes would fit the buffer, but after a failure buffer() refuses them, so write() hands
    // back the first error.
    base::Error second = co_await resp.write("more");
    EXPECT_TRUE(second.is(first));
    base::Error last = co_await resp.finish();
    EXPECT_TRUE(last.is(first));
  }());
  // Only the first write reached the wire; the second write and finish() stopped at the kept
  // failure.
  EXPECT_EQ(wire.sends, 1);
  EXPECT_FALSE(resp.keepAlive());
}

// The usual answer goes out with one send that does not wait; what the
// socket does not take at once follows through finish(), and a failure is
// kept as a failed write's would be.
TEST(Response, FinishWithoutWaitingSendsWhatFinishWould) {
  const std::string whole = respond({false, 1, true, {"hello world"}});
  // The limits let the wire take everything, nothing, one byte, part of the Content-Type line, or
  // nearly all. whole has its date blanked and is thus shorter than the real frame, so its size
  // less one still leaves a remainder.
  for (size_t limit : {std::string::npos, size_t{0}, size_t{1}, size_t{40}, whole.size() - 1}) {
    SCOPED_TRACE(limit);
    StringWire wire;
    wire.nowLimit = limit;
    Response resp;
    bool done = false;
    runTask([&]() -> boost::asio::awaitable<void> {
      resp.reset(&wire, false, 1, 1, true);
      resp.setHeader("Content-Type", "text/plain");
      EXPECT_TRUE(resp.buffer("hello world"));
      base::Error err;
      done = resp.finishNow(err);
      if (!done) err = co_await resp.finish();
      EXPECT_TRUE(err.ok());
    }());
    // Only the unlimited wire completes in finishNow(); the others need finish(), and the joined
    // bytes must match without a gap or a repeat.
    EXPECT_EQ(done, limit == std::string::npos);
    EXPECT_EQ(blankDate(wire.sent), whole);
    EXPECT_TRUE(resp.keepAlive());
  }

  StringWire broken;
  broken.fail = true;
  Response resp;
  resp.reset(&broken, false, 1, 1, true);
  base::Error err;
  // True means done, not successful: the failure comes back in err, and there is nothing left to
  // await.
  EXPECT_TRUE(resp.finishNow(err));
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(resp.keepAlive());
}

}  // namespace
}  // namespace http
