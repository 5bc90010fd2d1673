// Operating-system error texts as the service shows them: strerror in lower
// case ("address already in use").
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace http {

std::string osErrorText(int errnum);
std::string osErrorText(const boost::system::error_code& ec);

}  // namespace http
