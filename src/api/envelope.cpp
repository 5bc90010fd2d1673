/*
 * Writes the response envelope through a JsonWriter; between the two success halves the caller
 * must write exactly one value, because the first half ends on the "data" key.
 */
#include "api/envelope.h"

namespace api {

std::string envelopeBuffer(size_t payload) {
  std::string body;
  body.reserve(payload + kEnvelopeBytes);
  return body;
}

void beginEnvelopeSuccess(base::JsonWriter& w) {
  w.beginObject().key("code").value(0).key("data");
}

void endEnvelopeSuccess(base::JsonWriter& w) {
  w.key("msg").value("success").endObject();
}

void writeEnvelopeError(base::JsonWriter& w, int code, std::string_view msg) {
  w.beginObject().key("code").value(code).key("msg").value(msg).endObject();
}

}  // namespace api
