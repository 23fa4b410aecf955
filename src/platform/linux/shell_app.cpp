/*
 * Keeps the windows and tray icons by name behind one mutex, so lookups may come from any thread.
 * A name that was never added is looked up as nullptr, and adding under an existing name replaces
 * the entry.
 */
#include "platform/linux/shell_app.h"

#include <unistd.h>

#include <cstdio>

namespace mb::platform {
namespace {

template <typename Map>
typename Map::mapped_type find_in(const Map& map, std::string_view key) {
  const auto found = map.find(key);
  // Returns a copy of the stored shared_ptr, so the caller keeps the object alive even if the
  // entry is later replaced.
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

ShellApp::ShellApp(Notifier& notifier, Opener& opener) : notifier_(notifier), opener_(opener) {}

void ShellApp::add_window(std::string_view label, std::shared_ptr<Window> window) {
  const std::lock_guard lock(mutex_);
  windows_.insert_or_assign(std::string(label), std::move(window));
}

void ShellApp::add_tray_icon(std::string_view id, std::shared_ptr<TrayTooltip> icon) {
  const std::lock_guard lock(mutex_);
  tray_icons_.insert_or_assign(std::string(id), std::move(icon));
}

std::shared_ptr<TrayTooltip> ShellApp::tray_icon(std::string_view id) {
  const std::lock_guard lock(mutex_);
  return find_in(tray_icons_, id);
}

std::shared_ptr<Window> ShellApp::window(std::string_view label) {
  const std::lock_guard lock(mutex_);
  return find_in(windows_, label);
}

void ShellApp::exit(int code) {
  // _exit skips the atexit handlers and stdio's own flushing, so buffered output is flushed here
  // first.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace mb::platform
