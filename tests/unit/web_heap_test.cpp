/*
 * Checks the environment variables that set up the web content's heap: each gets its default when
 * unset, and a value already there is kept. The environment belongs to the whole process, so the
 * fixture saves and clears the variables before each test and puts them back after it.
 */
#include "src/shell/web_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorel::shell {
namespace {

const char* const kVariables[] = {kSystemHeapVariable, kMapThresholdVariable, kArenaCountVariable};

// An unset variable gives nullopt and an empty one an empty string, so TearDown can restore either
// state exactly.
std::optional<std::string> value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

class WebHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      saved_.emplace_back(name, value(name));
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name, old->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(WebHeapTest, WebContentAllocatesFromTheSystemHeapWithAFixedMapThresholdAndTwoArenas) {
  use_system_heap_for_web_content();
  EXPECT_EQ(value(kSystemHeapVariable), "1");
  // glibc takes the threshold in bytes; a fixed value stops it from rising after each free.
  EXPECT_EQ(value(kMapThresholdVariable), "131072");
  EXPECT_EQ(value(kArenaCountVariable), "2");
}

TEST_F(WebHeapTest, UsersOwnValuesAreKept) {
  for (const char* name : kVariables) {
    SCOPED_TRACE(name);
    ::setenv(name, "7", 1);
    use_system_heap_for_web_content();
    EXPECT_EQ(value(name), "7");
    for (const char* other : kVariables) {
      if (other != name) {
        EXPECT_TRUE(value(other).has_value()) << other;
      }
    }
    // Clears the defaults this round filled in, so the next round again starts with a single
    // variable set.
    for (const char* any : kVariables) ::unsetenv(any);
  }
}

}  // namespace
}  // namespace lumorel::shell
