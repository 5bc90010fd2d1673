#include "base/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/local_time.h"

namespace {

// Writes everything, finishing a short write: EINTR is retried, EAGAIN waited
// for; any other error drops the rest.
void writeAll(int fd, std::string_view text) {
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

// The kernel never splits one write of at most PIPE_BUF bytes, to a pipe or
// a file, so lines that short (nearly all) only share the lock and never wait
// for each other. A longer entry, which the kernel may split, holds the lock
// alone so that no other line lands inside it.
void writeEntry(int fd, std::shared_mutex& mu, std::string_view text) {
  if (text.size() <= PIPE_BUF) {
    std::shared_lock<std::shared_mutex> lock(mu);
    writeAll(fd, text);
  } else {
    std::unique_lock<std::shared_mutex> lock(mu);
    writeAll(fd, text);
  }
}

std::shared_mutex stdoutMutex;
std::shared_mutex stderrMutex;

// Entries this thread holds for standard output.
thread_local std::string heldStdout;

// A burst may hold many lines; what it grew to is not kept past the write.
constexpr size_t kHeldCapacityKept = 64 * 1024;

}  // namespace

void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void writeStdout(std::string_view text) {
  if (heldStdout.empty()) {
    writeEntry(STDOUT_FILENO, stdoutMutex, text);
    return;
  }
  heldStdout += text;
  flushStdout();
}

void holdStdout(std::string_view text) {
  heldStdout += text;
}

bool stdoutHeld() {
  return !heldStdout.empty();
}

void flushStdout() {
  if (heldStdout.empty()) return;
  writeEntry(STDOUT_FILENO, stdoutMutex, heldStdout);
  heldStdout.clear();
  if (heldStdout.capacity() > kHeldCapacityKept) heldStdout.shrink_to_fit();
}
void writeStderr(std::string_view text) {
  writeEntry(STDERR_FILENO, stderrMutex, text);
}

void fatal(std::string_view message) {
  flushStdout();
  std::string line = logStamp(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  writeStderr(line);
  ::_exit(1);
}
