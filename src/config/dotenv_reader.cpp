// Dotenv: NAME=value lines, optionally after "export ", with "#" comment
// lines. Names hold letters, digits, underscores and dots, and each is one
// top-level key as written (DB.HOST stays one key). Values are text:
//   unquoted  up to the end of the line or a "#" after a blank, trimmed;
//   '...'     literal, may span lines, nothing expanded;
//   "..."     may span lines; \n \r \t \" \\ \$ are escapes, any other
//             backslash stays as written.
// In unquoted and double-quoted values $NAME and ${NAME} (NAME of capitals,
// digits and underscores) take the environment variable NAME when it is set,
// else the value of an earlier key NAME of the file, else nothing.
#include <cstdlib>
#include <map>
#include <string>

#include "config/nested_keys.h"
#include "config/reader_position.h"
#include "config/readers.h"

namespace config {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}
bool isRefChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class DotenvParser {
 public:
  explicit DotenvParser(std::string_view content) : s_(content) {}

  base::Result<Node> parse() {
    Node root = Node::map();
    while (true) {
      skipSpaceAndComments();
      if (pos_ >= s_.size()) return root;
      size_t line = line_;
      if (s_.compare(pos_, 6, "export") == 0 && pos_ + 6 < s_.size() && isBlank(s_[pos_ + 6])) {
        pos_ += 6;
        skipBlanks();
      }
      size_t start = pos_;
      while (pos_ < s_.size() && isKeyChar(s_[pos_])) ++pos_;
      std::string key(s_.substr(start, pos_ - start));
      if (key.empty()) return fail(line, "expected a variable name");
      if (dottedParts(key) > kMaxNameParts) return fail(line, kTooManyParts);
      skipBlanks();
      if (pos_ >= s_.size() || s_[pos_] != '=') {
        return fail(line, "expected \"=\" after the variable name");
      }
      ++pos_;
      skipBlanks();
      std::string value;
      base::Error err = readValue(value);
      if (!err.ok()) return err;
      set(root, key, std::move(value));
    }
  }

 private:
  base::Error fail(size_t line, std::string_view what) {
    return base::Error::make(lineText(line) + std::string(what));
  }

  void skipBlanks() {
    while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
  }

  void skipSpaceAndComments() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (isBlank(c) || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  // After a closing quote only blanks and a comment may follow on the line.
  base::Error endOfLine(size_t line) {
    skipBlanks();
    if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
    if (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '#') {
      return fail(line, "unexpected text after the closing quote");
    }
    return base::Error();
  }

  base::Error readValue(std::string& out) {
    size_t line = line_;
    if (pos_ < s_.size() && s_[pos_] == '\'') {
      size_t close = s_.find('\'', pos_ + 1);
      if (close == std::string_view::npos) return fail(line, "unterminated single-quoted value");
      std::string_view body = s_.substr(pos_ + 1, close - pos_ - 1);
      for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;  // CRLF file
        out += body[i];
      }
      countLines(body);
      pos_ = close + 1;
      return endOfLine(line);
    }
    if (pos_ < s_.size() && s_[pos_] == '"') {
      for (++pos_; pos_ < s_.size(); ++pos_) {
        char c = s_[pos_];
        if (c == '"') {
          ++pos_;
          return endOfLine(line);
        }
        if (c == '\n') ++line_;
        if (c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') continue;  // CRLF file
        if (c == '$') {
          pos_ = expand(pos_, out) - 1;
        } else if (c == '\\' && pos_ + 1 < s_.size()) {
          char e = s_[++pos_];
          switch (e) {
            case 'n':
              out += '\n';
              break;
            case 'r':
              out += '\r';
              break;
            case 't':
              out += '\t';
              break;
            case '"':
            case '\\':
            case '$':
              out += e;
              break;
            default:
              out += '\\';
              --pos_;  // the next character is read as itself
          }
        } else {
          out += c;
        }
      }
      return fail(line, "unterminated double-quoted value");
    }
    size_t end = pos_;
    while (end < s_.size() && s_[end] != '\n' &&
           !(s_[end] == '#' && end > 0 && isBlank(s_[end - 1]))) {
      ++end;
    }
    size_t last = end;
    while (last > pos_ && (isBlank(s_[last - 1]) || s_[last - 1] == '\r')) --last;
    for (size_t i = pos_; i < last;) {
      if (s_[i] == '$') {
        i = expand(i, out, last);
      } else {
        out += s_[i++];
      }
    }
    pos_ = end;
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;  // the rest is a comment
    return base::Error();
  }

  // Appends the expansion of the reference at s_[at] == '$' and returns the
  // offset after it; a "$" that starts no reference stands for itself.
  size_t expand(size_t at, std::string& out, size_t limit = std::string_view::npos) {
    limit = std::min(limit, s_.size());
    size_t i = at + 1;
    bool braced = i < limit && s_[i] == '{';
    if (braced) ++i;
    size_t start = i;
    while (i < limit && isRefChar(s_[i])) ++i;
    std::string_view name = s_.substr(start, i - start);
    if (name.empty() || (braced && (i >= limit || s_[i] != '}'))) {
      out += '$';
      return at + 1;
    }
    if (braced) ++i;
    std::string key(name);
    if (const char* env = std::getenv(key.c_str())) {
      out += env;
    } else if (auto earlier = values_.find(key); earlier != values_.end()) {
      out += earlier->second;
    }
    return i;
  }

  void countLines(std::string_view text) {
    for (char c : text) line_ += c == '\n';
  }

  void set(Node& root, const std::string& key, std::string value) {
    values_[key] = value;
    auto [at, added] = positions_.try_emplace(key, root.members.size());
    if (added) {
      root.members.emplace_back(key, Node::string(std::move(value)));
    } else {
      root.members[at->second].second = Node::string(std::move(value));
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t line_ = 1;
  std::map<std::string, std::string> values_;  // earlier keys, for references
  std::map<std::string, size_t> positions_;    // key -> index in the root map
};

}  // namespace

base::Result<Node> parseDotenv(std::string_view content) {
  return DotenvParser(content).parse();
}

}  // namespace config
