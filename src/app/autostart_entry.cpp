/*
 * Builds, reads and maintains a desktop entry that starts the running program at login. Pure
 * helpers turn the program path and its arguments into an Exec value: each argument is quoted
 * first, then the whole value is escaped as a string value, in the reverse of the order readers
 * undo them. The same helpers build the full entry text and detect Hidden=true in an existing
 * entry. XdgAutostart applies this to one path chosen from XDG_CONFIG_HOME or the home folder:
 * enable writes a temporary file and renames it over the entry, disable unlinks it, and is_enabled
 * stats and reads it.
 */
#include "app/autostart_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/app_context.h"
#include "store/data_files.h"
#include "store/file_descriptor.h"

namespace mb {

namespace {

constexpr std::string_view kEntryGroup = "[Desktop Entry]";
constexpr std::string_view kReservedCharacters = " \t\n\r\"'\\><~|&;$*?#()`";
constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs count as blanks; a text of blanks alone gives an empty view, e.g. "  a b\t"
// gives "a b" and " \t" gives "".
std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// '%' is doubled whether or not the argument is quoted, e.g. quoted a"b% becomes "a\"b%%" and
// unquoted 5% becomes 5%%; the reserve leaves room for the two quotes.
std::string quote_exec(std::string_view argument, bool quoted) {
  std::string out;
  out.reserve(argument.size() + 2);
  if (quoted) out += '"';
  for (const char c : argument) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

// Builds texts such as "cannot create <path>: " followed by the C library's message for the error
// number.
std::string errno_text(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Writes the bytes to a fresh file and flushes them to the disk before it is closed.
std::optional<std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  // O_TRUNC empties a temporary file left behind by an earlier failed run instead of appending to
  // it.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return errno_text("cannot create", path, errno);
  // write may take fewer bytes than asked; the loop drops what was written and retries the rest,
  // and a call cut short by a signal (EINTR) is simply repeated.
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_text("cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(file.get()) != 0) return errno_text("cannot write", path, errno);
  // A failure reported only when the descriptor is closed still counts as a failed write, so the
  // caller never renames an incomplete file into place.
  if (const std::error_code closed = file.close()) return errno_text("cannot write", path, closed.value());
  return std::nullopt;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  const bool reserved =
      argument.empty() || argument.find_first_of(kReservedCharacters) != std::string_view::npos;
  return quote_exec(argument, reserved);
}

std::string quoted_exec_argument(std::string_view argument) {
  return quote_exec(argument, true);
}

std::string escape_desktop_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      // Backslashes are doubled here, so the ones the quoting step added survive: \" from
      // quote_exec is stored as \\" in the file.
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Readers drop the blanks after '='; an escaped one survives.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string autostart_exec_value(std::string_view program, const std::vector<std::string>& args) {
  // Example: program /opt/a b/app with args {"--autostarted"} gives "/opt/a b/app" --autostarted;
  // the value starts with a quote, so no \s is added.
  std::string command = quoted_exec_argument(program);
  for (const std::string& arg : args) {
    command += ' ';
    command += exec_argument(arg);
  }
  return escape_desktop_value(command);
}

std::string autostart_entry_text(std::string_view program, const std::vector<std::string>& args) {
  std::string text;
  text += kEntryGroup;
  text += "\nType=Application\nVersion=1.0\nName=";
  // The name and icon are escaped the same way, so a newline or leading space in them cannot break
  // the line structure.
  text += escape_desktop_value(kProductName);
  text += "\nExec=";
  text += autostart_exec_value(program, args);
  text += "\nIcon=";
  text += escape_desktop_value(kAppIconName);
  text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

// Reads line by line, skipping comment lines; a group header switches the scan on only when it is
// exactly [Desktop Entry] after trimming, so Hidden keys in other groups are ignored.
bool autostart_entry_hidden(std::string_view entry_text) {
  bool in_entry_group = false;
  bool hidden = false;
  while (!entry_text.empty()) {
    const std::size_t end = entry_text.find('\n');
    std::string_view line = entry_text.substr(0, end);
    // The last line may lack a newline: find gives npos, substr takes the rest and the whole
    // remainder is dropped, which ends the loop.
    entry_text.remove_prefix(end == std::string_view::npos ? entry_text.size() : end + 1);
    // A trailing carriage return is stripped so files with CRLF line ends still match.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry_group = line == kEntryGroup;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_entry_group || equals == std::string_view::npos) continue;
    if (trim_blanks(line.substr(0, equals)) == "Hidden") {
      // A key given twice is not valid; the last one wins, as in the common readers.
      hidden = trim_blanks(line.substr(equals + 1)) == "true";
    }
  }
  return hidden;
}

std::optional<std::filesystem::path> autostart_entry_path(
    const std::optional<std::filesystem::path>& xdg_config_home,
    const std::optional<std::filesystem::path>& home) {
  std::filesystem::path config;
  if (xdg_config_home && xdg_config_home->is_absolute()) {
    config = *xdg_config_home;
  } else if (home && !home->empty()) {
    config = *home / ".config";
  } else {
    return std::nullopt;
  }
  return config / kAutostartFolder / kAutostartFileName;
}

XdgAutostart::XdgAutostart(std::optional<std::filesystem::path> entry,
                           std::function<ExecutableLookup()> executable, std::vector<std::string> args)
    : entry_(std::move(entry)), executable_(std::move(executable)), args_(std::move(args)) {}

XdgAutostart XdgAutostart::for_this_process(std::vector<std::string> args) {
  std::optional<std::filesystem::path> xdg_config_home;
  // An empty variable is treated as unset, so it falls back to the home folder.
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value) xdg_config_home = value;
  return XdgAutostart(autostart_entry_path(xdg_config_home, folders_from_environment().profile),
                      current_executable_path, std::move(args));
}

PlatformError XdgAutostart::enable() const {
  if (!entry_) return "no configuration folder for the autostart entry";
  // The executable is looked up on each enable, so the entry names the program file as it is at
  // that moment.
  const ExecutableLookup program = executable_();
  if (!program.path) return program.error;

  std::error_code ec;
  // Existing folders are no error; the error_code form reports failures without throwing.
  std::filesystem::create_directories(entry_->parent_path(), ec);
  if (ec) return "cannot create " + entry_->parent_path().string() + ": " + ec.message();

  // The temporary file sits in the same folder, so the rename stays on one filesystem and replaces
  // the entry in one step: readers see either the old or the new text.
  std::filesystem::path temp = *entry_;
  temp += ".tmp";
  if (auto failed = write_synced(temp, autostart_entry_text(program.path->string(), args_))) {
    ::unlink(temp.c_str());
    return failed;
  }
  if (::rename(temp.c_str(), entry_->c_str()) != 0) {
    // errno is saved before unlink, which can overwrite it.
    const int error = errno;
    ::unlink(temp.c_str());
    return errno_text("cannot replace", *entry_, error);
  }
  // The rename itself reaches the disk with the folder's own flush.
  FileDescriptor folder(::open(entry_->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed folder flush is not reported, since the new entry is already in place.
  if (folder.get() >= 0) ::fsync(folder.get());
  return std::nullopt;
}

PlatformError XdgAutostart::disable() const {
  if (!entry_) return "no configuration folder for the autostart entry";
  // An entry that is already missing counts as removed, so calling disable twice succeeds.
  if (::unlink(entry_->c_str()) != 0 && errno != ENOENT) return errno_text("cannot remove", *entry_, errno);
  return std::nullopt;
}

std::variant<bool, std::string> XdgAutostart::is_enabled() const {
  if (!entry_) return std::string("no configuration folder for the autostart entry");
  struct stat info {};
  // stat separates a missing entry (false), including a path through a plain file (ENOTDIR), from
  // one that cannot be reached (error text).
  if (::stat(entry_->c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return errno_text("cannot read", *entry_, errno);
  }
  // Reading can still fail after stat succeeds, e.g. for lack of permission or if the file is
  // removed in between.
  const std::optional<std::string> text = read_file(*entry_);
  if (!text) return "cannot read " + entry_->string();
  // Any existing entry without Hidden=true counts as enabled, whatever its Exec line names.
  return !autostart_entry_hidden(*text);
}

}  // namespace mb
