/*
 * Connects WebKit's automation signals to the program's single view and adds two test hooks read
 * from environment variables. enable_automation allocates one Automation record that every
 * callback shares. When a session starts, it is stamped with the package's name and version and
 * then given the view through create-web-view, and the view's close signal runs on_close. The
 * render marker injects a script whose message writes a monotonic time to a file, and
 * test_tick_facility replaces the thread facility's wait with a fixed sleep.
 */
#include "platform/linux/automation.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "app/thread_facility.h"
#include "embedded/render_marker_js.h"

namespace mb::platform {
namespace {

// Every handler reaches this record through its user-data pointer. package is a reference, so the
// PackageInfo must outlive the record.
struct Automation {
  WebKitWebView* view;
  const PackageInfo& package;
  std::function<void()> on_close;
  bool view_taken = false;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& automation = *static_cast<Automation*>(data);
  // The program has one view: a second browsing context (a new window) is refused.
  if (automation.view_taken) return nullptr;
  automation.view_taken = true;
  return automation.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& package = static_cast<Automation*>(data)->package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                      static_cast<guint64>(package.version.minor),
                                      static_cast<guint64>(package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Each session connects to the same record, and view_taken is never reset, so any later session
  // is refused a view too.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
  // An exception must not unwind through the C signal emission that called this handler; it is
  // reported on stderr and dropped.
  try {
    static_cast<Automation*>(data)->on_close();
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "closing the automated view failed: %s\n", text.c_str());
  }
}

// Writes the monotonic time, in nanoseconds, at which the page first showed its summary, once.
void on_rendered(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* path = static_cast<std::string*>(data);
  // An empty path means the time was already written; clearing it below makes every later message
  // do nothing.
  if (path->empty()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* file = std::fopen(path->c_str(), "w")) {
    // Example: 12 s and 5 ns give 12000000005.
    std::fprintf(file, "%lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fclose(file);
  }
  path->clear();
}

// The benchmark's marker: MB_RENDERED_MARKER names the file that receives the time of the first render.
void enable_render_marker(WebKitWebView* view) {
  const char* path = std::getenv("MB_RENDERED_MARKER");
  // When the variable is unset or empty, no script and no handler are added.
  if (path == nullptr || *path == '\0') return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kRenderMarkerScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // Lives as long as the program, like the handler.
  g_signal_connect(manager, "script-message-received::meterbloomRendered", G_CALLBACK(on_rendered),
                   new std::string(path));
  webkit_user_content_manager_register_script_message_handler(manager, "meterbloomRendered");
}

}  // namespace

void enable_automation(WebKitWebContext* context, WebKitWebView* view, const PackageInfo& package,
                       std::function<void()> on_close) {
  // Lives as long as the program: the signals below may fire until it ends.
  auto* automation = new Automation{view, package, std::move(on_close)};
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), automation);
  enable_render_marker(view);
}

std::optional<ThreadFacility> test_tick_facility() {
  const char* text = std::getenv(std::string(kTestTickSecondsVariable).c_str());
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  // "30" gives 30. "30s" leaves end on 's' and "" leaves end at text, so both are refused. An
  // overflow gives LONG_MAX, which is above 3600.
  const long seconds = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || seconds < 1 || seconds > 3600) return std::nullopt;
  ThreadFacility facility = system_thread_facility();
  // The requested duration is ignored: every wait sleeps the fixed pause and then returns true.
  facility.wait = [pause = std::chrono::seconds(seconds)](std::chrono::seconds) {
    std::this_thread::sleep_for(pause);
    return true;
  };
  return facility;
}

}  // namespace mb::platform
