// One configuration syntax, from file content to Config: parsing, lower-
// casing, the settings tree and decoding. FUZZ_EXTENSION names the syntax.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  base::Result<config::Config> r = config::configFromContent(FUZZ_EXTENSION, content);
  // A failure always has a text; the password never reaches one.
  if (!r.ok() && r.error.text().empty()) __builtin_trap();
  return 0;
}
