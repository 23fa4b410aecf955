#pragma once
// Starting the program again, for the process service's restart after an update.
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace mb {

// Starts the program as a new process of its own session, so that it is nobody's child once this
// process has ended and a terminal's hang-up does not reach it. argv[0] is what the new process sees as
// its name. Answers the error's text when the program cannot be started (it was not found, is not
// executable, ...); nothing is started then.
PlatformError spawn_detached_process(const std::filesystem::path& program,
                                     const std::vector<std::string>& argv);

// Starts the program again: the file the running process was started from, read now (an update may
// have replaced it by a rename meanwhile), with the given arguments (this process's argv, argv[0]
// included). The caller then ends its own process.
//
// The caller must release its single-instance name before calling this: otherwise the new process finds
// this one still running, hands its arguments over and ends.
PlatformError restart_process(const std::vector<std::string>& argv);

}  // namespace mb
