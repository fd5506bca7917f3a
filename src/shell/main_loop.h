// Hands work to the GTK main loop from any thread. The work always runs later, from
// the loop, never inside the call.
#pragma once

#include <functional>

namespace lumorel::shell {

void post_to_main_loop(std::function<void()> work);

// Runs what has already been posted (used once the loop has ended, so that posted
// work releases what it holds). Stops after max_rounds iterations.
void drain_main_loop(int max_rounds = 1000);

}  // namespace lumorel::shell
