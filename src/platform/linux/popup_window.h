#pragma once
// The popup window "main": a GTK 3 top-level window made from its configuration (fixed logical size,
// no frame, above other windows, no taskbar or pager entry), created hidden and shown only by a reveal.
// It reports a requested close and a focus loss to the window rules, and answers the window rules'
// questions and moves in physical pixels (GTK works in logical pixels: physical = logical × scale).
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/app_handle.h"
#include "app/window_rules.h"

namespace mb::platform {

inline constexpr std::string_view kWindowGoneText = "the window no longer exists";

class PopupWindow final : public Window {
 public:
  // The window's events as the window rules see them; called on the event loop.
  using EventHandler = std::function<void(PopupWindow& window, WindowEventKind event)>;

  // Creates the window of the configuration, hidden, around the child (the web view). Event-loop thread.
  PopupWindow(const WindowConfig& config, GtkWidget* child);
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;
  ~PopupWindow() override;

  const std::string& label() const { return label_; }
  // Null once GTK has destroyed the window.
  GtkWindow* gtk_window() const { return window_; }
  void set_event_handler(EventHandler handler) { handler_ = std::move(handler); }

  // Window: each may be called from any thread; the work runs on the event loop.
  PlatformError show() override;
  PlatformError hide() override;
  PlatformError set_focus() override;
  std::optional<MonitorInfo> current_monitor() override;
  std::optional<MonitorInfo> primary_monitor() override;
  std::optional<PhysicalSize> outer_size() override;
  PlatformError set_position(std::int32_t x, std::int32_t y) override;
  PlatformError cancel_close() override;

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void deliver(WindowEventKind event);
  void present_now();

  std::string label_;
  GtkWindow* window_ = nullptr;  // owned by GTK's list of top-levels until destroyed
  EventHandler handler_;
  bool close_cancelled_ = false;  // set by cancel_close while a close request is handled
};

}  // namespace mb::platform
