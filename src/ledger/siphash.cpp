/*
 * Implements SipHash-1-3 as a streaming hasher. write packs bytes into 8-byte little-endian
 * blocks, compresses each full block with one round, and keeps up to 7 leftover bytes in tail_.
 * finish works on a copy of the state, folds the tail together with the low byte of the total
 * length, and runs three more rounds.
 */
#include "ledger/siphash.h"

#include <bit>

namespace mb {

namespace {

// One SipRound of add, rotate and xor over the four state words; compress runs it once per block
// and finish runs it three more times.
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

// Byte by byte so the result is the same on any host byte order; compilers turn it into one load.
inline std::uint64_t load_le(const char* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

}  // namespace

// The state starts as each key half XORed with two of four fixed constants.
SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) noexcept {
  v3_ ^= block;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher13::write(std::string_view bytes) noexcept {
  length_ += bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // Top up a partial block first.
  while (tail_len_ != 0 && n != 0) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(*p)} << (8 * tail_len_);
    ++p;
    --n;
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  for (; n >= 8; p += 8, n -= 8) compress(load_le(p));
  for (; n != 0; ++p, --n) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(*p)} << (8 * tail_len_);
    ++tail_len_;
  }
}

void SipHasher13::write_u8(std::uint8_t value) noexcept {
  const char byte = static_cast<char>(value);
  write(std::string_view(&byte, 1));
}

void SipHasher13::write_u64(std::uint64_t value) noexcept {
  // With no pending tail the value is a whole block on its own, so compressing it at once gives
  // the same state as writing its eight bytes.
  if (tail_len_ == 0) {
    length_ += 8;
    compress(value);
    return;
  }
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // E.g. after 11 bytes: one block was compressed, tail_ holds the other 3 bytes, and last puts 11
  // in the top byte above them.
  const std::uint64_t last = (length_ << 56) | tail_;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) noexcept {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace mb
