// The tray icon against a fake StatusNotifierWatcher on a private session bus: what a tray host sees of
// it (registration, properties, signals, menu) and what reaches the handlers.
#include "platform/linux/status_notifier_tray.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/glib_handles.h"
#include "store/data_files.h"
#include "support/child_process.h"
#include "support/glib_main_loop.h"
#include "support/private_session_bus.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

// One bus and one main loop for the whole test program: GLib keeps one session bus connection per
// process.
class DesktopSession : public ::testing::Environment {
 public:
  // The bus must exist, and its address must be in the environment, before the main loop thread
  // starts or anything opens a session bus connection.
  void SetUp() override {
    bus_ = std::make_unique<test::PrivateSessionBus>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    loop_ = std::make_unique<test::MainLoopThread>();
  }
  // Undoes SetUp in reverse order: the loop is stopped before the bus is torn down.
  void TearDown() override {
    loop_.reset();
    // The process's bus connection would end the process (SIGTERM) when the bus goes away.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
    bus_.reset();
  }
  // Both accessors go through the one registered instance and are valid only between its SetUp and
  // its TearDown.
  static const std::string& address() { return instance->bus_->address(); }
  static test::MainLoopThread& loop() { return *instance->loop_; }

  static DesktopSession* instance;

 private:
  std::unique_ptr<test::PrivateSessionBus> bus_;
  std::unique_ptr<test::MainLoopThread> loop_;
};
// AddGlobalTestEnvironment answers the pointer it was given, so instance is the registered
// environment; gtest owns it and deletes it.
DesktopSession* DesktopSession::instance =
    static_cast<DesktopSession*>(::testing::AddGlobalTestEnvironment(new DesktopSession));

// Introspection data for the fake watcher: one method, RegisterStatusNotifierItem, which takes the
// item's service name as a string.
constexpr const char* kWatcherIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)";

// One call to the fake watcher: sender is the caller's unique bus name, and service is the name it
// passed.
struct Registration {
  std::string sender;
  std::string service;
};

