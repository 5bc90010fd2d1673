/*
 * Turns the source text of one YAML scalar into its value. Plain text is tried as null, boolean,
 * special float, integer and float in that order, and stays a string when none fits. Quoted and
 * block scalars have their own functions, which undo line folding and escapes and give text. For
 * an explicit tag, coreTag names the type and resolveTaggedScalar runs the plain rules again,
 * accepting the result only if its kind fits. Throughout, nullopt means that the text does not
 * have the wanted form, and the next candidate or the caller decides what follows.
 */
#include "config/yaml_scalar.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace config {

namespace {

// ASCII only and defined for every char; std::isdigit is undefined for negative values, which
// UTF-8 bytes can be where char is signed.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base in use, so parseDigits refuses the character by the same test that refuses
  // '8' in octal.
  return 99;
}

// Unsigned digits in a base; nullopt on an empty text, a bad digit or
// overflow.
std::optional<uint64_t> parseDigits(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    // The test v * base + d > max, rearranged so that it cannot itself overflow. In base 10 with v
    // = 1844674407370955161, a last digit 5 gives exactly the maximum and passes, while 6 lowers
    // the bound to ...160 and fails.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

// The prefix picks the base: 0x, 0o, 0b, a leading 0 for octal, else decimal.
std::optional<uint64_t> parseMagnitude(std::string_view s) {
  if (s.size() > 1 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        return parseDigits(s.substr(2), 16);
      case 'o':
      case 'O':
        return parseDigits(s.substr(2), 8);
      case 'b':
      case 'B':
        return parseDigits(s.substr(2), 2);
      default:
        // "0123" is read as octal 123, which is 64 + 16 + 3 = 83. "0.5" also comes here and fails
        // at the dot, which leaves it for the float rules.
        return parseDigits(s.substr(1), 8);
    }
  }
  return parseDigits(s, 10);
}

std::optional<Node> parseInteger(std::string_view s) {
  bool negative = false;
  bool signedText = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    signedText = true;
    s.remove_prefix(1);
  }
  std::optional<uint64_t> m = parseMagnitude(s);
  if (!m) return std::nullopt;
  constexpr uint64_t kMaxInt = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive one. For 9223372036854775808 the
    // unsigned 0 - *m wraps to the same bits, which as int64_t are the minimum; negating a signed
    // value would overflow there.
    if (*m > kMaxInt + 1) return std::nullopt;
    return Node::intValue(static_cast<int64_t>(0 - *m), "int");
  }
  if (*m <= kMaxInt) return Node::intValue(static_cast<int64_t>(*m), "int");
  if (signedText) return std::nullopt;  // "+" never reaches the unsigned range
  return Node::uintValue(*m, "uint64");
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool floatShaped(std::string_view s) {
  size_t i = 0;
  // Moves i past a run of digits and tells whether there was at least one.
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  } else {
    if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The result is ignored because digits after the dot are optional here: "1." is a float.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Anything left over refuses the text: "1.2.3" stops at its second dot, "12:30" at the colon.
  return i == s.size();
}

// A leading zero makes digits octal ("0123", "-0_17"): when they are not
// valid octal ("0987") or too large, the text is no number at all, never a
// decimal or a float read from the same digits.
bool octalForm(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // Digits alone count, so "0987.5" and "09e2" are not octal and can still be floats.
  return s.size() > 1 && s[0] == '0' && std::all_of(s.begin(), s.end(), isDigit);
}

// A float-shaped text; nullopt when it overflows. Underflow gives zero.
std::optional<Node> parseFloat(std::string_view s) {
  // strtod needs a terminating NUL, which a string_view does not promise.
  std::string text(s);
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // mistaken for its own.
  errno = 0;
  double d = std::strtod(text.c_str(), nullptr);  // the process never changes its C locale
  // ERANGE can also mean underflow, so the infinity tells them apart: 1e400 is refused, 1e-400
  // becomes 0.
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return Node::floatValue(d);
}

}  // namespace

