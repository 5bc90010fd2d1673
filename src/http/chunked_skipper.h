// Reads past a chunked request body without keeping it: chunk sizes,
// extensions, data and trailers are consumed as they arrive, in constant
// memory. A body never changes what the request gets; it only has to be
// gone before the next request on the connection.
//
// Trailer lines are judged as lines of the request head are: a line without
// a colon, a field name that is not a token, or a control byte other than
// HTAB in a value refuses the body with the answer the head would get (a
// missing colon at once; a bad name before a bad value, whatever their
// order, once the trailers end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/protocol_error.h"

namespace http {

class ChunkedSkipper {
 public:
  // Bad: the chunk framing is broken. Refused: a trailer line the head
  // would refuse; refusal() says how.
  enum Status { NeedMore, Done, Bad, Refused };
  // Consumes a prefix of data (all of it unless Done or Refused) and says
  // where the body stands. consumed tells how many bytes belonged to the
  // body, up to and including the byte that settled it.
  Status feed(std::string_view data, size_t& consumed);
  ProtocolError refusal() const { return refusal_; }

 private:
  enum State { SizeLine, SizeLF, Data, DataCR, DataLF, TrailerStart, TrailerStartLF, Trailer };
  // One byte of a trailer line's text (a CR not before LF included).
  void trailerByte(unsigned char c);
  // The trailers' verdict once their empty line has come.
  Status endOfTrailers();

  State state_ = SizeLine;
  uint64_t size_ = 0;
  bool sawDigit_ = false;
  bool inExtension_ = false;
  bool afterSpace_ = false;
  // The trailer line being read, and what the trailers so far hold.
  bool pendingCR_ = false;
  bool inValue_ = false;
  bool emptyName_ = true;
  bool badName_ = false;
  bool badValue_ = false;
  ProtocolError refusal_ = ProtocolError::None;
};

}  // namespace http