// A client of the bus with a main context of its own, which the test thread runs while it waits: the
// fake watcher lives here, and the NewToolTip signals arrive here.
class BusClient {
 public:
  // The new context becomes this thread's default before the connection exists and stays so until
  // the destructor. The watcher's method handler and the signal callback therefore run only when
  // spin() iterates it on the test thread.
  BusClient() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        DesktopSession::address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The MESSAGE_BUS_CONNECTION flag makes the connection register with the bus, which gives it a
    // unique name for name requests and signals.
    EXPECT_NE(connection_, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  // Tears down in reverse: the subscription and the object first, then the connection. A last spin
  // runs anything still queued on the context before the context is popped and released.
  ~BusClient() {
    if (tooltip_subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, tooltip_subscription_);
    if (watcher_object_ != 0) g_dbus_connection_unregister_object(connection_, watcher_object_);
    if (node_) g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    spin();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Exports the watcher object; appear() makes it reachable under the watcher's name.
  void export_watcher() {
    node_ = g_dbus_node_info_new_for_xml(kWatcherIntrospection, nullptr);
    // A static table shared by every client; the client itself travels as the user data given at
    // registration. Only method calls are handled, with no property getter or setter.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // Records the caller and the name it registered. Only the test thread spins this
          // context, so no lock is taken.
          static_cast<BusClient*>(data)->registrations_.push_back({sender, service});
          // A null value sends an empty reply, which matches the method's signature.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // Registered at /StatusNotifierWatcher with the node's only interface; an id of zero means the
    // registration failed.
    watcher_object_ = g_dbus_connection_register_object(
        connection_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
    ASSERT_NE(watcher_object_, 0u);
  }
  void appear() {
    // Taking the watcher's well-known name is what the tray sees as a watcher appearing.
    // export_watcher() must come first, so that calls to the name find the object.
    GVariant* reply = call_bus("RequestName", g_variant_new("(su)", kStatusNotifierWatcherName.data(), 4u));
    ASSERT_NE(reply, nullptr);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ASSERT_EQ(result, 1u) << "the watcher's name is ours";
  }
  void vanish() {
    // Giving the name back is what the tray sees as the watcher going away; calling appear()
    // afterwards makes it come back.
    GVariant* reply = call_bus("ReleaseName", g_variant_new("(s)", kStatusNotifierWatcherName.data()));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }
  // A failed GetNameOwner, for example while the name has no owner yet, answers the empty string,
  // which callers poll on.
  std::string name_owner(const std::string& name) {
    GVariant* reply = call_bus("GetNameOwner", g_variant_new("(s)", name.c_str()));
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string text = owner;
    g_variant_unref(reply);
    return text;
  }

  // Counts NewToolTip signals from any sender, but only on the tray's object path.
  void watch_tooltips() {
    tooltip_subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, "org.kde.StatusNotifierItem", "NewToolTip",
        std::string(kTrayObjectPath).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { ++static_cast<BusClient*>(data)->new_tooltips_; },
        this, nullptr);
    // The subscription's match rule goes to the bus unanswered; a call behind it on this connection
    // returns only after the bus has it, so no signal sent from now on is missed.
    name_owner("org.freedesktop.DBus");
  }

  // A call to the tray's process; answers the reply, or nothing with the error's text in *error.
  GVariant* call(const std::string& name, std::string_view path, const char* interface, const char* method,
                 GVariant* parameters, std::string* error = nullptr) {
    // Blocks up to 10 seconds for the reply. On failure the reply is null, and the message is
    // copied out before the GError is freed. The caller owns a non-null reply.
    GError* raw_error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, name.c_str(), std::string(path).c_str(), interface, method,
                                    parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw_error);
    if (raw_error) {
      if (error) *error = raw_error->message;
      g_error_free(raw_error);
    }
    return reply;
  }

  // Runs this client's context until the condition holds; false after 20 seconds.
  template <typename Condition>
  bool spin_until(Condition condition) {
    // Each poll first drains the pending work on this client's context, so a handler that changes
    // the condition gets to run; test::eventually decides when to give up.
    return test::eventually([&] {
      spin();
      return condition();
    });
  }
  void spin() {
    // Makes non-blocking iterations until one dispatches nothing, so only work that is already
    // pending runs.
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  const std::vector<Registration>& registrations() const { return registrations_; }
  int new_tooltips() const { return new_tooltips_; }

 private:
  // Calls on the bus daemon itself, for name ownership and name lookups.
  GVariant* call_bus(const char* method, GVariant* parameters) {
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters);
  }

  // Created in the constructor and released in the destructor; it is the thread-default context
  // for the client's whole life.
  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  // The registration and subscription ids. Zero means none, which lets the destructor skip undoing
  // them.
  guint watcher_object_ = 0;
  guint tooltip_subscription_ = 0;
  std::vector<Registration> registrations_;
  int new_tooltips_ = 0;
};

// A string's text, or any other value in GVariant's text format.
std::string as_text(GVariant* value) {
  // Strings and object paths come back bare, so Title compares as Meterbloom and Menu as /MenuBar.
  // Anything else is printed by g_variant_print, which gives false for a boolean.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  // The result of g_variant_print must be freed; the handle does that after the text is copied
  // into the returned string.
  const GCharPtr printed(g_variant_print(value, TRUE));
  return printed.get();
}

// A test icon whose every byte differs from its neighbours, so a swapped channel shows.
WindowIcon patterned_icon() {
  WindowIcon icon{};
  // Byte i is i*7+3 modulo 256, giving 3, 10, 17, 24 and so on. Every byte differs from the one
  // before, so the ARGB reordering check catches any channel put in the wrong place.
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return icon;
}

// A larger picture patterned the same way, with a seed of its own so that the pictures differ.
platform::IconPicture patterned_picture(std::int32_t side, unsigned seed) {
  // Holds side*side pixels of 4 bytes each; for example, 22 gives 1936 bytes. Byte i is i*5+seed
  // modulo 256, so seed 1 starts 1, 6, 11 and seed 2 starts 2, 7, 12.
  platform::IconPicture picture{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  for (std::size_t i = 0; i < picture.rgba.size(); ++i)
    picture.rgba[i] = static_cast<std::uint8_t>(i * 5 + seed);
  return picture;
}

// An a(iiay) pixmap list as (width, height, ARGB bytes) triples.
struct Pixmap {
  gint32 width;
  gint32 height;
  std::vector<std::uint8_t> argb;
  bool operator==(const Pixmap&) const = default;
};
// Each child is (width, height, bytes). The byte array is copied out as a fixed array of 1-byte
// elements, and the reference that @ay took is released.
std::vector<Pixmap> read_pixmaps(GVariant* list) {
  std::vector<Pixmap> out;
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    Pixmap pixmap{};
    GVariant* bytes = nullptr;
    g_variant_get_child(list, i, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmap.argb.assign(data, data + size);
    g_variant_unref(bytes);
    out.push_back(std::move(pixmap));
  }
  return out;
}

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  // A test may create a tray; it is destroyed here if the test did not already do so.
  void TearDown() override { destroy_tray(); }

  void create_tray() {
    // The 16×16 icon, two larger pictures of 22 and 32 pixels with different seeds, a tooltip and
    // two menu entries. The expectations in the tests below are derived from exactly these values.
    TrayIconOptions options{.id = std::string(kAppIdentifier),
                            .title = "Meterbloom",
                            .icon = patterned_icon(),
                            .larger_icons = {patterned_picture(22, 1), patterned_picture(32, 2)},
                            .tooltip = "Meterbloom \u2014 $1.25 today",
                            .menu = {{std::string(kOpenMenuId), std::string(kOpenMenuText)},
                                     {std::string(kQuitMenuId), std::string(kQuitMenuText)}}};
    // The handlers are called on the main loop thread and read from the test thread, so both
    // record under lock_.
    TrayIconHandlers handlers{[this](TrayIconEventKind kind) {
                                const std::lock_guard guard(lock_);
                                icon_events_.push_back(kind);
                              },
                              [this](std::string_view id) {
                                const std::lock_guard guard(lock_);
                                menu_ids_.emplace_back(id);
                              }};
    // Created on the main loop thread, which run() waits for. The result holds either the tray or
    // an error text, which the assertion prints.
    auto created = DesktopSession::loop().run([&] { return StatusNotifierTray::create(options, handlers); });
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<StatusNotifierTray>>(created))
        << std::get<std::string>(created);
    tray_ = std::get<std::shared_ptr<StatusNotifierTray>>(std::move(created));
  }
  void destroy_tray() {
    // Released on the loop thread as well, so the tray's teardown happens where the tray was
    // built.
    if (tray_) DesktopSession::loop().run([&] { tray_.reset(); });
  }
  // Waits until the tray's name is on the bus; answers its owner.
  std::string wait_for_tray_name() {
    std::string owner;
    // The assignment inside the condition keeps the last owner seen, so the owner found on success
    // is the one returned; the result is empty on a timeout.
    EXPECT_TRUE(test::eventually([&] { return !(owner = client_.name_owner(tray_->bus_name())).empty(); }));
    return owner;
  }
  // Properties.Get answers the value boxed in a variant, (v); it is unboxed here and the caller
  // owns it. The result is null when the call fails.
  GVariant* item_property(const char* name) {
    GVariant* reply = client_.call(tray_->bus_name(), kTrayObjectPath, "org.freedesktop.DBus.Properties",
                                   "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // The tooltip's title; its icon, when asked for, is left in `icon`.
  std::string tooltip_title(std::vector<Pixmap>* icon = nullptr) {
    GVariant* tooltip = item_property("ToolTip");
    if (!tooltip) return "<no tooltip>";
    const gchar* icon_name = nullptr;
    const gchar* title = nullptr;
    const gchar* description = nullptr;
    GVariant* pixmaps = nullptr;
    // The ToolTip is (icon name, pixmaps, title, description). The tray fills only the pixmaps and
    // the title, so the name and the description must be empty.
    g_variant_get(tooltip, "(&s@a(iiay)&s&s)", &icon_name, &pixmaps, &title, &description);
    EXPECT_STREQ(icon_name, "");
    EXPECT_STREQ(description, "");
    std::string text = title;
    if (icon) *icon = read_pixmaps(pixmaps);
    g_variant_unref(pixmaps);
    g_variant_unref(tooltip);
    return text;
  }
  std::vector<TrayIconEventKind> icon_events() {
    DesktopSession::loop().run([] {});  // the handlers of calls already answered have run
    const std::lock_guard guard(lock_);
    return icon_events_;
  }
  // Copies under the lock, because the menu handler appends on the loop thread.
  std::vector<std::string> menu_ids() {
    const std::lock_guard guard(lock_);
    return menu_ids_;
  }

  BusClient client_;
  std::shared_ptr<StatusNotifierTray> tray_;
  std::mutex lock_;
  std::vector<TrayIconEventKind> icon_events_;
  std::vector<std::string> menu_ids_;
};

// For each 4-byte pixel, RGBA 11 22 33 44 becomes 44 11 22 33: the alpha byte moves to the front.
// An empty input gives an empty output.
TEST(Argb32FromRgba, PutsAlphaFirstInNetworkOrder) {
  const std::vector<std::uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0x01};
  EXPECT_EQ(argb32_from_rgba(rgba),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x01, 0xff, 0x00, 0x80}));
  EXPECT_TRUE(argb32_from_rgba({}).empty());
}