Node resolvePlainScalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Node::null();
  if (s == "true" || s == "True" || s == "TRUE") return Node::boolValue(true);
  if (s == "false" || s == "False" || s == "FALSE") return Node::boolValue(false);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Node::floatValue(std::numeric_limits<double>::quiet_NaN());
  }
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    double v = std::numeric_limits<double>::infinity();
    if (s == inf) return Node::floatValue(v);
    // substr(1) would throw on an empty text, but that has already returned as null.
    if (s.substr(1) == inf && s[0] == '+') return Node::floatValue(v);
    if (s.substr(1) == inf && s[0] == '-') return Node::floatValue(-v);
  }

  // Underscores are not dropped after a leading dot, so ".5_0" stays text while "1_0.5" is 10.5.
  if (s[0] == '.') {
    if (floatShaped(s)) {
      if (auto f = parseFloat(s)) return *f;
    }
  } else if (isDigit(s[0]) || s[0] == '+' || s[0] == '-') {
    std::string plain;
    for (char c : s) {
      if (c != '_') plain += c;
    }
    // Integers go first because "42" is float-shaped too. What parseInteger refuses may still be a
    // float: "+9223372036854775808" is too large for a signed integer and ends up as one.
    if (auto i = parseInteger(plain)) return *i;
    if (floatShaped(plain) && !octalForm(plain)) {
      if (auto f = parseFloat(plain)) return *f;
    }
  }
  // The text as written, not the copy without underscores: "0_987" keeps its underscore.
  return Node::string(std::string(s));
}

// Works in three steps: split into lines, fold them, then turn each '' into one quote.
std::string singleQuotedValue(std::string_view inner) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t brk = inner.find_first_of("\r\n", start);
    // Without a further break, brk is npos and the huge length is cut to the rest of the text.
    // Even an empty text gives one line, so lines[0] exists.
    lines.push_back(inner.substr(start, brk - start));
    if (brk == std::string_view::npos) break;
    start = brk + (inner.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  }
  auto lstrip = [](std::string_view v) {
    size_t i = v.find_first_not_of(" \t");
    return i == std::string_view::npos ? std::string_view() : v.substr(i);
  };
  auto rstrip = [](std::string_view v) {
    size_t i = v.find_last_not_of(" \t");
    return i == std::string_view::npos ? std::string_view() : v.substr(0, i + 1);
  };

  // White space next to the quotes is content: the first line keeps its start and the last line
  // its end.
  std::string folded(lines.size() == 1 ? lines[0] : rstrip(lines[0]));
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t empty = 0;
    // The last line is never counted as empty, which keeps i in range. For "one\n\ntwo" the middle
    // line counts once, giving "one\ntwo"; for "a\n  " nothing counts and the result is "a ".
    while (i + 1 < lines.size() && lstrip(lines[i]).empty()) {
      ++empty;
      ++i;
    }
    if (empty == 0) {
      folded += ' ';
    } else {
      folded.append(empty, '\n');
    }
    std::string_view line = lstrip(lines[i]);
    folded += i + 1 < lines.size() ? rstrip(line) : line;
  }

  std::string value;
  for (size_t i = 0; i < folded.size(); ++i) {
    value += folded[i];
    if (folded[i] == '\'' && i + 1 < folded.size() && folded[i + 1] == '\'') ++i;
  }
  return value;
}

namespace {

bool isBreak(char c) {
  return c == '\n' || c == '\r';
}

// Past the line break at i ("\r\n" counts as one).
size_t skipBreak(std::string_view s, size_t i) {
  return i + (s.compare(i, 2, "\r\n") == 0 ? 2 : 1);
}

// From just after a line break: skips the white space and the empty lines
// that follow, counting the empty lines; returns where the next content starts.
size_t skipEmptyLines(std::string_view s, size_t i, size_t& emptyLines) {
  emptyLines = 0;
  for (;;) {
    size_t j = s.find_first_not_of(" \t", i);
    // White space that runs to the end is skipped without counting as an empty line.
    if (j == std::string_view::npos) return s.size();
    if (!isBreak(s[j])) return j;
    ++emptyLines;
    i = skipBreak(s, j);
  }
}

}  // namespace

