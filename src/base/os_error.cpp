#include "base/os_error.h"

#include <cstring>

namespace base {

void lowerInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string lowerCased(std::string_view text) {
  std::string out(text);
  lowerInPlace(out);
  return out;
}

std::string osErrorText(int errnum) {
  char buf[256];
  // The GNU form: returns a static text or one written into buf.
  std::string text = ::strerror_r(errnum, buf, sizeof buf);
  lowerInPlace(text);
  return text;
}

std::string osErrorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return osErrorText(ec.value());
  return lowerCased(ec.message());
}

}  // namespace base
