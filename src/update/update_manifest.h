#pragma once
// The release manifest the update endpoint serves, read for the running platform. Two layouts:
//
//   {"version": "0.6.4", "notes": "…", "pub_date": "2025-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of a .minisig file>"}}}
//   {"version": "0.6.4", "notes": "…", "url": "https://…", "signature": "…"}
//
// "name" stands in for a missing "version"; one leading "v" is allowed. "notes" and "pub_date"
// (RFC 3339) may be missing or null. When "platforms" is there (and not null) it alone decides; the
// top-level "url" and "signature" are read only without it. Other keys are ignored; of a key given
// twice the last one counts.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "update/semver.h"

namespace mb {

// The platform keys of a manifest's "platforms" object.
inline constexpr std::string_view kPlatformLinuxX86_64 = "linux-x86_64";
inline constexpr std::string_view kPlatformLinuxAarch64 = "linux-aarch64";

// The error texts; the malformed one is followed by what is wrong, the platform one by the key.
inline constexpr std::string_view kManifestMalformedPrefix = "the release manifest is malformed: ";
inline constexpr std::string_view kManifestNoPlatformPrefix = "the release manifest has no package for ";
inline constexpr std::string_view kPackageUrlNotHttpsText =
    "the release manifest's package address is not an https address";

struct ReleaseManifest {
  SemVer version;
  std::string notes;                    // "" when missing
  std::optional<std::string> pub_date;  // as given, when given
  std::string url;                      // https, for the platform asked for
  std::string signature;                // the base64 text of a minisign signature file, not yet checked
};

// Reads a manifest for `platform_key`; the error text otherwise. Never throws.
[[nodiscard]] std::variant<ReleaseManifest, std::string> read_release_manifest(std::string_view json,
                                                                               std::string_view platform_key);

// The key of the platform this program was built for: kPlatformLinuxX86_64 or kPlatformLinuxAarch64
// ("linux-unknown" elsewhere, which no manifest names).
std::string_view running_platform_key();

// "2025-05-01T12:00:00Z", "2025-05-01t12:00:00.5+02:00": an RFC 3339 date-time with a valid calendar
// date, hours to 23, minutes to 59, seconds to 60 (a leap second) and an offset within ±23:59.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace mb
