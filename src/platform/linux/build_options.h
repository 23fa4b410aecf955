#pragma once
// What the build switched on (CMake sets the definitions on the platform library).

namespace mb::platform {

// A Debug build: the web inspector and the web view's own context menu.
#if defined(MB_DEVELOPER_TOOLS) && MB_DEVELOPER_TOOLS
inline constexpr bool kDeveloperTools = true;
#else
inline constexpr bool kDeveloperTools = false;
#endif

// The test build (-DMB_AUTOMATION=ON): WebKitWebDriver may drive the window. Never in a release.
#if defined(MB_AUTOMATION) && MB_AUTOMATION
inline constexpr bool kAutomationBuild = true;
#else
inline constexpr bool kAutomationBuild = false;
#endif

}  // namespace mb::platform
