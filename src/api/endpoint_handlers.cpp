#include "api/endpoint_handlers.h"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "api/envelope.h"
#include "base/freed_memory.h"
#include "db/endpoint.h"
#include "web/json.h"

namespace asio = boost::asio;

namespace {

// Answers at least this large come from the heap and are released after a
// burst of them (see base/freed_memory.h).
constexpr size_t kLargeAnswer = 1024 * 1024;

void writeEndpoint(JsonWriter& w, std::string_view id) {
  w.textObject("id", id);
}

asio::awaitable<void> answerError(Context& c, const Error& error) {
  std::string body = envelopeBuffer(error.text().size());
  JsonWriter w(body);
  writeEnvelopeError(w, 1, error.text());
  co_await c.json(500, w).wait();
}

// Each row is encoded into the body as it is read. The last list's size is
// the first guess of the next one's, so a large list rarely grows its buffer.
asio::awaitable<void> listAll(Context& c, Database* db, std::atomic<size_t>* lastSize) {
  std::string body = envelopeBuffer(lastSize->load(std::memory_order_relaxed));
  JsonWriter w(body);
  beginEnvelopeSuccess(w);
  w.beginArray();
  Error error = co_await listEndpointIds(*db, [&w](std::string_view id) { writeEndpoint(w, id); });
  if (error) {
    co_await answerError(c, error);
    co_return;
  }
  w.endArray();
  endEnvelopeSuccess(w);
  size_t size = body.size();
  lastSize->store(size, std::memory_order_relaxed);
  co_await c.json(200, w).wait();
  // The answer has gone out and its buffer is free; one of megabytes is
  // released once such answers stop.
  if (size >= kLargeAnswer) {
    auto executor = co_await asio::this_coro::executor;
    releaseFreedMemoryWhenQuiet(executor);
  }
}

asio::awaitable<void> getOne(Context& c, Database* db) {
  Endpoint endpoint;
  Error error = co_await findEndpoint(*db, endpoint, "id = ?", c.param("id"));
  if (error.is(recordNotFound())) {
    std::string body = envelopeBuffer(0);
    JsonWriter w(body);
    writeEnvelopeError(w, 404, "not found");
    co_await c.json(404, w).wait();
    co_return;
  }
  if (error) {
    co_await answerError(c, error);
    co_return;
  }
  std::string body = envelopeBuffer(endpoint.ID.size() + 10);
  JsonWriter w(body);
  writeEnvelopeSuccess(w, [&endpoint](JsonWriter& data) { writeEndpoint(data, endpoint.ID); });
  co_await c.json(200, w).wait();
}

}  // namespace

Handler listEndpoints(std::shared_ptr<Database> db) {
  auto lastSize = std::make_shared<std::atomic<size_t>>(0);
  return [db, lastSize](Context& c) { return listAll(c, db.get(), lastSize.get()); };
}

Handler getEndpoint(std::shared_ptr<Database> db) {
  return [db](Context& c) { return getOne(c, db.get()); };
}
