/*
 * Checks the comment carried by a release signature against the release the updater expects.
 * words() takes the first three space-separated words, and check_release_comment compares them in
 * turn with the program name, the version and the platform key. The version is compared as a
 * semantic version, so "v0.6.4" matches 0.6.4. The first mismatch is answered as a refusal text
 * whose quoted part comes from quoted().
 */
#include "update/release_comment.h"

#include <vector>

#include "json/json_writer.h"
#include "json/utf8.h"
#include "update/failure_text.h"

namespace mb {
namespace {

// A part of the comment as the refusal shows it: quoted, escaped, valid UTF-8, and cut short.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 80;
  // The comment is cut to its first 80 bytes before lossy_utf8, and an ellipsis marks that more
  // followed, so a 200-byte comment shows 80 bytes plus "…".
  std::string shown = json::lossy_utf8(text.substr(0, kShown));
  if (text.size() > kShown) shown += "…";
  std::string out;
  json::append_string(out, shown);
  return out;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  // Runs of spaces between words are skipped, so "a  b c" gives a, b, c. Splitting stops after
  // three words, so nothing after the platform is ever split.
  while (out.size() < 3) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == text.npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == text.npos ? text.size() : end);
  }
  return out;
}

}  // namespace

std::optional<std::string> check_release_comment(std::string_view comment, const SemVer& version,
                                                 std::string_view platform_key) {
  try {
    const std::vector<std::string_view> parts = words(comment);
    if (parts.size() < 3) return std::string(kCommentUnreadablePrefix) + quoted(comment);
    if (parts[0] != kReleaseProgramName) return std::string(kCommentOtherProgramPrefix) + quoted(parts[0]);
    const auto signed_version = parse_semver(parts[1], /*allow_v_prefix=*/true);
    if (!signed_version || compare_semver(*signed_version, version) != 0) {
      return std::string(kCommentOtherVersionPrefix) + quoted(parts[1]) +
             ", but the release manifest offers " + to_string(version);
    }
    if (parts[2] != platform_key) {
      return std::string(kCommentOtherPlatformPrefix) + quoted(parts[2]) + ", but this program runs on " +
             std::string(platform_key);
    }
    return std::nullopt;
  } catch (...) {
    return handled_exception_text();
  }
}

}  // namespace mb
