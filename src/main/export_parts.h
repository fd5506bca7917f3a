// An export file that reaches the host in several calls, so that no single page call
// grows with the export: the first part creates a temporary file, each next part appends
// to it, and the last one makes it durable and moves it onto the target. The target only
// ever holds a whole file, and a part that fails (or comes out of order, names another
// target, or would make the file larger than the import reads) removes the temporary
// file, so the export is written completely or not at all.
//
// The temporary files live in a folder of their own beside "exports" in the data
// directory, kUploadsFolder, under names the host makes: no export's name can ever meet
// one. Each is held open by its descriptor while its upload runs. What a program that
// ended abnormally left there is removed at the next start (remove_upload_leftovers), and
// uploads still open when the program ends are removed then (drop_all_uploads).
//
// A sealed upload is encrypted by the host as it is written: its first part gives the
// key and a head text; the file is the head, then the Base64 of a fresh IV, the
// AES-256-GCM cipher text of all the parts' bytes and the tag (see sealed_stream.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorel::app {

// The data directory's folder of upload files under way.
inline constexpr const char* kUploadsFolder = ".uploads";

// The largest file an upload may write: the largest file the import reads
// (web/src/transfer/limits.js, MAX_IMPORT_BYTES).
inline constexpr std::uint64_t kMaxExportBytes = 448ull * 1024 * 1024;

// More than this many uploads begun and never finished (pages that went away midway):
// the oldest is dropped.
inline constexpr std::size_t kMaxOpenUploads = 4;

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

// Whether `upload` is a name the page may give an upload.
bool is_upload_name(std::string_view upload);

// Whether `head` may stand in front of a sealed export: 1 to 256 printable ASCII characters.
bool is_seal_head(std::string_view head);

// The error of a part that would make the file larger than kMaxExportBytes.
std::string export_too_large();

// Writes one part. `exports` and `uploads` are the held folders (file descriptors) of the
// exports and of the upload files; the target is `name` in `exports`. Every open is
// relative to a held folder and follows no link; the first part's file is made new and
// owner-only. nullopt when done, else the description of the fault (the temporary file is
// then gone). The parts of one upload must come one at a time (the caller queues them);
// parts of different uploads may be written on different threads at once.
std::optional<std::string> write_export_part(int exports, int uploads, const std::string& name,
                                             const ExportPart& part, std::span<const std::uint8_t> bytes);

// Drops every upload under way, removing its temporary file (the program ends).
void drop_all_uploads();

// How many uploads are under way.
std::size_t open_upload_count();

// Removes the upload files a program that ended abnormally left in the data directory
// `data_dir` (run at start, once this process holds the single instance).
void remove_upload_leftovers(const std::filesystem::path& data_dir);

}  // namespace lumorel::app
