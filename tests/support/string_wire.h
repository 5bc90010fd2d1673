// A wire that keeps what a response sends, for tests that frame responses
// without a socket. fail makes every send report a broken pipe instead.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "http/response.h"

class StringWire : public http::Wire {
 public:
  std::string sent;
  int sends = 0;
  bool fail = false;

  boost::asio::awaitable<Error> send(std::string_view a, std::string_view b,
                                     std::string_view c) override {
    ++sends;
    if (fail) co_return Error::make("write tcp: broken pipe");
    sent.append(a).append(b).append(c);
    co_return Error();
  }
};
