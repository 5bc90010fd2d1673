#include "api/endpoint_handlers.h"

#include <string>
#include <vector>

#include "api/envelope.h"
#include "db/endpoint.h"
#include "web/json.h"

namespace asio = boost::asio;

namespace {

void writeEndpoint(JsonWriter& w, const Endpoint& e) {
  w.beginObject().key("id").value(e.ID).endObject();
}

asio::awaitable<void> answerError(Context& c, const Error& error) {
  std::string body = envelopeBuffer(error.text().size());
  JsonWriter w(body);
  writeEnvelopeError(w, 1, error.text());
  co_await c.json(500, w);
}

asio::awaitable<void> listAll(Context& c, Database* db) {
  std::vector<Endpoint> rows;
  Error error = co_await listEndpointRows(*db, rows);
  if (error) {
    co_await answerError(c, error);
    co_return;
  }
  // One allocation for the whole body when no id needs escapes: each row
  // adds {"id":""} and a comma to its id.
  size_t idBytes = 0;
  for (const Endpoint& e : rows) idBytes += e.ID.size();
  std::string body = envelopeBuffer(idBytes + rows.size() * 10);
  JsonWriter w(body);
  writeEnvelopeSuccess(w, [&rows](JsonWriter& data) {
    data.beginArray();
    for (const Endpoint& e : rows) writeEndpoint(data, e);
    data.endArray();
  });
  co_await c.json(200, w);
}

asio::awaitable<void> getOne(Context& c, Database* db) {
  Endpoint endpoint;
  Error error = co_await findEndpoint(*db, endpoint, "id = ?", c.param("id"));
  if (error.is(recordNotFound())) {
    std::string body = envelopeBuffer(0);
    JsonWriter w(body);
    writeEnvelopeError(w, 404, "not found");
    co_await c.json(404, w);
    co_return;
  }
  if (error) {
    co_await answerError(c, error);
    co_return;
  }
  std::string body = envelopeBuffer(endpoint.ID.size() + 10);
  JsonWriter w(body);
  writeEnvelopeSuccess(w, [&endpoint](JsonWriter& data) { writeEndpoint(data, endpoint); });
  co_await c.json(200, w);
}

}  // namespace

Handler listEndpoints(std::shared_ptr<Database> db) {
  return [db](Context& c) { return listAll(c, db.get()); };
}

Handler getEndpoint(std::shared_ptr<Database> db) {
  return [db](Context& c) { return getOne(c, db.get()); };
}
