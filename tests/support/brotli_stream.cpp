/*
 * Compresses test data into one brotli stream with the library's one-shot encoder, sizing the
 * buffer for the worst case and then trimming it to the bytes written.
 */
#include "support/brotli_stream.h"

#include <brotli/encode.h>

#include <stdexcept>

namespace mb::test {

std::vector<std::uint8_t> brotli_compress(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t size = out.size();
  // A zero bound means the input is too large for the encoder to handle.
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data())) {
    throw std::runtime_error("brotli could not compress the test data");
  }
  out.resize(size);
  return out;
}

}  // namespace mb::test
