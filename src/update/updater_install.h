#pragma once
// The install step of an update on Linux, where the package is the new executable: the verified bytes
// take the place of the running program's file in one rename, so the file at that path is always
// either the old program or the whole new one.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mb {

// The running program's executable file, as the platform finds it (on Linux the resolved
// /proc/self/exe), or an error text when it cannot.
using ExecutablePathProvider = std::function<std::variant<std::filesystem::path, std::string>()>;

// Said when the program's folder is not the user's to write (a system-wide install); the folder's
// path follows.
inline constexpr std::string_view kInstallNotWritablePrefix = "the update cannot be installed: ";
inline constexpr std::string_view kInstallNotWritableSuffix =
    " is not writable for this user; update Meterbloom through the system's package manager";
// Any other failure; the path and the system's reason follow.
inline constexpr std::string_view kInstallFailedPrefix = "the update could not be installed: ";

// Writes `bytes` to a new file beside `target` (".NAME.update-XXXXXX" in the same folder), gives it the
// target's permission bits, flushes it to disk, and renames it over `target`. Nothing when the target
// is replaced; otherwise the error text, with the target unchanged and the new file removed.
// The new file is locked (flock) from its creation to the rename. Before it is made, such files that
// no install holds locked any more (left by a killed install) are removed.
std::optional<std::string> replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace mb
