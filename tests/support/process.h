// Runs a program (normally the built service) as a child process for tests,
// capturing its standard output and standard error.
//
//   ProcessResult r = runProcess({apiBinary(), "-version"});
//   EXPECT_EQ(r.exitCode, 0);  EXPECT_EQ(r.out, "1.0.1\n");
//
//   BackgroundProcess p({apiBinary(), "-config", path});
//   p.waitForOutput("Listening", std::chrono::seconds(10));  // stdout or stderr
//   ... talk to it ...
//   ProcessResult r = p.stop();  // SIGTERM, then the captured output
//
//   BackgroundProcess c([] { serveSomething(); return 0; });  // a forked copy
//
// argv[0] is both the program to run and the argument vector's first
// element, exactly as given; a relative path is taken from cwd. extraEnv
// entries "NAME=value" set variables on top of the test's own environment;
// a bare "NAME" removes one. cwd empty means the test's working directory.
// The child's standard input is /dev/null. Output goes to memory files, so
// a child never blocks on a full pipe. Every child is ended by pid only, and
// a BackgroundProcess still running when destroyed is killed (SIGKILL) and
// reaped. Not thread-safe: use one object from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;      // the exit status; -1 when ended by a signal or not started
  int signal = 0;         // the signal that ended it, else 0
  bool timedOut = false;  // killed because the timeout passed
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error (or why it did not start)
};

// The service binary under test.
std::string apiBinary();

// Runs to the end; after timeout the child is killed with SIGKILL.
// program, when not empty, is executed instead of argv[0] (argv may then be
// empty, to start a process without a program path).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {}, const std::string& cwd = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                         const std::string& program = {});

class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv,
                    const std::vector<std::string>& extraEnv = {}, const std::string& cwd = {});
  // Runs child in a forked copy of this process, its output captured the
  // same way; the copy ends with child's result (or is killed).
  explicit BackgroundProcess(const std::function<int()>& child);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it did not start
  bool running();                     // false once it has ended (it is then reaped)

  std::string outSoFar() const;
  std::string errSoFar() const;
  // Waits until text appears on standard output or standard error; false
  // when the process ends first or the timeout passes.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

  // Waits for the process to end by itself; kills it with SIGKILL after the
  // timeout (timedOut is then set).
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends sig, then waits as wait() does.
  ProcessResult stop(int sig = SIGTERM,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  friend ProcessResult runProcess(const std::vector<std::string>&, const std::vector<std::string>&,
                                  const std::string&, std::chrono::milliseconds,
                                  const std::string&);
  BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                    const std::string& cwd, const std::string& program);
  bool openCapture();  // the memory files for standard output and error

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string startError_;
};
