// For the reader tests: a Node tree written out compactly, so a table of
// cases can state a whole expected tree in one string:
//   {key: "text", n: 3306 float64, i: 7 int64, b: true, l: [1 int], z: null,
//    d: date(2024-01-02)}
// and configuration files written to a temporary directory and loaded
// through loadConfig, with the resulting Config as one line of text.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/quote.h"
#include "config/config.h"
#include "config/tree.h"
#include "support/scratch_dir.h"

namespace config {

inline std::string dumpNode(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::String:
      return base::quoted(n.text);
    case Node::Kind::Bool:
      return n.boolean ? "true" : "false";
    case Node::Kind::Int:
      return fmt::format("{} {}", n.integer, n.typeName);
    case Node::Kind::Float:
      return fmt::format("{} {}", n.number, n.typeName);
    case Node::Kind::Other:
      return n.typeName + "(" + n.text + ")";
    case Node::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ", ";
        out += dumpNode(n.items[i]);
      }
      return out + "]";
    }
    case Node::Kind::Map: {
      std::string out = "{";
      for (size_t i = 0; i < n.members.size(); ++i) {
        if (i) out += ", ";
        out += n.members[i].first + ": " + dumpNode(n.members[i].second);
      }
      return out + "}";
    }
  }
  return "?";
}

struct ReaderCase {
  const char* name;
  const char* content;
  const char* want;  // dumpNode of the tree, or the exact error text
};

inline std::string configText(const Config& c) {
  return fmt::format("addr={} host={} port={} user={} pass={} name={}", base::quoted(c.Server.Addr),
                     base::quoted(c.DB.Host), base::quoted(c.DB.Port), base::quoted(c.DB.User),
                     base::quoted(c.DB.Pass), base::quoted(c.DB.Name));
}

// The Config as configText, or the exact error text.
inline std::string loadText(const base::Result<Config>& r) {
  return r.ok() ? configText(r.value) : r.error.text();
}

// A temporary directory holding configuration files; removed with them.
class ConfigFiles {
 public:
  // Writes content to a file called name and loads it.
  std::string load(const std::string& name, const std::string& content) {
    return loadText(loadConfig(dir_.write(name, content)));
  }

 private:
  ScratchDir dir_{"config_reader_test"};
};

// The settings every syntax's twin of this YAML file must give.
inline constexpr const char* kYamlTwin =
    "server:\n  addr: \":8081\"\ndb:\n  host: 127.0.0.1\n  port: 3307\n  user: app\n"
    "  pass: \"p@ss:w#rd\"\n  name: endpoints\n";

struct LoadCase {
  const char* name;
  const char* file;  // its extension picks the syntax
  const char* content;
  const char* want;  // configText of the Config, or the exact error text
};

inline void expectLoads(const LoadCase* begin, const LoadCase* end) {
  ConfigFiles files;
  for (const LoadCase* c = begin; c != end; ++c) {
    EXPECT_EQ(files.load(c->file, c->content), c->want) << c->name;
  }
}

inline constexpr const char* kTwinConfig =
    "addr=\":8081\" host=\"127.0.0.1\" port=\"3307\" user=\"app\" pass=\"p@ss:w#rd\" "
    "name=\"endpoints\"";
inline constexpr const char* kDefaultConfig =
    "addr=\":9090\" host=\"\" port=\"3306\" user=\"\" pass=\"\" name=\"\"";

// A file in another syntax gives the same Config as the YAML twin.
inline void expectSameAsYamlTwin(const char* file, const std::string& content) {
  ConfigFiles files;
  std::string yaml = files.load("twin.yaml", kYamlTwin);
  ASSERT_EQ(yaml, kTwinConfig);
  EXPECT_EQ(files.load(file, content), yaml) << file;
}

}  // namespace config
