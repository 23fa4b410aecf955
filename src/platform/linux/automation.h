#pragma once
// WebDriver automation of the popup, in the test build only (-DMB_AUTOMATION=ON; this file's source is
// not compiled otherwise). WebKitWebDriver starts the program with the arguments its capabilities name
// and WEBKIT_INSPECTOR_SERVER set; it then opens an automation session, which drives the popup's own
// web view. Closing that view (the end of the session) ends the program. The test build also lets the
// end-to-end tests shorten the tick.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_context.h"
#include "app/thread_facility.h"

namespace mb::platform {

// Lets the web context be automated and answers the session's request for a browsing context with
// the view, once. The view must be created as controlled by automation; on_close runs when the
// session closes it. Context, view and package must outlive the program's event loop.
void enable_automation(WebKitWebContext* context, WebKitWebView* view, const PackageInfo& package,
                       std::function<void()> on_close);

// The environment variable that sets the pause between two ticks, in whole seconds (1 to 3600).
inline constexpr std::string_view kTestTickSecondsVariable = "MB_TEST_TICK_SECONDS";

// The system's thread facility with that pause instead of a minute; nothing when the variable is unset
// or not such a number.
std::optional<ThreadFacility> test_tick_facility();

}  // namespace mb::platform
