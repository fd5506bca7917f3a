/*
 * A folder listing decides the painter: the variable is set only when no render node turns up.
 */
#include "src/shell/paint_mode.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace lumorel::shell {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  // With the error_code overloads a missing folder does not throw; it counts as having no render
  // node.
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose_paint_mode(const std::filesystem::path& dri_folder) {
  if (std::getenv(kCpuPaintingVariable) != nullptr) return;
  if (!has_render_node(dri_folder)) setenv(kCpuPaintingVariable, "1", 0);
}

}  // namespace lumorel::shell
