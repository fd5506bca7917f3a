// An export file that reaches the host in several calls, so that no single page message
// grows with the export: the first part creates a temporary file in the exports folder,
// each next part appends to it, and the last one makes it durable and moves it onto the
// target. The target only ever holds a whole file, and a part that fails removes the
// temporary file, so the export is written completely or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorel::app {

struct ExportPart {
    std::string upload;      // the page's name for this export's parts: [0-9a-z], 1 to 32 characters
    std::int64_t index = 0;  // 0 for the first part
    bool last = false;
};

// Whether `upload` is a name the temporary file may carry.
bool is_upload_name(std::string_view upload);

// The temporary file's name that collects the parts of `part.upload`: short and independent
// of the target's name, so every name a file may have (up to 255 bytes) can be written.
std::string export_part_temp(const ExportPart& part);

// Writes one part into the held folder `folder` (its file descriptor), the target being
// `name` in it. Every open is relative to the folder and follows no link; the first part's
// file is made new and owner-only. nullopt when done, else the system's description of
// the fault (the temporary file is then gone).
std::optional<std::string> write_export_part(int folder, const std::string& name, const ExportPart& part,
                                             std::span<const std::uint8_t> bytes);

}  // namespace lumorel::app
