#include "db/lookup_error.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace db {
namespace {

// The text comes from the resolver's error code alone, so no lookup runs here.
TEST(LookupError, TextFromTheResolversCode) {
  namespace error = boost::asio::error;
  struct Case {
    boost::system::error_code ec;
    const char* want;
  };
  const Case cases[] = {
      {error::host_not_found, "dial tcp: lookup no-such-host.invalid: no such host"},
      {error::host_not_found_try_again, "dial tcp: lookup no-such-host.invalid: no such host"},
      // no error, but no address either
      {{}, "dial tcp: lookup no-such-host.invalid: no such host"},
      {error::no_data,
       "dial tcp: lookup no-such-host.invalid: the query is valid, but it does not have "
       "associated data"},
      {error::no_recovery,
       "dial tcp: lookup no-such-host.invalid: a non-recoverable error occurred during database "
       "lookup"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookupError("no-such-host.invalid", c.ec).text(), c.want) << c.ec.message();
  }
}

}  // namespace
}  // namespace db
