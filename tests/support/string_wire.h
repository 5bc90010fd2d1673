// A wire that keeps what a response sends, for tests that frame responses
// without a socket. fail makes every send report a broken pipe instead;
// nowLimit caps what one send without waiting takes, as a full socket would.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cctype>
#include <string>
#include <string_view>

#include "http/response.h"

class StringWire : public http::Wire {
 public:
  std::string sent;
  int sends = 0;
  bool fail = false;
  size_t nowLimit = std::string::npos;

  boost::asio::awaitable<base::Error> send(std::string_view a, std::string_view b,
                                           std::string_view c) override {
    ++sends;
    if (fail) co_return base::Error::make("write tcp: broken pipe");
    sent.append(a).append(b).append(c);
    co_return base::Error();
  }

  size_t sendNow(std::string_view a, std::string_view b, std::string_view c,
                 base::Error& err) override {
    ++sends;
    if (fail) {
      err = base::Error::make("write tcp: broken pipe");
      return 0;
    }
    std::string all = std::string(a).append(b).append(c);
    all.resize(std::min(all.size(), nowLimit));
    sent += all;
    return all.size();
  }
};

// Where the "Date: ...\r\n" line of wire text stands (npos when there is
// none), and whether its value has the shape "Sun, 06 Nov 1994 08:49:37 GMT".
struct DateLine {
  size_t at = std::string::npos;
  size_t length = 0;
  bool wellFormed = false;
};

inline DateLine findDateLine(std::string_view wire) {
  DateLine line;
  line.at = wire.find("Date: ");
  if (line.at == std::string_view::npos) return line;
  size_t end = wire.find("\r\n", line.at);
  if (end == std::string_view::npos) return {};
  line.length = end + 2 - line.at;
  // A: upper-case letter, a: lower-case letter, 0: digit, anything else as is.
  std::string_view shape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  std::string_view value = wire.substr(line.at + 6, end - line.at - 6);
  line.wellFormed = value.size() == shape.size();
  for (size_t i = 0; line.wellFormed && i < shape.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    switch (shape[i]) {
      case 'A':
        line.wellFormed = std::isupper(c) != 0;
        break;
      case 'a':
        line.wellFormed = std::islower(c) != 0;
        break;
      case '0':
        line.wellFormed = std::isdigit(c) != 0;
        break;
      default:
        line.wellFormed = value[i] == shape[i];
    }
  }
  return line;
}

// The wire text with a well-formed Date value written "*", so the rest can
// be compared exactly; a malformed one is left for the comparison to show.
inline std::string blankDate(std::string wire) {
  DateLine line = findDateLine(wire);
  if (line.wellFormed) wire.replace(line.at, line.length, "Date: *\r\n");
  return wire;
}
