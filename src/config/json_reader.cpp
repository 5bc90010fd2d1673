#include <boost/json/error.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include "config/reader_position.h"
#include "config/readers.h"

namespace {

namespace json = boost::json;

// Every number becomes floating point, whatever its spelling: a JSON file has
// no integer type of its own.
Node toNode(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return Node::null();
    case json::kind::bool_:
      return Node::boolValue(v.get_bool());
    case json::kind::int64:
      return Node::floatValue(static_cast<double>(v.get_int64()));
    case json::kind::uint64:
      return Node::floatValue(static_cast<double>(v.get_uint64()));
    case json::kind::double_:
      return Node::floatValue(v.get_double());
    case json::kind::string:
      return Node::string(std::string(v.get_string()));
    case json::kind::array: {
      Node list = Node::list();
      for (const json::value& item : v.get_array()) list.items.push_back(toNode(item));
      return list;
    }
    case json::kind::object: {
      Node map = Node::map();
      for (const json::key_value_pair& member : v.get_object()) {
        map.members.emplace_back(std::string(member.key()), toNode(member.value()));
      }
      return map;
    }
  }
  return Node::null();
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
  return toNode(root);
}
