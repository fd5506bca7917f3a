// Serving cost of the largest embedded file (the dictionary base): expanding its
// brotli stream, as every request does, next to a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "src/main/embedded_assets.h"
#include "src/shell/asset_server.h"
#include "src/shell/brotli.h"

namespace {

using lumorel::shell::AssetStream;
using lumorel::shell::AssetTable;

// Built on first use and kept until the program ends, so references into it stay valid across
// benchmarks.
const AssetTable& table() {
  static const AssetTable t = lumorel::embedded::page_assets();
  return t;
}

// Ranks by decoded size, not compressed size. The table must hold at least one stream, because the
// result of max_element is dereferenced unchecked.
const AssetStream& largest() {
  const auto& streams = table().streams();
  return *std::max_element(streams.begin(), streams.end(),
                           [](const auto& a, const auto& b) { return a.decoded_size < b.decoded_size; });
}

void set_counters(benchmark::State& state, const AssetStream& s) {
  // The rate counts decoded bytes, which makes decoding and copying comparable: 10 iterations over
  // 2,000 decoded bytes report 20,000, however small the compressed form is.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.decoded_size));
  state.counters["decoded_bytes"] = static_cast<double>(s.decoded_size);
  state.counters["compressed_bytes"] = static_cast<double>(s.compressed.size());
}

void BM_DecodeLargestStream(benchmark::State& state) {
  const auto& s = largest();
  for (auto _ : state) {
    auto bytes = lumorel::shell::brotli_decode(s);
    benchmark::DoNotOptimize(bytes->data());
  }
  set_counters(state, s);
}

void BM_CopyLargestContent(benchmark::State& state) {
  const auto& s = largest();
  // Decoded once before the timed loop, so the loop measures only the allocation and the copy.
  const auto decoded = *lumorel::shell::brotli_decode(s);
  for (auto _ : state) {
    lumorel::shell::Bytes copy(decoded.size());
    std::memcpy(copy.data(), decoded.data(), decoded.size());
    benchmark::DoNotOptimize(copy.data());
  }
  set_counters(state, s);
}

void BM_ServeLargestFile(benchmark::State& state) {
  const auto& s = largest();
  std::string path;
  for (const auto& [url, index] : table().files()) {
    // Finds the stream's URL by address, since files() maps each URL to an index into streams().
    // If several URLs share the stream, the last one visited is used.
    if (&table().streams()[index] == &s) path = url;
  }
  for (auto _ : state) {
    auto response = lumorel::shell::serve_asset(table(), "script-src 'self'", path);
    benchmark::DoNotOptimize(response.body.data());
  }
  // Has to follow the loop, as the byte total depends on the finished iteration count.
  set_counters(state, s);
  state.SetLabel(path);
}

// Times the answer for "/" alone and sets no byte counters, so it reports no throughput.
void BM_ServeSkeleton(benchmark::State& state) {
  for (auto _ : state) {
    auto response = lumorel::shell::serve_asset(table(), "default-src 'self'; script-src 'self'", "/");
    benchmark::DoNotOptimize(response.body.data());
  }
}

BENCHMARK(BM_DecodeLargestStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLargestContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeLargestFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeSkeleton)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
