/*
 * Backs the display-less application handle: shared states are registered at construction,
 * notifications and paths to open go to standard error, and exit ends the process at once.
 */
#include "headless_app.h"

#include <cstdio>
#include <cstdlib>

#include "app/shell_state.h"

namespace mb::tools {

HeadlessApp::HeadlessApp() {
  register_shell_state(states_);
}

PlatformError HeadlessApp::StderrNotifier::notify(std::string_view title, std::string_view body) {
  std::fprintf(stderr, "notification: %.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(body.size()), body.data());
  return std::nullopt;
}

PlatformError HeadlessApp::StderrOpener::open_path(std::string_view path) {
  std::fprintf(stderr, "open: %.*s\n", static_cast<int>(path.size()), path.data());
  return std::nullopt;
}

void HeadlessApp::exit(int code) {
  // _Exit flushes no streams, so all are flushed here first.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace mb::tools
