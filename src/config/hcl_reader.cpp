// HCL version 1: "key = value" items, separated by newlines or commas.
// Keys are identifiers (letters, digits, "_", "-", ".") or quoted strings,
// so a top-level "server.addr" is one key. Values: strings with escapes,
// heredocs (<<EOF, <<-EOF), numbers (decimal, 0x hex, leading-zero octal;
// integers have the type "int", fractions and exponents "float64"), true and
// false, lists, objects. An object, or a block ("key label... { ... }"),
// becomes a list holding one map per definition (labels nest as such lists
// too), so a section written that way is not a map to the decode step.
// Comments: "#", "//" and "/* */".
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "config/nested_keys.h"
#include "config/reader_position.h"
#include "config/readers.h"

namespace config {

namespace {

// Bounds the recursion of parseObject and parseList, so deeply nested input ends in an error and
// not in stack exhaustion. Objects and lists count alike: 100 levels pass, the 101st fails.
constexpr int kMaxDepth = 100;

using MemberIndex = std::unordered_map<std::string, size_t>;  // key -> its place in a map

enum class Tok { End, Ident, String, Number, LBrace, RBrace, LBrack, RBrack, Assign, Comma };

// line and column mark the first byte of the token, counted from 1, and failHere reports that
// place.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // Ident, String (decoded), Number (as written)
  size_t line = 1;
  size_t column = 1;
};

// Bytes from 0x80 up count as letters, so names in UTF-8 pass without being decoded.
bool isIdentStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool isIdentChar(unsigned char c) {
  return isIdentStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A recursive descent parser with one token of lookahead. advance() scans the next token into
// tok_; each parse method starts on its first token and, on success, leaves tok_ on the one after
// its last. Methods answer false once fail() has stored an error, and callers pass that straight
// up to parse(), which returns error_.
class HclParser {
 public:
  explicit HclParser(std::string_view content) : s_(content) {}

  base::Result<Node> parse() {
    if (!advance()) return error_;
    Node root = Node::map();
    MemberIndex index;
    while (tok_.kind != Tok::End) {
      if (!item(root, index, 0, 0)) return error_;
      // One comma after an item is passed over; newlines leave no token at all. A second comma
      // fails as a missing key.
      if (tok_.kind == Tok::Comma && !advance()) return error_;
    }
    return root;
  }

 private:
  // ---- scanning ----

  bool fail(size_t line, size_t column, std::string_view what) {
    if (error_.ok()) error_ = base::Error::make(positionText(line, column) + std::string(what));
    return false;
  }
  bool failHere(std::string_view what) { return fail(tok_.line, tok_.column, what); }

  char peekChar(size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  // Moves one byte on and keeps the line count; needs pos_ inside s_. Text that may hold a newline
  // has to be passed with step() and not by jumping pos_, or later positions would be off.
  void step() {
    if (s_[pos_] == '\n') {
      ++line_;
      lineStart_ = pos_ + 1;
    }
    ++pos_;
  }
  size_t column() const { return pos_ - lineStart_ + 1; }

  bool skipSpaceAndComments() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        step();
      } else if (c == '#' || (c == '/' && peekChar(1) == '/')) {
        while (pos_ < s_.size() && s_[pos_] != '\n') step();
      } else if (c == '/' && peekChar(1) == '*') {
        size_t line = line_, col = column();
        size_t close = s_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return fail(line, col, "unterminated comment");
        while (pos_ < close + 2) step();
      } else {
        return true;
      }
    }
    return true;
  }

