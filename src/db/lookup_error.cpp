#include "db/lookup_error.h"

#include <boost/asio/error.hpp>
#include <cctype>

Error lookupError(const std::string& host, const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  std::string text = "dial tcp: lookup " + host + ": ";
  if (!ec || ec == error::host_not_found || ec == error::host_not_found_try_again) {
    text += "no such host";
  } else {
    std::string why = ec.message();
    for (char& ch : why) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    text += why;
  }
  return Error::make(std::move(text));
}
