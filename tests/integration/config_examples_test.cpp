// The configuration examples of examples/config/, one per syntax, are the
// ones the README shows, and each gives the same settings.
#include <gtest/gtest.h>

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

TEST(ConfigExamples, ReadmeShowsEachExampleAsItIs) {
  const std::string readme = readFile(std::string(SOURCE_DIR) + "/README.md");
  for (const char* name : kFiles) {
    std::string example = readFile(kDir + name);
    ASSERT_FALSE(example.empty()) << name;
    EXPECT_NE(readme.find(example), std::string::npos)
        << "README.md does not hold examples/config/" << name << " as it is";
  }
}

}  // namespace
