#pragma once
// The end of the process on an error the program cannot go on from: one line on the standard error
// stream (which a desktop session does not show) and the exit code of a failed start.
#include <string_view>

namespace mb::platform {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal_error(std::string_view text);

}  // namespace mb::platform
