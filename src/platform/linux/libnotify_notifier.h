#pragma once
// Desktop notifications on Linux through libnotify (the org.freedesktop.Notifications service of the
// session bus).
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/app_handle.h"
#include "platform/linux/glib_handles.h"

namespace mb {

class LibnotifyNotifier final : public Notifier {
 public:
  // Create it on the event loop's thread (platform/linux/main_loop.h): libnotify keeps process-wide state and
  // receives the daemon's signals there, so every notification is shown from that thread. One notifier per
  // process.
  explicit LibnotifyNotifier(std::string_view app_name = kProductName);
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;
  ~LibnotifyNotifier() override;

  // Callable from any thread; shown on the event loop's thread while the caller waits. Without a
  // notification daemon it answers the bus's error at once. A daemon that hangs holds the call (and the
  // main loop) for D-Bus's reply time-out of 25 seconds at most.
  PlatformError notify(std::string_view title, std::string_view body) override;

 private:
  bool initialised_ = false;
};

}  // namespace mb