  bool advance() {
    if (!skipSpaceAndComments()) return false;
    // The position is taken before scanning, so an unterminated string or heredoc is reported
    // where the token opens.
    tok_ = Token{Tok::End, {}, line_, column()};
    if (pos_ >= s_.size()) return true;
    char c = s_[pos_];
    switch (c) {
      case '{':
        tok_.kind = Tok::LBrace;
        step();
        return true;
      case '}':
        tok_.kind = Tok::RBrace;
        step();
        return true;
      case '[':
        tok_.kind = Tok::LBrack;
        step();
        return true;
      case ']':
        tok_.kind = Tok::RBrack;
        step();
        return true;
      case '=':
        tok_.kind = Tok::Assign;
        step();
        return true;
      case ',':
        tok_.kind = Tok::Comma;
        step();
        return true;
      case '"':
        return scanString();
      case '<':
        return scanHeredoc();
      default:
        break;
    }
    // A '-' starts a number only with a digit behind it, and ".5" is no number at all: both a lone
    // '-' and a leading '.' end as unexpected characters.
    if (isDigit(c) || (c == '-' && isDigit(peekChar(1)))) return scanNumber();
    if (isIdentStart(static_cast<unsigned char>(c))) {
      size_t start = pos_;
      while (pos_ < s_.size() && isIdentChar(static_cast<unsigned char>(s_[pos_]))) step();
      tok_.kind = Tok::Ident;
      tok_.text.assign(s_.substr(start, pos_ - start));
      return true;
    }
    return failHere("unexpected character");
  }

