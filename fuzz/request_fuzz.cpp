// Arbitrary bytes through request-head scanning and parsing, then, for a
// head the parser accepts, through the router and response framing, and the
// rest through the chunked-body skipper.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/service_routes.h"
#include "http/chunked_skipper.h"
#include "http/request_parser.h"
#include "web/router.h"
#include "web/run_mode.h"

namespace {

// Accepts and drops whatever is sent, keeping only a byte count, so a response can be written to
// its end without a socket.
class NullWire : public http::Wire {
 public:
  boost::asio::awaitable<base::Error> send(std::string_view a, std::string_view b,
                                           std::string_view c) override {
    bytes += a.size() + b.size() + c.size();
    co_return base::Error();
  }
  // Returning the full total reports that nothing is left to send; the error argument stays
  // untouched.
  size_t sendNow(std::string_view a, std::string_view b, std::string_view c,
                 base::Error&) override {
    bytes += a.size() + b.size() + c.size();
    return a.size() + b.size() + c.size();
  }
  size_t bytes = 0;
};

// Stands in for all four service handlers, so routing, parameters and body writing run without a
// database.
boost::asio::awaitable<void> echo(web::Context& c) {
  std::string body(c.param("id"));
  base::Error err = co_await c.write(body);
  (void)err;
}

// Built on the first call and kept for the life of the process, so later inputs do not pay for
// route registration. The run mode is set before the router is created.
const web::Router& router() {
  static web::Router* r = [] {
    web::setRunMode(web::RunMode::Release);
    auto* router = new web::Router();
    api::addServiceRoutes(*router, {echo, echo, echo, echo});
    return router;
  }();
  return *r;
}

// The pointers refer to locals of the caller, which stay valid because io.run() returns before
// they go out of scope. The reset comes first, since it ties the response to its wire and to the
// request's method and version.
boost::asio::awaitable<void> exchange(const http::Request* req, http::Response* resp,
                                      NullWire* wire) {
  resp->reset(wire, req->method == "HEAD", req->versionMajor, req->versionMinor, req->keepAlive);
  co_await router().dispatch(*req, *resp).wait();
  base::Error err = co_await resp->finish();
  (void)err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  http::HeadScan scan;
  // Fed in two pieces, as a slow client would send them.
  http::scanHead(bytes.substr(0, size / 2), scan);
  // The second call gets the bytes from the beginning again, not just the new half, with the same
  // scan state: for 100 bytes, first 50, then all 100.
  if (scan.state == http::HeadScan::Incomplete) http::scanHead(bytes, scan);
  if (scan.state != http::HeadScan::Complete) return 0;
  http::Request req;
  http::ProtocolError e = http::parseHead(bytes.substr(scan.start, scan.end - scan.start), req);
  if (e != http::ProtocolError::None) return 0;
  http::Response resp;
  NullWire wire;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, exchange(&req, &resp, &wire), boost::asio::detached);
  io.run();
  if (req.chunked) {
    http::ChunkedSkipper skipper;
    size_t used = 0;
    // Whatever follows the head is taken as the chunked body; it may be empty or cut short.
    skipper.feed(bytes.substr(scan.end), used);
  }
  return 0;
}
