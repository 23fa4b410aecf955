#pragma once
// Launch at login on Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/meterbloom.desktop, that the
// desktop session starts at login. Its Exec line names the running program's file and the launch
// arguments ("--autostarted"). The entry's text and its reading are pure; XdgAutostart does the file work.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.h"
#include "update/executable_path.h"

namespace mb {

inline constexpr std::string_view kAutostartFolder = "autostart";
inline constexpr std::string_view kAutostartFileName = "meterbloom.desktop";

// One argument of an Exec value: in double quotes when it holds a reserved character (or is empty), with
// '"', '`', '$' and '\' escaped by a backslash inside them; every '%' doubled, since a single one starts a
// field code. The value escaping of escape_desktop_value comes on top of this.
std::string exec_argument(std::string_view argument);
// The same, always in double quotes: how the program's path is written.
std::string quoted_exec_argument(std::string_view argument);

// A string value of a desktop entry: '\' doubled, newline, tab and carriage return as \n, \t and \r, and a
// leading space as \s. Readers undo this before they undo the Exec quoting.
std::string escape_desktop_value(std::string_view value);

// The Exec value: the program quoted, then each argument, separated by spaces, escaped as a string value.
std::string autostart_exec_value(std::string_view program, const std::vector<std::string>& args);

// The whole entry, ending with a newline.
std::string autostart_entry_text(std::string_view program, const std::vector<std::string>& args);

// Whether the entry says Hidden=true in its [Desktop Entry] group: the session then skips it, as if it
// were deleted.
bool autostart_entry_hidden(std::string_view entry_text);

// $XDG_CONFIG_HOME/autostart/meterbloom.desktop when XDG_CONFIG_HOME is absolute, else
// <home>/.config/autostart/meterbloom.desktop; none without either. Empty values count as unset.
std::optional<std::filesystem::path> autostart_entry_path(
    const std::optional<std::filesystem::path>& xdg_config_home,
    const std::optional<std::filesystem::path>& home);

// The launch-at-login service. Every operation answers the error's text on failure.
class XdgAutostart {
 public:
  // entry: where the entry lives (none: there is no configuration folder). executable: the program the
  // entry starts, looked up when enabling. args: its arguments.
  XdgAutostart(std::optional<std::filesystem::path> entry, std::function<ExecutableLookup()> executable,
               std::vector<std::string> args);

  // The entry of this user (HOME, else the passwd entry; XDG_CONFIG_HOME) for the running program.
  static XdgAutostart for_this_process(std::vector<std::string> args);

  // Writes the entry whole: a temporary file beside it, flushed to disk, then renamed over it. Replaces
  // an entry that is there, hidden or not.
  [[nodiscard]] PlatformError enable() const;
  // Removes the entry; one that is not there is fine.
  [[nodiscard]] PlatformError disable() const;
  // True when the entry exists and is not hidden.
  std::variant<bool, std::string> is_enabled() const;

  const std::optional<std::filesystem::path>& entry() const { return entry_; }

 private:
  std::optional<std::filesystem::path> entry_;
  std::function<ExecutableLookup()> executable_;
  std::vector<std::string> args_;
};

}  // namespace mb
