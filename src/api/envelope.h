// The response envelope: {"code":N,"data":...,"msg":"..."}, members in that
// order, "data" only on success.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace api {

// What the envelope adds to its payload: {"code":0,"data":,"msg":"success"}
// and a margin.
inline constexpr size_t kEnvelopeBytes = 40;

// An empty body buffer with room for an envelope around about `payload`
// bytes, so that writing a small answer allocates once, not at each doubling.
std::string envelopeBuffer(size_t payload);

// The same in two halves, for data written while it is read: the part
// before the data, and the part after it.
void beginEnvelopeSuccess(base::JsonWriter& w);
void endEnvelopeSuccess(base::JsonWriter& w);

// {"code":0,"data":<what writeData writes>,"msg":"success"}.
template <typename WriteData>
void writeEnvelopeSuccess(base::JsonWriter& w, WriteData&& writeData) {
  beginEnvelopeSuccess(w);
  writeData(w);
  endEnvelopeSuccess(w);
}

// {"code":<code>,"msg":<msg>}: 1 with the error's text, or 404 "not found".
void writeEnvelopeError(base::JsonWriter& w, int code, std::string_view msg);

}  // namespace api
