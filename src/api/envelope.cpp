#include "api/envelope.h"

void writeEnvelopeError(JsonWriter& w, int code, std::string_view msg) {
  w.beginObject().key("code").value(code).key("msg").value(msg).endObject();
}
