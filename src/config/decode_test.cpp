#include "config/decode.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "config/reader_test_support.h"

namespace config {
namespace {

// A float field gets the shortest text that reads back as the same double,
// with the exponent written out: never the exact binary value, never "e".
TEST(ScalarText, FloatsAreShortestDecimalWithoutExponent) {
  const struct {
    double in;
    std::string want;
  } cases[] = {
      {3306.0, "3306"},
      {1e3, "1000"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e23, "100000000000000000000000"},
      {-1e23, "-100000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-2.5e-5, "-0.000025"},
      {123456.789, "123456.789"},
      {9007199254740993.0, "9007199254740992"},
      {9223372036854775808.0, "9223372036854776000"},
      {18446744073709551616.0, "18446744073709552000"},
      {0.0, "0"},
      {-0.0, "-0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(scalarText(Node::floatValue(c.in), text));
    EXPECT_EQ(text, c.want) << c.want;
  }
}

// Every syntax with floating-point numbers hands them to the same text form.
TEST(ScalarText, EverySyntaxWritesLargeAndSmallFloatsTheSameWay) {
  const char* want =
      R"(addr=":9090" host="" port="3306" user="0.00000015" pass="100000000000000000000000" )"
      R"(name="")";
  const LoadCase cases[] = {
      {"yaml", "c.yaml", "db:\n  pass: 1e23\n  user: 1.5e-7\n", want},
      {"json", "c.json", R"({"db": {"pass": 1e23, "user": 1.5e-7}})", want},
      {"json integer", "i.json", R"({"db": {"pass": 100000000000000000000000, "user": 1.5e-7}})",
       want},
      {"toml", "c.toml", "[db]\npass = 1e23\nuser = 1.5e-7\n", want},
      {"hcl", "c.hcl", "db.pass = 1e23\ndb.user = 1.5e-7\n", want},
  };
  expectLoads(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace config
