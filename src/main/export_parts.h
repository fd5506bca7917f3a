// An export file that reaches the host in several calls, so that no single page message
// grows with the export: the first part creates a temporary file beside the target, each
// next part appends to it, and the last one makes it durable and moves it onto the target.
// The target only ever holds a whole file, and a part that fails removes the temporary
// file, so the export is written completely or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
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

// The temporary file that collects the parts of `part.upload` for `target`.
std::filesystem::path export_part_temp(const std::filesystem::path& target, const ExportPart& part);

// Writes one part; nullopt when done, else the system's description of the fault (the
// temporary file is then gone).
std::optional<std::string> write_export_part(const std::filesystem::path& target, const ExportPart& part,
                                             std::span<const std::uint8_t> bytes);

}  // namespace lumorel::app