  // Takes the longest run of characters that could belong to a number, without judging it: "12ab"
  // becomes one token that number() then refuses.
  bool scanNumber() {
    size_t start = pos_;
    if (s_[pos_] == '-') step();
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // A sign belongs to the number just after an exponent letter, so "1e-5" is one token and
      // "1-2" is two.
      bool sign =
          (c == '+' || c == '-') && pos_ > start && (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E');
      if (!(isDigit(c) || c == '.' || c == 'x' || c == 'X' || (c >= 'a' && c <= 'f') ||
            (c >= 'A' && c <= 'F') || sign)) {
        break;
      }
      step();
    }
    tok_.kind = Tok::Number;
    tok_.text.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Reads hex digits of an escape into rune; false when malformed.
  bool hexRune(size_t digits, char32_t& rune) {
    rune = 0;
    for (size_t k = 0; k < digits; ++k) {
      char c = peekChar();
      int d = base::hexValue(c);
      if (d < 0) return false;
      rune = rune * 16 + static_cast<char32_t>(d);
      step();
    }
    return rune < 0xD800 || (rune > 0xDFFF && rune <= 0x10FFFF);
  }

  bool scanString() {
    tok_.kind = Tok::String;
    step();          // the opening quote
    int braces = 0;  // inside ${ }, quotes belong to the interpolation
    while (true) {
      if (pos_ >= s_.size()) return failHere("unterminated string");
      char c = s_[pos_];
      if (c == '\n') return failHere("newline in string");
      if (c == '"' && braces == 0) {
        step();
        return true;
      }
      // An interpolation is copied as text and not evaluated: in "${f("x")}" the inner quotes are
      // kept, as braces is 1 until the '}'.
      if (c == '$' && peekChar(1) == '{') {
        ++braces;
        tok_.text += "${";
        step();
        step();
        continue;
      }
      if (c == '}' && braces > 0) --braces;
      if (c != '\\') {
        tok_.text += c;
        step();
        continue;
      }
      // Remembers where the backslash is, so a bad escape is reported there and not at the opening
      // quote.
      size_t line = line_, col = column();
      step();
      // At the end of input e is NUL, which falls to the default case; the test before step()
      // keeps it from reading past the end.
      char e = peekChar();
      if (pos_ < s_.size()) step();
      char32_t rune;
      switch (e) {
        case 'n':
          tok_.text += '\n';
          break;
        case 'r':
          tok_.text += '\r';
          break;
        case 't':
          tok_.text += '\t';
          break;
        case 'a':
          tok_.text += '\a';
          break;
        case 'b':
          tok_.text += '\b';
          break;
        case 'f':
          tok_.text += '\f';
          break;
        case 'v':
          tok_.text += '\v';
          break;
        case '\\':
          tok_.text += '\\';
          break;
        case '"':
          tok_.text += '"';
          break;
        case 'u':
        case 'U':
          if (!hexRune(e == 'u' ? 4 : 8, rune)) return fail(line, col, "invalid unicode escape");
          base::appendUtf8(tok_.text, rune);
          break;
        default:
          return fail(line, col, "unknown escape sequence");
      }
    }
  }

  // Reads "<<NAME" or "<<-NAME", collects lines up to the anchor and stores them as a String
  // token, each line ending in \n: lines a and b give "a\nb\n". No escapes are decoded. With the
  // dash, the anchor may be indented and the common indent is cut.
  bool scanHeredoc() {
    if (peekChar(1) != '<') return failHere("unexpected character");
    step();
    step();
    bool indented = peekChar() == '-';
    if (indented) step();
    size_t start = pos_;
    while (pos_ < s_.size() && (isIdentChar(static_cast<unsigned char>(s_[pos_])))) step();
    std::string_view anchor = s_.substr(start, pos_ - start);
    if (peekChar() == '\r') step();
    if (anchor.empty() || peekChar() != '\n') return failHere("malformed heredoc anchor");
    step();
    std::vector<std::string_view> lines;
    while (true) {
      if (pos_ >= s_.size()) return failHere("unterminated heredoc");
      size_t end = s_.find('\n', pos_);
      std::string_view line = s_.substr(pos_, end - pos_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      while (pos_ < s_.size() && s_[pos_] != '\n') step();
      bool terminator = false;
      {
        std::string_view t = line;
        if (indented) {
          while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        }
        terminator = t == anchor;
      }
      // Leaves before the newline is passed, so an anchor on the file's last line needs none.
      if (terminator) break;
      if (pos_ < s_.size()) step();
      lines.push_back(line);
    }
    size_t cut = 0;
    if (indented) {
      // Finds the smallest indent of the lines that hold more than blanks: indents of 4 and 2 give
      // a cut of 2, leaving 2 and 0. If no line has text, nothing is cut.
      cut = SIZE_MAX;
      for (std::string_view l : lines) {
        size_t n = 0;
        while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
        if (n < l.size()) cut = std::min(cut, n);
      }
      if (cut == SIZE_MAX) cut = 0;
    }
    tok_.kind = Tok::String;
    for (std::string_view l : lines) {
      // A blank line can be shorter than the cut, and substr throws when it starts past the end.
      tok_.text.append(l.substr(std::min(cut, l.size())));
      tok_.text += '\n';
    }
    return true;
  }

  // ---- parsing ----

  // key [label...] (= value | { object })
  // parts: of the key path around this item; the key and each label add
  // theirs, as they nest in the tree.
  bool item(Node& into, MemberIndex& index, int depth, size_t parts) {
    if (tok_.kind != Tok::Ident && tok_.kind != Tok::String) return failHere("expected a key");
    std::vector<std::string> keys;
    // Strings and identifiers in a row are the key and then its labels. parts grows with each,
    // which bounds the nesting that labels add to the tree, as depth does not count them.
    while (tok_.kind == Tok::Ident || tok_.kind == Tok::String) {
      parts += dottedParts(tok_.text);
      if (parts > kMaxNameParts) return failHere(kTooManyParts);
      keys.push_back(tok_.text);
      if (!advance()) return false;
    }
    Node value;
    if (keys.size() == 1 && tok_.kind == Tok::Assign) {
      if (!advance() || !parseValue(value, depth + 1, parts)) return false;
      // Gives key = { ... } the same shape as key { ... }.
      if (value.kind == Node::Kind::Map) value = blockList(std::move(value));
    } else if (tok_.kind == Tok::LBrace) {
      if (!parseObject(value, depth + 1, parts)) return false;
      // Labels nest: a "b" { ... } is a list holding { b = [ { ... } ] }.
      value = blockList(std::move(value));
      // Works from the last label back to the first and stops before keys[0], which names the item
      // in into: a "b" "c" {} puts c in a list under b, and that in a list under a.
      for (size_t i = keys.size() - 1; i > 0; --i) {
        Node wrapper = Node::map();
        wrapper.members.emplace_back(std::move(keys[i]), std::move(value));
        value = blockList(std::move(wrapper));
      }
    } else {
      return failHere(keys.size() == 1 ? "expected \"=\" or \"{\" after a key"
                                       : "expected \"{\" after block labels");
    }
    put(into, index, std::move(keys[0]), std::move(value));
    return true;
  }

  static Node blockList(Node map) {
    Node list = Node::list();
    list.items.push_back(std::move(map));
    return list;
  }

  static bool isMapList(const Node& n) {
    if (n.kind != Node::Kind::List || n.items.empty()) return false;
    for (const Node& item : n.items) {
      if (item.kind != Node::Kind::Map) return false;
    }
    return true;
  }

  // A repeated block adds a definition; any other repeated key takes the last value.
  static void put(Node& into, MemberIndex& index, std::string key, Node value) {
    // index mirrors into.members and has to belong to the same map; it spares a search through the
    // members for each key.
    auto [at, added] = index.try_emplace(key, into.members.size());
    if (added) {
      into.members.emplace_back(std::move(key), std::move(value));
      return;
    }
    Node& existing = into.members[at->second].second;
    // Two a { } blocks end as one list of two maps in the place of the first; a = 1 after them
    // replaces the list.
    if (isMapList(existing) && isMapList(value)) {
      for (Node& item : value.items) existing.items.push_back(std::move(item));
    } else {
      existing = std::move(value);
    }
  }

  bool parseObject(Node& out, int depth, size_t parts) {
    if (depth > kMaxDepth) return failHere("nesting too deep");
    out = Node::map();
    MemberIndex index;
    if (!advance()) return false;  // the "{"
    while (tok_.kind != Tok::RBrace) {
      if (tok_.kind == Tok::End) return failHere("unterminated object");
      if (!item(out, index, depth, parts)) return false;
      if (tok_.kind == Tok::Comma && !advance()) return false;
    }
    return advance();
  }

  // A comma before the "]" is allowed, as the loop test sees the bracket next: [1, 2,] has two
  // items. Objects inside stay bare maps here and aren't wrapped in a list of their own.
  bool parseList(Node& out, int depth, size_t parts) {
    if (depth > kMaxDepth) return failHere("nesting too deep");
    out = Node::list();
    if (!advance()) return false;  // the "["
    while (tok_.kind != Tok::RBrack) {
      if (tok_.kind == Tok::End) return failHere("unterminated list");
      Node item;
      if (!parseValue(item, depth + 1, parts)) return false;
      out.items.push_back(std::move(item));
      if (tok_.kind == Tok::Comma) {
        if (!advance()) return false;
      } else if (tok_.kind == Tok::End) {
        return failHere("unterminated list");
      } else if (tok_.kind != Tok::RBrack) {
        return failHere("expected \",\" or \"]\" in a list");
      }
    }
    return advance();
  }

  bool parseValue(Node& out, int depth, size_t parts) {
    switch (tok_.kind) {
      case Tok::String:
        out = Node::string(std::move(tok_.text));
        return advance();
      case Tok::Number:
        if (!number(out)) return false;
        return advance();
      case Tok::Ident:
        if (tok_.text == "true" || tok_.text == "false") {
          out = Node::boolValue(tok_.text == "true");
          return advance();
        }
        return failHere("expected a value");
      case Tok::LBrace:
        return parseObject(out, depth, parts);
      case Tok::LBrack:
        return parseList(out, depth, parts);
      default:
        return failHere("expected a value");
    }
  }

  bool number(Node& out) {
    std::string_view t = tok_.text;
    bool negative = !t.empty() && t.front() == '-';
    std::string_view digits = negative ? t.substr(1) : t;
    bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // Hex is ruled out first, since 0x1E holds an E; 1e3 becomes a float though it is whole.
    if (!hex && digits.find_first_of(".eE") != std::string_view::npos) {
      double v = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc::result_out_of_range) return failHere("number out of range");
      if (ec != std::errc() || end != t.data() + t.size()) return failHere("malformed number");
      out = Node::floatValue(v);
      return true;
    }
    int base = 10;
    if (hex) {
      base = 16;
      digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
      // 010 is 8, and 08 fails because 8 is no octal digit; a single 0 stays decimal.
      base = 8;
      digits.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc::result_out_of_range) return failHere("number out of range");
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
      return failHere("malformed number");
    }
    // The negative side reaches one further: -9223372036854775808 passes, 9223372036854775808 does
    // not.
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return failHere("number out of range");
    // Subtracting while unsigned wraps without overflow, so even a magnitude of 2^63, which has no
    // positive int64_t, turns into the lowest value.
    int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    out = Node::intValue(v, "int");
    return true;
  }

  // Borrowed from the caller; the text must stay alive until parse() returns.
  std::string_view s_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t lineStart_ = 0;
  Token tok_;
  base::Error error_;
};

}  // namespace

base::Result<Node> parseHcl(std::string_view content) {
  return HclParser(content).parse();
}

}  // namespace config
