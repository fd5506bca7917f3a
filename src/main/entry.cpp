// The host's entry: builds the application context on its own thread, then the
// application, and runs the event loop until the last window is gone.
#include <cstdio>
#include <exception>

#include "manifest/app_context.h"
#include "src/main/context_thread.h"
#include "src/main/e2e_probe.h"
#include "src/main/embedded_assets.h"
#include "src/main/show_main_later.h"
#include "src/shell/app.h"

int main() {
  using namespace lumorel;
  shell::Context context;
  try {
    context = app::run_with_stack(app::kContextThreadStack,
                                  [] { return manifest::app_context(embedded::page_assets()); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumorel: the application context could not be built: %s\n", e.what());
    return manifest::kContextFatalExitCode;
  }
  try {
    shell::Builder builder(std::move(context));
    builder.setup(app::setup_show_main_later);
    if (auto probe = app::e2e_probe_from_environment()) builder.plugin(std::move(probe));
    return builder.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumorel: %s\n", e.what());
    return 1;
  }
}
