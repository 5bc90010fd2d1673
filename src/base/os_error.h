// Operating-system error texts as the console shows them: strerror in lower
// case ("address already in use", "no such file or directory"). Only ASCII
// letters change, whatever the locale. Stateless; safe from any thread.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace base {

std::string osErrorText(int errnum);
// The same for an error code: strerror for a system error, the code's own
// message lower-cased for the others (a resolver's, say).
std::string osErrorText(const boost::system::error_code& ec);

// Lower-cases ASCII letters, for other libraries' error texts shown the
// same way.
void lowerInPlace(std::string& text);
std::string lowerCased(std::string_view text);

}  // namespace base
