#include "http/connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "base/os_error.h"
#include "base/socket_options.h"
#include "http/chunked_skipper.h"
#include "http/drain.h"
#include "http/held_output.h"
#include "http/listener.h"
#include "http/protocol_error.h"
#include "http/request_parser.h"
#include "metrics/counters.h"

// GCC 12 may take the coroutine frame's sized operator delete for a
// mismatch with its operator new (GCC bug 109224), depending on what it
// inlines into serveConnection.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kInitialBuffer = 4096;
constexpr size_t kMaxBuffer = kMaxHeadBytes + 2;  // a leading CRLF, then the limit
constexpr uint64_t kMaxDrain = 256 * 1024;

class SocketWire : public Wire {
 public:
  SocketWire(tcp::socket& socket, const base::PeerAddress& peer) : socket_(socket), peer_(peer) {}

  // One non-blocking send. Nearly every answer fits the socket's buffer, so
  // it goes without the trip through the event loop that even a completed
  // asynchronous write takes.
  size_t sendNow(std::string_view a, std::string_view b, std::string_view c,
                 base::Error& err) override {
    boost::system::error_code ec;
    size_t sent = 0;
    if (b.empty() && c.empty()) {
      sent = socket_.write_some(asio::buffer(a), ec);  // send(2) rather than sendmsg(2)
    } else {
      std::array<asio::const_buffer, 3> buffers = {asio::buffer(a), asio::buffer(b),
                                                   asio::buffer(c)};
      sent = socket_.write_some(buffers, ec);
    }
    if (ec == asio::error::would_block) return 0;
    if (ec) {
      err = failure(ec);
      return 0;
    }
    return sent;
  }

  // Whatever the first send leaves waits for room.
  asio::awaitable<base::Error> send(std::string_view a, std::string_view b,
                                    std::string_view c) override {
    base::Error err;
    size_t sent = sendNow(a, b, c, err);
    if (!err.ok()) co_return err;
    std::array<asio::const_buffer, 3> left = {asio::buffer(a), asio::buffer(b), asio::buffer(c)};
    size_t skip = sent;
    for (asio::const_buffer& part : left) {
      size_t drop = std::min(skip, part.size());
      part += drop;
      skip -= drop;
    }
    if (asio::buffer_size(left) == 0) co_return base::Error();
    auto [ec, n] = co_await asio::async_write(socket_, left, kTuple);
    (void)n;
    if (!ec) co_return base::Error();
    co_return failure(ec);
  }

 private:
  base::Error failure(const boost::system::error_code& ec) const {
    std::string text = "write tcp ";
    // The local end is read only here, on the rare failed write: it stays
    // readable after a reset, unlike the peer.
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(socket_.native_handle(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      text += socketAddressText(&local);
    }
    text += "->";
    text += base::peerText(peer_);
    text += ": write: ";
    text += base::osErrorText(ec);
    return base::Error::make(std::move(text));
  }

  tcp::socket& socket_;
  const base::PeerAddress& peer_;
};

// The bytes read from the connection and not yet used.
struct ReadBuffer {
  std::vector<char> data = std::vector<char>(kInitialBuffer);
  size_t filled = 0;

  std::string_view view() const { return {data.data(), filled}; }
  void consume(size_t n) {
    std::memmove(data.data(), data.data() + n, filled - n);
    filled -= n;
  }
  // Room to read into; grows up to the head limit.
  bool makeRoom() {
    if (filled < data.size()) return true;
    if (data.size() >= kMaxBuffer) return false;
    data.resize(std::min(data.size() * 2, kMaxBuffer));
    return true;
  }
  // A large request leaves no large buffer behind on an idle connection.
  void shrink() {
    if (data.size() > kInitialBuffer && filled <= kInitialBuffer) {
      std::vector<char> small(kInitialBuffer);
      std::memcpy(small.data(), data.data(), filled);
      data.swap(small);
    }
  }
};

// One read into the buffer's free room, awaited where it is used: a
// coroutine of its own would cost a frame on every request. Returns the
// bytes read (added to the buffer), 0 when the connection ended or failed.
auto readSome(tcp::socket& socket, ReadBuffer& buf) {
  return socket.async_read_some(
      asio::buffer(buf.data.data() + buf.filled, buf.data.size() - buf.filled), kTuple);
}
size_t took(ReadBuffer& buf, const std::tuple<boost::system::error_code, size_t>& read) {
  if (std::get<0>(read)) return 0;
  buf.filled += std::get<1>(read);
  return std::get<1>(read);
}

// Dropped bytes land in one buffer per thread; nobody reads them.
asio::mutable_buffer dropBuffer() {
  thread_local std::array<char, 4096> sink;
  return asio::buffer(sink);
}

asio::awaitable<void> closeGracefully(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::mutable_buffer sink = dropBuffer();
  uint64_t drained = 0;
  while (drained < kMaxDrain) {
    auto [ec, n] = co_await socket.async_read_some(sink, kTuple);
    if (ec || n == 0) break;
    drained += n;
  }
  socket.close(ignored);
}

// Sends the fixed answer to a refused request, then ends the connection.
// No method is trusted from a refused head: the count has none.
asio::awaitable<void> refuse(tcp::socket& socket, ProtocolError error, bool counted) {
  if (counted) {
    metrics::countAnswer(metrics::kProtocolError, metrics::Method::Other,
                         protocolErrorStatus(error));
  }
  std::string_view answer = protocolErrorAnswer(error);
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(answer), kTuple);
  (void)ec;
  (void)n;
  co_await closeGracefully(socket);
}

