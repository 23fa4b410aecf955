#pragma once
// The context thread of the start: the application context is built on a thread of its own with an
// 8 MiB stack while the start waits for it.
#include <cstddef>
#include <functional>
#include <string_view>

#include "app/app_context.h"

namespace mb::platform {

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "create-context";
inline constexpr std::string_view kContextThreadSpawnFailedText = "unable to create thread with 8MiB stack";
// Followed by what ended the build.
inline constexpr std::string_view kContextBuildFailedText =
    "the generated application context failed during its creation: ";

// Runs the body on a new thread with the stack size and the name (at most 15 characters) and waits for
// it to end. False, with nothing run, when the thread cannot be created.
bool run_on_thread(std::size_t stack_size, const char* name, std::function<void()> body);

// Runs the build on the context thread and answers its context. Ends the process when the thread
// cannot be created (fatal error kContextThreadSpawnFailedText) or the build fails (one line
// kContextBuildFailedText and the failure, exit code 101).
AppContext build_context_on_thread(const std::function<AppContext()>& build);

}  // namespace mb::platform
