/*
 * Checks the trace code from both ends: formatting alone, with hand-made names and frames, and the
 * whole path from a real throw to printed text. In the latter, a helper throws, a catch block
 * records the frames and text, and the test symbolises and formats them afterwards or while still
 * in the catch. The throwing helpers store their own line number in a global just before they
 * throw, so expected locations follow edits to this source.
 */
#include "web/stack_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace web {
namespace {

// Parentheses don't always open the parameter list: those in "(anonymous namespace)" and
// "{lambda(Context&)#1}" belong to the name and must survive. Nor does a space always end a return
// type, as "(anonymous namespace)" shows.
TEST(StackTrace, ShortFunctionName) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "???"},
      {"main", "main"},
      {"healthCheck(Context&)", "healthCheck"},
      {"(anonymous namespace)::boom(int)", "(anonymous namespace)::boom"},
      {"ns::Type::method(std::string const&) const", "ns::Type::method"},
      {"void ns::f<int>(int, std::function<void (int)>)", "ns::f<int>"},
      {"makeRouter()::{lambda(Context&)#1}::operator()(Context&) const",
       "makeRouter()::{lambda(Context&)#1}::operator()"},
      {"handler(Context&) [clone .actor]", "handler"},
      {"f(int) [clone .cold] [clone .isra.0]", "f"},
      {"std::ostream& operator<<(std::ostream&, Foo const&)", "operator<<"},
      {"boost::asio::detail::scheduler::run(boost::system::error_code&)",
       "boost::asio::detail::scheduler::run"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortFunctionName(c.in), c.want) << c.in;
}

