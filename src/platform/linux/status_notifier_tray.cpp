/*
 * Publishes a tray icon as a D-Bus StatusNotifierItem. create() checks the texts, takes the
 * session bus, converts the pictures to ARGB32, exports the item object and a dbusmenu tree, and
 * only then asks for a per-process well-known name. Once that name is acquired, the watcher is
 * watched and registered with each time it appears. GDBus callbacks get a raw State pointer, while
 * menu items and pending registration replies hold weak references. The destructor runs shutdown()
 * on the main loop, which cancels pending calls, drops the name, watch, object and menu server,
 * and sets closed to silence handlers and reports.
 */
#include "platform/linux/status_notifier_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/thread_facility.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/main_loop.h"

namespace mb {

namespace {

// Serves both as the interface name for NewToolTip and as the prefix of the bus name built in
// create().
constexpr std::string_view kItemInterface = "org.kde.StatusNotifierItem";
constexpr std::string_view kWatcherObjectPath = "/StatusNotifierWatcher";
constexpr std::string_view kCategory = "ApplicationStatus";
constexpr std::string_view kStatus = "Active";

// Each property listed here is answered by State::property; the vtable has no setter, so the item
// is read-only on the bus.
constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The panel shows nothing of this process's standard error; it is for whoever started it from a terminal.
void report(std::string_view line) {
  // The precision argument prints exactly the view's bytes, since a string_view need not end in a
  // NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const noexcept { g_dbus_node_info_unref(info); }
};

}  // namespace

// Shared by the wrapper and the lambdas it sends to the main loop; GDBus registrations hold only
// its raw pointer, so they must be removed (shutdown) before it goes.
struct StatusNotifierTray::State {
  // One picture of the icon as the item carries it: ARGB32, row by row.
  struct Pixmap {
    std::int32_t side;
    std::vector<std::uint8_t> argb;
  };

  TrayIconOptions options;
  TrayIconHandlers handlers;
  // pixmaps(1) for the tooltip relies on this order: index 0 is always the picture made from
  // options.icon.
  std::vector<Pixmap> icon;  // the 16 × 16 picture first, then the larger ones
  std::string bus_name;
  // A weak copy of the owning shared_ptr, handed to async calls so a late reply can tell whether
  // State still exists.
  std::weak_ptr<State> self;

  GObjectPtr<GDBusConnection> connection;
  GObjectPtr<GCancellable> cancellable;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_info;
  GObjectPtr<DbusmenuServer> menu_server;
  // Zero means not registered; shutdown releases only the ids that are nonzero.
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  // Never reset, so the no-tray message is printed at most once per icon even if the watcher comes
  // and goes.
  bool told_no_host = false;
  // Set once by shutdown; handlers, name-lost and registration-failure reports check it and stay
  // silent afterwards.
  bool closed = false;

  GVariant* pixmaps(std::size_t count) const;  // the first count pictures of the icon; floating
  GVariant* property(std::string_view name) const;
  void handle_method(std::string_view method, GDBusMethodInvocation* invocation);
  void register_with_watcher(const char* watcher);
  PlatformError apply_tooltip(std::string text);
  void shutdown();

  template <typename Handler, typename... Args>
  void call_handler(const Handler& handler, Args&&... args) const {
    // A menu click still queued after shutdown reaches here and is dropped.
    if (!handler || closed) return;
    try {
      handler(std::forward<Args>(args)...);
    } catch (...) {
      // Exceptions must not unwind through GLib's C callbacks, so they end here as a report.
      report("Meterbloom: the tray icon's handler failed: " + exception_text(std::current_exception()));
    }
  }
};

namespace {

using State = StatusNotifierTray::State;

// A menu item's link back to the icon; the item may outlive the icon inside libdbusmenu (a click that is
// still queued), hence the weak reference.
struct MenuItemLink {
  std::weak_ptr<State> state;
  std::string id;
};

GVariant* get_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError**, gpointer data) {
  return static_cast<State*>(data)->property(name);
}

void call_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<State*>(data)->handle_method(method, invocation);
}

// No set_property handler: writes are not served.
const GDBusInterfaceVTable kItemVTable = {call_item_method, get_item_property, nullptr, {}};

void on_menu_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  // The link is owned by the signal connection and deleted by its destroy notifier, not here.
  const auto* link = static_cast<const MenuItemLink*>(data);
  if (const std::shared_ptr<State> state = link->state.lock()) {
    state->call_handler(state->handlers.on_menu_item, std::string_view(link->id));
  }
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  static_cast<State*>(data)->register_with_watcher(owner);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->told_no_host) return;
  state->told_no_host = true;
  report(kNoTrayHostText);
}

