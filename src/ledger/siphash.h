#pragma once
// SipHash-1-3: SipHash with one compression round per 8-byte block and three finalisation rounds.
// Streaming: the result depends only on the bytes written, not on how the writes split them.
#include <cstdint>
#include <string_view>

namespace mb {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

  void write(std::string_view bytes) noexcept;
  void write_u8(std::uint8_t value) noexcept;
  // Eight bytes, little-endian.
  void write_u64(std::uint64_t value) noexcept;
  // The hash of everything written so far, finalised with the total length. Leaves the state as is.
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t block) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // bytes not yet compressed, the first in the lowest byte
  unsigned tail_len_ = 0;     // 0..7
  std::uint64_t length_ = 0;  // all bytes written; only its low byte reaches the hash
};

// One-shot SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes) noexcept;

}  // namespace mb