class TempSource {
 public:
  explicit TempSource(const std::string& text) {
    // A writable array, because mkstemp replaces the X's in place; the real name is known only
    // after that call.
    char name[] = "/tmp/stack_trace_test_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    path_ = name;
  }
  ~TempSource() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(StackTrace, EntryLayout) {
  TempSource src("int a;\n  \tvoid f() { throw 1; }  \n\nlast\n");
  std::vector<FrameInfo> frames = {
      {0x401a2b, src.path(), 2, "ns::f(int)"},
      {0x10, src.path(), 4, "g()"},
      {0x11, src.path(), 3, "g()"},  // a blank line trims to nothing
      {0x12, src.path(), 5, "g()"},  // the empty text after the last "\n"
      {0x13, src.path(), 6, "g()"},  // past the end
      {0xabc, "", 0, "h()"},         // location unknown
      {0xdef, "/nonexistent/x.cpp", 7, "k()"},
      {0x14, src.path(), 1, ""},  // the last file read is still at hand
  };
  std::string out;
  appendStackTrace(out, frames);
  const std::string& p = src.path();
  // A frame without a location, or whose file can't be read, gets its first row only, with no
  // tab-indented source row.
  EXPECT_EQ(out, p + ":2 (0x401a2b)\n\tns::f: void f() { throw 1; }\n" +  //
                     p + ":4 (0x10)\n\tg: last\n" +                       //
                     p + ":3 (0x11)\n\tg: \n" +                           //
                     p + ":5 (0x12)\n\tg: \n" +                           //
                     p + ":6 (0x13)\n\tg: ???\n" +                        //
                     "??:0 (0xabc)\n" +                                   //
                     "/nonexistent/x.cpp:7 (0xdef)\n" +                   //
                     p + ":1 (0x14)\n\t???: int a;\n");
}

struct Caught {
  ThrowFrames frames;
  std::string text;
};

// Set by the function below to the line after the assignment, so the throw must stay directly
// under it.
int throwLine = 0;

// Kept out of line so that the throw has a frame of its own under this name.
[[gnu::noinline]] void throwRuntimeError() {
  throwLine = __LINE__ + 1;
  throw std::runtime_error("boom");
}

// Runs f and copies out what the catch block can see, so callers can symbolise after the exception
// is gone. If f returns normally, the test fails and the result has no frames.
template <typename F>
Caught catchFrom(F f) {
  try {
    f();
  } catch (...) {
    return {currentExceptionFrames(), currentExceptionText()};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

std::string firstEntry(const Caught& c) {
  std::vector<FrameInfo> frames = symbolise(c.frames.view());
  // Taking first(1) of an empty span is undefined, so no frames gives an empty string.
  if (frames.empty()) return "";
  std::string out;
  appendStackTrace(out, std::span(frames).first(1));
  return out;
}

TEST(StackTrace, CapturedWhereThrown) {
  Caught c = catchFrom(throwRuntimeError);
  EXPECT_EQ(c.text, "boom");
  ASSERT_GT(c.frames.count, 1u);
  std::string entry = firstEntry(c);
  // The address differs between builds and runs, so the comparison stops after "(0x".
  std::string where = std::string(__FILE__) + ":" + std::to_string(throwLine) + " (0x";
  EXPECT_EQ(entry.substr(0, where.size()), where) << entry;
  // The source row is read from this file at run time, so the expected text must match the throw
  // statement exactly.
  EXPECT_NE(entry.find("\n\tweb::(anonymous namespace)::throwRuntimeError: throw "
                       "std::runtime_error(\"boom\");\n"),
            std::string::npos)
      << entry;
}

struct Custom {};

int atLine = 0;

[[gnu::noinline]] int outOfRange(const std::vector<int>& v) {
  atLine = __LINE__ + 1;
  return v.at(3);
}

TEST(StackTrace, LibraryThrowsAndTypesWithoutWhat) {
  // The empty vector makes at(3) throw from inside the standard library, whose message names
  // _M_range_check in libstdc++.
  Caught lib = catchFrom([] { (void)outOfRange({}); });
  EXPECT_NE(lib.text.find("_M_range_check"), std::string::npos) << lib.text;
  std::string trace;
  appendStackTrace(trace, symbolise(lib.frames.view()));
  // The library frames come first; this file's call is among the frames.
  EXPECT_NE(trace.find(std::string(__FILE__) + ":" + std::to_string(atLine) + " (0x"),
            std::string::npos)
      << trace;

  // Neither an int nor Custom derives from std::exception, so the text falls back to the demangled
  // type name.
  EXPECT_EQ(catchFrom([] { throw 42; }).text, "int");
  EXPECT_EQ(catchFrom([] { throw Custom{}; }).text, "web::(anonymous namespace)::Custom");
}

TEST(StackTrace, NoFramesForAnExceptionNotThrownHere) {
  // Another thread's throw is not in this thread's ring.
  std::exception_ptr elsewhere;
  std::thread([&] {
    try {
      throw std::logic_error("there");
    } catch (...) {
      elsewhere = std::current_exception();
    }
  }).join();
  // Rethrowing a stored exception doesn't pass through __cxa_throw, so this thread records
  // nothing, yet the text is still available from the exception object.
  Caught c = catchFrom([&] { std::rethrow_exception(elsewhere); });
  EXPECT_EQ(c.text, "there");
  EXPECT_EQ(c.frames.count, 0u);
}

int coroutineThrowLine = 0;

boost::asio::awaitable<void> failingTask() {
  coroutineThrowLine = __LINE__ + 1;
  throw std::out_of_range("from a coroutine");
  // Never reached, but it makes the function a coroutine, so the throw happens when the task is
  // awaited and has to cross the co_await.
  co_return;
}

// Writes through both pointers while the event loop runs, so their targets must outlive io.run().
boost::asio::awaitable<void> guardingTask(Caught* out, std::string* trace) {
  try {
    co_await failingTask();
  } catch (...) {
    *out = {currentExceptionFrames(), currentExceptionText()};
    appendStackTrace(*trace, symbolise(out->frames.view()));
  }
}

// The trace stops before the event loop's frames, and an exception carried
// across a co_await keeps the frames of its first throw.
TEST(StackTrace, CutAtTheEventLoopAndKeptAcrossCoAwait) {
  boost::asio::io_context io;
  Caught posted;
  std::string postedTrace;
  boost::asio::post(io, [&] {
    posted = catchFrom(throwRuntimeError);
    appendStackTrace(postedTrace, symbolise(posted.frames.view()));
  });
  Caught awaited;
  std::string awaitedTrace;
  boost::asio::co_spawn(io, guardingTask(&awaited, &awaitedTrace), boost::asio::detached);
  // Runs the posted handler and the coroutine on this thread and returns when both are done; the
  // results are complete only after it.
  io.run();

  for (const std::string* t : {&postedTrace, &awaitedTrace}) {
    EXPECT_EQ(t->find("boost::asio"), std::string::npos) << *t;
    EXPECT_EQ(t->find("/asio/"), std::string::npos) << *t;
    EXPECT_EQ(t->find("libc-start"), std::string::npos) << *t;
  }
  // An empty trace would pass the absence checks above; requiring each trace to start in this file
  // rules that out.
  EXPECT_EQ(postedTrace.rfind(std::string(__FILE__) + ":", 0), 0u) << postedTrace;
  EXPECT_EQ(awaited.text, "from a coroutine");
  std::string where = std::string(__FILE__) + ":" + std::to_string(coroutineThrowLine) + " (0x";
  EXPECT_EQ(awaitedTrace.rfind(where, 0), 0u) << awaitedTrace;
}

}  // namespace
}  // namespace web
