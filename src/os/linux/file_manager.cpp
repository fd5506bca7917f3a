#include <gio/gio.h>

#include "src/os/os.h"

namespace lumorel::os {

// The handler is the desktop's default application for folders, chosen by the type
// "inode/directory" and never by what the path is when it is started: a folder swapped
// for a file of another type in the meantime still goes to the file manager, not to the
// file's own handler. GIO runs the handler's command directly, never through a shell,
// and does not wait for it to end.
Result<bool> open_in_file_manager(const std::filesystem::path& folder) {
    GAppInfo* handler = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (!handler) return Result<bool>::fail("no handler for folders");
    GFile* file = g_file_new_for_path(folder.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(handler, files, nullptr, &error);
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(handler);
    if (!launched) {
        std::string why = error && error->message ? error->message : "the handler for folders could not be started";
        g_clear_error(&error);
        return Result<bool>::fail(std::move(why));
    }
    return Result<bool>::ok(true);
}

}  // namespace lumorel::os
