#pragma once
// Where the running program's file is: the launch-at-login entry starts it from there, and a restart
// starts it again from there (where an update may have put a new file meanwhile).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mb {

// The target of /proc/self/exe as a path. The kernel adds " (deleted)" once the file the process was
// started from has been removed or replaced by a rename; the path itself still names where the
// program lives, and that is the file to start next time.
std::string executable_path_from_link(std::string_view link_text);

struct ExecutableLookup {
  std::optional<std::filesystem::path> path;
  std::string error;  // set when path is empty
};

// Reads /proc/self/exe now.
ExecutableLookup current_executable_path();

}  // namespace mb
