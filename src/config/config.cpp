/*
 * Turns a configuration file into a decoded Config. The extension picks a reader, the reader
 * parses the text into a tree of Nodes, the keys are lower-cased, and settingsTree joins that tree
 * with the defaults before decodeConfig fills the Config. loadConfig covers just the file half and
 * hands its text on, so content already in memory takes the same path. Each step depends on the
 * one before, and the first failure is returned as the Result's error.
 */
#include "config/config.h"

#include "base/defaults.h"
#include "base/file_text.h"
#include "base/quote.h"
#include "config/decode.h"
#include "config/settings.h"
#include "config/syntax.h"

namespace config {

namespace {

base::Error unsupported(std::string_view extension) {
  return base::Error::make("Unsupported Config Type " + base::quoted(extension));
}

}  // namespace

base::Result<Config> loadConfig(const std::string& path) {
  std::string_view extension = configExtension(path);
  // Checked ahead of the read, so an absent file named missing.txt is reported for its extension
  // "txt", not for failing to open.
  if (readerForExtension(extension) == nullptr) return unsupported(extension);  // never opened

  base::Result<std::string> content = base::readFileText(path);
  if (!content.ok()) return content.error;
  return configFromContent(extension, content.value);
}

base::Result<Config> configFromContent(std::string_view extension, std::string_view content) {
  static const Defaults kDefaults = {{"server.addr", std::string(base::kDefaultListenAddr)},
                                     {"db.port", std::string(base::kDefaultDBPort)}};
  static const std::vector<std::string> kFieldKeys = {"server.addr",
                                                      "db.host",
                                                      "db.port",
                                                      "db.user",
                                                      "db.pass",
                                                      "db.name",
                                                      "db.max_idle",
                                                      "db.max_open",
                                                      "db.tls",
                                                      "db.tls_ca",
                                                      "db.tls_cert",
                                                      "db.tls_key",
                                                      "db.connect_timeout",
                                                      "db.statement_timeout",
                                                      "db.pool_wait_timeout",
                                                      "db.max_lifetime",
                                                      "db.prepared_statements",
                                                      "admin.addr",
                                                      "server.drain_seconds",
                                                      "server.drain_wait_seconds"};
  ConfigReader reader = readerForExtension(extension);
  // Checked again because callers can come here directly, without loadConfig.
  if (reader == nullptr) return unsupported(extension);

  base::Result<Node> parsed = reader(content);
  if (!parsed.ok()) return base::Error::make("While parsing config: " + parsed.error.text());
  Node& file = parsed.value;
  // An empty or null document becomes an empty map, so it passes the check below and still gets
  // the defaults.
  if (file.kind == Node::Kind::Null) file = Node::map();  // nothing in the file
  if (file.kind != Node::Kind::Map) {
    return base::Error::make("While parsing config: the top level is not a mapping");
  }
  // Must run before settingsTree, which is given lower-case keys: HOST under DB has to match
  // db.host.
  lowerCaseKeys(file);

  return decodeConfig(settingsTree(file, kDefaults, kFieldKeys));
}

}  // namespace config