void on_name_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  // The watcher is told our name, so it is watched for only once the name is ours; it is registered
  // with again whenever it (re)appears.
  if (state->watch_id != 0) return;
  // The watch gets the raw State pointer; shutdown unwatches it before State can go.
  state->watch_id = g_bus_watch_name_on_connection(connection, kStatusNotifierWatcherName.data(),
                                                   G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                   on_watcher_vanished, state, nullptr);
}

void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  if (static_cast<State*>(data)->closed) return;
  report(std::string("Meterbloom: the tray icon lost its bus name ") + name);
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership of the weak_ptr allocated in register_with_watcher, so it is freed on every
  // return path.
  const std::unique_ptr<std::weak_ptr<State>> link(static_cast<std::weak_ptr<State>*>(data));
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  if (reply) g_variant_unref(reply);
  const GErrorPtr error(raw_error);
  // Success returns quietly, and so does cancellation, which comes from shutdown's
  // g_cancellable_cancel.
  if (!error || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  const std::shared_ptr<State> state = link->lock();
  if (!state || state->closed) return;
  // Drops the remote error-name prefix from the message so the report reads plainly.
  g_dbus_error_strip_remote_error(error.get());
  report("Meterbloom: the tray did not take the tray icon: " + error_text(error.get(), "no reason given"));
}

}  // namespace

