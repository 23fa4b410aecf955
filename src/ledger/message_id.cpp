#include "ledger/message_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "ledger/siphash.h"

namespace mb {

namespace {

using Keys = std::array<std::uint64_t, 4>;

Keys draw_keys() noexcept {
  Keys keys{};
  auto* bytes = reinterpret_cast<unsigned char*>(keys.data());
  std::size_t have = 0;
  while (have < sizeof keys) {
    const ssize_t n = ::getrandom(bytes + have, sizeof keys - have, 0);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // No random source: keys still differ from run to run, which is all a user's own logs need.
      const auto now =
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      keys = {now, ~now, now * 0x9E3779B97F4A7C15ULL, reinterpret_cast<std::uintptr_t>(&keys)};
      break;
    }
  }
  return keys;
}

}  // namespace

MessageId message_id(std::string_view text) noexcept {
  if (text.empty()) return {};
  // Drawn once and never changed: every id of the process must condense the same way.
  static const Keys keys = draw_keys();
  SipHasher13 first(keys[0], keys[1]);
  SipHasher13 second(keys[2], keys[3]);
  first.write(text);
  second.write(text);
  MessageId id{first.finish(), second.finish()};
  if (id.empty()) id.low = 1;
  return id;
}

}  // namespace mb