std::optional<std::string> doubleQuotedValue(std::string_view in) {
  std::string out;
  std::string pending;  // white space read but not yet known to be content
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c == ' ' || c == '\t') {
      pending += c;
      ++i;
      continue;
    }
    if (isBreak(c)) {  // white space before a break goes; the break folds
      pending.clear();
      size_t empty = 0;
      i = skipEmptyLines(in, skipBreak(in, i), empty);
      if (empty == 0) {
        out += ' ';
      } else {
        out.append(empty, '\n');
      }
      continue;
    }
    // Any character other than white space or a break, a backslash included, proves the white
    // space before it to be content.
    out += pending;
    pending.clear();
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) return std::nullopt;
    char e = in[i + 1];
    if (isBreak(e)) {  // an escaped break joins the lines without a space
      size_t empty = 0;
      i = skipEmptyLines(in, skipBreak(in, i + 1), empty);
      out.append(empty, '\n');
      continue;
    }
    i += 2;
    int hexDigits = 0;
    switch (e) {
      case '0':
        out += '\0';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 't':
      case '\t':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1b';
        break;
      case ' ':
      case '"':
      case '/':
      case '\\':
        out += e;
        break;
      case 'N':
        // These code points lie above 0x7F and take more than one byte in UTF-8, so they cannot be
        // appended as a char.
        base::appendUtf8(out, 0x85);
        break;
      case '_':
        base::appendUtf8(out, 0xA0);
        break;
      case 'L':
        base::appendUtf8(out, 0x2028);
        break;
      case 'P':
        base::appendUtf8(out, 0x2029);
        break;
      case 'x':
        hexDigits = 2;
        break;
      case 'u':
        hexDigits = 4;
        break;
      case 'U':
        hexDigits = 8;
        break;
      default:
        return std::nullopt;
    }
    if (hexDigits > 0) {
      // Checked before the loop, so that reading the digits cannot run past the end.
      if (i + static_cast<size_t>(hexDigits) > in.size()) return std::nullopt;
      char32_t r = 0;
      for (int k = 0; k < hexDigits; ++k) {
        int v = base::hexValue(in[i++]);
        if (v < 0) return std::nullopt;
        r = r * 16 + static_cast<char32_t>(v);
      }
      // Each escape must be a whole code point: surrogate halves are refused even as a pair, so
      // U+1F600 needs the \U form.
      if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return std::nullopt;
      base::appendUtf8(out, r);
    }
  }
  // White space just before the closing quote has no break after it and is kept.
  out += pending;
  return out;
}

