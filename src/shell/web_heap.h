#pragma once
// Which heap the web process's engine allocates from, and how that heap gives memory back.

namespace lumorel::shell {

/** The environment variable that makes the engine allocate from the system's heap. */
inline constexpr const char* kSystemHeapVariable = "Malloc";

/**
 * The system heap's settings for the web process, as environment variables the C library
 * reads when a process starts: large blocks mapped on their own above a fixed size, and
 * at most two arenas.
 */
inline constexpr const char* kMapThresholdVariable = "MALLOC_MMAP_THRESHOLD_";
inline constexpr const char* kMapThresholdBytes = "131072";
inline constexpr const char* kArenaCountVariable = "MALLOC_ARENA_MAX";
inline constexpr const char* kArenaCount = "2";

/**
 * The engine's own allocator marks every page it gives back or takes again as left out
 * of core dumps. The kernel keeps that mark per mapping, so scattered pages split the
 * heap into ever more mappings; with a bank of 100,000 words the web process reaches the
 * kernel's limit on mappings (vm.max_map_count, 65,530 by default) while it loads, every
 * further mark then fails with EAGAIN, and the allocator retries it for good: the window
 * freezes with both cores busy. On the system's heap the process keeps about a thousand
 * mappings at any bank size.
 *
 * The system heap maps a large block on its own only above a threshold that, left to
 * itself, rises to the size of every mapped block freed (up to 32 MiB). After the first
 * large text of a save is freed, the next ones come from the main heap, and small blocks
 * left above them keep it from shrinking: at 50,000 words the main heap held over 600 MB
 * with less than 20 MB of it free, and each compaction added a few hundred MB for good.
 * A fixed threshold gives every large text and buffer back when it is freed; two arenas
 * keep the webview's many threads from holding freed memory each in its own.
 *
 * A value the user set is kept. Called before GTK and the web context exist, while the
 * process has one thread; the web process inherits the environment. This process's own
 * heap is already set up by then and does not change.
 */
void use_system_heap_for_web_content();

}  // namespace lumorel::shell
