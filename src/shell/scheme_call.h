// Transfers: page calls that carry bytes. Files and exports never cross as the text of a
// script message (which is copied and parsed on the main thread, and whose answer is a
// script); they go as POST requests to our own scheme, whose body the webview hands over
// as bytes and whose answer is a stream the webview reads as the page takes it in.
//
// The page's bridge script (bridge.h) sends every transfer to kTransferPath of our own
// origin with three headers:
//   X-Shell-Token   the window's token, which only the top frame's bridge script holds
//   X-Shell-Call    the call {cmd, args} as JSON, percent-encoded (the same form as a message)
//   X-Shell-Length  the body's length in bytes (at most kMaxTransferBodyBytes)
// and the bytes as the body. The answer is a JSON reply {ok, value|error} (application/json)
// or, for a command that answers bytes, the bytes (application/octet-stream) with their
// count in X-Shell-Size.
//
// A transfer is decided exactly like a message: only a page of our own origin shown in a
// window, carrying that window's token, and then by the command authority, its file
// scopes and the plug-ins' own checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "src/shell/ipc.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace lumorel::shell {

inline constexpr std::string_view kTransferPath = "/.shell/call";
inline constexpr const char* kTokenHeader = "X-Shell-Token";
inline constexpr const char* kCallHeader = "X-Shell-Call";
inline constexpr const char* kLengthHeader = "X-Shell-Length";
inline constexpr const char* kSizeHeader = "X-Shell-Size";
// A piece of a file (read_file with `offset`) names the whole file's size and stamp.
inline constexpr const char* kFileSizeHeader = "X-Shell-File-Size";
inline constexpr const char* kStampHeader = "X-Shell-Stamp";

// The most bytes one transfer's body may hold. The page sends files in parts of 4 MiB:
// the webview reads a request's body on the host's main thread, about 2 ms a MiB, so a
// part stays far inside a frame. A larger body is refused unread.
inline constexpr std::size_t kMaxTransferBodyBytes = 8 * 1024 * 1024;
// The most bytes the call header may hold (percent-encoded).
inline constexpr std::size_t kMaxCallHeaderBytes = 64 * 1024;
// Transfers of one window waiting for their answer at a time; each holds its body until
// it is written, so the bound is also one on the memory they take.
inline constexpr std::size_t kMaxTransfersInFlight = 16;

// "transfer body too large: at most 8388608 bytes".
std::string transfer_body_too_large();
// "too many transfers in flight: at most 16 at a time".
std::string too_many_transfers();

// %XX sequences decoded (as encodeURIComponent writes them); nothing for a malformed one.
std::optional<std::string> percent_decode(std::string_view text);

// What a transfer's headers say: the call, and the body length it declares.
struct TransferHead {
  ParsedCall call;
  std::uint64_t length = 0;
};

// Reads the call and length headers (as they arrived; absent ones empty); the error text
// when they are missing, malformed or over their limits.
std::variant<TransferHead, std::string> read_transfer_head(std::string_view call_header,
                                                           std::string_view length_header);

// One transfer request, held for as long as its answer is pending. Main thread.
class TransferRequest {
 public:
  explicit TransferRequest(WebKitURISchemeRequest* request);  // takes a reference
  ~TransferRequest();
  TransferRequest(const TransferRequest&) = delete;
  TransferRequest& operator=(const TransferRequest&) = delete;

  WebKitURISchemeRequest* get() const { return request_; }
  bool is_post() const;
  // A request header's value; empty when absent.
  std::string header(const char* name) const;
  // The body, read whole when it holds exactly `length` bytes; nothing otherwise.
  std::optional<std::string> body(std::uint64_t length) const;

  // Finishes with the result: its JSON reply, or its bytes. `status` applies to a JSON reply.
  void finish(CommandResult result, int status = 200);

 private:
  WebKitURISchemeRequest* request_;
  bool finished_ = false;
};

}  // namespace lumorel::shell
