/*
 * Answers the two endpoint routes: a coroutine awaits the database, writes the envelope into a
 * body buffer and sends it. The returned handlers own the database handle, while the coroutines
 * borrow plain pointers, so a handler must outlive the requests it started. Nothing is sent before
 * the query has ended, which leaves the status open until then.
 */
#include "api/endpoint_handlers.h"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "api/envelope.h"
#include "base/json_writer.h"
#include "base/memory_policy.h"
#include "db/endpoint.h"

namespace api {

namespace asio = boost::asio;

namespace {

void writeEndpoint(base::JsonWriter& w, std::string_view id) {
  w.textObject("id", id);
}

asio::awaitable<void> answerError(web::Context& c, const base::Error& error) {
  std::string body = envelopeBuffer(error.text().size());
  base::JsonWriter w(body);
  writeEnvelopeError(w, 1, error.text());
  co_await c.json(500, w).wait();
}

// Each row is encoded into the body as it is read. The last list's size is
// the first guess of the next one's, so a large list rarely grows its buffer;
// a large one reuses the buffer of an earlier answer (base/memory_policy.h).
asio::awaitable<void> listAll(web::Context& c, db::Database* db, std::atomic<size_t>* lastSize) {
  // Relaxed order is enough, as the size is only a hint and guards no other data.
  size_t guess = lastSize->load(std::memory_order_relaxed);
  auto executor = co_await asio::this_coro::executor;
  base::KeptBuffer body = guess >= base::kLargeBuffer
                              ? base::KeptBuffer::take(guess + kEnvelopeBytes, executor)
                              : base::KeptBuffer(envelopeBuffer(guess), executor);
  base::JsonWriter w(body.text());
  beginEnvelopeSuccess(w);
  w.beginArray();
  base::Error error =
      co_await db::listEndpointIds(*db, [&w](std::string_view id) { writeEndpoint(w, id); });
  if (!error.ok()) {
    // The half-written array is left behind in body; answerError writes a fresh buffer.
    co_await answerError(c, error);
    co_return;
  }
  w.endArray();
  endEnvelopeSuccess(w);
  // The size includes the envelope, so the next guess has some slack: an empty list stores 36 and
  // the next one reserves 76.
  lastSize->store(body.text().size(), std::memory_order_relaxed);
  co_await c.json(200, w).wait();
}

asio::awaitable<void> getOne(web::Context& c, db::Database* db) {
  db::Endpoint endpoint;
  base::Error error = co_await db::findEndpoint(*db, endpoint, "id = ?", c.param("id"));
  // Tested before the general error check, which would answer a missing record with 500.
  if (error.is(db::recordNotFound())) {
    std::string body = envelopeBuffer(0);
    base::JsonWriter w(body);
    writeEnvelopeError(w, 404, "not found");
    co_await c.json(404, w).wait();
    co_return;
  }
  if (!error.ok()) {
    co_await answerError(c, error);
    co_return;
  }
  // {"id":""} takes 9 characters around the ID, so 10 is enough unless the ID needs escapes.
  std::string body = envelopeBuffer(endpoint.ID.size() + 10);
  base::JsonWriter w(body);
  writeEnvelopeSuccess(w,
                       [&endpoint](base::JsonWriter& data) { writeEndpoint(data, endpoint.ID); });
  co_await c.json(200, w).wait();
}

}  // namespace

web::Handler listEndpoints(std::shared_ptr<db::Database> db) {
  // Shared by all copies of the handler, so they learn from one another's answers.
  auto lastSize = std::make_shared<std::atomic<size_t>>(0);
  return [db, lastSize](web::Context& c) { return listAll(c, db.get(), lastSize.get()); };
}

web::Handler getEndpoint(std::shared_ptr<db::Database> db) {
  return [db](web::Context& c) { return getOne(c, db.get()); };
}

}  // namespace api
