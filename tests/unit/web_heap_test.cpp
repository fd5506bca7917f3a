#include "src/shell/web_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lumorel::shell {
namespace {

class WebHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv(kSystemHeapVariable)) old_ = v;
    ::unsetenv(kSystemHeapVariable);
  }
  void TearDown() override {
    if (old_) ::setenv(kSystemHeapVariable, old_->c_str(), 1);
    else ::unsetenv(kSystemHeapVariable);
  }
  static std::optional<std::string> value() {
    const char* v = std::getenv(kSystemHeapVariable);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::optional<std::string> old_;
};

TEST_F(WebHeapTest, WebContentAllocatesFromTheSystemHeap) {
  use_system_heap_for_web_content();
  EXPECT_EQ(value(), "1");
}

TEST_F(WebHeapTest, UsersOwnValueIsKept) {
  ::setenv(kSystemHeapVariable, "0", 1);
  use_system_heap_for_web_content();
  EXPECT_EQ(value(), "0");
}

}  // namespace
}  // namespace lumorel::shell
