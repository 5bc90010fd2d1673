#include <boost/json/error.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include "config/nested_keys.h"
#include "config/reader_position.h"
#include "config/readers.h"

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

size_t firstNonSpace(std::string_view content) {
  size_t i = 0;
  while (i < content.size() &&
         (content[i] == ' ' || content[i] == '\t' || content[i] == '\r' || content[i] == '\n')) {
    ++i;
  }
  return i;
}

}  // namespace

Result<Node> parseJson(std::string_view content) {
  // The parser's nesting limit (32) also bounds the recursion of toNode.
  json::stream_parser parser;
  boost::system::error_code ec;
  size_t used = parser.write(content.data(), content.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    // Only the position and the kind of fault: never a piece of the file.
    return Error::make(positionText(content, used) + ec.message());
  }
  json::value root = parser.release();
  if (!root.is_object()) {
    return Error::make(positionText(content, firstNonSpace(content)) +
                       "the top-level value is not an object");
  }
  // A parsed value carries no position to name.
  Node tree;
  if (!toNode(root, 0, tree)) return Error::make(std::string(kTooManyParts));
  return tree;
}
