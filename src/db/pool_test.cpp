#include "db/pool.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "support/run_task.h"

namespace db {
namespace {

// What one attempt meets: a bad idle connection (closed, the take goes
// on), a failure to open, or a connection to hand out.
enum class Meets { BadIdle, OpenFails, Connection };

struct Take {
  std::vector<bool> alwaysNew;  // what each attempt was asked for, in order
  base::Result<std::unique_ptr<Connection>> result;
};

// Runs the attempt rule over attempts that meet what script says, one entry
// per attempt.
Take take(const std::vector<Meets>& script) {
  Take t;
  t.result = runTask(takeWithRetries([&](bool alwaysNew) -> boost::asio::awaitable<PoolAttempt> {
    size_t n = t.alwaysNew.size();
    t.alwaysNew.push_back(alwaysNew);
    PoolAttempt a;
    if (n >= script.size()) {
      a.error = base::Error::make("unscripted attempt");
    } else if (script[n] == Meets::BadIdle) {
      a.bad = true;
    } else if (script[n] == Meets::OpenFails) {
      a.error = base::Error::make("open failed on attempt " + std::to_string(n + 1));
    }
    co_return a;
  }));
  return t;
}

TEST(PoolAttemptRule, IdleOrNewTwiceThenNew) {
  using M = Meets;
  struct Case {
    const char* name;
    std::vector<Meets> script;
    std::vector<bool> alwaysNew;
    std::string error;  // empty: a connection is handed out
  };
  const Case cases[] = {
      {"first attempt serves", {M::Connection}, {false}, ""},
      {"a bad idle one is replaced", {M::BadIdle, M::Connection}, {false, false}, ""},
      {"two bad idle ones, then a new one",
       {M::BadIdle, M::BadIdle, M::Connection},
       {false, false, true},
       ""},
      {"three bad attempts give up",
       {M::BadIdle, M::BadIdle, M::BadIdle},
       {false, false, true},
       "driver: bad connection"},
      {"a failed open is not repeated", {M::OpenFails}, {false}, "open failed on attempt 1"},
      {"nor after a bad idle one",
       {M::BadIdle, M::OpenFails},
       {false, false},
       "open failed on attempt 2"},
      {"nor on the last attempt",
       {M::BadIdle, M::BadIdle, M::OpenFails},
       {false, false, true},
       "open failed on attempt 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Take t = take(c.script);
    EXPECT_EQ(t.alwaysNew, c.alwaysNew);
    EXPECT_EQ(t.result.ok() ? "" : t.result.error.text(), c.error);
  }
}

}  // namespace
}  // namespace db
