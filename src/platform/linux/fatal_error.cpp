/*
 * Prints the text as one line, flushes every output stream, then exits at once with
 * kFatalExitCode.
 */
#include "platform/linux/fatal_error.h"

#include <unistd.h>

#include <cstdio>

namespace mb::platform {

void fatal_error(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(nullptr);
  ::_exit(kFatalExitCode);
}

}  // namespace mb::platform
