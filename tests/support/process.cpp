/*
 * Starts children with posix_spawn or fork, points their output at memory files and collects their
 * exit status. Both kinds share the same state: openCapture() makes the files first, then pid_ is
 * set or startError_ says why not. running() is where an ended child is normally reaped, and
 * wait(), stop() and waitForOutput() are built on it; status_ holds the result from then on. The
 * files stay readable until the destructor closes them.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace {

// Reads from offset 0 with pread because the child writes through the same open file: moving the
// shared offset with read would move where the child writes next. Each call therefore returns
// everything written so far.
std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buf[65536];
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return text;
}

// Later entries win, since each overwrites its name in the map: extra {"A=1", "A=2"} gives A=2,
// and a following "A" removes it.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;  // name -> "name=value"
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : extra) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      vars.erase(entry);
    } else {
      vars[entry.substr(0, eq)] = entry;
    }
  }
  std::vector<std::string> env;
  for (auto& [name, entry] : vars) env.push_back(std::move(entry));
  return env;
}

// The pointers reach into texts, which must outlive them unchanged; the closing null ends the list
// as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Starts the child; returns its pid or -1 with why in error.
pid_t spawn(const std::string& program, std::vector<std::string> argv,
            const std::vector<std::string>& extraEnv, const std::string& cwd, int outFd, int errFd,
            std::string& error) {
  std::vector<std::string> env = childEnvironment(extraEnv);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The captures are close-on-exec, but copies made by dup2 are not, so the child keeps them as
  // descriptors 1 and 2.
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // The child starts with default signal handling and an empty mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc rather than errno goes into the message.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "cannot start " + program + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// Reaps pid if it has ended; with block, waits until then.
bool reap(pid_t pid, int& status, bool block) {
  for (;;) {
    // Without block, waitpid gives 0 while the child still runs, which ends in false below.
    pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

std::string apiBinary() {
  return ENDPOINTS_API_BINARY;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnv,
                                     const std::string& cwd)
    : BackgroundProcess(argv, extraEnv, cwd, {}) {}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnv,
                                     const std::string& cwd, const std::string& program) {
  if (!openCapture()) return;
  std::string path = !program.empty() ? program : argv.empty() ? std::string() : argv[0];
  pid_ = spawn(path, argv, extraEnv, cwd, outFd_, errFd_, startError_);
}

bool BackgroundProcess::openCapture() {
  outFd_ = ::memfd_create("child-stdout", MFD_CLOEXEC);
  errFd_ = ::memfd_create("child-stderr", MFD_CLOEXEC);
  if (outFd_ < 0 || errFd_ < 0) {
    startError_ = std::string("memfd_create: ") + std::strerror(errno);
    return false;
  }
  return true;
}

BackgroundProcess::BackgroundProcess(const std::function<int()>& child) {
  if (!openCapture()) return;
  pid_ = ::fork();
  // Only the copy gets 0 here. It leaves through _exit, so the test's own exit handlers and static
  // destructors don't run a second time in it.
  if (pid_ == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outFd_, 1);
    ::dup2(errFd_, 2);
    ::_exit(child());
  }
  if (pid_ < 0) startError_ = std::string("fork: ") + std::strerror(errno);
}

BackgroundProcess::~BackgroundProcess() {
  // A reaped pid may already belong to another process, so it is signalled only while unreaped.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(pid_, status_, true);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool BackgroundProcess::running() {
  // Once reaped_ is set, waitpid is not called again and status_ keeps its value.
  if (pid_ <= 0 || reaped_) return false;
  reaped_ = reap(pid_, status_, false);
  return !reaped_;
}

std::string BackgroundProcess::outSoFar() const {
  return readAll(outFd_);
}
std::string BackgroundProcess::errSoFar() const {
  return readAll(errFd_);
}

bool BackgroundProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool ended = !running();  // checked first, so output written before the end is seen
    if (outSoFar().find(text) != std::string::npos) return true;
    if (errSoFar().find(text) != std::string::npos) return true;
    if (ended || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ProcessResult BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  ProcessResult r;
  if (pid_ <= 0) {
    r.err = startError_;
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon; status_ then reports that
      // signal unless the child had just ended by itself.
      reaped_ = reap(pid_, status_, true);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A normal exit fills exitCode and leaves signal 0; death by signal leaves exitCode at -1.
  if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
  r.out = outSoFar();
  r.err = errSoFar();
  return r;
}

ProcessResult BackgroundProcess::stop(int sig, std::chrono::milliseconds timeout) {
  // A child already ended is not signalled; wait() then returns its result at once.
  if (running()) ::kill(pid_, sig);
  return wait(timeout);
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& cwd,
                         std::chrono::milliseconds timeout, const std::string& program) {
  BackgroundProcess p(argv, extraEnv, cwd, program);
  return p.wait(timeout);
}
