// Where an exception came from, for the recovery report.
//
// Every throw in the process goes through an interposed __cxa_throw that
// stores the raw return addresses of the throwing thread's stack, keyed by the
// thrown object's address, in a small per-thread ring (fixed arrays, no
// allocation, no symbol lookup). A catch block on the same thread asks for the
// frames of the exception it is handling; symbols, files and lines are looked
// up only then, when the report is written. Since a connection's coroutine
// never changes thread, the catch runs where the throw did.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// Return addresses, innermost first: the first one is in the function that
// threw (or in the library function that threw on its behalf).
struct ThrowFrames {
  static constexpr size_t kMax = 64;
  std::array<uintptr_t, kMax> pcs{};
  size_t count = 0;
  std::span<const uintptr_t> view() const { return {pcs.data(), count}; }
};

// Call inside a catch block: the frames recorded when the exception being
// handled was thrown; none when it was thrown on another thread or has been
// pushed out of the ring by later throws.
ThrowFrames currentExceptionFrames();

// Call inside a catch block: what() for a std::exception, else the demangled
// name of the thrown type.
std::string currentExceptionText();

// One symbolised frame. file is empty and line 0 when unknown.
struct FrameInfo {
  uintptr_t pc = 0;
  std::string file;
  int line = 0;
  std::string function;  // as given by the demangler, with its parameters
};

// Looks up names, files and lines, and drops everything from the first frame
// inside boost::asio outward (the event loop that ran the request's task).
std::vector<FrameInfo> symbolise(std::span<const uintptr_t> pcs);

// The trace text: per frame "file:line (0xpc)\n", then, when the source file
// can be read, "\tname: source line\n" (name without its parameter list,
// "???" for a line past the end of the file). An unknown location prints as
// "??:0". Each file is read once for a run of frames in that file.
void appendStackTrace(std::string& out, std::span<const FrameInfo> frames);

// "ns::f<int>(int) const" -> "ns::f<int>"; also drops return types of
// templates and " [clone .actor]" suffixes. "???" when empty.
std::string shortFunctionName(std::string_view demangled);

}  // namespace web
