#include "platform/linux/automation.h"

#include <cstdio>
#include <exception>
#include <string>

#include "app/thread_facility.h"

namespace mb::platform {
namespace {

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
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
  try {
    static_cast<Automation*>(data)->on_close();
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "closing the automated view failed: %s\n", text.c_str());
  }
}

}  // namespace

void enable_automation(WebKitWebContext* context, WebKitWebView* view, const PackageInfo& package,
                       std::function<void()> on_close) {
  // Lives as long as the program: the signals below may fire until it ends.
  auto* automation = new Automation{view, package, std::move(on_close)};
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), automation);
}

}  // namespace mb::platform