// The watcher is on the bus before the tray exists, so the tray registers once, when it is
// created.
TEST_F(StatusNotifierTrayTest, RegistersWithTheWatcherUnderItsOwnBusName) {
  client_.export_watcher();
  client_.appear();
  create_tray();
  ASSERT_TRUE(client_.spin_until([&] { return !client_.registrations().empty(); }));

  // The tray's name is the item prefix followed by this process's id and another dash, as in
  // org.kde.StatusNotifierItem-1234-...
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(tray_->bus_name().substr(0, prefix.size()), prefix);
  ASSERT_EQ(client_.registrations().size(), 1u);
  // The registered service is the tray's own name, and the call came from the connection that owns
  // that name.
  EXPECT_EQ(client_.registrations()[0].service, tray_->bus_name());
  EXPECT_EQ(client_.registrations()[0].sender, client_.name_owner(tray_->bus_name()))
      << "the name belongs to the process that registered it";
}

TEST_F(StatusNotifierTrayTest, ShowsTheApplicationsIconTitleAndMenu) {
  create_tray();
  wait_for_tray_name();

  const auto text = [&](const char* name) {
    GVariant* value = item_property(name);
    if (!value) return std::string("<missing>");
    std::string out = as_text(value);
    g_variant_unref(value);
    return out;
  };
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Id"), "com.meterbloom.app");
  EXPECT_EQ(text("Title"), "Meterbloom");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("ItemIsMenu"), "false");
  EXPECT_EQ(text("Menu"), "/MenuBar");

  // The 16 × 16 picture first, then the larger ones, each with alpha first: the host picks the size it
  // draws.
  const auto argb = [](std::int32_t side, std::span<const std::uint8_t> rgba) {
    Pixmap pixmap{side, side, {}};
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      pixmap.argb.insert(pixmap.argb.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    return pixmap;
  };
  const WindowIcon icon = patterned_icon();
  const platform::IconPicture p22 = patterned_picture(22, 1);
  const platform::IconPicture p32 = patterned_picture(32, 2);
  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  // The property must be an array of (width, height, bytes) and hold the 16, 22 and 32 pixel
  // pictures in that order.
  ASSERT_TRUE(g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)")));
  EXPECT_EQ(read_pixmaps(pixmaps),
            (std::vector<Pixmap>{argb(16, icon), argb(22, p22.rgba), argb(32, p32.rgba)}));
  g_variant_unref(pixmaps);

  // The tooltip shows the small picture only.
  std::vector<Pixmap> tooltip_icon;
  // The tooltip carries only the 16-pixel picture, not the larger ones.
  EXPECT_EQ(tooltip_title(&tooltip_icon), "Meterbloom \u2014 $1.25 today");
  EXPECT_EQ(tooltip_icon, std::vector<Pixmap>{argb(16, icon)});
}

