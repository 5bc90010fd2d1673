#include "web/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/frame.hpp>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace web {

namespace {

// Enough for the nesting of throws that unwinding one request can cause.
constexpr size_t kRingSize = 8;

struct ThrowRecord {
  const void* object = nullptr;
  ThrowFrames frames;
};

struct ThrowRing {
  ThrowRecord records[kRingSize];
  size_t next = 0;
};

// Per thread: the throw and the catch that reads it run on one thread, so no
// lock is needed and a throw never waits for another thread.
thread_local ThrowRing ring;

struct UnwindState {
  ThrowFrames* frames;
  int skip;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* arg) {
  auto* state = static_cast<UnwindState*>(arg);
  if (state->skip > 0) {
    --state->skip;
    return _URC_NO_REASON;
  }
  uintptr_t pc = _Unwind_GetIP(context);
  if (pc == 0) return _URC_END_OF_STACK;
  ThrowFrames& f = *state->frames;
  f.pcs[f.count++] = pc;
  return f.count == ThrowFrames::kMax ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// The object being handled, as thrown. libstdc++'s exception_ptr is exactly
// the pointer to the thrown object, which is what __cxa_throw was given.
const void* currentThrownObject() {
  std::exception_ptr p = std::current_exception();
  static_assert(sizeof(p) == sizeof(void*));
  const void* object;
  std::memcpy(&object, static_cast<const void*>(&p), sizeof object);
  return object;
}

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow realCxaThrow() {
  static CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

}  // namespace

// Interposed: records where the throw happened, then throws as usual. (No
// [[noreturn]] here: the runtime's first declaration decides, and clang
// refuses the attribute on a later one.)
// This file must not include <memory>: see stack_trace_text.cpp. C linkage
// names the symbol __cxa_throw, whatever namespace it is declared in.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  ThrowRecord& r = ring.records[ring.next];
  ring.next = (ring.next + 1) % kRingSize;
  r.object = object;
  r.frames.count = 0;
  UnwindState state{&r.frames, 1};  // skip this function's own frame
  _Unwind_Backtrace(collectFrame, &state);
  realCxaThrow()(object, type, destroy);
  __builtin_unreachable();
}

ThrowFrames currentExceptionFrames() {
  const void* object = currentThrownObject();
  if (object == nullptr) return {};
  // Newest first: an address can be reused by a later exception.
  for (size_t i = 1; i <= kRingSize; ++i) {
    const ThrowRecord& r = ring.records[(ring.next + kRingSize - i) % kRingSize];
    if (r.object == object) return r.frames;
  }
  return {};
}

std::string currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? boost::core::demangle(type->name()) : "unknown exception";
  }
}

namespace {

// Index just past the parameter list that ends at s[end - 1] == ')', walking
// back to its matching '('; npos when unbalanced.
size_t openParen(std::string_view s, size_t end) {
  int depth = 0;
  for (size_t i = end; i-- > 0;) {
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool inAsio(std::string_view function) {
  return shortFunctionName(function).starts_with("boost::asio::");
}

}  // namespace

std::string shortFunctionName(std::string_view name) {
  // GCC suffixes such as " [clone .actor]" or " [clone .cold]".
  while (endsWith(name, "]")) {
    size_t at = name.rfind(" [");
    if (at == std::string_view::npos) break;
    name = name.substr(0, at);
  }
  for (std::string_view q : {" const", " volatile", " &&", " &"}) {
    if (endsWith(name, q)) name = name.substr(0, name.size() - q.size());
  }
  if (endsWith(name, ")")) {
    size_t open = openParen(name, name.size());
    if (open != std::string_view::npos && open > 0) name = name.substr(0, open);
  }
  // A template instance reads "ret ns::f<T>": keep what follows the last
  // space outside brackets.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<' || c == '(' || c == '{' || c == '[') ++depth;
    if ((c == '>' || c == ')' || c == '}' || c == ']') && depth > 0) --depth;
    // "operator<" and the like would unbalance the count.
    if (c == 'r' && name.substr(0, i + 1).ends_with("operator")) break;
    if (c == ' ' && depth == 0) start = i + 1;
  }
  name = name.substr(start);
  if (name.empty()) return "???";
  return std::string(name);
}

std::vector<FrameInfo> symbolise(std::span<const uintptr_t> pcs) {
  std::vector<FrameInfo> frames;
  frames.reserve(pcs.size());
  for (uintptr_t pc : pcs) {
    // A return address points after the call; its line is the call's only
    // when looked up one byte back.
    boost::stacktrace::frame f(reinterpret_cast<const void*>(pc - 1));
    FrameInfo info;
    info.pc = pc;
    info.function = f.name();
    if (inAsio(info.function)) break;
    info.file = f.source_file();
    info.line = static_cast<int>(f.source_line());
    frames.push_back(std::move(info));
  }
  return frames;
}

}  // namespace web
