/*
 * Compares the lower-casing functions with tables of expected text. Nothing here calls setlocale,
 * so strerror_r answers in English.
 */
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace base {
namespace {

// 12345 stands for no known error: the GNU strerror_r then writes the text, number included, into
// the caller's buffer, so this row covers the result that is not a static string.
TEST(OsErrorText, LowerCasesTheSystemText) {
  const struct {
    int errnum;
    const char* want;
  } cases[] = {
      {ENOENT, "no such file or directory"},  {EISDIR, "is a directory"},
      {EADDRINUSE, "address already in use"}, {ECONNREFUSED, "connection refused"},
      {EHOSTUNREACH, "no route to host"},     {EACCES, "permission denied"},
      {12345, "unknown error 12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(osErrorText(c.errnum), c.want) << c.errnum;
}

// The characters @ [ ` { sit right beside A, Z, a and z in ASCII, so an off-by-one range would
// change them.
TEST(LowerCased, ChangesOnlyAsciiLetters) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Name Or Service Not Known", "name or service not known"},
      {"AZ az 09 @[`{", "az az 09 @[`{"},
      {"\xC3\x84RGER \xC3\x9C", "\xC3\x84rger \xC3\x9C"},  // UTF-8 bytes stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowerCased(c.in), c.want) << c.in;
    std::string inPlace = c.in;
    lowerInPlace(inPlace);
    EXPECT_EQ(inPlace, c.want) << c.in;
  }
}

}  // namespace
}  // namespace base
