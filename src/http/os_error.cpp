/*
 * Picks an error code's text by category: operating-system codes use the base table of messages.
 */
#include "http/os_error.h"

namespace http {

std::string osErrorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return base::osErrorText(ec.value());
  return base::lowerCased(ec.message());
}

}  // namespace http
