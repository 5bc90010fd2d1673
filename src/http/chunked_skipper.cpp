/*
 * Steps over a chunked HTTP body, keeping its place in state_ so that the body may be cut anywhere
 * between calls of feed(). Sizes are decoded, chunk data is passed over uninspected, and trailer
 * lines are checked through trailerByte(), whose findings endOfTrailers() turns into the final
 * verdict.
 */
#include "http/chunked_skipper.h"

#include "base/hex.h"
#include "http/field_chars.h"

namespace http {

void ChunkedSkipper::trailerByte(unsigned char c) {
  if (inValue_) {
    if (!isFieldValueChar(c)) badValue_ = true;
  } else if (c == ':') {
    inValue_ = true;
    if (emptyName_) badName_ = true;
  } else {
    emptyName_ = false;
    if (!isTokenChar(c)) badName_ = true;
  }
}

// Reached only at the empty line after the trailers, so a bad name or value is reported once the
// whole body has been passed. A bad name outranks a bad value.
ChunkedSkipper::Status ChunkedSkipper::endOfTrailers() {
  if (badName_) {
    refusal_ = ProtocolError::InvalidHeaderName;
  } else if (badValue_) {
    refusal_ = ProtocolError::InvalidHeaderValue;
  } else {
    return Done;
  }
  return Refused;
}

// consumed is written for NeedMore, Done and Refused; Bad leaves it as it was.
ChunkedSkipper::Status ChunkedSkipper::feed(std::string_view data, size_t& consumed) {
  size_t i = 0;
  while (i < data.size()) {
    char c = data[i];
    switch (state_) {
      case SizeLine:
        if (c == '\r' || c == '\n') {
          if (!sawDigit_) return Bad;
          state_ = c == '\r' ? SizeLF : (size_ == 0 ? TrailerStart : Data);
          if (c == '\n') sawDigit_ = inExtension_ = afterSpace_ = false;
        } else if (inExtension_) {
          // anything up to the end of the line
        } else if (c == ';') {
          inExtension_ = true;
        } else if (c == ' ' || c == '\t') {
          afterSpace_ = true;
        } else {
          int v = base::hexValue(c);
          // Checked before the multiplication: a size below 2^56 stays below 2^60 after one more
          // digit, so size_ cannot wrap. A digit after a space is refused, so "1 0" does not read
          // as 16.
          if (v < 0 || afterSpace_ || size_ >> 56 != 0) return Bad;
          size_ = size_ * 16 + static_cast<uint64_t>(v);
          sawDigit_ = true;
        }
        ++i;
        break;
      case SizeLF:
        if (c != '\n') return Bad;
        sawDigit_ = inExtension_ = afterSpace_ = false;
        state_ = size_ == 0 ? TrailerStart : Data;
        ++i;
        break;
      case Data: {
        uint64_t take = data.size() - i;
        if (take > size_) take = size_;
        i += static_cast<size_t>(take);
        size_ -= take;
        // size_ is back at zero here, which the digits of the next size line build on.
        if (size_ == 0) state_ = DataCR;
        break;
      }
      case DataCR:
        if (c == '\r') {
          state_ = DataLF;
        } else if (c == '\n') {
          state_ = SizeLine;
        } else {
          return Bad;
        }
        ++i;
        break;
      case DataLF:
        if (c != '\n') return Bad;
        state_ = SizeLine;
        ++i;
        break;
      case TrailerStart:
        // The empty line that ends the body, or a trailer line's first byte.
        if (c == '\r') {
          state_ = TrailerStartLF;
          ++i;
        } else if (c == '\n') {
          consumed = i + 1;
          return endOfTrailers();
        } else {
          inValue_ = false;
          emptyName_ = true;
          // The byte is not consumed, so that Trailer judges it as the first of the name.
          state_ = Trailer;
        }
        break;
      case TrailerStartLF:
        if (c != '\n') return Bad;
        consumed = i + 1;
        return endOfTrailers();
      case Trailer:
        ++i;
        if (c == '\n') {
          pendingCR_ = false;
          // A line without a colon is refused at once, without waiting for the end of the
          // trailers.
          if (!inValue_) {
            consumed = i;
            refusal_ = ProtocolError::BadRequest;
            return Refused;
          }
          state_ = TrailerStart;
          break;
        }
        // A CR ends the line only before its LF; any other is text.
        if (pendingCR_) trailerByte('\r');
        pendingCR_ = c == '\r';
        if (!pendingCR_) trailerByte(static_cast<unsigned char>(c));
        break;
    }
  }
  consumed = i;
  return NeedMore;
}

}  // namespace http
