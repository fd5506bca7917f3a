#include "src/main/run_app.h"

#include <gtk/gtk.h>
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
#include "src/main/data_dir.h"
#include "src/main/embedded_assets.h"
#include "src/main/export_parts.h"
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

// A process of another user holds this user's instance name (any user can take any name
// of the abstract namespace): the start cannot go on, as this user's data would have no
// single holder. Said on standard error and, where there is a display, in a dialog.
void report_name_held_by_other_user(std::uint32_t uid) {
  const std::string name(host::kInstanceMutexName);
  std::fprintf(stderr,
               "lumorel: a process of another user (uid %u) holds this user's instance name %s; this start ends "
               "without handing over to it\n",
               uid, name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  const std::string text = "青禾记词未能启动：本机另一用户（uid " + std::to_string(uid) +
                           "）的进程占用了本用户的实例名。请让该进程退出后再启动。";
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Lumorel");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The folders the page's file calls never rename, remove or replace: the data folder and
// its exports (the folders the host reveals and writes exports into).
std::vector<std::filesystem::path> kept_folders() {
  const auto base = app_data_dir();
  if (!base) return {};
  return {*base / kDataFolder, *base / kDataFolder / kExportsFolder};
}

}  // namespace

int run_app(const BuilderExtension& extend) {
  // Before anything else exists: a second start only brings the first one's window up.
  if (!host::claim_instance_mutex()) {
    // Never handed over to another user's process: this user is told who holds the name.
    if (const auto uid = host::instance_mutex().other_user_holder()) {
      report_name_held_by_other_user(*uid);
      return kExitFatal;
    }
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
  // Upload files a program that ended abnormally left behind; only the instance holder
  // may, as only it uploads.
  if (auto dir = resolve_data_dir(HostPaths::system()); auto* data = std::get_if<std::filesystem::path>(&dir))
    remove_upload_leftovers(*data);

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
      .plugin(std::make_unique<shell::FsPlugin>(app_data_dir(), kept_folders()));
  if (extend) extend(builder);

  auto context = build_context();
  if (!context) return kExitFatal;
  int code = kExitFatal;
  try {
    // A failed setup hook has written its own line already.
    code = builder.context(std::move(*context)).run() == 0 ? kExitOk : kExitFatal;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumorel: running the application failed: %s\n", e.what());
  }
  // An export the page left midway never lands: its temporary file goes with the program.
  drop_all_uploads();
  return code;
}

}  // namespace lumorel::app
