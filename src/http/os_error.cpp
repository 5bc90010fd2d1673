#include "http/os_error.h"

#include <cstring>

namespace http {

namespace {
void lowerInPlace(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}
}  // namespace

std::string osErrorText(int errnum) {
  char buf[256];
  std::string text = ::strerror_r(errnum, buf, sizeof buf);
  lowerInPlace(text);
  return text;
}

std::string osErrorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return osErrorText(ec.value());
  std::string text = ec.message();
  lowerInPlace(text);
  return text;
}

}  // namespace http
