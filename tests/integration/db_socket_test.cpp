// The database connection's socket, opened in-process against the
// throwaway MariaDB: whatever the handshake does with the descriptor, the
// connection ends up on a TCP socket with the options the client library
// and the service give it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "db/connection.h"
#include "support/database.h"

namespace {

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0) << level << "/" << name;
  return value;
}

TEST(DbSocket, TheConnectionKeepsTheClientSocketOptions) {
  if (!testdb::available()) GTEST_SKIP() << "no test database";
  testdb::Schema schema;
  ConnectTarget target{"127.0.0.1", static_cast<unsigned>(std::stoul(testdb::port())),
                       schema.user(), schema.password(), schema.name()};
  boost::asio::io_context io;
  std::unique_ptr<Connection> connection;
  std::string failure;
  boost::asio::co_spawn(
      io,
      [](ConnectTarget t, std::unique_ptr<Connection>* out,
         std::string* error) -> boost::asio::awaitable<void> {
        Result<std::unique_ptr<Connection>> opened = co_await Connection::open(t);
        if (opened.ok()) {
          *out = std::move(opened.value);
        } else {
          *error = opened.error.text();
        }
      }(target, &connection, &failure),
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(connection) << failure;

  int fd = mysql_get_socket(connection->handle());
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(local.ss_family, AF_INET);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), IPTOS_THROUGHPUT);
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);

  boost::asio::co_spawn(
      io,
      [](Connection* c) -> boost::asio::awaitable<void> { co_await c->close(); }(connection.get()),
      boost::asio::detached);
  io.restart();
  io.run();
}

}  // namespace
