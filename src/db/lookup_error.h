// The error of a host name lookup that found no address: "dial tcp: lookup
// HOST: no such host" when the name is unknown or the lookup came back
// empty, else the resolver's own reason in lower case.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

#include "base/error.h"

namespace db {

base::Error lookupError(const std::string& host, const boost::system::error_code& ec);

}  // namespace db
