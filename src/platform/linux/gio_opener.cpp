/*
 * Opens paths and URIs with the desktop's default program: a path becomes a file URI, and the
 * URI's asynchronous launch is driven to its end on a private main context, so the call blocks
 * without dispatching the caller's loop.
 */
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/glib_handles.h"

namespace mb {

namespace {

// Set by on_launched; done ends open_uri's wait, and error is set only on failure.
struct LaunchOutcome {
  bool done = false;
  PlatformError error;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<LaunchOutcome*>(data);
  GError* raw_error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri_finish(result, &raw_error);
  const GErrorPtr error(raw_error);
  if (!launched) outcome->error = error_text(error.get(), "no program could open the file");
  outcome->done = true;
}

}  // namespace

PlatformError GioOpener::open_path(std::string_view path) {
  const std::string name(path);
  // A size that differs from the C length means an embedded NUL: "a\0b" has size 3 but length 1
  // and is refused.
  if (name.empty() || name.size() != std::char_traits<char>::length(name.c_str())) {
    return "not a file path: \"" + name + "\"";
  }
  GObjectPtr<GFile> file(g_file_new_for_path(name.c_str()));
  const GCharPtr uri(g_file_get_uri(file.get()));
  return open_uri(uri.get());
}

PlatformError GioOpener::open_uri(std::string_view uri) {
  const std::string text(uri);
  if (text.empty() || text.size() != std::char_traits<char>::length(text.c_str()) ||
      !g_utf8_validate(text.c_str(), -1, nullptr)) {
    return "not a URI: \"" + text + "\"";
  }
  // The launch reports its outcome on the thread's default context; a private one keeps the caller's
  // main loop (with its window and tray events) from running inside this call.
  const GMainContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  LaunchOutcome outcome;
  g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, on_launched, &outcome);
  while (!outcome.done) g_main_context_iteration(context.get(), TRUE);
  g_main_context_pop_thread_default(context.get());
  return outcome.error;
}

}  // namespace mb
