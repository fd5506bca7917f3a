// Whether the web process is told to paint with the CPU: only where no GPU render node
// exists, and never over a value the user set.
#include "src/shell/paint_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumorel::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary folder and an environment without the CPU painting variable,
// then puts back the value found at the start.
class PaintModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumorel-paint-mode-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The value is copied into a string before the variable is unset, as the pointer from getenv
    // may not outlive that change.
    if (const char* old = std::getenv(kCpuPaintingVariable)) old_ = old;
    ::unsetenv(kCpuPaintingVariable);
  }
  void TearDown() override {
    if (old_) ::setenv(kCpuPaintingVariable, old_->c_str(), 1);
    else ::unsetenv(kCpuPaintingVariable);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A device folder holding files of these names.
  fs::path dri(const std::vector<std::string>& names) {
    // The counter gives each call its own folder, dri1, dri2 and so on, so files from one case
    // can't leak into the next.
    const fs::path folder = root_ / ("dri" + std::to_string(++folders_));
    fs::create_directories(folder);
    // These are ordinary one-byte files, not devices, so the cases rest on names alone.
    for (const auto& name : names) std::ofstream(folder / name).put('\0');
    return folder;
  }
  static std::optional<std::string> value() {
    const char* v = std::getenv(kCpuPaintingVariable);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  fs::path root_;
  int folders_ = 0;
  std::optional<std::string> old_;
};

TEST_F(PaintModeTest, RenderNodeIsFoundByName) {
  struct Case {
    std::vector<std::string> names;
    bool gpu;
  };
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_render_node(dri(c.names)), c.gpu) << c.names.size() << " names";
  // A folder that does not exist counts as having no render node.
  EXPECT_FALSE(has_render_node(root_ / "missing"));
}

TEST_F(PaintModeTest, CpuPaintingOnlyWithoutAGpu) {
  choose_paint_mode(dri({"card0", "renderD128"}));
  EXPECT_EQ(value(), std::nullopt) << "a GPU paints through GL";
  choose_paint_mode(dri({"card0"}));
  EXPECT_EQ(value(), "1");
  ::unsetenv(kCpuPaintingVariable);
  // The variable had to be cleared first: the "1" from the call above would otherwise satisfy the
  // next check by itself.
  choose_paint_mode(root_ / "missing");
  EXPECT_EQ(value(), "1") << "no device folder: no GPU";
}

TEST_F(PaintModeTest, UsersOwnValueIsKept) {
  ::setenv(kCpuPaintingVariable, "0", 1);
  // An empty folder has no render node, so without the user's "0" this call would set "1".
  choose_paint_mode(dri({}));
  EXPECT_EQ(value(), "0");
}

}  // namespace
}  // namespace lumorel::shell
