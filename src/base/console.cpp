#include "base/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "base/local_time.h"

namespace base {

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

// One entry at a time per stream. Two writes at once are not safe even when
// short: on a file whose position the kernel does not lock (a memfd, for
// one), both can land at the same offset and one entry overwrites the other.
// Lines are written a batch per turn of a thread's event loop, so the lock
// is seldom waited for.
void writeEntry(int fd, std::mutex& mu, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu);
  writeAll(fd, text);
}

std::mutex stdoutMutex;
std::mutex stderrMutex;

// Standard output and standard error are often one file: `2>&1`, one pipe,
// the journal's stream. Their entries then take one lock, or a long stdout
// write that the kernel takes a part at a time (a pipe takes at most
// PIPE_BUF bytes whole) could have a stderr line land inside it.
std::mutex& stderrLock() {
  static std::mutex& lock = []() -> std::mutex& {
    struct stat out {};
    struct stat err {};
    bool same = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                out.st_dev == err.st_dev && out.st_ino == err.st_ino;
    return same ? stdoutMutex : stderrMutex;
  }();
  return lock;
}

// Entries this thread holds for standard output.
thread_local std::string heldStdout;

// What a thread holds is written once it passes this, whatever the turn of
// its event loop; a burst that grew the buffer past it does not keep it.
constexpr size_t kHeldLimit = 64 * 1024;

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
  if (heldStdout.size() >= kHeldLimit) flushStdout();
}

bool stdoutHeld() {
  return !heldStdout.empty();
}

void flushStdout() {
  if (heldStdout.empty()) return;
  writeEntry(STDOUT_FILENO, stdoutMutex, heldStdout);
  heldStdout.clear();
  if (heldStdout.capacity() > kHeldLimit) heldStdout.shrink_to_fit();
}

void writeStderr(std::string_view text) {
  writeEntry(STDERR_FILENO, stderrLock(), text);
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

}  // namespace base