std::optional<std::string> blockScalarValue(std::string_view header, std::string_view body) {
  if (header.empty() || (header[0] != '|' && header[0] != '>')) return std::nullopt;
  bool folded = header[0] == '>';
  char chomp = 'c';  // clip, strip or keep
  for (size_t h = 1; h < header.size() && header[h] != ' ' && header[h] != '\t' && header[h] != '#';
       ++h) {
    if (header[h] != '-' && header[h] != '+') return std::nullopt;  // an indentation indicator
    chomp = header[h] == '-' ? 's' : 'k';
  }

  std::vector<std::string_view> lines;
  // A break at the very end leaves start at body.size(), so it adds no extra empty line.
  for (size_t start = 0; start < body.size();) {
    size_t brk = body.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      // White space without a break after it leads into what follows the
      // scalar (a comment, say): not one of its lines.
      std::string_view last = body.substr(start);
      if (last.find_first_not_of(" \t") != std::string_view::npos) lines.push_back(last);
      break;
    }
    lines.push_back(body.substr(start, brk - start));
    start = brk + (body.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  }

  // The first line holding more than spaces sets the indentation; spaces-only
  // lines up to it may not be deeper.
  size_t indent = std::string_view::npos;
  size_t deepestLeading = 0;
  for (std::string_view line : lines) {
    // Only spaces indent; a tab counts as content.
    size_t spaces = line.find_first_not_of(' ');
    if (spaces != std::string_view::npos) {
      indent = spaces;
      break;
    }
    deepestLeading = std::max(deepestLeading, line.size());
  }
  // With a first line of four spaces and then "  a", the depth 4 exceeds the indentation 2.
  if (indent != std::string_view::npos && deepestLeading > indent) return std::nullopt;

  std::string out;
  size_t empty = 0;
  enum { None, Normal, Spaced } previous = None;
  for (std::string_view line : lines) {
    size_t spaces = line.find_first_not_of(' ');
    if (spaces == std::string_view::npos) spaces = line.size();
    // A spaces-only line deeper than the indentation is content and keeps the extra spaces. If no
    // line sets an indentation, every line is empty and ends here, so the substr below never sees
    // npos.
    if (spaces == line.size() && (indent == std::string_view::npos || spaces <= indent)) {
      ++empty;
      continue;
    }
    if (spaces < indent) return std::nullopt;  // not inside this scalar
    std::string_view text = line.substr(indent);
    bool spaced = !text.empty() && (text[0] == ' ' || text[0] == '\t');
    if (previous == None) {
      out.append(empty, '\n');
    } else if (folded && previous == Normal && !spaced) {
      if (empty == 0) {
        out += ' ';
      } else {
        out.append(empty, '\n');
      }
    } else {
      // Literal text, and folded text next to a more-indented line, keeps every break: the empty
      // lines plus the one ending the previous line. In folded "a", empty, " more", that makes two
      // newlines.
      out.append(empty + 1, '\n');
    }
    out += text;
    previous = spaced ? Spaced : Normal;
    empty = 0;
  }

  // With no content line, only keep has anything to give: one newline per empty line.
  if (previous == None) return chomp == 'k' ? std::string(empty, '\n') : std::string();
  // Clip and keep end the text with one newline even if the source had none.
  if (chomp != 's') out += '\n';
  if (chomp == 'k') out.append(empty, '\n');
  return out;
}

CoreTag coreTag(std::string_view tag) {
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag == "!") return CoreTag::Str;  // the non-specific tag: text
  // substr cuts at the end, so a tag shorter than the prefix just compares unequal.
  if (tag.substr(0, kPrefix.size()) != kPrefix) return CoreTag::None;
  std::string_view name = tag.substr(kPrefix.size());
  if (name == "str") return CoreTag::Str;
  if (name == "int") return CoreTag::Int;
  if (name == "float") return CoreTag::Float;
  if (name == "bool") return CoreTag::Bool;
  if (name == "null") return CoreTag::Null;
  if (name == "map") return CoreTag::Map;
  if (name == "seq") return CoreTag::Seq;
  return CoreTag::None;
}

std::optional<Node> resolveTaggedScalar(CoreTag tag, std::string_view text) {
  if (tag == CoreTag::Str || tag == CoreTag::None) return Node::string(std::string(text));
  Node n = resolvePlainScalar(text);
  switch (tag) {
    case CoreTag::Int:
      if (n.kind == Node::Kind::Int) return n;
      break;
    case CoreTag::Float:
      if (n.kind == Node::Kind::Float) return n;
      if (n.kind == Node::Kind::Int) {
        // integer is signed, so an unsigned 18446744073709551615 must be cast back first or it
        // would turn into -1.
        return Node::floatValue(n.isUnsigned ? static_cast<double>(static_cast<uint64_t>(n.integer))
                                             : static_cast<double>(n.integer));
      }
      break;
    case CoreTag::Bool:
      if (n.kind == Node::Kind::Bool) return n;
      break;
    case CoreTag::Null:
      if (n.kind == Node::Kind::Null) return n;
      break;
    default:
      // Collection tags end here and are refused, whatever the text.
      break;
  }
  return std::nullopt;
}

}  // namespace config
