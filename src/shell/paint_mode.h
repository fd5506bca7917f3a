#pragma once
// How the web process paints: with the GPU through GL, or with the CPU.

#include <filesystem>

namespace lumorel::shell {

/** The environment variable that makes the web process paint with the CPU. */
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

/** Whether `dri_folder` holds a render node (renderD*), that is, a GPU GL can paint on. */
bool has_render_node(const std::filesystem::path& dri_folder);

/**
 * Without a GPU, GL runs in software, and painting through it costs the page several
 * times what the CPU painter does (a library scroll frame: about twice as long), so the
 * web process is told to paint with the CPU. A value the user set is kept. Called
 * before GTK and the web context exist, while the process has one thread.
 */
void choose_paint_mode(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace lumorel::shell
