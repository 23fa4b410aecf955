#pragma once
// WebDriver automation of the popup, in the test build only (-DMB_AUTOMATION=ON; this file's source is
// not compiled otherwise). WebKitWebDriver starts the program with the arguments its capabilities name
// and WEBKIT_INSPECTOR_SERVER set; it then opens an automation session, which drives the popup's own
// web view. Closing that view (the end of the session) ends the program.
#include <webkit2/webkit2.h>

#include <functional>

#include "app/app_context.h"

namespace mb::platform {

// Lets the web context be automated and answers the session's request for a browsing context with
// the view, once. The view must be created as controlled by automation; on_close runs when the
// session closes it. Context, view and package must outlive the program's event loop.
void enable_automation(WebKitWebContext* context, WebKitWebView* view, const PackageInfo& package,
                       std::function<void()> on_close);

}  // namespace mb::platform
