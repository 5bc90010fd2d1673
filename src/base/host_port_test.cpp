/*
 * Checks splitHostPort and parsePort against tables of good and bad input. The split table fixes
 * the exact error texts, while the port table only tells a number from nullopt.
 */
#include "base/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace base {
namespace {

TEST(SplitHostPort, Table) {
  // An empty error marks a case that must succeed. Host and port may be empty even then: "[]:80"
  // has no host and "host:" no port, as splitting does not judge the parts.
  const struct {
    std::string in, host, port, error;
  } cases[] = {
      {":9090", "", "9090", ""},
      {"localhost:80", "localhost", "80", ""},
      {"127.0.0.1:3306", "127.0.0.1", "3306", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"[]:80", "", "80", ""},
      {"host:", "host", "", ""},
      {"host:port:", "", "", "address host:port:: too many colons in address"},
      {"9090", "", "", "address 9090: missing port in address"},
      {"", "", "", "missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]80", "", "", "address [::1]80: missing port in address"},
      {"[::1]:80:90", "", "", "address [::1]:80:90: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
      {"[a]:8]0", "", "", "address [a]:8]0: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    Result<HostPort> r = splitHostPort(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error.text();
      EXPECT_EQ(r.value.host, c.host) << c.in;
      EXPECT_EQ(r.value.port, c.port) << c.in;
    } else {
      // An unexpected success fails here too, because its error text is empty. The host and port
      // of a failing case are not compared.
      EXPECT_EQ(r.error.text(), c.error) << c.in;
    }
  }
}

// Leading zeros leave the value at 0, so length alone does not reject a port, whereas
// "99999999999999999999" is refused at its fifth digit. Signs, spaces and a "0x" prefix, which
// strtol would take, are refused.
TEST(ParsePort, Table) {
  const struct {
    std::string in;
    std::optional<uint16_t> want;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"3306", 3306},
      {"65535", 65535},
      {"000080", 80},
      {"00000000000000000000065535", 65535},
      {"65536", std::nullopt},
      {"99999999999999999999", std::nullopt},  // no wrap-around
      {"", std::nullopt},
      {"33o6", std::nullopt},
      {"+80", std::nullopt},
      {"-1", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"0x50", std::nullopt},
      {"http", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePort(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
