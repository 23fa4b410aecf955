/*
 * Parses and orders semantic versions. parse_semver peels off the build metadata after the first
 * '+', then the pre-release after the first '-', and then requires exactly three dot-separated
 * numbers; split_dots, valid_identifiers and parse_number check each piece. compare_semver orders
 * the three numbers as a tuple, then the pre-release lists identifier by identifier through
 * compare_identifier, and build metadata never takes part. to_string writes the fields back in the
 * same layout.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace mb {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits, no leading zero (but "0" itself), within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // The leading-zero test has to come first, since from_chars alone would read "01" as 1.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports an error for a value beyond 64 bits, and that answer becomes nothing here
  // rather than a truncated number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at '.', keeping empty parts so that they can be refused.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // Empty text gives one empty part, and "1..2" gives "1", "", "2"; valid_identifiers and
    // parse_number then refuse the empty part.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(const std::vector<std::string_view>& parts, bool numeric_no_leading_zero) {
  for (const auto part : parts) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // Only pre-release identifiers forbid leading zeros; a build identifier such as "001" passes.
    if (numeric_no_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Equal-length digit runs without leading zeros order as their bytes; a longer one is larger. This
    // also orders identifiers beyond 64 bits correctly.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so "2" orders before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text, bool allow_v_prefix) {
  if (allow_v_prefix && !text.empty() && text.front() == 'v') text.remove_prefix(1);
  SemVer version;
  // The '+' is cut off before the '-' is searched for, so a hyphen inside build metadata, as in
  // "1.0.0+a-b", is not taken for a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(split_dots(build), false)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first '-' starts the pre-release and later hyphens belong to identifiers, so "1.0.0-rc-1"
  // has the single identifier "rc-1".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    const auto parts = split_dots(text.substr(dash + 1));
    if (!valid_identifiers(parts, true)) return std::nullopt;
    version.pre_release.assign(parts.begin(), parts.end());
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  // Worked: 1.0.0-alpha against 1.0.0 gives less, 1.0.0 against 1.0.0-alpha gives greater, and two
  // versions without pre-release give equal.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release ranks above every pre-release of the same numbers.
    return b.pre_release.size() == 0
               ? (a.pre_release.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
               : std::strong_ordering::greater;
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list ranks higher, so 1.0.0-alpha orders
  // before 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string to_string(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre_release.size(); ++i) {
    text += (i == 0 ? "-" : ".") + version.pre_release[i];
  }
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace mb
