#pragma once
// Semantic versions (SemVer 2.0.0): the package version the program carries and the versions of the
// releases the updater finds. Build metadata is kept but never enters a comparison.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mb {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-"; empty for a release.
  std::vector<std::string> pre_release;
  // The text after "+", without it.
  std::string build;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as SemVer 2.0.0 writes it: no leading zeros in a
// number or a numeric identifier, no empty identifier, only [0-9A-Za-z-] in identifiers, numbers that
// fit 64 bits. With `allow_v_prefix` one leading "v" is accepted. Nothing for any other text.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text, bool allow_v_prefix = false);

// Precedence as SemVer 2.0.0 orders it: numbers first, then a pre-release below its release, then the
// pre-release identifiers one by one (numeric below alphanumeric, numbers by value, texts by bytes, a
// shorter list below a longer one it starts). Build metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// "1.2.3-beta.1+build.5".
std::string to_string(const SemVer& version);

}  // namespace mb
