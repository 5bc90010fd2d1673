#include "api/service_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/local_time.h"
#include "support/router_round_trip.h"
#include "web/run_mode.h"

namespace {

// Settles the zone from TZ for one case and puts the old setting back after.
class ZoneScope {
 public:
  explicit ZoneScope(std::optional<std::string> tz) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
    set(tz);
  }
  ~ZoneScope() { set(old_); }

 private:
  static void set(const std::optional<std::string>& tz) {
    if (tz) {
      ::setenv("TZ", tz->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    settleLocalZone();
  }
  std::optional<std::string> old_;
};

TEST(ServerTime, Zones) {
  const std::time_t july = 1719837309;      // 2024-07-01 12:35:09 UTC
  const std::time_t november = 1730613599;  // 2024-11-03 05:59:59 UTC, before New York's fall-back
  struct Case {
    std::optional<std::string> tz;
    std::time_t t;
    std::string want;
  };
  const Case cases[] = {
      {"UTC", july, "2024-07-01T12:35:09Z"},
      {"", july, "2024-07-01T12:35:09Z"},
      {"Etc/GMT", july, "2024-07-01T12:35:09Z"},
      {"Europe/London", 1705311000, "2024-01-15T09:30:00Z"},  // zero offset, not named UTC
      {"Asia/Kolkata", july, "2024-07-01T18:05:09+05:30"},
      {":Asia/Kolkata", july, "2024-07-01T18:05:09+05:30"},
      {"/usr/share/zoneinfo/Asia/Kolkata", july, "2024-07-01T18:05:09+05:30"},
      {"America/New_York", november, "2024-11-03T01:59:59-04:00"},
      {"America/New_York", november + 1, "2024-11-03T01:00:00-05:00"},
      {"Nowhere/Zone", july, "2024-07-01T12:35:09Z"},
      {"JST-9", july, "2024-07-01T12:35:09Z"},  // a POSIX rule is not a zone name
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.tz);
    EXPECT_EQ(serverTimeText(c.t), c.want) << (c.tz ? *c.tz : "(unset)");
  }
}

TEST(ServiceHandlers, Health) {
  setRunMode(RunMode::Release);
  Router router;
  router.GET("/health", healthCheck, "healthCheck");
  EXPECT_EQ(get(router, "/health?x=1"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 15\r\n\r\n{\"status\":\"ok\"}");
}

TEST(ServiceHandlers, Time) {
  setRunMode(RunMode::Release);
  Router router;
  router.GET("/api/v1/time", getServerTime(), "getServerTime");
  // The answer carries the time it was made: one of the seconds around it.
  std::time_t before = std::time(nullptr);
  std::string got = get(router, "/api/v1/time");
  std::time_t after = std::time(nullptr);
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
