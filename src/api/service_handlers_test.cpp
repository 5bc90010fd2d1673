#include "api/service_handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "support/router_round_trip.h"
#include "web/run_mode.h"

namespace api {
namespace {

TEST(ServiceHandlers, Health) {
  web::setRunMode(web::RunMode::Release);
  web::Router router;
  router.GET("/health", healthCheck, "healthCheck");
  EXPECT_EQ(get(router, "/health?x=1"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 15\r\n\r\n{\"status\":\"ok\"}");
}

TEST(ServiceHandlers, Time) {
  web::setRunMode(web::RunMode::Release);
  web::Router router;
  router.GET("/api/v1/time", getServerTime(), "getServerTime");
  // The answer carries the time it was made: one of the seconds around it,
  // read from the clock the handler reads (time() may read a coarser one,
  // a tick behind at a second's turn).
  auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  std::time_t before = now();
  std::string got = get(router, "/api/v1/time");
  std::time_t after = now();
  bool matched = false;
  for (std::time_t t = before; t <= after && !matched; ++t) {
    std::string body =
        R"({"code":0,"data":{"server_time":")" + serverTimeText(t) + R"("},"msg":"success"})";
    matched = got ==
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  EXPECT_TRUE(matched) << got;
}

}  // namespace
}  // namespace api
