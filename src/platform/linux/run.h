#pragma once
// The program's start: the application context on its own thread, the shell, the setup step and the
// GTK event loop, which runs for the rest of the process's life.

namespace mb::platform {

// Followed by what stopped the start.
inline constexpr const char* kRunFailedText = "error while running the application: ";
inline constexpr const char* kSetupFailedText = "error while running the setup step: ";

// Does not return: the process ends inside the event loop (exit, a fatal error, the session's end).
[[noreturn]] void run(int argc, char** argv);

}  // namespace mb::platform
