#include "http/http_date.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(HttpDate, Format) {
  std::string out;
  appendHttpDate(out, 784111777);
  EXPECT_EQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
  out.clear();
  appendHttpDate(out, 4102444799);  // the cache must not keep the previous second
  EXPECT_EQ(out, "Thu, 31 Dec 2099 23:59:59 GMT");
}

}  // namespace
}  // namespace http
