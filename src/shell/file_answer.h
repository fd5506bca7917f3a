// A file's bytes as the answer of a transfer (scheme_call.h). The file plug-in reads the
// whole file on a worker (from the descriptor it opened, never by its name again), and
// the main loop hands the bytes to the webview as an in-memory stream, which the webview
// reads 8 KiB at a time, each piece one short turn of the main loop: the host's main
// thread never reads the disk and never holds the file for long.
//
// Whole reads held in memory until the webview has taken them are bounded host-wide by
// kReadBudgetBytes: a read past it waits for earlier ones to be taken (one read alone may
// always go), so reads of any number take no more than that.
#pragma once

#include <cstdint>
#include <string>

#include "src/shell/ipc.h"

namespace lumorel::shell {

// The error of a read when the file changed while it was read.
inline constexpr const char* kFileChanged = "the file changed while it was read";

// Bytes of whole reads in memory at a time, host-wide.
inline constexpr std::uint64_t kReadBudgetBytes = 256ull * 1024 * 1024;

// A share of the read budget, held while the bytes it was taken for are in memory.
class ReadShare {
 public:
  // Waits until `bytes` fit in the budget (or nothing else holds any), then holds them.
  explicit ReadShare(std::uint64_t bytes);
  ~ReadShare();
  ReadShare(const ReadShare&) = delete;
  ReadShare& operator=(const ReadShare&) = delete;

  // What the budget holds now, host-wide.
  static std::uint64_t in_use();

 private:
  std::uint64_t bytes_;
};

class BytesAnswer final : public ByteAnswer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  BytesAnswer(std::string bytes, std::unique_ptr<ReadShare> share, Headers headers = {});
  ~BytesAnswer() override;
  BytesAnswer(const BytesAnswer&) = delete;
  BytesAnswer& operator=(const BytesAnswer&) = delete;

  std::uint64_t size() const override;
  // Once: the stream takes the bytes (and the share) over, until the webview lets it go.
  GInputStream* open_stream() override;
  Headers headers() const override { return headers_; }

 private:
  std::string* bytes_;  // owned until the stream takes it
  std::unique_ptr<ReadShare> share_;
  Headers headers_;
};

}  // namespace lumorel::shell
