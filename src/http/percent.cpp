/*
 * Decodes in one forward pass, copying the stretches between escapes whole.
 */
#include "http/percent.h"

#include "base/hex.h"

namespace http {

bool percentDecode(std::string_view in, std::string& out) {
  size_t i = 0;
  while (i < in.size()) {
    size_t pct = in.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(in.substr(i));
      return true;
    }
    out.append(in.substr(i, pct - i));
    // Both digits must lie inside the input: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
    if (pct + 2 >= in.size()) return false;
    int hi = base::hexValue(in[pct + 1]);
    int lo = base::hexValue(in[pct + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i = pct + 3;
  }
  return true;
}

}  // namespace http
