#pragma once
// The program's start: the shell's services and handlers, the application context on its own thread,
// the single-instance guard (where a second launch ends), the shell, the setup step and the GTK event
// loop, which runs for the rest of the process's life.

namespace mb::platform {

// Followed by what stopped the start.
inline constexpr const char* kRunFailedText = "error while running the application: ";
inline constexpr const char* kSetupFailedText = "error while running the setup step: ";

// Does not return: the process ends inside the event loop (exit, a fatal error, the session's end), or,
// in a second instance, once the running instance has taken its command line (exit code 0).
[[noreturn]] void run(int argc, char** argv);

}  // namespace mb::platform
