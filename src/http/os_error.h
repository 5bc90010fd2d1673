// Operating-system error texts of Asio's error codes, as the service shows
// them: strerror in lower case for system errors, the code's own message
// lower-cased for the others.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

#include "base/os_error.h"

namespace http {

using base::osErrorText;
std::string osErrorText(const boost::system::error_code& ec);

}  // namespace http
