// The database connection's socket, opened in-process against the
// throwaway MariaDB: whatever the handshake does with the descriptor, the
// connection ends up on a TCP socket with the options the client library
// and the service give it; and a statement dropped part-way leaves the
// rest of its rows unread on it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/statement.h"
#include "support/database.h"
#include "support/run_task.h"

namespace {

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0) << level << "/" << name;
  return value;
}

// A connection of its own to a schema of its own, opened on io.
class DbSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testdb::available()) GTEST_SKIP() << "no test database";
    schema.emplace();
    db::ConnectTarget target{"127.0.0.1", static_cast<unsigned>(std::stoul(testdb::port())),
                             schema->user(), schema->password(), schema->name()};
    base::Result<std::unique_ptr<db::Connection>> opened =
        runTask(io, db::Connection::open(target));
    ASSERT_TRUE(opened.ok()) << opened.error.text();
    connection = std::move(opened.value);
  }

  // Runs task on io to its end.
  void run(boost::asio::awaitable<void> task) { runTask(io, std::move(task)); }

  std::optional<testdb::Schema> schema;
  boost::asio::io_context io;
  std::unique_ptr<db::Connection> connection;
};

TEST_F(DbSocket, TheConnectionKeepsTheClientSocketOptions) {
  int fd = mysql_get_socket(connection->handle());
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(local.ss_family, AF_INET);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), IPTOS_THROUGHPUT);
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);

  run([](db::Connection* c) -> boost::asio::awaitable<void> {
    co_await c->close();
  }(connection.get()));
}

// Bytes the server has sent that nobody has read yet.
int unread(int fd) {
  int n = -1;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &n), 0);
  return n;
}

// What a task saw that was thrown out of a statement after its first row.
struct Dropped {
  bool thrown = false;
  int unreadAtDrop = -1;
  int unreadAfter = -1;
  bool brokenAfter = false;
  std::string failure;
};

// Executes a statement of many more rows than the client library reads
// ahead, fetches the first, waits until more of them are on the socket and
// throws from there; then closes the connection as the pool does.
boost::asio::awaitable<void> dropStatementAfterOneRow(db::Connection* c, Dropped* out) {
  int fd = mysql_get_socket(c->handle());
  long long value = 0;
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_LONGLONG;
  bind.buffer = &value;
  try {
    db::Statement stmt(*c);
    base::Error error = co_await stmt.prepare("SELECT seq FROM seq_1_to_10000");
    if (error.ok()) error = co_await stmt.execute(std::span<const std::string_view>());
    if (error.ok()) error = stmt.bindResult(&bind);
    if (error.ok()) {
      error = co_await stmt.fetchAll([&] {
        // The server sends 140 KB of rows; the library reads ahead 16 KB at
        // a time, so more of them come.
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, -1);
        out->unreadAtDrop = unread(fd);
        throw std::runtime_error("dropped after one row");
      });
    }
    out->failure = error.text();
  } catch (const std::runtime_error&) {
    out->thrown = true;
  }
  out->unreadAfter = unread(fd);
  out->brokenAfter = c->broken();
  co_await c->close();
}

// A statement dropped part-way (its task thrown out by an exception) must
// not read what the server still owes it: the client library would read
// the rest of the rows with blocking waits on the event loop's thread, for
// as long as the server takes to send them. The connection is marked broken
// and closed, never reused; the handle is freed with it (ASan's leak check
// would see it left behind).
TEST_F(DbSocket, AStatementDroppedPartWayReadsNothingMore) {
  Dropped dropped;
  run(dropStatementAfterOneRow(connection.get(), &dropped));
  ASSERT_TRUE(dropped.thrown) << dropped.failure;
  ASSERT_GT(dropped.unreadAtDrop, 0);
  EXPECT_GE(dropped.unreadAfter, dropped.unreadAtDrop);
  EXPECT_TRUE(dropped.brokenAfter);
}

}  // namespace
