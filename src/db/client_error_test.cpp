/*
 * Pins the exact texts from callError and connectError, the edges of the client number ranges, and
 * the line logged for a lost connection.
 */
#include "db/client_error.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(ClientErrorTest, ServerAndClientErrors) {
  EXPECT_EQ(callError(1146, "42S02", "Table 'a.b' doesn't exist").text(),
            "Error 1146 (42S02): Table 'a.b' doesn't exist");
  // An empty SQLSTATE takes its parentheses with it.
  EXPECT_EQ(callError(1040, "", "Too many connections").text(), "Error 1040: Too many connections");
  // 2059 lies in the client range, so number and SQLSTATE are dropped and the message stands
  // alone.
  EXPECT_EQ(callError(2059, "HY000", "Authentication plugin 'x' couldn't be loaded").text(),
            "Authentication plugin 'x' couldn't be loaded");
  EXPECT_TRUE(isClientErrno(2000) && isClientErrno(2999) && isClientErrno(5000) &&
              isClientErrno(5999));
  // The nearest numbers outside both ranges.
  EXPECT_FALSE(isClientErrno(1999) || isClientErrno(3000) || isClientErrno(4999) ||
               isClientErrno(6000));
}

TEST(ClientErrorTest, LostConnectionsReadInvalidConnectionAndLogTheCause) {
  for (unsigned n : {2006u, 2013u, 2055u}) {
    ::testing::internal::CaptureStderr();
    base::Error e = callError(n, "HY000", "Lost connection to server during query");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.text(), "invalid connection");
    EXPECT_EQ(err.substr(0, 8), "[mysql] ");
    // The location defaults to the caller's, so the line names this test; the space before the
    // name shows that the directories were cut off.
    EXPECT_NE(err.find(" client_error_test.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find(": Lost connection to server during query\n"), std::string::npos) << err;
  }
}

TEST(ClientErrorTest, RefusedConnectionsReadAsTheNetworkError) {
  // 111 and 113 are Linux errno values, so these expected texts hold on that platform.
  EXPECT_EQ(
      connectError(2002, "HY000", "Can't connect to server on '127.0.0.1' (111)", "127.0.0.1:3306")
          .text(),
      "dial tcp 127.0.0.1:3306: connect: connection refused");
  EXPECT_EQ(
      connectError(2003, "HY000", "Can't connect to MySQL server on '::1' (113)", "[::1]:3306")
          .text(),
      "dial tcp [::1]:3306: connect: no route to host");
  // without an errno the client's own text is all there is
  EXPECT_EQ(connectError(2002, "HY000", "Can't connect (x)", "h:1").text(), "Can't connect (x)");
  // A server number skips the errno search, so the address does not appear.
  EXPECT_EQ(connectError(1045, "28000", "Access denied", "h:1").text(),
            "Error 1045 (28000): Access denied");
}

}  // namespace
}  // namespace db
