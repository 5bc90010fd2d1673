/*
 * Answers the health and time routes without waiting on anything: each handler writes a small JSON
 * body and returns what c.json gives. The time text is kept per thread, which needs no lock.
 */
#include "api/service_handlers.h"

#include <chrono>

#include "api/envelope.h"
#include "base/json_writer.h"
#include "base/local_time.h"

namespace api {

namespace {

// The text changes once a second; each thread keeps the last one it made.
const std::string& currentServerTime() {
  thread_local std::time_t second = 0;
  thread_local std::string text;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The empty text marks a thread's first call; comparing with != also renews the text when the
  // clock is set back.
  if (text.empty() || now != second) {
    text = serverTimeText(now);
    second = now;
  }
  return text;
}

web::Pending serverTime(web::Context& c) {
  // Refers to this thread's kept text, which a later call may overwrite, so it is written into the
  // body before returning.
  const std::string& now = currentServerTime();
  std::string body = envelopeBuffer(32);
  base::JsonWriter w(body);
  writeEnvelopeSuccess(w, [&](base::JsonWriter& data) {
    data.beginObject().key("server_time").value(now).endObject();
  });
  return c.json(200, w);
}

}  // namespace

std::string serverTimeText(std::time_t now) {
  return base::rfc3339(now);
}

web::Pending healthCheck(web::Context& c) {
  std::string body;
  base::JsonWriter w(body);
  w.beginObject().key("status").value("ok").endObject();
  return c.json(200, w);
}

web::Handler getServerTime() {
  return serverTime;
}

}  // namespace api
