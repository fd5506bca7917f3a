#pragma once
// Which heap the web process's engine allocates from.

namespace lumorel::shell {

/** The environment variable that makes the engine allocate from the system's heap. */
inline constexpr const char* kSystemHeapVariable = "Malloc";

/**
 * The engine's own allocator marks every page it gives back or takes again as left out
 * of core dumps. The kernel keeps that mark per mapping, so scattered pages split the
 * heap into ever more mappings; with a bank of 100,000 words the web process reaches the
 * kernel's limit on mappings (vm.max_map_count, 65,530 by default) while it loads, every
 * further mark then fails with EAGAIN, and the allocator retries it for good: the window
 * freezes with both cores busy. On the system's heap the process keeps about a thousand
 * mappings at any bank size. A value the user set is kept. Called before GTK and the web
 * context exist, while the process has one thread; the web process inherits it.
 */
void use_system_heap_for_web_content();

}  // namespace lumorel::shell
