// The parsed form of a configuration file, whatever its syntax: a tree of
// mappings, lists and scalars. Every syntax reader produces one; everything
// after parsing (lower-casing keys, defaults, the settings tree, decoding
// into Config) works on this form alone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace config {

struct Node {
  enum class Kind {
    Null,    // absent value: the default applies
    String,  // text
    Bool,
    Int,    // integer; typeName says how the syntax names it ("int", "int64")
    Float,  // floating point; typeName "float64"
    List,
    Map,
    Other,  // a value no field can take (a date, a time); typeName and text describe it
  };

  Kind kind = Kind::Null;
  std::string text;         // String; the printed value for Other
  bool boolean = false;     // Bool
  int64_t integer = 0;      // Int
  bool isUnsigned = false;  // Int: integer holds a value above INT64_MAX, as uint64 bits
  double number = 0;        // Float
  std::string typeName;     // Int, Float and Other: the type name shown in decode errors
  std::vector<Node> items;  // List
  std::vector<std::pair<std::string, Node>> members;  // Map, in file order

  // Declared here, defined below the class: clang (the fuzz build) cannot
  // instantiate the containers of Node while Node is still incomplete.
  Node();
  ~Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;

  static Node null() { return Node{}; }
  static Node string(std::string s) {
    Node n;
    n.kind = Kind::String;
    n.text = std::move(s);
    return n;
  }
  static Node boolValue(bool b) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = b;
    return n;
  }
  static Node intValue(int64_t v, std::string type) {
    Node n;
    n.kind = Kind::Int;
    n.integer = v;
    n.typeName = std::move(type);
    return n;
  }
  static Node uintValue(uint64_t v, std::string type) {
    Node n = intValue(static_cast<int64_t>(v), std::move(type));
    n.isUnsigned = true;
    return n;
  }
  static Node floatValue(double v) {
    Node n;
    n.kind = Kind::Float;
    n.number = v;
    n.typeName = "float64";
    return n;
  }
  static Node list() {
    Node n;
    n.kind = Kind::List;
    return n;
  }
  static Node map() {
    Node n;
    n.kind = Kind::Map;
    return n;
  }
  static Node other(std::string type, std::string printed) {
    Node n;
    n.kind = Kind::Other;
    n.typeName = std::move(type);
    n.text = std::move(printed);
    return n;
  }
};

inline Node::Node() = default;
inline Node::~Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;

}  // namespace config
