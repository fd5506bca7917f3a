#include "src/main/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "manifest/app_context.h"
#include "src/main/close_guard.h"
#include "src/main/commands.h"
#include "src/main/context_thread.h"
#include "src/main/embedded_assets.h"
#include "src/main/instance.h"
#include "src/main/private_data.h"
#include "src/main/show_main_later.h"
#include "src/os/os.h"
#include "src/shell/app.h"
#include "src/shell/fs_plugin.h"

namespace lumorel::app {
namespace {

// Builds the application context on its own thread with a large stack, while this
// thread waits. Nothing on failure, after one line on standard error.
std::optional<shell::Context> build_context() {
  std::optional<shell::Context> context;
  std::string failure;
  try {
    run_on_thread_with_stack(kContextThreadStack, [&] {
      pthread_setname_np(pthread_self(), "app-context");
      try {
        context = manifest::app_context(embedded::page_assets());
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown error";
      }
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", e.what());
    return std::nullopt;
  }
  if (!context) {
    std::fprintf(stderr, "lumorel: the generated application context failed during creation: %s\n",
                 failure.c_str());
  }
  return context;
}

std::optional<std::filesystem::path> app_data_dir() {
  auto dir = os::app_data_dir(manifest::kAppIdentifier);
  if (!dir) return std::nullopt;
  return *dir.value;
}

}  // namespace

int run_app(const BuilderExtension& extend) {
  // Before anything else exists: a second start only brings the first one's window up.
  if (!host::claim_instance_mutex()) {
    // Without a window to bring up, whoever holds the name is not a running Lumorel of
    // this desktop: say why this start ends, as nothing else would show it.
    if (!host::hand_over_to_running_instance()) {
      const std::string name(host::kInstanceMutexName);
      std::fprintf(stderr,
                   "lumorel: another process holds the instance name %s and no Lumorel window was found; "
                   "this start ends\n",
                   name.c_str());
    }
    return kExitOk;
  }

  // The key and the store are the user's alone, also when an older build left them wider.
  keep_data_private(HostPaths::system());

  shell::Builder builder;
  builder.manage(std::make_shared<host::CloseAllowed>())
      .manage(std::make_shared<CloseRequests>())
      .manage(std::make_shared<shell::FileWriteActivity>())
      .invoke_handler(invoke_app_command)
      .on_window_event(on_close_requested)
      .setup([](shell::App& app) {
        // A termination signal or the end of the session closes the window the ordinary
        // way, so the page writes its data first.
        os::route_end_of_session([handle = app.handle()](std::function<void()> closed) {
          close_unattended(handle, "main", std::move(closed));
        });
        return setup_show_main_later(app);
      })
      .plugin(std::make_unique<shell::FsPlugin>(app_data_dir()));
  if (extend) extend(builder);

  auto context = build_context();
  if (!context) return kExitFatal;
  try {
    // A failed setup hook has written its own line already.
    return builder.context(std::move(*context)).run() == 0 ? kExitOk : kExitFatal;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumorel: running the application failed: %s\n", e.what());
    return kExitFatal;
  }
}

}  // namespace lumorel::app
