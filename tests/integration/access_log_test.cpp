// The access log of the real binary: one line per routed or not-found
// request on standard output, none for redirects or requests the HTTP layer
// answers itself; colour only on a terminal whose TERM is not "dumb".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/database.h"
#include "support/http_client.h"
#include "support/http_service.h"
#include "support/process.h"

namespace {

// The service with its standard output on a pseudo-terminal, TERM set as
// given (nullptr: unset); killed by its pid when the test ends.
class TerminalService {
 public:
  TerminalService(const testdb::Schema& schema, const char* term) : port_(freePort()) {
    std::string config = testdb::writeServiceConfig(port_, schema);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);  // bytes as written: no "\n" to "\r\n"
    ::tcsetattr(slave, TCSANOW, &t);
    std::string binary = apiBinary();
    process_ = std::make_unique<BackgroundProcess>([&] {
      ::dup2(slave, 1);
      if (term != nullptr) {
        ::setenv("TERM", term, 1);
      } else {
        ::unsetenv("TERM");
      }
      ::execl(binary.c_str(), binary.c_str(), "-config", config.c_str(),
              static_cast<char*>(nullptr));
      return 127;
    });
    ::close(slave);
    ready_ = waitUntilListening(port_, std::chrono::seconds(20));
  }
  ~TerminalService() {
    process_.reset();
    if (master_ >= 0) ::close(master_);
  }

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

  // What has arrived on the terminal so far, after a short quiet wait.
  std::string out() {
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 200) != 1) break;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      text_.append(buf, static_cast<size_t>(n));
    }
    return text_;
  }

 private:
  uint16_t port_;
  std::unique_ptr<BackgroundProcess> process_;
  int master_ = -1;
  bool ready_ = false;
  std::string text_;
};

HttpResponse request(uint16_t port, const std::string& method, const std::string& target,
                     const std::string& extra = "") {
  HttpClient c(port);
  return c.roundTrip(method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n",
                     method == "HEAD");
}

std::vector<std::string> accessLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[API] ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

const std::string kStamp = R"(\[API\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2})";
const std::string kPrefix = kStamp + R"( \| )";
// A latency column: 13 characters right-aligned (µ is one character).
const std::string kLatency = R"( *(\d+(\.\d+)?(ns|µs|ms|s)|(\d+h)?(\d+m)?\d+(\.\d+)?s))";

// status, client and method+path, matched whole with the latency's width.
void expectLine(const std::string& line, int status, const std::string& client,
                const std::string& methodAndPath) {
  std::smatch m;
  std::string pattern = kPrefix + std::to_string(status) + R"( \| ()" + kLatency + R"() \| )" +
                        client + " \\| " + methodAndPath;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(pattern))) << line << "\n" << pattern;
  std::string latency = m[1];
  size_t chars = 0;
  for (char c : latency) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(chars, 13u) << line;
}

TEST(AccessLog, OneLinePerRoutedOrNotFoundRequest) {
  HttpService s;  // standard output is a file, whatever TERM says
  REQUIRE_SERVICE(s);
  uint16_t p = s.port();
  EXPECT_EQ(request(p, "GET", "/health").status, 200);
  request(p, "GET", "/health?x=1");
  request(p, "GET", "/health?");
  request(p, "GET", "/nowhere");
  EXPECT_EQ(request(p, "HEAD", "/health").status, 404);
  request(p, "GET", "/a%0Ab");
  request(p, "GET", "/health", "X-Forwarded-For: 203.0.113.7, 10.0.0.1\r\n");
  request(p, "GET", "/health",
          "X-Forwarded-For: not-an-address, 10.0.0.1\r\nX-Real-IP: 198.51.100.2\r\n");
  request(p, "GET", "/health", "X-Forwarded-For: bogus\r\nX-Real-IP: also-bogus\r\n");
  // Neither a redirect nor OPTIONS * reaches the access log.
  EXPECT_EQ(request(p, "GET", "/health/").status, 301);
  EXPECT_EQ(request(p, "OPTIONS", "*").status, 200);
  request(p, "GET", "/api/v1/time");  // each line is out before its answer

  std::string out = s.process().outSoFar();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colour in a file";
  std::vector<std::string> lines = accessLines(out);
  ASSERT_EQ(lines.size(), 10u) << out;
  const std::string local = "      127\\.0\\.0\\.1";
  expectLine(lines[0], 200, local, R"(GET      "/health")");
  expectLine(lines[1], 200, local, R"(GET      "/health\?x=1")");
  expectLine(lines[2], 200, local, R"(GET      "/health")");
  expectLine(lines[3], 404, local, R"(GET      "/nowhere")");
  expectLine(lines[4], 404, local, R"(HEAD     "/health")");
  expectLine(lines[5], 404, local, R"(GET      "/a\\nb")");
  expectLine(lines[6], 200, "    203\\.0\\.113\\.7", R"(GET      "/health")");
  expectLine(lines[7], 200, "   198\\.51\\.100\\.2", R"(GET      "/health")");
  expectLine(lines[8], 200, local, R"(GET      "/health")");
  expectLine(lines[9], 200, local, R"(GET      "/api/v1/time")");
}

