// An export file that reaches the host in several calls, so that no single page message
// grows with the export: the first part creates a temporary file in the exports folder,
// each next part appends to it, and the last one makes it durable and moves it onto the
// target. The target only ever holds a whole file, and a part that fails (or comes out
// of order, or names another target) removes the temporary file, so the export is
// written completely or not at all.
//
// A sealed upload is encrypted by the host as it is written: its first part gives the
// key and a head text; the file is the head, then the Base64 of a fresh IV, the
// AES-256-GCM cipher text of all the parts' bytes and the tag (see sealed_stream.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorel::app {

struct ExportSeal {
    std::vector<std::uint8_t> key;  // AES-256-GCM, 32 bytes
    std::string head;               // written in front as it is: printable ASCII
};

struct ExportPart {
    std::string upload;      // the page's name for this export's parts: [0-9a-z], 1 to 32 characters
    std::int64_t index = 0;  // 0 for the first part
    bool last = false;
    bool abort = false;              // drop what the upload wrote; nothing lands under the name
    std::optional<ExportSeal> seal;  // only on the first part of a sealed upload
};

// Whether `upload` is a name the temporary file may carry.
bool is_upload_name(std::string_view upload);

// Whether `head` may stand in front of a sealed export: 1 to 256 printable ASCII characters.
bool is_seal_head(std::string_view head);

// The temporary file's name that collects the parts of `part.upload`: short and independent
// of the target's name, so every name a file may have (up to 255 bytes) can be written.
std::string export_part_temp(const ExportPart& part);

// Writes one part into the held folder `folder` (its file descriptor), the target being
// `name` in it. Every open is relative to the folder and follows no link; the first part's
// file is made new and owner-only. nullopt when done, else the system's description of
// the fault (the temporary file is then gone). Uploads under way are kept by the process
// (at most a few at a time: beginning one more drops the one left longest), and this is
// called on one thread only.
std::optional<std::string> write_export_part(int folder, const std::string& name, const ExportPart& part,
                                             std::span<const std::uint8_t> bytes);

}  // namespace lumorel::app
