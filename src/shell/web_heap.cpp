/*
 * Puts the allocator settings into the environment, where the final 0 keeps existing values.
 */
#include "src/shell/web_heap.h"

#include <cstdlib>

namespace lumorel::shell {

void use_system_heap_for_web_content() {
  setenv(kSystemHeapVariable, "1", 0);
  setenv(kMapThresholdVariable, kMapThresholdBytes, 0);
  setenv(kArenaCountVariable, kArenaCount, 0);
}

}  // namespace lumorel::shell
