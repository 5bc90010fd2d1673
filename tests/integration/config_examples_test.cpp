// The configuration examples of examples/config/, one per syntax, are the
// ones docs/configuration.md shows, and each gives the same settings.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"

namespace {

const std::string kDir = std::string(SOURCE_DIR) + "/examples/config/";
const char* const kFiles[] = {"config.yaml",       "config.json", "config.toml", "config.ini",
                              "config.properties", "config.hcl",  "config.env"};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConfigExamples, EverySyntaxGivesTheSameSettings) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    base::Result<config::Config> config = config::loadConfig(kDir + name);
    ASSERT_TRUE(config.ok()) << config.error.text();
    EXPECT_EQ(config.value.Server.Addr, "127.0.0.1:9090");
    EXPECT_EQ(config.value.DB.Host, "127.0.0.1");
    EXPECT_EQ(config.value.DB.Port, "3306");
    EXPECT_EQ(config.value.DB.User, "endpoints");
    EXPECT_EQ(config.value.DB.Pass, "change-me");
    EXPECT_EQ(config.value.DB.Name, "endpoints");
  }
}

TEST(ConfigExamples, ConfigurationDocShowsEachExampleAsItIs) {
  const std::string doc = readFile(std::string(SOURCE_DIR) + "/docs/configuration.md");
  for (const char* name : kFiles) {
    std::string example = readFile(kDir + name);
    ASSERT_FALSE(example.empty()) << name;
    EXPECT_NE(doc.find(example), std::string::npos)
        << "docs/configuration.md does not hold examples/config/" << name << " as it is";
  }
}

// Every setting the shipped configuration shows commented out is one it
// takes: uncommented (a "#" right before a key, or before the two spaces of
// a key under a commented section; prose has one space), the file loads,
// and the settings read as their comments say.
TEST(ConfigExamples, ShippedConfigurationsCommentedSettingsLoad) {
  std::istringstream in(readFile(std::string(SOURCE_DIR) + "/packaging/config.yaml"));
  std::string line, text;
  while (std::getline(in, line)) {
    size_t hash = line.find_first_not_of(' ');
    bool setting = hash != std::string::npos && line[hash] == '#' && hash + 1 < line.size() &&
                   (line[hash + 1] != ' ' || (line.compare(hash + 1, 2, "  ") == 0 &&
                                              line.size() > hash + 3 && line[hash + 3] != ' '));
    if (setting) line.erase(hash, 1);
    text += line + "\n";
  }
  base::Result<config::Config> config = config::configFromContent("yaml", text);
  ASSERT_TRUE(config.ok()) << config.error.text() << "\n" << text;
  const config::Config::DBSection& db = config.value.DB;
  EXPECT_EQ(db.MaxIdle, 32u);
  EXPECT_EQ(db.MaxOpen, 64u);
  EXPECT_EQ(db.Tls, base::TlsMode::VerifyIdentity);
  EXPECT_EQ(db.TlsCa, "/etc/endpoints-api/ca.pem");
  EXPECT_EQ(db.TlsCert, "/etc/endpoints-api/client.pem");
  EXPECT_EQ(db.TlsKey, "/etc/endpoints-api/client.key");
  EXPECT_EQ(db.ConnectTimeout, std::chrono::seconds(3));
  EXPECT_EQ(db.StatementTimeout, std::chrono::seconds(5));
  EXPECT_EQ(db.PoolWaitTimeout, std::chrono::seconds(2));
  EXPECT_EQ(db.MaxLifetime, std::chrono::seconds(1800));
  EXPECT_TRUE(db.KeepStatements);
  EXPECT_EQ(config.value.Admin.Addr, "127.0.0.1:9091");
}

}  // namespace
