#include "support/closing_clients.h"

#include <chrono>

namespace closing {

namespace {

constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kPartial = "GET /health HTTP/1.1\r\nHo";
constexpr std::string_view kOneByte = "G";
constexpr std::string_view kBody = "{\"status\":\"ok\"}";

std::string expectHealth(const HttpResponse& r, std::string_view what) {
  if (r.complete && r.status == 200 && r.body == kBody) return {};
  return std::string(what) + ": " + (r.raw.empty() ? "no answer" : r.raw.substr(0, 80));
}

std::string nothing(HttpClient&) {
  return {};
}

// A whole exchange on a keep-alive connection first.
std::string keepAliveExchange(HttpClient& c) {
  return expectHealth(c.roundTrip(kRequest), "keep-alive exchange");
}

// The service answers an HTTP/1.0 request without keep-alive and ends the
// connection: it shuts down its side and reads until the client closes.
std::string http10Exchange(HttpClient& c) {
  return expectHealth(c.roundTrip("GET /health HTTP/1.0\r\n\r\n"), "HTTP/1.0 exchange");
}

std::string closingExchange(HttpClient& c) {
  return expectHealth(
      c.roundTrip("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
      "Connection: close exchange");
}

template <const std::string_view& bytes>
void sendThenClose(HttpClient& c) {
  c.send(bytes);
  c.close();
}

void partialHalfCloseThenClose(HttpClient& c) {
  c.send(kPartial);
  c.shutdownWrite();
  c.close();
}

void requestThenReset(HttpClient& c) {
  c.send(kRequest);
  c.reset();
}

void requestThenHalfClose(HttpClient& c) {
  c.send(kRequest);
  c.shutdownWrite();
}

// The answer, then the service's close: a half-closed client is still owed
// both.
std::string answerThenEnd(HttpClient& c) {
  auto [got, closed] = c.readUntilClose();
  c.close();
  if (got.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) return "half-closed: answer " + got.substr(0, 80);
  if (!closed) return "half-closed: the service never closed its side";
  return {};
}

// An urgent byte inside the head: the service's reads stop short at its
// mark, with the rest of the head still queued behind it.
void requestWithUrgentByte(HttpClient& c) {
  c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mark: a");
  c.sendUrgent('!');
  c.send("b\r\n\r\n");
}

std::string answerThenClose(HttpClient& c) {
  std::string wrong = expectHealth(c.readResponse(), "urgent byte in the head");
  c.close();
  return wrong;
}

}  // namespace

const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> all = {
      {"KeepAliveThenPartOfTheNextRequest", keepAliveExchange, sendThenClose<kPartial>, nothing},
      {"Http10ThenOneByte", http10Exchange, sendThenClose<kOneByte>, nothing},
      {"ConnectionCloseThenAnotherRequest", closingExchange, sendThenClose<kRequest>, nothing},
      {"PartOfARequestHalfCloseThenClose", nothing, partialHalfCloseThenClose, nothing},
      {"PartOfARequestThenClose", nothing, sendThenClose<kPartial>, nothing},
      {"RequestThenClose", nothing, sendThenClose<kRequest>, nothing},
      {"RequestThenReset", nothing, requestThenReset, nothing},
      {"RequestThenHalfClose", nothing, requestThenHalfClose, answerThenEnd},
      {"UrgentByteInTheHead", nothing, requestWithUrgentByte, answerThenClose},
  };
  return all;
}

std::unique_ptr<HttpClient> connect(uint16_t port) {
  auto client = std::make_unique<HttpClient>(port, "127.0.0.1", std::chrono::seconds(10));
  if (!client->connected()) return nullptr;
  return client;
}

std::string runOnce(const Pattern& pattern, uint16_t port) {
  std::unique_ptr<HttpClient> client = connect(port);
  if (!client) return "could not connect";
  std::string wrong = pattern.start(*client);
  if (!wrong.empty()) return wrong;
  pattern.finish(*client);
  return pattern.conclude(*client);
}

}  // namespace closing
