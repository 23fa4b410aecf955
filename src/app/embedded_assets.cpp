/*
 * Serves the files built into the program. find does a linear search of the file table for an
 * exact path match. read decompresses that file's brotli stream into a new string on every call,
 * with no caching. paths lists the table's paths in table order, and inline_script_hashes copies
 * one page's list out of the map. The tables are moved in once at construction and are only read
 * afterwards.
 */
#include "app/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace mb {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// The whole stream, decoded; nothing when it is corrupt, ends early or is followed by other bytes.
std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
  // The three nulls select brotli's default allocator; when no instance can be created, nothing is
  // returned.
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    // With no output buffer of ours, the decoder fills its internal one and answers
    // NEEDS_MORE_OUTPUT each time it is full, so the loop drains it and calls again.
    std::size_t available_out = 0;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, nullptr, nullptr);
    // The decoder keeps its output until asked for it; taking it without a copy into a buffer of ours.
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // A complete stream followed by leftover bytes is rejected rather than silently truncated.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // All input was given at once, so NEEDS_MORE_INPUT means the stream was cut short.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error, or cut short
  }
}

}  // namespace

EmbeddedAssets::EmbeddedAssets(EmbeddedAssetTables tables) : tables_(std::move(tables)) {}

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
  // When two entries share a path, the first one in table order wins.
  const auto file = std::ranges::find(tables_.files, path, &EmbeddedFile::path);
  return file == tables_.files.end() ? nullptr : &*file;
}

std::optional<std::string> EmbeddedAssets::read(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  return decompress(file->brotli);
}

std::vector<std::string_view> EmbeddedAssets::paths() const {
  std::vector<std::string_view> paths;
  paths.reserve(tables_.files.size());
  for (const EmbeddedFile& file : tables_.files) paths.push_back(file.path);
  return paths;
}

std::vector<std::string> EmbeddedAssets::inline_script_hashes(std::string_view page) const {
  const auto hashes = tables_.inline_script_hashes.find(page);
  // Copies the page's list; an unknown page and a page with no inline scripts both give an empty
  // vector.
  return hashes == tables_.inline_script_hashes.end() ? std::vector<std::string>{} : hashes->second;
}

}  // namespace mb
