#include "http/chunked_skipper.h"

#include <gtest/gtest.h>

#include <string>

#include "http/request_parser.h"

namespace http {
namespace {

struct Outcome {
  ChunkedSkipper::Status status = ChunkedSkipper::NeedMore;
  size_t consumed = 0;
  ProtocolError refusal = ProtocolError::None;
};

// Feeds bytes in pieces of at most piece bytes until the body is settled.
Outcome feedInPieces(std::string_view bytes, size_t piece) {
  ChunkedSkipper s;
  Outcome o;
  for (size_t at = 0; at < bytes.size() && o.status == ChunkedSkipper::NeedMore; at += piece) {
    size_t used = 0;
    o.status = s.feed(bytes.substr(at, piece), used);
    o.consumed += used;
  }
  o.refusal = s.refusal();
  return o;
}

TEST(ChunkedSkipper, FindsTheEndWholeOrByteByByte) {
  const std::string body =
      "5;ext=1\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nT: v\r\n\r\n";
  const std::string next = "GET / HTTP/1.1\r\n";
  for (size_t piece : {body.size() + next.size(), size_t{1}}) {
    SCOPED_TRACE(piece);
    Outcome o = feedInPieces(body + next, piece);
    EXPECT_EQ(o.status, ChunkedSkipper::Done);
    EXPECT_EQ(o.consumed, body.size());
  }
  const std::string_view bad[] = {
      "\r\n", "zz\r\n", "5\r\nhelloXX", "1 2\r\n", "fffffffffffffffffff\r\n", "0\r\nT: v\r\n\rX"};
  for (std::string_view b : bad) {
    EXPECT_EQ(feedInPieces(b, b.size()).status, ChunkedSkipper::Bad) << b;
  }
}

// Trailer lines get the verdict the same lines get in a request head, and
// the same whether the body comes whole or a byte at a time.
TEST(ChunkedSkipper, TrailersAreJudgedAsTheHeadJudgesItsLines) {
  struct Case {
    const char* name;
    std::string trailers;  // up to the empty line that ends the body
    ProtocolError want;
  };
  const Case cases[] = {
      {"none", "", ProtocolError::None},
      {"plain fields", "T: v\r\nU:w\r\n", ProtocolError::None},
      {"tabs and spaces in a value", "T: \ta b\t\r\n", ProtocolError::None},
      {"lines ended by LF alone", "T: v\n", ProtocolError::None},
      {"an empty value", "T:\r\n", ProtocolError::None},
      {"no colon", "T v\r\n", ProtocolError::BadRequest},
      {"no colon after a bad name", "B@d: v\r\nT v\r\n", ProtocolError::BadRequest},
      {"a space in the name", "Bad Name: v\r\n", ProtocolError::InvalidHeaderName},
      {"an empty name", ": v\r\n", ProtocolError::InvalidHeaderName},
      {"a space before the colon", "T : v\r\n", ProtocolError::InvalidHeaderName},
      {"a CR inside the name", "T\rX: v\r\n", ProtocolError::InvalidHeaderName},
      {"a control byte in the value", std::string("T: a\x01z\r\n"),
       ProtocolError::InvalidHeaderValue},
      {"DEL in the value", "T: a\x7f\r\n", ProtocolError::InvalidHeaderValue},
      {"a CR inside the value", "T: a\rb\r\n", ProtocolError::InvalidHeaderValue},
      {"NUL in the value", std::string("T: a\0b\r\n", 8), ProtocolError::InvalidHeaderValue},
      {"a bad value before a bad name", "T: \x01\r\nB@d: v\r\n", ProtocolError::InvalidHeaderName},
  };
  const std::string chunks = "3\r\nabc\r\n0\r\n";
  const std::string next = "GET / HTTP/1.1\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The head's verdict on the same lines, as a check on the table.
    std::string head = "GET / HTTP/1.1\r\nHost: x\r\n" + c.trailers + "\r\n";
    HeadScan scan;
    scanHead(head, scan);
    ASSERT_EQ(scan.state, HeadScan::Complete);
    Request req;
    EXPECT_EQ(parseHead(std::string_view(head).substr(scan.start, scan.end - scan.start), req),
              c.want);

    const std::string body = chunks + c.trailers + "\r\n";
    for (size_t piece : {body.size() + next.size(), size_t{1}, size_t{3}}) {
      SCOPED_TRACE(piece);
      Outcome o = feedInPieces(body + next, piece);
      if (c.want == ProtocolError::None) {
        EXPECT_EQ(o.status, ChunkedSkipper::Done);
        EXPECT_EQ(o.consumed, body.size());
      } else {
        EXPECT_EQ(o.status, ChunkedSkipper::Refused);
        EXPECT_EQ(o.refusal, c.want);
      }
    }
  }
}

}  // namespace
}  // namespace http
