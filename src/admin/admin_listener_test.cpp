/*
 * Sends raw request heads through the admin dispatcher and compares the complete response text,
 * with the changing date blanked. The fixture points the database at a port where nothing listens,
 * so the tests need no server, and readiness is seen in its failing form. Liveness and metrics
 * have to work in that same state.
 */
#include "admin/admin_listener.h"

#include <gtest/gtest.h>

#include "support/dispatch_round_trip.h"
#include "support/ports.h"
#include "support/string_wire.h"

namespace admin {
namespace {

class AdminRoutes : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration: the port and password must precede the
  // database, and the database and server must precede the dispatcher.
  const unsigned port_ = freePort();  // nothing listens there
  const std::string password_ = "pw-that-must-not-show";
  std::shared_ptr<db::Database> db_ = std::make_shared<db::Database>(
      db::ConnectTarget{"127.0.0.1", port_, "probe", password_, "endpoints"});
  http::Server server_;  // never runs: /ready sees it not stopping
  http::Dispatcher dispatch_ = adminDispatcher(db_, "9.9.9", server_);
};

// Builds the expected response with "*" where blankDate replaces the date. The length is computed
// from the body: "404 page not found" gives 18.
std::string answer(std::string_view status, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nDate: *\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

TEST_F(AdminRoutes, LiveAnswersAndEverythingElseIsNotFound) {
  const std::string live =
      answer("200 OK", "application/json; charset=utf-8", R"({"status":"ok"})");
  const std::string notFound = answer("404 Not Found", "text/plain", "404 page not found");
  // The query string is dropped and %69 is decoded to "i" before matching, but a trailing slash or
  // another letter case makes a different path, and "get" a different method. HEAD keeps the
  // length of 18 and carries no body.
  const struct {
    std::string requestLine;
    std::string want;
  } cases[] = {
      {"GET /live HTTP/1.1", live},
      {"GET /live?probe=1 HTTP/1.1", live},
      {"GET /l%69ve HTTP/1.1", live},
      {"GET /live/ HTTP/1.1", notFound},
      {"GET /LIVE HTTP/1.1", notFound},
      {"HEAD /live HTTP/1.1",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\n"
       "Content-Length: 18\r\n\r\n"},
      {"POST /metrics HTTP/1.1", notFound},
      {"get /live HTTP/1.1", notFound},
      {"GET / HTTP/1.1", notFound},
      // the public routes are not here
      {"GET /health HTTP/1.1", notFound},
      {"GET /api/v1/endpoints HTTP/1.1", notFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blankDate(dispatchRoundTrip(dispatch_, c.requestLine + "\r\nHost: x\r\n\r\n")),
              c.want)
        << c.requestLine;
  }
}

TEST_F(AdminRoutes, ReadyIsUnavailableWhileTheDatabaseCannotBeReached) {
  // The refused connection must appear in the body word for word, with the error key ahead of the
  // status.
  std::string body = "{\"error\":\"dial tcp 127.0.0.1:" + std::to_string(port_) +
                     ": connect: connection refused\",\"status\":\"unavailable\"}";
  std::string got =
      blankDate(dispatchRoundTrip(dispatch_, "GET /ready HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(got, answer("503 Service Unavailable", "application/json; charset=utf-8", body));
  EXPECT_EQ(got.find(password_), std::string::npos);
}

TEST_F(AdminRoutes, MetricsIsThePrometheusPage) {
  std::string got =
      blankDate(dispatchRoundTrip(dispatch_, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Measured values vary between runs, so only the start of the response and selected lines are
  // compared.
  EXPECT_EQ(
      got.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n", 0),
      0u)
      << got;
  // The newlines on both sides pin the match to a whole line, so a longer name or value cannot
  // satisfy it.
  EXPECT_NE(got.find("\nendpoints_api_build_info{version=\"9.9.9\"} 1\n"), std::string::npos)
      << got;
  // No connection was ever opened, so none can be idle.
  EXPECT_NE(got.find("\nendpoints_api_db_connections_idle 0\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace admin
