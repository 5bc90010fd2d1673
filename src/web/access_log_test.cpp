/*
 * Pins the access log's text byte for byte: the latency column alone, then whole lines without
 * colour, with colour and with recorded errors. Each line test fills an AccessLogLine, appends it
 * to a string and compares the result with text spelled out here. The stamp depends on the
 * machine's time zone, so stamp() works it out at run time and the fixed remainder is joined to
 * it.
 */
#include "web/access_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace web {
namespace {

using namespace std::chrono_literals;

std::string latency(std::chrono::nanoseconds d) {
  std::string out;
  appendLatency(out, d);
  return out;
}

// Trailing zeros of a fraction go, so 123450ns gives 123.45µs, and a unit holds until the next is
// reached: 999999999ns stays in ms. Over a minute the fraction is dropped, not rounded: 2min +
// 3700ms is 123.7s and gives 2m3s.
TEST(AccessLogLatency, EveryUnitAndTheMinuteCut) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {1us, "1µs"},
      {123456ns, "123.456µs"},
      {123450ns, "123.45µs"},
      {1200us, "1.2ms"},
      {999999999ns, "999.999999ms"},
      {1500ms, "1.5s"},
      {59000001us, "59.000001s"},
      {59900012345ns, "59.900012345s"},
      {60s, "1m0s"},        // exactly a minute is not cut
      {60s + 1ns, "1m0s"},  // just over a minute loses its fraction
      {61400ms, "1m1s"},
      {2min + 3700ms, "2m3s"},
      {1h + 5s + 999ms, "1h0m5s"},
      {26h + 3min + 4s, "26h3m4s"},
  };
  for (const Case& c : cases) EXPECT_EQ(latency(c.in), c.want) << c.in.count();
}

// The stamp as an independent oracle computes it.
std::string stamp(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Local time, so no case can hold a literal stamp. The text is 21 characters and fits buf with
  // its ending null.
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d - %H:%M:%S", &tm);
  return buf;
}

struct LineCase {
  const char* name;
  int status;
  std::chrono::nanoseconds latency;
  const char* client;
  const char* method;
  std::string path;
  std::string query;
  const char* wantAfterStamp;
};

// The columns are 3 wide for the status, 13 for the latency, 15 for the client and 7 for the
// method; a longer value pushes the rest of the line right. The latency is padded by characters,
// not bytes: 123.456µs is 9 characters in 10 bytes and gets 4 spaces.
TEST(AccessLogLine, PlainLayout) {
  auto end = std::chrono::system_clock::from_time_t(1719857109) + 250ms;
  const LineCase cases[] = {
      {"example", 200, 123456ns, "127.0.0.1", "GET", "/api/v1/time", "",
       " | 200 |     123.456µs |       127.0.0.1 | GET      \"/api/v1/time\"\n"},
      {"query", 200, 850ns, "127.0.0.1", "GET", "/health", "x=1",
       " | 200 |         850ns |       127.0.0.1 | GET      \"/health?x=1\"\n"},
      {"not found head", 404, 1200us, "::1", "HEAD", "/health", "",
       " | 404 |         1.2ms |             ::1 | HEAD     \"/health\"\n"},
      {"line feed in path", 404, 2s, "10.0.0.1", "GET", "/a\nb", "",
       " | 404 |            2s |        10.0.0.1 | GET      \"/a\\nb\"\n"},
      {"escape and colour injection", 404, 1ns, "10.0.0.1", "GET", "/\x1b[31m\"\\\xc2\xa0\xff",
       "q=\"\x1b",
       " | 404 |           1ns |        10.0.0.1 | GET      "
       "\"/\\x1b[31m\\\"\\\\\\u00a0\\xff?q=\\\"\\x1b\"\n"},
      {"no client, long values not cut", 99, 61400ms, "", "PROPFIND", "/", "",
       " |  99 |          1m1s |                 | PROPFIND  \"/\"\n"},
      {"wide client", 500, 1h, "2001:db8:85a3::8a2e:370:7334", "DELETE", "/x", "",
       " | 500 |        1h0m0s | 2001:db8:85a3::8a2e:370:7334 | DELETE   \"/x\"\n"},
  };
  for (const LineCase& c : cases) {
    // Text already in out must survive, since the function appends.
    std::string out = "kept";
    AccessLogLine line{end, c.status, c.latency, c.client, c.method, c.path, c.query, {}};
    appendAccessLogLine(out, line, false);
    EXPECT_EQ(out, "kept[API] " + stamp(end) + c.wantAfterStamp) << c.name;
  }
}

// 500, 99 and 600 share one status colour, and the method is matched by case: "get" gets only the
// reset sequence.
TEST(AccessLogLine, ColourPieces) {
  auto end = std::chrono::system_clock::from_time_t(1719857109);
  struct Case {
    int status;
    const char* method;
    const char* statusColour;
    const char* methodColour;
  } cases[] = {
      {200, "GET", "\x1b[97;42m", "\x1b[97;44m"},     {101, "POST", "\x1b[90;47m", "\x1b[97;46m"},
      {301, "PUT", "\x1b[90;47m", "\x1b[90;43m"},     {404, "DELETE", "\x1b[90;43m", "\x1b[97;41m"},
      {500, "PATCH", "\x1b[97;41m", "\x1b[97;42m"},   {99, "HEAD", "\x1b[97;41m", "\x1b[97;45m"},
      {600, "OPTIONS", "\x1b[97;41m", "\x1b[90;47m"}, {200, "get", "\x1b[97;42m", "\x1b[0m"},
  };
  for (const Case& c : cases) {
    std::string out;
    AccessLogLine line{end, c.status, 5us, "127.0.0.1", c.method, "/", "", {}};
    appendAccessLogLine(out, line, true);
    std::string method = c.method;
    // max() keeps resize() from cutting a method longer than 7; GET gains 4 spaces.
    method.resize(std::max<size_t>(method.size(), 7), ' ');
    std::string want = "[API] " + stamp(end) + " |" + c.statusColour + " " +
                       (c.status < 100 ? " " : "") + std::to_string(c.status) +
                       " \x1b[0m|           5µs | " + "      127.0.0.1 |" + c.methodColour + " " +
                       method + " \x1b[0m \"/\"\n";
    EXPECT_EQ(out, want) << c.status << " " << c.method;
  }
}

TEST(AccessLogLine, ErrorPartNumbersFromOneWithTwoDigits) {
  std::vector<base::Error> errors;
  // Ten errors are the fewest that show both the zero-padded #01 to #09 and #10.
  for (int i = 1; i <= 10; ++i) errors.push_back(base::Error::make("failure " + std::to_string(i)));
  auto end = std::chrono::system_clock::from_time_t(0);
  std::string out;
  // The line only views errors, so the vector has to outlive the call.
  AccessLogLine line{end, 500, 1ms, "127.0.0.1", "GET", "/x", "", errors};
  appendAccessLogLine(out, line, false);
  std::string want =
      "[API] " + stamp(end) + " | 500 |           1ms |       127.0.0.1 | GET      \"/x\"\n";
  for (int i = 1; i <= 9; ++i) {
    want += "Error #0" + std::to_string(i) + ": failure " + std::to_string(i) + "\n";
  }
  want += "Error #10: failure 10\n";
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace web
