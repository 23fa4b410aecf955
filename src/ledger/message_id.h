#pragma once
// A message id as the de-duplication compares it: the id text condensed to 128 bits by two SipHash-1-3
// values under secret keys drawn once per process. Kept for every record of every log file between
// builds, it costs 16 bytes instead of the text (often 30 or more); two different ids of one user
// coincide with a chance of about 2^-128 per pair, and without the keys nobody can make them coincide
// on purpose.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mb {

struct MessageId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  // The empty id, which takes no part in de-duplication; no id text gives it.
  bool empty() const noexcept { return high == 0 && low == 0; }
  friend bool operator==(const MessageId&, const MessageId&) = default;
};

// The empty MessageId for an empty text.
MessageId message_id(std::string_view text) noexcept;

struct MessageIdHash {
  std::size_t operator()(const MessageId& id) const noexcept { return static_cast<std::size_t>(id.low); }
};

}  // namespace mb