TEST_F(StatusNotifierTrayTest, ATooltipSetFromAnotherThreadIsReadBackAndAnnounced) {
  create_tray();
  wait_for_tray_name();
  // Subscribed before the tooltip changes, so exactly one NewToolTip is expected.
  client_.watch_tooltips();

  PlatformError outcome = "not run";
  // Set from a thread other than the main loop's, which is joined before outcome is read.
  std::thread tick([&] { outcome = tray_->set_tooltip("Meterbloom \u2014 $3.50 today"); });
  tick.join();
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(tooltip_title(), "Meterbloom \u2014 $3.50 today");
  // The signal is dispatched on this client's context, so the wait must spin that context.
  EXPECT_TRUE(client_.spin_until([&] { return client_.new_tooltips() == 1; }));

  // A text D-Bus cannot carry is refused and the tooltip stays.
  EXPECT_TRUE(tray_->set_tooltip("bad \xff byte"));
  EXPECT_TRUE(tray_->set_tooltip(std::string_view("nul\0inside", 10)));
  // Both refusals leave the last good tooltip in place.
  EXPECT_EQ(tooltip_title(), "Meterbloom \u2014 $3.50 today");
}

// Only Activate produces an event. The other three calls still get a reply, but they record
// nothing and select no menu entry.
TEST_F(StatusNotifierTrayTest, ActivateIsALeftClickAndTheOtherClicksDoNothing) {
  create_tray();
  wait_for_tray_name();
  // A null reply means the tray rejected the call or did not answer it, which fails the test with
  // the error text.
  const auto call = [&](const char* method, GVariant* parameters) {
    std::string error;
    GVariant* reply = client_.call(tray_->bus_name(), kTrayObjectPath, "org.kde.StatusNotifierItem", method,
                                   parameters, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << error;
    if (reply) g_variant_unref(reply);
  };

  call("Activate", g_variant_new("(ii)", 1800, 1050));
  EXPECT_EQ(icon_events(), std::vector<TrayIconEventKind>{TrayIconEventKind::kLeftClick});

  call("SecondaryActivate", g_variant_new("(ii)", 1800, 1050));
  call("Scroll", g_variant_new("(is)", 120, "vertical"));
  call("ContextMenu", g_variant_new("(ii)", 1800, 1050));
  EXPECT_EQ(icon_events(), std::vector<TrayIconEventKind>{TrayIconEventKind::kLeftClick});
  EXPECT_TRUE(menu_ids().empty());
}

// Reads the exported menu's whole layout, then clicks each entry through the dbusmenu Event
// method.
TEST_F(StatusNotifierTrayTest, TheMenuHoldsOpenThenExitAndAClickReachesTheMenuHandler) {
  create_tray();
  wait_for_tray_name();

  GVariant* layout_reply = nullptr;
  std::string error;
  // libdbusmenu exports the menu once it has the bus, shortly after the item.
  ASSERT_TRUE(test::eventually([&] {
    // GetLayout from the root, id 0, with no property filter. The call is retried until the menu
    // answers, and error keeps the last failure for the message.
    layout_reply = client_.call(tray_->bus_name(), kTrayMenuObjectPath, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    return layout_reply != nullptr;
  })) << error;
  guint32 revision = 0;
  gint32 root_id = -1;
  GVariant* root_properties = nullptr;
  GVariant* children = nullptr;
  // The reply is the layout revision and the root node (id, properties, children); each child is a
  // variant holding its own (id, properties, children).
  g_variant_get(layout_reply, "(u(i@a{sv}@av))", &revision, &root_id, &root_properties, &children);
  EXPECT_EQ(root_id, 0);

  std::vector<std::string> labels;
  std::vector<gint32> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Every child comes boxed in a variant and is unboxed before its fields are read; each
    // reference taken here is released at the end of the iteration.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    const gchar* label = nullptr;
    // A missing label shows as "<no label>", so the comparison below names it.
    labels.push_back(g_variant_lookup(properties, "label", "&s", &label) ? label : "<no label>");
    ids.push_back(id);
    // Both entries are leaves.
    EXPECT_EQ(g_variant_n_children(grandchildren), 0u);
    g_variant_unref(grandchildren);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root_properties);
  g_variant_unref(layout_reply);
  // The labels must come in this order; their ids are kept to address the clicks below.
  ASSERT_EQ(labels, (std::vector<std::string>{"Open", "Exit"}));

  // Event(id, "clicked", data, timestamp), with an int32 0 as the data and a zero timestamp.
  const auto click = [&](gint32 id) {
    GVariant* reply =
        client_.call(tray_->bus_name(), kTrayMenuObjectPath, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &error);
    EXPECT_NE(reply, nullptr) << error;
    if (reply) g_variant_unref(reply);
  };
  click(ids[0]);
  // The menu handler runs on the loop thread, so the test polls until the id arrives.
  EXPECT_TRUE(test::eventually([&] { return menu_ids() == std::vector<std::string>{"open"}; }));
  click(ids[1]);
  EXPECT_TRUE(test::eventually([&] { return menu_ids() == std::vector<std::string>{"open", "quit"}; }));
  // Menu clicks never reach the icon's handler.
  EXPECT_TRUE(icon_events().empty());
}

// Points standard error at a file for as long as it lives.
class StderrToFile {
 public:
  // The original standard error is saved with dup before the file takes its place, and the
  // destructor restores it, so output goes back to it once the object goes out of scope.
  explicit StderrToFile(const std::filesystem::path& file) : saved_(::dup(2)) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The tray starts with no watcher on the bus and reports that once on standard error. It registers
// when a watcher appears, and registers again when the watcher's name is released and taken back,
// without printing the message a second time.
TEST_F(StatusNotifierTrayTest, AWatcherThatComesLaterOrRestartsIsRegisteredWithAndNoneIsToldOnce) {
  test::ScratchFolder scratch;
  const std::filesystem::path log = scratch / "stderr";
  const std::string told = std::string(kNoTrayHostText) + "\n";
  std::string bus_name;
  {
    // The redirect covers creation, both registrations and destruction, so anything the tray
    // prints in that span lands in the log.
    const StderrToFile redirect(log);
    create_tray();
    bus_name = tray_->bus_name();
    // The program keeps running without a tray and says so once.
    ASSERT_TRUE(test::eventually([&] { return read_file(log).value_or("") == told; }));

    // The watcher appears only after the tray has reported that none exists.
    client_.export_watcher();
    client_.appear();
    ASSERT_TRUE(client_.spin_until([&] { return client_.registrations().size() == 1; }));
    // Releasing and retaking the name acts as a watcher that restarts, and the tray must register
    // again.
    client_.vanish();
    client_.appear();
    ASSERT_TRUE(client_.spin_until([&] { return client_.registrations().size() == 2; }));
    // Destroyed while the redirect is still in place, so any output on teardown is also caught.
    destroy_tray();
  }
  // Every registration, the first one and the one after the restart, names the bus name the tray
  // had from the start.
  for (const Registration& registration : client_.registrations()) EXPECT_EQ(registration.service, bus_name);
  EXPECT_EQ(read_file(log), told) << "a watcher that goes away again is not reported again";
}

}  // namespace
}  // namespace mb
