#include "platform/linux/page_view.h"

#include <cstdio>
#include <exception>

#include "app/thread_facility.h"
#include "platform/linux/build_options.h"
#include "platform/linux/page_scheme.h"

namespace mb::platform {
namespace {

// A SOCKS proxy would not do: GLib tries SOCKS 4 too, which resolves the host name itself.
constexpr const char* kClosedProxyUri = "http://127.0.0.1:0";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

// The page needs no network: everything reaches it through the bridge, and the program's own requests go
// through its HTTP client. Yet a web view connects by itself (a preconnect, a prefetch, a clicked link
// before its navigation is refused), and no content security policy covers all of that. So every
// connection of the view goes to an HTTP proxy on port 0, where nothing can listen, with no host
// exempted: it is refused on the spot, and the host name goes to the proxy unresolved. The page's own
// scheme is served in this process and never asks the proxy.
void close_network(WebKitWebContext* web_context) {
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kClosedProxyUri, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(web_context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

}  // namespace

GObjectPtr<WebKitWebContext> create_page_context(const AppContext& context) {
  auto web_context = GObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
  close_network(web_context.get());
  register_page_scheme(web_context.get(), context);
  return web_context;
}

PageView::PageView(WebKitWebContext* context, WebKitUserContentManager* content, std::string page_uri)
    : page_uri_(std::move(page_uri)) {
  const auto settings = GObjectPtr<WebKitSettings>(webkit_settings_new());
  // The page is small and static: software rendering costs it nothing and saves the GPU process's
  // memory.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings.get(), kDeveloperTools);

  GtkWidget* widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
                   settings.get(), "is-controlled-by-automation", kAutomationBuild ? TRUE : FALSE, nullptr));
  view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));

  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_.get(), "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

PageView::~PageView() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void PageView::load() {
  webkit_web_view_load_uri(view_.get(), page_uri_.c_str());
}

void PageView::page_replaced() {
  if (!page_replaced_) return;
  try {
    page_replaced_();
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "the page replacement handler failed: %s\n", text.c_str());
  }
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && page_path_of(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      break;
  }
  return FALSE;
}

GtkWidget* PageView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no new windows
}

gboolean PageView::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) {
  return kDeveloperTools ? FALSE : TRUE;  // TRUE: no menu
}

void PageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<PageView*>(self)->page_replaced();
}

void PageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
  auto& self = *static_cast<PageView*>(data);
  std::fprintf(stderr, "the web process %s; loading the page again\n", termination_text(reason));
  self.page_replaced();
  self.load();
}

}  // namespace mb::platform
