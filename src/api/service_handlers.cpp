#include "api/service_handlers.h"

#include <chrono>

#include "api/envelope.h"
#include "api/json.h"
#include "base/local_time.h"

namespace {

boost::asio::awaitable<void> serverTime(Context& c) {
  std::string now =
      serverTimeText(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  std::string body;
  JsonWriter w(body);
  writeEnvelopeSuccess(w, [&](JsonWriter& data) {
    data.beginObject().key("server_time").value(now).endObject();
  });
  co_await c.json(200, w);
}

}  // namespace

std::string serverTimeText(std::time_t now) { return rfc3339(now); }

boost::asio::awaitable<void> healthCheck(Context& c) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("status").value("ok").endObject();
  co_await c.json(200, w);
}

Handler getServerTime() { return serverTime; }
