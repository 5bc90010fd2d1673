/*
 * Reads a file into a string through plain system calls, retrying open and read when a signal
 * interrupts them. A failure becomes an Error naming the call, the path and the reason.
 */
#include "base/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace base {

namespace {

Error systemError(const char* op, const std::string& path, int err) {
  std::string text = op;
  text += ' ';
  text += path;
  text += ": ";
  text += osErrorText(err);
  return Error::make(std::move(text));
}

}  // namespace

Result<std::string> readFileText(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", path, errno);

  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first, since close may overwrite errno. The bytes read so far are dropped.
      int err = errno;
      ::close(fd);
      return systemError("read", path, err);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace base
