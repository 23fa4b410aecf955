#pragma once
// The trusted comment of a release's signature, which the signature's global part authenticates:
// scripts/sign-release writes "meterbloom VERSION PLATFORM file:NAME". It binds the signed file to one
// program, one version and one platform, so that a file signed for another release cannot be offered as
// this one (an older release, another platform's package).
#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"

namespace mb {

// The program a release's trusted comment must name.
inline constexpr std::string_view kReleaseProgramName = "meterbloom";

// The refusal texts; what the comment says follows the prefixes.
inline constexpr std::string_view kCommentUnreadablePrefix =
    "the update's signature does not name its program, version and platform; its trusted comment is ";
inline constexpr std::string_view kCommentOtherProgramPrefix =
    "the update's signature is for another program: its trusted comment names ";
inline constexpr std::string_view kCommentOtherVersionPrefix = "the update's signature is for version ";
inline constexpr std::string_view kCommentOtherPlatformPrefix = "the update's signature is for the platform ";

// Nothing when `comment` names kReleaseProgramName, a version equal to `version` (as SemVer orders
// them) and `platform_key`, in that order (what follows is not read); otherwise the refusal text.
std::optional<std::string> check_release_comment(std::string_view comment, const SemVer& version,
                                                 std::string_view platform_key);

}  // namespace mb