// How skipping a request's body ended.
struct Skipped {
  bool ok = false;                              // the next request may follow
  ProtocolError refused = ProtocolError::None;  // a trailer line the head would refuse
};

// Drops the request's body from the connection. Not ok when the connection
// cannot go on (client gone, malformed chunks, a refused trailer line, more
// than kMaxDrain bytes of body). The count starts at the body's first byte,
// whether it came with the head or later, and is checked before the end of
// the body is accepted, so how TCP split the bytes changes nothing.
asio::awaitable<Skipped> skipBody(tcp::socket& socket, ReadBuffer& buf, const Request& req) {
  if (req.chunked) {
    ChunkedSkipper skipper;
    uint64_t seen = 0;
    for (;;) {
      size_t used = 0;
      ChunkedSkipper::Status st = skipper.feed(buf.view(), used);
      buf.consume(used);
      seen += used;
      if (st == ChunkedSkipper::Bad || seen > kMaxDrain) co_return Skipped{};
      if (st == ChunkedSkipper::Refused) co_return Skipped{false, skipper.refusal()};
      if (st == ChunkedSkipper::Done) co_return Skipped{true};
      buf.makeRoom();
      size_t n = took(buf, co_await readSome(socket, buf));
      if (n == 0) co_return Skipped{};
    }
  }
  uint64_t left = req.contentLength;
  for (;;) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(left, buf.filled));
    buf.consume(take);
    left -= take;
    if (left == 0) co_return Skipped{true};
    size_t n = took(buf, co_await readSome(socket, buf));
    if (n == 0) co_return Skipped{};
  }
}

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, base::PeerAddress peer,
                                      const ConnectionSite* site) {
  bool isPublic = site->role == Role::Public;
  std::optional<OpenConnection> open;
  if (isPublic) open.emplace(*site->drain);
  base::setNoDelay(socket.native_handle());
  base::setKeepAlive(socket.native_handle());
  // Synchronous sends on this socket never block (see SocketWire::send).
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  SocketWire wire(socket, peer);
  ReadBuffer buf;
  Request req;
  Response resp;
  req.peer = peer;

  for (;;) {
    HeadScan scan;
    for (;;) {
      scanHead(buf.view(), scan);
      if (scan.state != HeadScan::Incomplete) break;
      buf.makeRoom();
      // Idle: a drain closes the connection now, or once it begins.
      std::optional<IdleWait> idle;
      if (buf.filled == 0 && isPublic && site->drain->enabled()) {
        if (site->drain->draining()) {
          socket.close(ignored);
          co_return;
        }
        idle.emplace(*site->idle, socket);
      }
      auto read = co_await readSome(socket, buf);
      idle.reset();
      size_t n = took(buf, read);
      if (n == 0) {
        boost::system::error_code ignored;
        socket.close(ignored);
        co_return;
      }
    }

    ProtocolError refused = ProtocolError::HeaderTooLarge;
    if (scan.state == HeadScan::Complete) {
      req.reset();
      refused = parseHead(buf.view().substr(scan.start, scan.end - scan.start), req);
    }
    if (refused != ProtocolError::None) {
      co_await refuse(socket, refused, isPublic);
      co_return;
    }

    bool hasBody = req.chunked || req.contentLength > 0;
    size_t buffered = buf.filled - scan.end;
    bool keepAlive = req.keepAlive;
    // A client waiting for "100 Continue" never gets it: the body is not
    // wanted, so the connection ends after the answer instead.
    if (req.expectContinue && hasBody && buffered == 0) keepAlive = false;
    // Too long a body to skip: judged on its length alone, not on how much
    // of it came with the head.
    if (!req.chunked && req.contentLength > kMaxDrain) keepAlive = false;

    resp.reset(&wire, req.method == "HEAD", req.versionMajor, req.versionMinor, keepAlive);
    bool counting = isPublic && metrics::enabled();
    Clock::time_point start = counting ? Clock::now() : Clock::time_point();
    if (!(req.method == "OPTIONS" && req.target == "*")) {
      Pending answered = (*site->dispatch)(req, resp);
      if (!answered.done()) co_await std::move(answered).wait();
      if (counting) {
        metrics::countRequest(resp.metricsRoute(), metrics::methodOf(req.method), resp.status(),
                              Clock::now() - start);
      }
    } else if (counting) {
      metrics::countAnswer(metrics::kAsteriskOptions, metrics::Method::Options, resp.status());
    }
    if (isPublic && site->drain->draining()) resp.closeAfter();
    // The request's access-log line goes out before its answer.
    if (Pending written = linesWritten(); !written.done()) co_await std::move(written).wait();
    base::Error sent;
    if (!resp.finishNow(sent)) sent = co_await resp.finish();
    if (!sent.ok()) {
      boost::system::error_code ignored;
      socket.close(ignored);
      co_return;
    }
    if (!resp.keepAlive()) {
      co_await closeGracefully(socket);
      co_return;
    }
    // The request's views die here: the head leaves the buffer.
    buf.consume(scan.end);
    if (hasBody) {
      Skipped skipped = co_await skipBody(socket, buf, req);
      // A refused trailer line gets the answer its line gets in a head.
      if (skipped.refused != ProtocolError::None) {
        co_await refuse(socket, skipped.refused, isPublic);
        co_return;
      }
      if (!skipped.ok) {
        co_await closeGracefully(socket);
        co_return;
      }
    }
    buf.shrink();
  }
}

}  // namespace http
