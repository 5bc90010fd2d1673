/*
 * Words a failed lookup's error from the host name and the resolver's code alone.
 */
#include "db/lookup_error.h"

#include <boost/asio/error.hpp>

#include "base/os_error.h"

namespace db {

base::Error lookupError(const std::string& host, const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  std::string text = "dial tcp: lookup " + host + ": ";
  // Try-again, a temporary resolver failure, is also reported as an unknown host.
  if (!ec || ec == error::host_not_found || ec == error::host_not_found_try_again) {
    text += "no such host";
  } else {
    text += base::osErrorText(ec);
  }
  return base::Error::make(std::move(text));
}

}  // namespace db
