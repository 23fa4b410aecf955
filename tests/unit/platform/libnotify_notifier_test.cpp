// The notifier against python3-dbusmock's notification daemon on a private session bus, and against a
// bus without any daemon.
#include "platform/linux/libnotify_notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.h"
#include "support/child_process.h"
#include "support/glib_main_loop.h"
#include "support/private_session_bus.h"

namespace mb {
namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

// Set up before any test runs, so that libnotify and every g_bus_get_sync call in this file
// connect to the private bus.
class DesktopSession : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = std::make_unique<test::PrivateSessionBus>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override {
    // The process's bus connection would end the process (SIGTERM) when the bus goes away.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
    // Exit on close is turned off before the bus goes away, never after.
    bus_.reset();
  }

 private:
  std::unique_ptr<test::PrivateSessionBus> bus_;
};
[[maybe_unused]] const auto* const kSession = ::testing::AddGlobalTestEnvironment(new DesktopSession);

struct NotifyCall {
  std::string app_name;
  std::string app_icon;
  std::string summary;
  std::string body;
};

// Makes a blocking call on the session bus with a 10-second timeout and answers the reply, which
// the caller must unref, or null on any error; the error itself is dropped, and the floating
// parameters are consumed by the call.
GVariant* call_sync(const char* name, const char* path, const char* interface, const char* method,
                    GVariant* parameters) {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(session, name, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  g_object_unref(session);
  return reply;
}

// Asks the bus daemon whether anyone owns the notifications name; a failed call counts as no
// owner.
bool daemon_present() {
  GVariant* reply = call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", kNotificationsName));
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// A string's text, or any other value in GVariant's text format.
std::string as_text(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    // Strings and object paths come back bare, while every other value is printed with its type
    // annotations.
    return g_variant_get_string(value, nullptr);
  }
  const GCharPtr printed(g_variant_print(value, TRUE));
  return printed.get();
}

// python3-dbusmock's template records every call; this reads the Notify calls back.
class MockNotificationDaemon {
 public:
  // Starts dbusmock with the notification_daemon template and waits until it owns the
  // notifications name.
  MockNotificationDaemon()
      : process_({"/usr/bin/python3", "-m", "dbusmock", "--session", "--logfile", "/dev/null", "--template",
                  "notification_daemon"}) {
    EXPECT_TRUE(test::eventually(daemon_present)) << "the mock notification daemon did not start";
  }
  ~MockNotificationDaemon() {
    process_.stop();
    // Waiting until the name is released keeps a later test that needs no daemon from seeing this
    // one.
    EXPECT_TRUE(test::eventually([] { return !daemon_present(); }));
  }

  std::vector<NotifyCall> notify_calls() const {
    std::vector<NotifyCall> calls;
    // GetMethodCalls answers a(a(tav)): per call, a timestamp and the arguments, each boxed in a
    // variant.
    GVariant* reply =
        call_sync(kNotificationsName, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                  "GetMethodCalls", g_variant_new("(s)", "Notify"));
    if (!reply) return calls;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* entry = g_variant_get_child_value(list, i);  // (tav)
      GVariant* args = g_variant_get_child_value(entry, 1);
      const auto text = [&](gsize index) {
        GVariant* boxed = g_variant_get_child_value(args, index);
        GVariant* value = g_variant_get_variant(boxed);
        std::string out = as_text(value);
        g_variant_unref(value);
        g_variant_unref(boxed);
        return out;
      };
      // Notify's arguments are app_name, replaces_id, app_icon, summary and body, so index 1,
      // replaces_id, is skipped.
      calls.push_back({text(0), text(2), text(3), text(4)});
      g_variant_unref(args);
      g_variant_unref(entry);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return calls;
  }

 private:
  test::ChildProcess process_;
};

TEST(LibnotifyNotifier, ShowsTheTitleAndBodyUnderTheApplicationsNameAndIcon) {
  MockNotificationDaemon daemon;
  // As in the program: created on the main loop, called from the tick thread (here the test's thread).
  test::MainLoopThread loop;
  // The notifier is created on the loop's thread and is destroyed there too, at the end.
  auto notifier = loop.run([] { return std::make_unique<LibnotifyNotifier>(); });

  EXPECT_EQ(notifier->notify("70% of monthly budget used", "$142 of $200 this month"), std::nullopt);
  EXPECT_EQ(notifier->notify("Budget exceeded", "$251 of your $200 monthly budget used (126%)"),
            std::nullopt);

  const std::vector<NotifyCall> calls = daemon.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].app_name, "Meterbloom");
  // The theme icon that the installed menu entry names too.
  EXPECT_EQ(calls[0].app_icon, "com.meterbloom.app");
  EXPECT_EQ(calls[0].summary, "70% of monthly budget used");
  EXPECT_EQ(calls[0].body, "$142 of $200 this month");
  EXPECT_EQ(calls[1].app_name, "Meterbloom");
  EXPECT_EQ(calls[1].summary, "Budget exceeded");
  EXPECT_EQ(calls[1].body, "$251 of your $200 monthly budget used (126%)");

  // Text D-Bus cannot carry never reaches the daemon.
  EXPECT_TRUE(notifier->notify("bad \xff byte", "body"));
  EXPECT_TRUE(notifier->notify("title", std::string_view("nul\0inside", 10)));
  EXPECT_EQ(daemon.notify_calls().size(), 2u);
  loop.run([&] { notifier.reset(); });
}

TEST(LibnotifyNotifier, WithoutADaemonAnswersTheBussErrorInsteadOfWaiting) {
  // This relies on no daemon being left over, which the earlier test's daemon destructor waits
  // for.
  ASSERT_FALSE(daemon_present());
  test::MainLoopThread loop;
  auto notifier = loop.run([] { return std::make_unique<LibnotifyNotifier>(); });
  const PlatformError failed = notifier->notify("70% of monthly budget used", "$142 of $200 this month");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find(kNotificationsName), std::string::npos) << *failed;

  // A daemon that starts later is used from then on.
  MockNotificationDaemon daemon;
  EXPECT_EQ(notifier->notify("Budget exceeded", "body"), std::nullopt);
  EXPECT_EQ(daemon.notify_calls().size(), 1u);
  loop.run([&] { notifier.reset(); });
}

}  // namespace
}  // namespace mb