// count is clamped to the pictures there are: with six pictures pixmaps(1) yields one entry, and
// with none it yields an empty array.
GVariant* State::pixmaps(std::size_t count) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (std::size_t i = 0; i < count && i < icon.size(); ++i) {
    const Pixmap& pixmap = icon[i];
    g_variant_builder_add(
        &builder, "(ii@ay)", pixmap.side, pixmap.side,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

GVariant* State::property(std::string_view name) const {
  if (name == "Category") return g_variant_new_string(kCategory.data());
  if (name == "Id") return g_variant_new_string(options.id.c_str());
  if (name == "Title") return g_variant_new_string(options.title.c_str());
  if (name == "Status") return g_variant_new_string(kStatus.data());
  if (name == "WindowId") return g_variant_new_int32(0);
  // All pictures, e.g. the 16 × 16 one plus five larger ones gives six entries; the host picks a
  // size.
  if (name == "IconPixmap") return pixmaps(icon.size());
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  // The tooltip shows the icon small: the 16 × 16 picture.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(1), options.tooltip.c_str(), "");
  // The menu opens on a right click (by the host); a left click is ours (Activate).
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // The path where menu_server exports the root built in create().
  if (name == "Menu") return g_variant_new_object_path(kTrayMenuObjectPath.data());
  // IconName, IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName: the pixmap stands.
  return g_variant_new_string("");
}

void State::handle_method(std::string_view method, GDBusMethodInvocation* invocation) {
  // Answer first: the host need not wait while the popup is revealed.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (method == "Activate") call_handler(handlers.on_icon_event, TrayIconEventKind::kLeftClick);
  // ContextMenu: the host shows the exported menu itself. SecondaryActivate and Scroll mean nothing here.
}

void State::register_with_watcher(const char* watcher) {
  // watcher is the owner's unique name, so the call goes to the current owner; NO_AUTO_START keeps
  // it from starting one, and on_registered owns the heap weak_ptr.
  g_dbus_connection_call(connection.get(), watcher, kWatcherObjectPath.data(),
                         kStatusNotifierWatcherName.data(), "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         cancellable.get(), on_registered, new std::weak_ptr<State>(self));
}

// The option is stored before the signal because NewToolTip carries no data: the host reads
// ToolTip back through property(). A null destination broadcasts it.
PlatformError State::apply_tooltip(std::string text) {
  options.tooltip = std::move(text);
  GError* raw_error = nullptr;
  g_dbus_connection_emit_signal(connection.get(), nullptr, kTrayObjectPath.data(), kItemInterface.data(),
                                "NewToolTip", nullptr, &raw_error);
  const GErrorPtr error(raw_error);
  if (error) return error_text(error.get(), "the tray icon could not announce its tooltip");
  return std::nullopt;
}

void State::shutdown() {
  // Repeated calls do nothing.
  if (closed) return;
  closed = true;
  // Cancelling first makes a registration reply still in flight finish as CANCELLED, which
  // on_registered ignores.
  g_cancellable_cancel(cancellable.get());
  if (watch_id != 0) g_bus_unwatch_name(watch_id);
  if (own_id != 0) g_bus_unown_name(own_id);
  if (object_id != 0) g_dbus_connection_unregister_object(connection.get(), object_id);
  watch_id = own_id = object_id = 0;
  // Releasing the server unexports the menu.
  menu_server.reset();
}

// Trailing bytes short of a pixel are dropped: 10 input bytes give 8. A pixel R=10, G=20, B=30,
// A=255 becomes 255, 10, 20, 30.
std::vector<std::uint8_t> argb32_from_rgba(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

std::variant<std::shared_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::create(
    TrayIconOptions options, TrayIconHandlers handlers) {
  // Checked before any bus work, so bad text fails with nothing exported.
  bool texts_ok =
      dbus_string_ok(options.id) && dbus_string_ok(options.title) && dbus_string_ok(options.tooltip);
  for (const TrayMenuItem& item : options.menu) texts_ok = texts_ok && dbus_string_ok(item.text);
  if (!texts_ok) return std::string("the tray icon's texts must be UTF-8 text without NUL characters");

  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!connection) return error_text(error.get(), "no session bus");

  // The item's name as the StatusNotifierItem protocol suggests: org.kde.StatusNotifierItem-<pid>-<n>.
  static std::atomic<unsigned> instances{0};
  auto state = std::make_shared<State>();
  state->self = state;
  state->bus_name =
      std::string(kItemInterface) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++instances);
  // The default picture's side is taken to be kWindowIconSide; it goes first for the tooltip.
  state->icon.push_back({static_cast<std::int32_t>(kWindowIconSide), argb32_from_rgba(options.icon)});
  for (const platform::IconPicture& picture : options.larger_icons) {
    state->icon.push_back({picture.side, argb32_from_rgba(picture.rgba)});
  }
  // options is moved only after its pictures were converted above.
  state->options = std::move(options);
  state->handlers = std::move(handlers);
  state->connection = std::move(connection);
  state->cancellable.reset(g_cancellable_new());

  state->node_info.reset(g_dbus_node_info_new_for_xml(kItemIntrospection, &raw_error));
  error.reset(raw_error);
  if (!state->node_info) return error_text(error.get(), "the tray icon's interface does not parse");
  // interfaces[0] is the single interface in the XML; the raw State pointer is passed with no
  // destroy notifier.
  state->object_id = g_dbus_connection_register_object(state->connection.get(), kTrayObjectPath.data(),
                                                       state->node_info->interfaces[0], &kItemVTable,
                                                       state.get(), nullptr, &raw_error);
  error.reset(raw_error);
  if (state->object_id == 0) return error_text(error.get(), "the tray icon could not be exported");

  GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
  dbusmenu_menuitem_property_set(root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (const TrayMenuItem& entry : state->options.menu) {
    GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
    dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    // Each item gets its own heap link, freed by the closure notifier when the handler is
    // disconnected or the item finalized.
    g_signal_connect_data(
        item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item_activated),
        new MenuItemLink{state, entry.id},
        [](gpointer data, GClosure*) { delete static_cast<MenuItemLink*>(data); }, GConnectFlags{});
    // The root keeps its own reference to the child; the local one is dropped at the end of the
    // iteration.
    dbusmenu_menuitem_child_append(root.get(), item.get());
  }
  // The server exports itself on the session bus, the connection used above, so the menu lives beside
  // the item under the same unique name.
  state->menu_server.reset(dbusmenu_server_new(kTrayMenuObjectPath.data()));
  dbusmenu_server_set_root(state->menu_server.get(), root.get());

  // Asked for last, so item and menu are already exported when a host finds the name; DO_NOT_QUEUE
  // makes a taken name end in on_name_lost instead of waiting.
  state->own_id = g_bus_own_name_on_connection(state->connection.get(), state->bus_name.c_str(),
                                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                               on_name_lost, state.get(), nullptr);
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(state)));
}

StatusNotifierTray::StatusNotifierTray(std::shared_ptr<State> state) : state_(std::move(state)) {}

StatusNotifierTray::~StatusNotifierTray() {
  // The lambda's copy of state_ keeps State alive until shutdown has run, whichever thread
  // destroys the wrapper.
  platform::call_on_main_loop([state = state_] { state->shutdown(); });
}

PlatformError StatusNotifierTray::set_tooltip(std::string_view text) {
  // Checked on the caller's thread, before the hop to the main loop.
  if (!dbus_string_ok(text)) return "the tooltip is not UTF-8 text without NUL characters";
  return platform::call_on_main_loop(
      [state = state_, text = std::string(text)]() mutable { return state->apply_tooltip(std::move(text)); });
}

const std::string& StatusNotifierTray::bus_name() const {
  // Set once in create() and not changed afterwards, so it is read without going to the main loop.
  return state_->bus_name;
}

}  // namespace mb
