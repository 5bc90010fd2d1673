// Reads past a chunked request body without keeping it: chunk sizes,
// extensions, data and trailers are consumed as they arrive, in constant
// memory. A body never changes what the request gets; it only has to be
// gone before the next request on the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http {

class ChunkedSkipper {
 public:
  enum Status { NeedMore, Done, Bad };
  // Consumes a prefix of data (all of it unless Done) and says where the
  // body stands. consumed tells how many bytes belonged to the body.
  Status feed(std::string_view data, size_t& consumed);

 private:
  enum State { SizeLine, SizeLF, Data, DataCR, DataLF, TrailerStart, TrailerLine, TrailerLF };
  State state_ = SizeLine;
  uint64_t size_ = 0;
  bool sawDigit_ = false;
  bool inExtension_ = false;
  bool afterSpace_ = false;
};

}  // namespace http