// Lines are held and written a turn of the event loop at a time; still,
// every line is out before its answer, with many connections at once and
// requests pipelined on each, and one connection's lines keep its order.
TEST(AccessLog, EveryLineIsOutBeforeItsAnswerUnderLoad) {
  HttpService s;
  REQUIRE_SERVICE(s);
  constexpr int kConnections = 16, kPipelined = 8;
  auto target = [](int connection, int request) {
    return "/health?c=" + std::to_string(connection) + "&r=" + std::to_string(request);
  };
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<HttpClient>(s.port()));
    std::string burst;
    for (int k = 0; k < kPipelined; ++k)
      burst += "GET " + target(i, k) + " HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_TRUE(clients.back()->send(burst));
  }
  std::vector<std::string> notYetLogged;
  for (int k = 0; k < kPipelined; ++k) {
    for (int i = 0; i < kConnections; ++i) {
      EXPECT_EQ(clients[static_cast<size_t>(i)]->readResponse().status, 200);
      if (s.process().outSoFar().find('"' + target(i, k) + '"') == std::string::npos) {
        notYetLogged.push_back(target(i, k));
      }
    }
  }
  EXPECT_EQ(notYetLogged, std::vector<std::string>{}) << "answered before their lines were out";

  std::string out = s.process().outSoFar();
  std::vector<std::string> lines = accessLines(out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kConnections * kPipelined)) << out;
  for (int i = 0; i < kConnections; ++i) {
    size_t last = 0;
    for (int k = 0; k < kPipelined; ++k) {
      size_t at = out.find('"' + target(i, k) + '"');
      EXPECT_GT(at, last) << target(i, k) << " out of order";
      last = at;
    }
  }
}

TEST(AccessLog, AClientThatResetsKeepsItsAddress) {
  HttpService s;
  REQUIRE_SERVICE(s);
  // A list longer than the 2048-byte response buffer is written while the
  // chain runs, so its failed write shows in the line's error part.
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back("endpoint-" + std::to_string(1000 + i));
  s.schema().insertIds(ids);
  // Stopped, the service accepts the connections only after their clients
  // have reset them.
  const pid_t pid = s.process().pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  for (int i = 0; i < 3; ++i) {
    HttpClient c(s.port());
    EXPECT_TRUE(c.send("GET /api/v1/endpoints HTTP/1.1\r\nHost: t\r\n\r\n"));
    c.reset();
  }
  ASSERT_EQ(::kill(pid, SIGCONT), 0);

  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lines.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = accessLines(s.process().outSoFar());
  }
  std::string out = s.process().outSoFar();
  ASSERT_EQ(lines.size(), 3u) << out;
  for (const std::string& line : lines) {
    expectLine(line, 200, "      127\\.0\\.0\\.1", R"(GET      "/api/v1/endpoints")");
  }
  const std::regex failedWrite("Error #01: write tcp 127\\.0\\.0\\.1:" + std::to_string(s.port()) +
                               "->127\\.0\\.0\\.1:\\d+: write: [a-z ]+\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), failedWrite),
                          std::sregex_iterator()),
            3)
      << out;
}

TEST(AccessLog, ColourOnlyOnATerminalThatIsNotDumb) {
  if (!testdb::available()) GTEST_SKIP() << "no test database";
  testdb::Schema schema;
  struct Case {
    const char* term;
    bool colour;
  } cases[] = {{"xterm-256color", true}, {nullptr, true}, {"dumb", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "(unset)");
    TerminalService s(schema, c.term);
    ASSERT_TRUE(s.ready());
    request(s.port(), "GET", "/health");
    request(s.port(), "POST", "/nowhere");
    std::vector<std::string> lines = accessLines(s.out());
    ASSERT_EQ(lines.size(), 2u);
    if (c.colour) {
      EXPECT_TRUE(
          std::regex_match(lines[0], std::regex(kStamp + " \\|\x1b\\[97;42m 200 \x1b\\[0m\\| .*"
                                                         "\\|\x1b\\[97;44m GET     \x1b\\[0m "
                                                         "\"/health\"")))
          << lines[0];
      EXPECT_NE(lines[1].find("|\x1b[90;43m 404 \x1b[0m|"), std::string::npos) << lines[1];
      EXPECT_NE(lines[1].find("|\x1b[97;46m POST    \x1b[0m \"/nowhere\""), std::string::npos)
          << lines[1];
    } else {
      EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << lines[0];
      expectLine(lines[0], 200, "      127\\.0\\.0\\.1", R"(GET      "/health")");
    }
  }
}

}  // namespace
