// Any bytes through the JSON string writer: the output must parse back, as
// a JSON string, to the input with every invalid UTF-8 byte read as U+FFFD,
// and must carry none of the characters that go out escaped.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out = "prefix";
  base::appendJsonString(out, input);
  if (out.compare(0, 6, "prefix") != 0) std::abort();
  std::string_view encoded = std::string_view(out).substr(6);

  std::string expected;
  for (size_t i = 0; i < input.size();) {
    base::DecodedRune r = base::decodeRune(input, i);
    base::appendUtf8(expected, r.valid ? r.rune : 0xFFFD);
    i += r.length;
  }

  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(encoded, ec);
  if (ec || !parsed.is_string()) std::abort();
  if (std::string_view(parsed.as_string()) != expected) std::abort();

  for (size_t i = 1; i + 1 < encoded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c < 0x20 || c == '<' || c == '>' || c == '&') std::abort();
  }
  if (encoded.find("\xe2\x80\xa8") != std::string_view::npos ||
      encoded.find("\xe2\x80\xa9") != std::string_view::npos) {
    std::abort();
  }
  return 0;
}
