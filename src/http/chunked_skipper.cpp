#include "http/chunked_skipper.h"

#include "base/hex.h"

namespace http {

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
          int v = hexValue(c);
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
        ++i;
        if (c == '\n') {
          consumed = i;
          return Done;
        }
        state_ = c == '\r' ? TrailerLF : TrailerLine;
        break;
      case TrailerLine:
        if (c == '\n') state_ = TrailerStart;
        ++i;
        break;
      case TrailerLF:
        if (c != '\n') return Bad;
        consumed = i + 1;
        return Done;
    }
  }
  consumed = i;
  return NeedMore;
}

}  // namespace http
