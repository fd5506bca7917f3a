#include "src/shell/brotli.h"

#include <brotli/decode.h>

namespace lumorel::shell {

std::optional<Bytes> brotli_decode(const AssetStream& stream) {
  Bytes out(stream.decoded_size);
  std::size_t size = out.size();
  // One shot: the generator recorded the exact decoded size, so the buffer is final.
  const auto result = BrotliDecoderDecompress(stream.compressed.size(), stream.compressed.data(), &size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != stream.decoded_size) return std::nullopt;
  return out;
}

}  // namespace lumorel::shell
