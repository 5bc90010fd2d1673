/*
 * Pins down how KeyedValues assigns places: a new key goes to the end, a repeated one overwrites
 * the value and line at its old index, and find returns that index or -1.
 */
#include "config/keyed_values.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {
namespace {

TEST(KeyedValues, AKeyWrittenAgainKeepsItsPlaceAndTakesTheLaterValue) {
  KeyedValues<std::string> keys;
  keys.set("b", "1", 1);
  keys.set("a", "2", 2);
  keys.set("b", "3", 3);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.key(0), "b");
  EXPECT_EQ(keys.key(1), "a");
  EXPECT_EQ(keys.values(), (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(keys.lines(), (std::vector<size_t>{3, 2}));
  EXPECT_EQ(keys.find(std::string_view("a")), 1);
  EXPECT_EQ(keys.find(std::string_view("b")), 0);
  EXPECT_EQ(keys.find(std::string_view("c")), -1);
}

// The two host keys differ in their first half, so the third set changes place 0 and leaves "db"
// alone.
TEST(KeyedValues, SectionAndNameTogetherAreTheKey) {
  KeyedValues<std::pair<size_t, std::string>> keys;
  keys.set({0, "host"}, "default", 1);
  keys.set({1, "host"}, "db", 3);
  keys.set({0, "host"}, "again", 5);
  EXPECT_EQ(keys.values(), (std::vector<std::string>{"again", "db"}));
  EXPECT_EQ(keys.find(std::make_pair(size_t{1}, std::string("host"))), 1);
  EXPECT_EQ(keys.find(std::make_pair(size_t{2}, std::string("host"))), -1);
}

}  // namespace
}  // namespace config
