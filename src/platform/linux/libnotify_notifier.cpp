/*
 * Sends desktop notifications through libnotify: the constructor's notify_init result gates every
 * call, the texts are checked before any thread hop, and the notification is built and shown on
 * the event loop while the caller waits for the result.
 */
#include "platform/linux/libnotify_notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "platform/linux/main_loop.h"

namespace mb {

LibnotifyNotifier::LibnotifyNotifier(std::string_view app_name)
    : initialised_(notify_init(std::string(app_name).c_str())) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  // Only a successful notify_init is paired with notify_uninit.
  if (initialised_) notify_uninit();
}

PlatformError LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
  if (!initialised_) return "the notification library could not start";
  if (!dbus_string_ok(title) || !dbus_string_ok(body)) {
    return "a notification's title and body must be UTF-8 text without NUL characters";
  }
  return platform::call_on_main_loop([title = std::string(title), body = std::string(body)]() {
    // The icon is the application's theme icon, named like its menu entry (kAppIconName).
    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(title.c_str(), body.c_str(), std::string(kAppIconName).c_str()));
    GError* raw_error = nullptr;
    const bool shown = notify_notification_show(notification.get(), &raw_error);
    const GErrorPtr error(raw_error);
    if (shown) return PlatformError();
    // Strips the D-Bus remote error prefix, so the message reads as the daemon's own text.
    if (error) g_dbus_error_strip_remote_error(error.get());
    return PlatformError(error_text(error.get(), "the notification could not be shown"));
  });
}

}  // namespace mb
