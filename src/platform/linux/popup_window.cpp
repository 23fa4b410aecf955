#include "platform/linux/popup_window.h"

#include <gdk/gdkx.h>

#include <cmath>
#include <cstdio>
#include <exception>

#include "app/thread_facility.h"
#include "platform/linux/main_loop.h"

namespace mb::platform {
namespace {

std::int32_t to_physical(int logical, int scale) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(logical) * scale);
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorInfo{to_physical(geometry.width, scale), to_physical(geometry.height, scale),
                     static_cast<double>(scale)};
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!surface) return nullptr;
  return gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
}

// The factor between GTK's logical pixels and the screen's at the window's place.
int scale_of(GtkWindow* window) {
  if (GdkMonitor* monitor = monitor_of(window)) return gdk_monitor_get_scale_factor(monitor);
  return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

PlatformError gone() {
  return std::string(kWindowGoneText);
}

}  // namespace

PopupWindow::PopupWindow(const WindowConfig& config, GtkWidget* child) : label_(config.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  const int width = static_cast<int>(std::lround(config.width));
  const int height = static_cast<int>(std::lround(config.height));
  gtk_window_set_default_size(window_, width, height);
  gtk_widget_set_size_request(child, width, height);
  // A fixed size is held by size hints, not by gtk_window_set_resizable(FALSE): GTK sizes a window that
  // cannot be resized to its content's natural size, and the web view's natural height is the height of
  // its page, which is taller than the window when the page was laid out before the window was first
  // shown (a start at login). Equal minimum and maximum sizes also tell the window manager that the
  // window cannot be resized.
  if (!config.resizable) {
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = width;
    fixed.min_height = fixed.max_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &fixed,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
  gtk_window_set_accept_focus(window_, config.focus);
  gtk_container_add(GTK_CONTAINER(window_), child);
  gtk_widget_show(child);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // Realised but not shown: the monitor and size queries have a window to ask before the first reveal.
  gtk_widget_realize(GTK_WIDGET(window_));
  if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

PopupWindow::~PopupWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

PlatformError PopupWindow::show() {
  return call_on_main_loop([this]() -> PlatformError {
    if (!window_) return gone();
    // Shown without the focus; the map handler takes it (see present_now).
    gtk_widget_show(GTK_WIDGET(window_));
    return std::nullopt;
  });
}

PlatformError PopupWindow::hide() {
  return call_on_main_loop([this]() -> PlatformError {
    if (!window_) return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return std::nullopt;
  });
}

PlatformError PopupWindow::set_focus() {
  return call_on_main_loop([this]() -> PlatformError {
    if (!window_) return gone();
    // A window that is not mapped yet is focused by its map handler.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) present_now();
    return std::nullopt;
  });
}

std::optional<MonitorInfo> PopupWindow::current_monitor() {
  return call_on_main_loop([this]() -> std::optional<MonitorInfo> {
    GdkMonitor* monitor = monitor_of(window_);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  });
}

std::optional<MonitorInfo> PopupWindow::primary_monitor() {
  return call_on_main_loop([]() -> std::optional<MonitorInfo> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  });
}

std::optional<PhysicalSize> PopupWindow::outer_size() {
  return call_on_main_loop([this]() -> std::optional<PhysicalSize> {
    GdkWindow* surface = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!surface) return std::nullopt;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    const int scale = gdk_window_get_scale_factor(surface);
    return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
  });
}

PlatformError PopupWindow::set_position(std::int32_t x, std::int32_t y) {
  return call_on_main_loop([this, x, y]() -> PlatformError {
    if (!window_) return gone();
    const int scale = scale_of(window_);
    gtk_window_move(window_, x / scale, y / scale);
    return std::nullopt;
  });
}

PlatformError PopupWindow::cancel_close() {
  return call_on_main_loop([this]() -> PlatformError {
    close_cancelled_ = true;
    return std::nullopt;
  });
}

void PopupWindow::present_now() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // Under X11 a window manager grants the focus only for a request stamped with a current time.
  if (surface && GDK_IS_X11_WINDOW(surface)) {
    gtk_window_present_with_time(window_, gdk_x11_get_server_time(surface));
  } else {
    gtk_window_present(window_);
  }
}

void PopupWindow::deliver(WindowEventKind event) {
  if (!handler_) return;
  try {
    handler_(*this, event);
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "the window event handler failed: %s\n", text.c_str());
  }
}

gboolean PopupWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<PopupWindow*>(self);
  window.close_cancelled_ = false;
  window.deliver(WindowEventKind::kCloseRequested);
  // TRUE keeps GTK from destroying the window.
  return window.close_cancelled_ ? TRUE : FALSE;
}

gboolean PopupWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<PopupWindow*>(self)->deliver(WindowEventKind::kFocusLost);
  return FALSE;
}

gboolean PopupWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<PopupWindow*>(self)->present_now();
  return FALSE;
}

void PopupWindow::on_destroy(GtkWidget*, gpointer self) {
  static_cast<PopupWindow*>(self)->window_ = nullptr;
}

}  // namespace mb::platform
