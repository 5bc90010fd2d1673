// The limit the endpoint routes can reach: the same statements sent
// straight through Connector/C's blocking calls, one persistent connection
// per client thread, no HTTP in between.
//
//   db_direct_client lookup|list HOST PORT USER PASS SCHEMA ID CLIENTS SECONDS
//
// lookup: prepare, execute with ID bound as a string, read, close - as the
// service does for every request. list: the plain "SELECT *" read whole.
// Prints "ops/s rows/s" on one line.
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The LIMIT 1 means a lookup yields either one row or none.
const char* kLookup =
    "SELECT * FROM `ps_endpoints` WHERE id = ? ORDER BY `ps_endpoints`.`id` LIMIT 1";
const char* kList = "SELECT * FROM `ps_endpoints`";

// With a null handle there is no error text to ask for, and mysql_init returns null only when
// allocation fails, hence the fixed wording.
[[noreturn]] void die(MYSQL* m, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, m ? mysql_error(m) : "out of memory");
  std::exit(1);
}

// Nothing is kept between calls, so each lookup pays for its own prepare, execute and close.
// Returns 1 when the id exists and 0 when it does not.
long lookupOnce(MYSQL* m, const std::string& id) {
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  if (stmt == nullptr || mysql_stmt_prepare(stmt, kLookup, std::strlen(kLookup)) != 0) {
    die(m, "prepare");
  }
  MYSQL_BIND param{};
  // The binding stores the address of this variable, not its value, so it must stay alive until
  // the execute below.
  unsigned long length = id.size();
  param.buffer_type = MYSQL_TYPE_STRING;
  param.buffer = const_cast<char*>(id.data());
  param.buffer_length = id.size();
  param.length = &length;
  mysql_stmt_bind_param(stmt, &param);
  if (mysql_stmt_execute(stmt) != 0) die(m, "execute");
  char buf[256];
  unsigned long got = 0;
  my_bool isNull = 0;
  MYSQL_BIND result{};
  result.buffer_type = MYSQL_TYPE_STRING;
  result.buffer = buf;
  result.buffer_length = sizeof buf;
  result.length = &got;
  result.is_null = &isNull;
  mysql_stmt_bind_result(stmt, &result);
  long rows = 0;
  // No mysql_stmt_store_result comes first, so rows come off the connection as they are fetched,
  // and reading to MYSQL_NO_DATA leaves it free for the next command. A row reported as truncated
  // is neither the end nor 1, so it still counts.
  for (;;) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) die(m, "fetch");
    ++rows;
  }
  mysql_stmt_close(stmt);
  return rows;
}

long listOnce(MYSQL* m) {
  if (mysql_real_query(m, kList, std::strlen(kList)) != 0) die(m, "query");
  // Takes the whole result into client memory before the first row is looked at.
  MYSQL_RES* r = mysql_store_result(m);
  if (r == nullptr) die(m, "store");
  long rows = 0;
  std::string id;
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    // The lengths belong to the row just fetched, so they are asked for again after every fetch. A
    // null column pointer is SQL NULL and is not copied.
    unsigned long* lengths = mysql_fetch_lengths(r);
    if (row[0] != nullptr) id.assign(row[0], lengths[0]);
    ++rows;
  }
  mysql_free_result(r);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name and nine arguments make ten; ID must be given for list too, though only
  // lookup uses it.
  if (argc != 10) {
    std::fprintf(stderr, "usage: %s lookup|list HOST PORT USER PASS SCHEMA ID CLIENTS SECONDS\n",
                 argv[0]);
    return 2;
  }
  const bool list = std::strcmp(argv[1], "list") == 0;
  const std::string host = argv[2], user = argv[4], pass = argv[5], schema = argv[6], id = argv[7];
  const unsigned port = static_cast<unsigned>(std::atoi(argv[3]));
  const int clients = std::atoi(argv[8]);
  const double seconds = std::atof(argv[9]);
  // Library initialisation is not thread-safe, so it happens before the first client thread
  // starts.
  mysql_library_init(0, nullptr, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<long> ops{0}, rows{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      mysql_thread_init();
      MYSQL* m = mysql_init(nullptr);
      // Without this, the host name "localhost" would go through a Unix socket on Unix systems
      // rather than TCP.
      unsigned protocol = MYSQL_PROTOCOL_TCP;
      mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
      mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
      if (mysql_real_connect(m, host.c_str(), user.c_str(), pass.c_str(), schema.c_str(), port,
                             nullptr, 0) == nullptr) {
        die(m, "connect");
      }
      if (mysql_query(m, "SET NAMES utf8mb4") != 0) die(m, "SET NAMES");
      // Counted locally and added to the shared totals once at the end, so that threads do not
      // contend for the atomics while measuring.
      long myOps = 0, myRows = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        myRows += list ? listOnce(m) : lookupOnce(m, id);
        ++myOps;
      }
      ops += myOps;
      rows += myRows;
      mysql_close(m);
      mysql_thread_end();
    });
  }
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Taken after the joins, so the statements still running when stop was set are covered by both
  // the count and the time: 1000 operations over 2.5 s print as 400.0.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %.1f\n", static_cast<double>(ops) / elapsed,
              static_cast<double>(rows) / elapsed);
  return 0;
}
