// Percent-decoding of a request path: "%XX" becomes the byte, '+' stays.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Appends the decoded text to out; false when a '%' is not followed by two
// hexadecimal digits (out then holds a partial result).
bool percentDecode(std::string_view in, std::string& out);

}  // namespace http
