#include "ledger/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ledger/records_cache.h"

namespace mb {
namespace {

// Reference values of SipHash-1-3 with both keys zero, computed outside this code base by two
// implementations that agree on every value:
//  - Rust 1.95: std::hash::DefaultHasher::new() (SipHasher13, keys 0, 0), `write(&bytes)`, `finish()`;
//  - Python 3.11.7 with PYTHONHASHSEED=0 (zero key, sys.hash_info.algorithm == 'siphash13'):
//    hash(bytes) & (2**64 - 1) (Python gives 0 for empty bytes, so length 0 is Rust's alone).
// The message of length n is the bytes 0, 1, ..., n-1.
struct Vector {
  std::size_t length;
  std::uint64_t hash;
};
constexpr Vector kVectors[] = {
    {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},   {2, 0x010bac45c41e3669ULL},
    {3, 0x4d4c9a4a8ef6e0adULL},  {4, 0x7cc43f98813e4dbdULL},   {5, 0x5abe2169dff36275ULL},
    {6, 0xe3c25f87624f1cdbULL},  {7, 0x2f098ab0c751325aULL},   {8, 0xead411e67ebe2eeaULL},
    {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL},  {16, 0x8972188433a5c5b7ULL},
    {17, 0x4883c49a2c009c1dULL}, {31, 0x169739443111d49bULL},  {32, 0x31ef8061c910629bULL},
    {33, 0x7fb71d24dfa4c9f6ULL}, {63, 0x385d3e39e5f37359ULL},  {64, 0x75e05fd5bbc870c6ULL},
    {65, 0x9551550c825974c6ULL}, {100, 0x1c6a66e1506e7908ULL},
};

std::string message(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(SipHash13, MatchesReferenceVectorsHowEverTheInputIsSplit) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.length);
    const std::string bytes = message(v.length);
    EXPECT_EQ(siphash13(bytes), v.hash);
    // Every two-way split, and byte by byte, must hash the same as one write.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SipHasher13 hasher;
      hasher.write(std::string_view(bytes).substr(0, cut));
      hasher.write(std::string_view(bytes).substr(cut));
      ASSERT_EQ(hasher.finish(), v.hash) << "cut at " << cut;
    }
    SipHasher13 bytewise;
    for (const char c : bytes) bytewise.write_u8(static_cast<std::uint8_t>(c));
    EXPECT_EQ(bytewise.finish(), v.hash);
  }
}

TEST(SipHash13, WriteU64IsEightLittleEndianBytesAtAnyAlignment) {
  // The message's bytes at [before, before + 8) written as one word must hash like the bytes themselves,
  // whether or not a partial block is pending.
  for (const std::size_t before : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(before);
    const std::string bytes = message(before + 8 + 5);
    SipHasher13 hasher;
    hasher.write(std::string_view(bytes).substr(0, before));
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(bytes[before + i]);
    hasher.write_u64(word);
    hasher.write(std::string_view(bytes).substr(before + 8));
    EXPECT_EQ(hasher.finish(), siphash13(bytes));
  }
}

// Signatures from the same two sources: Rust hashing a sorted Vec<(String, u64, u64)> with
// DefaultHasher (its Hash writes the length as u64, each str's bytes then 0xFF, each u64 as 8 bytes
// LE), and Python hashing the byte sequence built by hand with struct.pack("<Q", ...).
TEST(LogSignature, MatchesReferenceSignatures) {
  EXPECT_EQ(log_signature({}), 0xbd60acb658c79e45ULL);  // the count 0 alone

  // 120 bytes: 02 00.. | "/home/u/.claude/projects/p/a.jsonl" ff | 1700000000 LE | 1234 LE | ...
  EXPECT_EQ(log_signature({{"/home/u/.openclaw/agents/a/sessions/\xC3\xA9.jsonl", 0, 0},
                           {"/home/u/.claude/projects/p/a.jsonl", 1700000000, 1234}}),
            0xc09e7e1ee33c2154ULL);

  // Order: byte-wise with a prefix first ("/r/a" < "/r/a.jsonl"), 'z' (0x7A) before 'é' (0xC3 0xA9)
  // as unsigned bytes, then mtime, then size.
  EXPECT_EQ(log_signature({{"/r/z.jsonl", 5, 1},
                           {"/r/\xC3\xA9.jsonl", 1, 1},
                           {"/r/a.jsonl", 2, 9},
                           {"/r/a", 7, 7},
                           {"/r/a.jsonl", 1, 10},
                           {"/r/a.jsonl", 1, 3}}),
            0x7a3b3a8f657ea055ULL);
}

}  // namespace
}  // namespace mb
