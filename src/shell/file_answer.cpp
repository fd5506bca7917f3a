/*
 * Bounds the file bytes held in memory with one process-wide counter, and passes an answer's
 * bytes, together with their share of that counter, to a GIO stream.
 */
#include "src/shell/file_answer.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

namespace lumorel::shell {
namespace {

struct Budget {
  std::mutex mutex;
  std::condition_variable freed;
  std::uint64_t used = 0;
};

Budget& budget() {
  // Never destroyed: a stream may let its bytes go while the process exits.
  static Budget* const b = new Budget();
  return *b;
}

// What a stream's bytes hold: the bytes and their share of the budget.
struct Held {
  std::string bytes;
  std::unique_ptr<ReadShare> share;
};

}  // namespace

ReadShare::ReadShare(std::uint64_t bytes) : bytes_(bytes) {
  auto& b = budget();
  std::unique_lock lock(b.mutex);
  // With 200 MiB in use, a read of 100 MiB waits; a read of 300 MiB waits until nothing is held,
  // as it could never fit otherwise.
  b.freed.wait(lock, [&] { return b.used == 0 || b.used + bytes <= kReadBudgetBytes; });
  b.used += bytes;
}

ReadShare::~ReadShare() {
  auto& b = budget();
  {
    std::lock_guard lock(b.mutex);
    b.used -= bytes_;
  }
  // Wakes every waiter, since the sizes differ: the freed room may suit a small read but not a
  // large one.
  b.freed.notify_all();
}

std::uint64_t ReadShare::in_use() {
  auto& b = budget();
  std::lock_guard lock(b.mutex);
  return b.used;
}

BytesAnswer::BytesAnswer(std::string bytes, std::unique_ptr<ReadShare> share, Headers headers)
    : bytes_(new std::string(std::move(bytes))), share_(std::move(share)), headers_(std::move(headers)) {}

BytesAnswer::~BytesAnswer() { delete bytes_; }

std::uint64_t BytesAnswer::size() const { return bytes_ ? bytes_->size() : 0; }

GInputStream* BytesAnswer::open_stream() {
  // The bytes move to their final place before data() is taken below, because moving a short
  // string changes its address.
  auto* held = new Held{bytes_ ? std::move(*bytes_) : std::string(), std::move(share_)};
  delete bytes_;
  bytes_ = nullptr;
  GBytes* bytes = g_bytes_new_with_free_func(held->bytes.data(), held->bytes.size(),
                                             [](gpointer p) { delete static_cast<Held*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

}  // namespace lumorel::shell
