// The text side of stack_trace.h: the trace as the recovery report prints
// it, with each frame's source line. Apart from the __cxa_throw interposer
// in stack_trace.cpp, because GCC 12 refuses the interposer in a file that
// includes <memory> (as reading a file does): a throw expression inline in
// <memory> makes GCC declare __cxa_throw itself, with other parameter types.
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/file_text.h"
#include "base/hex.h"
#include "web/stack_trace.h"

namespace web {

namespace {

// Line n (from 1) of text split at every "\n", trimmed; "???" past the end.
std::string_view sourceLine(std::string_view text, int n) {
  if (n < 1) return "???";
  size_t begin = 0;
  for (int i = 1; i < n; ++i) {
    size_t nl = text.find('\n', begin);
    if (nl == std::string_view::npos) return "???";
    begin = nl + 1;
  }
  size_t end = text.find('\n', begin);
  std::string_view line = text.substr(begin, end == std::string_view::npos ? end : end - begin);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = line.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

void appendHex(std::string& out, uintptr_t v) {
  char buf[2 * sizeof v];
  int w = sizeof buf;
  do {
    buf[--w] = base::kHexDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  out.append(buf + w, sizeof buf - static_cast<size_t>(w));
}

}  // namespace

void appendStackTrace(std::string& out, std::span<const FrameInfo> frames) {
  std::string lastFile;
  std::string contents;
  for (const FrameInfo& f : frames) {
    bool known = !f.file.empty() && f.line > 0;
    out += known ? std::string_view(f.file) : "??";
    out += ':';
    base::appendDecimal(out, known ? f.line : 0);
    out += " (0x";
    appendHex(out, f.pc);
    out += ")\n";
    if (!known) continue;
    if (f.file != lastFile) {
      base::Result<std::string> fresh = base::readFileText(f.file);
      if (!fresh.ok()) continue;  // keeps the last file's text
      contents = std::move(fresh.value);
      lastFile = f.file;
    }
    out += '\t';
    out += shortFunctionName(f.function);
    out += ": ";
    out += sourceLine(contents, f.line);
    out += '\n';
  }
}

}  // namespace web
