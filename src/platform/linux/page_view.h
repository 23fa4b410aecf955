#pragma once
// The web view that shows the page, and the web context it runs in. The view stays on the page's own
// origin: navigation elsewhere and new windows are refused, and a web process that ends is replaced by
// loading the page again. The web inspector and the view's own context menu exist in Debug builds only.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/app_context.h"
#include "platform/linux/glib_handles.h"

namespace mb::platform {

// The web context of the page: ephemeral (nothing of the page is kept on disk), without network (every
// connection goes to a proxy that cannot be reached), with the page's scheme served from the context's
// embedded files. The app context must outlive it.
GObjectPtr<WebKitWebContext> create_page_context(const AppContext& context);

class PageView {
 public:
  // Creates the view (not loaded yet) in the web context, with the content manager that carries the
  // bridge. In the automation build the view is created as controlled by automation.
  PageView(WebKitWebContext* context, WebKitUserContentManager* content, std::string page_uri);
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;
  ~PageView();

  WebKitWebView* view() const { return view_.get(); }
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  // Called when the view starts showing a new page or loses the one it showed.
  void on_page_replaced(std::function<void()> callback) { page_replaced_ = std::move(callback); }
  // Loads the page (again).
  void load();

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void page_replaced();

  GObjectPtr<WebKitWebView> view_;
  std::string page_uri_;
  std::function<void()> page_replaced_;
};

}  // namespace mb::platform
