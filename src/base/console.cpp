#include "base/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "base/local_time.h"

namespace {

void writeWhole(int fd, std::mutex& mu, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
    } else {
      return;
    }
  }
}

std::mutex stdoutMutex;
std::mutex stderrMutex;

}  // namespace

void writeStdout(std::string_view text) { writeWhole(STDOUT_FILENO, stdoutMutex, text); }
void writeStderr(std::string_view text) { writeWhole(STDERR_FILENO, stderrMutex, text); }

void fatal(std::string_view message) {
  std::string line = logStamp(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  writeStderr(line);
  ::_exit(1);
}
