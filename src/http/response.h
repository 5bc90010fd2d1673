// The response of one request: status, header fields and the body, framed
// for the wire.
//
// The body is gathered in a 2048-byte buffer. When the exchange ends before
// it overflows, the response goes out in one write with "Content-Length".
// When a write would overflow it, the head goes out at once and the body
// follows chunked (HTTP/1.1) or delimited by the end of the connection
// (HTTP/1.0). A response to HEAD counts its body but never sends it.
//
// Every response gets "Date" (GMT, formatted at most once a second per
// thread). After the first failed send nothing more is sent and every later
// write reports that failure.
//
// A Response belongs to one connection's task and is reused for its next
// request; it is not thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "metrics/labels.h"

namespace http {

inline constexpr size_t kResponseBufferSize = 2048;

// Where framed bytes go: the connection's socket, or a string in tests.
class Wire {
 public:
  virtual ~Wire() = default;
  // Sends a, b and c, whole and in that order, or reports why not.
  virtual boost::asio::awaitable<base::Error> send(std::string_view a, std::string_view b,
                                                   std::string_view c) = 0;
  // Sends what can go without waiting, from the start of a, b and c in that
  // order: how many bytes went, or the failure in err.
  virtual size_t sendNow(std::string_view a, std::string_view b, std::string_view c,
                         base::Error& err) = 0;
};

class Response {
 public:
  Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // Readies the response for a request. keepAlive: whether the connection
  // may serve another request after this one.
  void reset(Wire* wire, bool head, int versionMajor, int versionMinor, bool keepAlive);

  // The status that goes out with the head; 200 unless set.
  int status() const { return status_; }
  void setStatus(int status) { status_ = status; }

  // Where the answer came from, for the request metrics; not found unless
  // set.
  metrics::RouteId metricsRoute() const { return metricsRoute_; }
  void setMetricsRoute(metrics::RouteId route) { metricsRoute_ = route; }

  // Replaces the header's value (name compared case-insensitively).
  void setHeader(std::string_view name, std::string_view value);
  const std::string* findHeader(std::string_view name) const;

  // Appends body bytes; reports a failed send. HEAD: counted, not sent.
  boost::asio::awaitable<base::Error> write(std::string_view data);
  // The same for bytes that need no send now (they fit the buffer, or none
  // go out): true when taken, false when write() must be awaited instead.
  // Lets a small answer skip a coroutine frame.
  bool buffer(std::string_view data);

  // Sends whatever is still held: the whole response, or the rest of a
  // chunked or close-delimited body. Called once, after dispatch.
  boost::asio::awaitable<base::Error> finish();
  // The same without waiting, for the usual response that is held whole and
  // that the socket takes at once: true when it is done, with the outcome
  // in result; false when finish() must be awaited for the rest.
  bool finishNow(base::Error& result);

  uint64_t bodyBytes() const { return bodyBytes_; }
  bool headSent() const { return headSent_; }
  // Whether the connection may go on after this response.
  bool keepAlive() const { return keepAlive_ && failed_.ok(); }
  // Ends the connection after this response; "Connection: close" goes with
  // the head unless it has gone already.
  void closeAfter() { keepAlive_ = false; }
  const base::Error& failure() const { return failed_; }

 private:
  enum class Framing { Length, Chunked, UntilClose, None };
  void appendHead(std::string& out, Framing framing, uint64_t length);
  boost::asio::awaitable<base::Error> send(std::string_view a, std::string_view b,
                                           std::string_view c);

  Wire* wire_ = nullptr;
  bool head_ = false;
  bool http11_ = true;
  bool keepAlive_ = true;
  int status_ = 200;
  metrics::RouteId metricsRoute_ = metrics::kNotFound;
  // Slots are reused across requests so their strings keep their capacity.
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t headerCount_ = 0;
  std::string body_;   // up to kResponseBufferSize
  std::string frame_;  // head and chunk framing, reused
  uint64_t bodyBytes_ = 0;
  bool headSent_ = false;
  bool restOfFrame_ = false;  // finishNow() sent frame_ only up to sentEarly_
  size_t sentEarly_ = 0;
  Framing framing_ = Framing::Length;
  base::Error failed_;
};

// The reason phrase of a status ("Not Found"); empty when unknown.
std::string_view reasonPhrase(int status);

}  // namespace http
