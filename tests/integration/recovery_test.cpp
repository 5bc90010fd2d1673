// The recovery middleware, end to end: a router built here (with routes that
// throw, which the shipped binary does not have) serves on a loopback port in
// a child process whose standard output and error go to files; the test
// speaks raw HTTP to it and reads the files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "web/context.h"
#include "web/middleware.h"
#include "web/router.h"
#include "web/run_mode.h"

namespace {

constexpr int kThrowLine = __LINE__ + 3;
boost::asio::awaitable<void> failingHandler(Context& c) {
  if (c.param("id") != "never") {
    throw std::runtime_error("handler failed");
  }
  co_return;
}

boost::asio::awaitable<void> intHandler(Context&) {
  throw 42;
  co_return;
}

// Sends more than the response buffer holds, so the head has gone out with
// 200 before the failure.
boost::asio::awaitable<void> lateFailureHandler(Context& c) {
  Error e = co_await c.write(std::string(3000, 'x'));
  (void)e;
  throw std::logic_error("too late");
}

boost::asio::awaitable<void> okHandler(Context& c) {
  Error e = co_await c.write("ok");
  (void)e;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The router in a child process; killed (by its pid) when the test ends.
class RouterProcess {
 public:
  explicit RouterProcess(RunMode mode) {
    port_ = freePort();
    char dir[] = "/tmp/recovery_test_XXXXXX";
    dir_ = ::mkdtemp(dir);
    int out = ::open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 1);
      ::dup2(err, 2);
      setRunMode(mode);
      Router router;
      router.use(accessLogMiddleware(), recoveryMiddleware());
      router.GET("/fail/:id", failingHandler, "failingHandler");
      router.GET("/int", intHandler, "intHandler");
      router.GET("/late", lateFailureHandler, "lateFailureHandler");
      router.GET("/ok", okHandler, "okHandler");
      router.run("127.0.0.1:" + std::to_string(port_));
      ::_exit(3);
    }
    ::close(out);
    ::close(err);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = connectTo(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the router did not start listening";
  }
  ~RouterProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink((dir_ + "/stdout").c_str());
    ::unlink((dir_ + "/stderr").c_str());
    ::rmdir(dir_.c_str());
  }
  int port() const { return port_; }
  std::string out() const { return readFile(dir_ + "/stdout"); }
  std::string err() const { return readFile(dir_ + "/stderr"); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// One connection; reads whole responses (Content-Length or chunked).
class Client {
 public:
  explicit Client(int port) : fd_(connectTo(port)) { EXPECT_GE(fd_, 0); }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The head (up to and including the empty line) and the decoded body.
  struct Response {
    std::string head;
    std::string body;
  };
  Response read() {
    Response r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return r;
    }
    r.head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    std::smatch m;
    if (std::regex_search(r.head, m, std::regex("\r\nContent-Length: (\\d+)\r\n"))) {
      size_t n = std::stoul(m[1]);
      while (buf_.size() < n) {
        if (!fill()) return r;
      }
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else if (r.head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos) {
      for (;;) {
        size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return r;
        }
        size_t n = std::stoul(buf_.substr(0, eol), nullptr, 16);
        while (buf_.size() < eol + 2 + n + 2) {
          if (!fill()) return r;
        }
        r.body += buf_.substr(eol + 2, n);
        buf_.erase(0, eol + 2 + n + 2);
        if (n == 0) break;
      }
    }
    return r;
  }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    char tmp[4096];
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

// Lines that start with tag, in order.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(tag, 0) == 0) out.push_back(line);
  }
  return out;
}

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";
const std::string kAccessStamp = R"(\d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2})";
const std::string kTraceEntry = R"([^\n]+:\d+ \(0x[0-9a-f]+\)\n(\t[^\n]*: [^\n]*\n)?)";

