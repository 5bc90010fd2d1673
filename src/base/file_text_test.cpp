/*
 * Checks readFileText on real files in a scratch directory: first that contents come back byte for
 * byte, then that a failed open and a failed read each give their own message.
 */
#include "base/file_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"

namespace base {
namespace {

TEST(FileText, ReadsEveryByte) {
  ScratchDir dir;
  std::string large(200 * 1024, '\0');  // past one read's buffer
  // The pattern repeats every 251 bytes, which does not divide the 65536-byte read buffer, so a
  // block lost, doubled or swapped would change the content.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"binary", std::string("a\0b\xff\r\n", 6)},
      {"large", large},
  };
  for (const Case& c : cases) {
    Result<std::string> got = readFileText(dir.write(c.name, c.content));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error.text();
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 200 KiB of bytes.
    EXPECT_TRUE(got.value == c.content) << c.name << ": " << got.value.size() << " bytes";
  }
}

TEST(FileText, FailuresReadAsTheSystemReportsThem) {
  ScratchDir dir;
  const std::string missing = dir.path() + "/missing.yaml";
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},  // opens, then fails
  };
  for (const Case& c : cases) {
    Result<std::string> got = readFileText(c.path);
    EXPECT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error.text(), c.error);
    EXPECT_EQ(got.value, "");
  }
}

}  // namespace
}  // namespace base
