#include <gio/gio.h>

#include "src/os/os.h"

namespace lumorel::os {

// GIO starts the desktop's default handler for folders (its desktop file's command is run
// directly, never through a shell) and does not wait for it to end.
Result<bool> open_in_file_manager(const std::filesystem::path& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!launched) {
        std::string why = error && error->message ? error->message : "no handler for folders";
        g_clear_error(&error);
        return Result<bool>::fail(std::move(why));
    }
    return Result<bool>::ok(true);
}

}  // namespace lumorel::os
