#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <vector>

#include "config/nested_keys.h"
#include "config/reader_position.h"
#include "config/readers.h"

namespace config {

namespace {

namespace json = boost::json;

// Every number becomes floating point, whatever its spelling: a JSON file has
// no integer type of its own. parts: of the key path down to v; false when a
// key takes it past kMaxNameParts.
bool toNode(const json::value& v, size_t parts, Node& out) {
  switch (v.kind()) {
    case json::kind::null:
      out = Node::null();
      return true;
    case json::kind::bool_:
      out = Node::boolValue(v.get_bool());
      return true;
    case json::kind::int64:
      out = Node::floatValue(static_cast<double>(v.get_int64()));
      return true;
    case json::kind::uint64:
      out = Node::floatValue(static_cast<double>(v.get_uint64()));
      return true;
    case json::kind::double_:
      out = Node::floatValue(v.get_double());
      return true;
    case json::kind::string:
      out = Node::string(std::string(v.get_string()));
      return true;
    case json::kind::array:
      out = Node::list();
      for (const json::value& item : v.get_array()) {
        out.items.emplace_back();
        if (!toNode(item, parts, out.items.back())) return false;
      }
      return true;
    case json::kind::object:
      out = Node::map();
      for (const json::key_value_pair& member : v.get_object()) {
        size_t keyParts = parts + dottedParts(member.key());
        if (keyParts > kMaxNameParts) return false;
        out.members.emplace_back(std::string(member.key()), Node());
        if (!toNode(member.value(), keyParts, out.members.back().second)) return false;
      }
      return true;
  }
  out = Node::null();
  return true;
}

// A second pass over a file whose key path is too deep, to name where: it
// stops at the first key that takes its path past kMaxNameParts.
class DeepKeyFinder {
 public:
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  // An object or an array takes the parts of the key it stands under.
  bool on_object_begin(boost::system::error_code&) { return open(); }
  bool on_array_begin(boost::system::error_code&) { return open(); }
  bool on_object_end(size_t, boost::system::error_code&) { return close(); }
  bool on_array_end(size_t, boost::system::error_code&) { return close(); }
  bool on_key_part(json::string_view s, size_t, boost::system::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, size_t, boost::system::error_code& ec) {
    key_.append(s.data(), s.size());
    pending_ = (levels_.empty() ? 0 : levels_.back()) + dottedParts(key_);
    key_.clear();
    if (pending_ <= kMaxNameParts) return true;
    ec = json::error::exception;  // any error: it stops the parser here
    return false;
  }
  bool on_string_part(json::string_view, size_t, boost::system::error_code&) { return true; }
  bool on_string(json::string_view, size_t, boost::system::error_code&) { return true; }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(int64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(uint64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, json::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

 private:
  bool open() {
    levels_.push_back(pending_);
    return true;
  }
  bool close() {
    levels_.pop_back();
    pending_ = levels_.empty() ? 0 : levels_.back();
    return true;
  }
  std::vector<size_t> levels_;
  size_t pending_ = 0;
  std::string key_;
};

// The offset of the opening quote of the first key that takes its path too
// deep (the parser stops at the key's closing quote).
size_t deepKeyOffset(std::string_view content) {
  json::basic_parser<DeepKeyFinder> finder(json::parse_options{});
  boost::system::error_code ec;
  size_t at = finder.write_some(false, content.data(), content.size(), ec);
  while (at > 0) {
    --at;
    size_t backslashes = 0;
    while (backslashes < at && content[at - 1 - backslashes] == '\\') ++backslashes;
    if (content[at] == '"' && backslashes % 2 == 0) break;
  }
  return at;
}

size_t firstNonSpace(std::string_view content) {
  size_t i = 0;
  while (i < content.size() &&
         (content[i] == ' ' || content[i] == '\t' || content[i] == '\r' || content[i] == '\n')) {
    ++i;
  }
  return i;
}

}  // namespace

base::Result<Node> parseJson(std::string_view content) {
  // The parser's nesting limit (32) also bounds the recursion of toNode.
  json::stream_parser parser;
  boost::system::error_code ec;
  size_t used = parser.write(content.data(), content.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    // Only the position and the kind of fault: never a piece of the file.
    return base::Error::make(positionText(content, used) + ec.message());
  }
  json::value root = parser.release();
  if (!root.is_object()) {
    return base::Error::make(positionText(content, firstNonSpace(content)) +
                             "the top-level value is not an object");
  }
  Node tree;
  if (!toNode(root, 0, tree)) {
    return base::Error::make(positionText(content, deepKeyOffset(content)) +
                             std::string(kTooManyParts));
  }
  return tree;
}

}  // namespace config