std::string escapeRegex(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const char kFailingRequest[] =
    "GET /fail/7?q=\xff HTTP/1.1\r\n"
    "Host: svc.test\r\n"
    "authorization: Bearer secret-token\r\n"
    "X-Trace: a\xc2\x9b"
    "31mb\r\n"
    "Cookie: session=secret-cookie\r\n"
    "Proxy-Authorization: Basic c2VjcmV0\r\n"
    "\r\n";

void expectAnswered500ThenServed(RouterProcess& p) {
  Client c(p.port());
  c.send(kFailingRequest);
  Client::Response r = c.read();
  EXPECT_EQ(r.head.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << r.head;
  EXPECT_NE(r.head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << r.head;
  EXPECT_EQ(r.body, "");

  // The same connection goes on.
  c.send("GET /ok HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  r = c.read();
  EXPECT_EQ(r.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.head;
  EXPECT_EQ(r.body, "ok");

  std::vector<std::string> log = linesStartingWith(p.out(), "[API] ");
  ASSERT_EQ(log.size(), 2u) << p.out();
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\[API\] )" + kAccessStamp +
                                                  R"( \| 500 \| +\S+ \|       127\.0\.0\.1 )"
                                                  R"(\| GET      "/fail/7\?q=\\xff")")))
      << log[0];
  EXPECT_TRUE(std::regex_search(log[1], std::regex(R"( \| 200 \| .* "/ok"$)"))) << log[1];
}

TEST(Recovery, DebugReportHoldsTheDumpWithoutCredentials) {
  RouterProcess p(RunMode::Debug);
  expectAnswered500ThenServed(p);

  std::string err = p.err();
  const std::string dump =
      "GET /fail/7?q=\\xff HTTP/1.1\r\n"
      "Host: svc.test\r\n"
      "Authorization: *\r\n"
      "Cookie: *\r\n"
      "Proxy-Authorization: *\r\n"
      "X-Trace: a\\u009b31mb\r\n"
      "\r\n";
  std::string first = std::string(SOURCE_DIR) +
                      "/tests/integration/recovery_test.cpp:" + std::to_string(kThrowLine) +
                      R"( \(0x[0-9a-f]+\)\n)" + R"(\t\(anonymous namespace\)::failingHandler: )" +
                      R"(throw std::runtime_error\("handler failed"\);\n)";
  std::regex shape("\n\n\x1b\\[31m" + kStamp + R"( \[Recovery\] )" + kAccessStamp +
                   " panic recovered:\n" + escapeRegex(dump) + "\nhandler failed\n" + first + "(" +
                   kTraceEntry + ")*" + "\x1b\\[0m\n");
  EXPECT_TRUE(std::regex_match(err, shape)) << err;
  EXPECT_EQ(err.find("secret"), std::string::npos);
  EXPECT_EQ(err.find("c2VjcmV0"), std::string::npos);
}

TEST(Recovery, ReleaseReportHasNoDump) {
  RouterProcess p(RunMode::Release);
  expectAnswered500ThenServed(p);

  Client c(p.port());
  c.send("GET /int HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  Client::Response r = c.read();
  EXPECT_EQ(r.head.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << r.head;

  std::string err = p.err();
  std::string first = std::string(SOURCE_DIR) +
                      "/tests/integration/recovery_test.cpp:" + std::to_string(kThrowLine) +
                      R"( \(0x[0-9a-f]+\)\n\t[^\n]*\n)";
  std::string report =
      "\n\n\x1b\\[31m" + kStamp + R"( \[Recovery\] )" + kAccessStamp + " panic recovered:\n";
  // Two reports: the runtime_error, then a thrown int named by its type.
  std::regex shape(report + "handler failed\n" + first + "(" + kTraceEntry + ")*\x1b\\[0m\n" +
                   report + "int\n(" + kTraceEntry + ")*\x1b\\[0m\n");
  EXPECT_TRUE(std::regex_match(err, shape)) << err;
  EXPECT_EQ(err.find("GET /fail"), std::string::npos);
  EXPECT_EQ(err.find("secret"), std::string::npos);
  // Release mode writes no debug lines.
  EXPECT_EQ(p.out().find("[API-debug]"), std::string::npos) << p.out();
}

// A failure after the head went out cannot turn it into a 500: the client
// keeps the 200, the change is dropped with the debug warning, and the
// access log shows 200.
TEST(Recovery, FailureAfterTheHeadWentOut) {
  RouterProcess p(RunMode::Debug);
  Client c(p.port());
  c.send("GET /late HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  Client::Response r = c.read();
  EXPECT_EQ(r.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.head;
  EXPECT_EQ(r.body, std::string(3000, 'x'));

  c.send("GET /ok HTTP/1.1\r\nHost: svc.test\r\n\r\n");
  r = c.read();
  EXPECT_EQ(r.body, "ok");

  std::string out = p.out();
  EXPECT_NE(out.find("[API-debug] [WARNING] Headers were already written. Wanted to override "
                     "status code 200 with 500\n"),
            std::string::npos)
      << out;
  std::vector<std::string> log = linesStartingWith(out, "[API] ");
  ASSERT_EQ(log.size(), 2u) << out;
  EXPECT_TRUE(std::regex_search(log[0], std::regex(R"( \| 200 \| .* "/late"$)"))) << log[0];
  EXPECT_NE(p.err().find(" panic recovered:\nGET /late HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(p.err().find("\ntoo late\n"), std::string::npos);
}

}  // namespace
