/*
 * Tests the XDG autostart entry: how the Exec value quotes the program and its arguments and
 * escapes them for the desktop file, how the entry text and its Hidden key are written and read,
 * and where the entry file goes. The free functions are checked case by case on strings.
 * XdgAutostart is then driven through enable, disable and is_enabled against a scratch folder,
 * with a lookup lambda standing in for finding the running program. That includes the failure
 * answers when the folder is blocked, the program cannot be found, or no entry path exists.
 */
#include "app/autostart_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "store/data_files.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

// An argument that needs no quoting, so the expected texts below differ only in how the program is
// quoted and escaped.
const std::vector<std::string> kLaunchArgs = {"--autostarted"};

TEST(AutostartExecValue, QuotesTheProgramAndEscapesTheValue) {
  // Expected texts as they stand in the file: quoting first, then the string escapes (backslashes
  // doubled), so a literal backslash in the path takes four.
  const struct {
    std::string_view program;
    std::string_view expected;
  } cases[] = {
      {"/usr/bin/meterbloom", R"("/usr/bin/meterbloom" --autostarted)"},
      {"/opt/My Apps/meterbloom", R"("/opt/My Apps/meterbloom" --autostarted)"},
      {"/opt/say \"hi\"/meterbloom", R"("/opt/say \\"hi\\"/meterbloom" --autostarted)"},
      {"/opt/a`b/meterbloom", R"("/opt/a\\`b/meterbloom" --autostarted)"},
      {"/opt/$HOME/meterbloom", R"("/opt/\\$HOME/meterbloom" --autostarted)"},
      {"/opt/back\\slash/meterbloom", R"("/opt/back\\\\slash/meterbloom" --autostarted)"},
      {"/opt/100%/meterbloom", R"("/opt/100%%/meterbloom" --autostarted)"},
      {"/opt/it's/meterbloom", R"("/opt/it's/meterbloom" --autostarted)"},
      {"/opt/line\nbreak/meterbloom", R"("/opt/line\nbreak/meterbloom" --autostarted)"},
      {"/opt/%$\\\"`/m", R"("/opt/%%\\$\\\\\\"\\`/m" --autostarted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(autostart_exec_value(c.program, kLaunchArgs), c.expected);
  }
}

// exec_argument quotes without the later string escaping, so $X comes out as "\$X" with one
// backslash. An empty argument still yields "", so it is not lost. % is doubled even when no
// quotes are added.
TEST(AutostartExecValue, QuotesAnArgumentOnlyWhenItNeedsIt) {
  const struct {
    std::string_view argument;
    std::string_view expected;
  } cases[] = {
      {"--autostarted", "--autostarted"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"50%", "50%%"},
      {"a;b", R"("a;b")"},
      {"~/x", R"("~/x")"},
      {"$X", R"("\$X")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(exec_argument(c.argument), c.expected);
  }
  // The arguments follow the quoted program, each separated by one space; with none, only the
  // program remains.
  EXPECT_EQ(autostart_exec_value("/bin/m", {"a b", "-x"}), R"("/bin/m" "a b" -x)");
  EXPECT_EQ(autostart_exec_value("/bin/m", {}), R"("/bin/m")");
}

TEST(EscapeDesktopValue, EscapesWhatReadersUnescape) {
  // Backslash, tab, carriage return and newline each become a two-character escape.
  EXPECT_EQ(escape_desktop_value("a\\b\tc\rd\ne"), R"(a\\b\tc\rd\ne)");
  // Only a leading space becomes \s; inner and trailing spaces are kept.
  EXPECT_EQ(escape_desktop_value(" lead and inner "), R"(\slead and inner )");
  EXPECT_EQ(escape_desktop_value("Meterbloom"), "Meterbloom");
}

TEST(AutostartEntryText, IsAnApplicationEntryThatStartsTheProgramWithItsArguments) {
  EXPECT_EQ(autostart_entry_text("/opt/My Apps/meterbloom", kLaunchArgs),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Meterbloom\n"
            "Exec=\"/opt/My Apps/meterbloom\" --autostarted\n"
            "Icon=com.meterbloom.app\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Text built by autostart_entry_text reads as not hidden, so an entry written by enable counts
  // as enabled.
  EXPECT_FALSE(autostart_entry_hidden(autostart_entry_text("/usr/bin/meterbloom", kLaunchArgs)));
}

// Spaces around the key, the value and the line are trimmed, and CRLF is accepted. The key and the
// value must match case exactly, and the last Hidden line wins. Only lines inside the [Desktop
// Entry] group count: lines before any group, in another group or commented out do not.
TEST(AutostartEntryHidden, ReadsHiddenOfTheDesktopEntryGroup) {
  const struct {
    std::string_view text;
    bool hidden;
  } cases[] = {
      {"[Desktop Entry]\nHidden=true\n", true},
      {"[Desktop Entry]\nName=M\nHidden = true\nExec=m\n", true},
      {"[Desktop Entry]\r\nHidden=true\r\n", true},
      {"[Desktop Entry]\n\tHidden=true  \n", true},
      {"[Desktop Entry]\nHidden=false\n", false},
      {"[Desktop Entry]\nHidden=true\nHidden=false\n", false},
      {"[Desktop Entry]\n#Hidden=true\n", false},
      {"[Desktop Entry]\nHidden=True\n", false},
      {"[Desktop Entry]\nhidden=true\n", false},
      {"[Desktop Entry]\nX-Hidden=true\n", false},
      {"[Desktop Entry]\nName=Hidden=true\n", false},
      {"[Desktop Action x]\nHidden=true\n", false},
      {"[Desktop Entry]\nName=M\n[Other]\nHidden=true\n", false},
      {"Hidden=true\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(autostart_entry_hidden(c.text), c.hidden);
  }
}

// XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used. An empty HOME
// counts as no HOME, so the relative-plus-empty case has no path.
TEST(AutostartEntryPath, PrefersAnAbsoluteXdgConfigHomeThenHome) {
  using std::filesystem::path;
  const struct {
    std::optional<path> xdg_config_home;
    std::optional<path> home;
    std::optional<path> expected;
  } cases[] = {
      {path("/x/config"), path("/home/u"), path("/x/config/autostart/meterbloom.desktop")},
      {path("relative/config"), path("/home/u"), path("/home/u/.config/autostart/meterbloom.desktop")},
      {std::nullopt, path("/home/u"), path("/home/u/.config/autostart/meterbloom.desktop")},
      {path("/x/config"), std::nullopt, path("/x/config/autostart/meterbloom.desktop")},
      {std::nullopt, std::nullopt, std::nullopt},
      {path("relative"), path(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_config_home.value_or("-").string() + " " + c.home.value_or("-").string());
    EXPECT_EQ(autostart_entry_path(c.xdg_config_home, c.home), c.expected);
  }
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  std::filesystem::path entry() const { return scratch_ / "config" / "autostart" / "meterbloom.desktop"; }
  XdgAutostart service(std::string program = "/opt/My Apps/meterbloom") const {
    return XdgAutostart(
        entry(),
        [program] {
          return ExecutableLookup{std::filesystem::path(program), {}};
        },
        kLaunchArgs);
  }
  // An error answer fails the test and also counts as not enabled, so later checks still run.
  static bool enabled(const XdgAutostart& autostart) {
    const auto state = autostart.is_enabled();
    EXPECT_TRUE(std::holds_alternative<bool>(state)) << std::get<std::string>(state);
    return std::holds_alternative<bool>(state) && std::get<bool>(state);
  }
  void write(const std::string& text) const {
    std::filesystem::create_directories(entry().parent_path());
    std::ofstream(entry()) << text;
  }

  test::ScratchFolder scratch_;
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  const XdgAutostart autostart = service();
  EXPECT_FALSE(enabled(autostart));

  EXPECT_EQ(autostart.enable(), std::nullopt);
  EXPECT_EQ(read_file(entry()), autostart_entry_text("/opt/My Apps/meterbloom", kLaunchArgs));
  EXPECT_TRUE(enabled(autostart));
  struct stat info {};
  ASSERT_EQ(::stat(entry().c_str(), &info), 0);
  // The entry must be readable by owner, group and others.
  EXPECT_EQ(info.st_mode & 0444, 0444u) << "the session reads it";
  // Nothing but the entry is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry().parent_path()), {}), 1);

  EXPECT_EQ(autostart.disable(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(enabled(autostart));
  // Disabling twice is not an error.
  EXPECT_EQ(autostart.disable(), std::nullopt) << "a missing entry is fine";
}

TEST_F(XdgAutostartTest, AHiddenEntryReadsAsDisabledAndEnableReplacesIt) {
  // An entry written by another writer, with its own Exec and Hidden=true.
  write("[Desktop Entry]\nType=Application\nName=Meterbloom\nExec=/old/meterbloom\nHidden=true\n");
  const XdgAutostart autostart = service("/usr/bin/meterbloom");
  EXPECT_FALSE(enabled(autostart));

  EXPECT_EQ(autostart.enable(), std::nullopt);
  // Enable replaces the whole file, old Exec included, with freshly built text.
  EXPECT_EQ(read_file(entry()), autostart_entry_text("/usr/bin/meterbloom", kLaunchArgs));
  EXPECT_TRUE(enabled(autostart));

  write("[Desktop Entry]\nExec=/usr/bin/meterbloom\nHidden=false\n");
  EXPECT_TRUE(enabled(autostart)) << "an entry of another writer counts as long as it is not hidden";
}

TEST_F(XdgAutostartTest, FailuresAnswerTheirText) {
  // The autostart folder cannot be created where a file stands.
  std::filesystem::create_directories(scratch_ / "config");
  // A plain file where the autostart folder should be makes creating the folder fail.
  std::ofstream(scratch_ / "config" / "autostart") << "a file";
  const XdgAutostart blocked = service();
  const PlatformError failed = blocked.enable();
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("autostart"), std::string::npos) << *failed;
  EXPECT_FALSE(enabled(blocked));

  const XdgAutostart no_program(
      entry(),
      [] {
        return ExecutableLookup{std::nullopt, "no program"};
      },
      kLaunchArgs);
  // The blocking file is removed so that only the failed lookup can stop no_program, whose error
  // text is passed through unchanged.
  std::filesystem::remove(scratch_ / "config" / "autostart");
  EXPECT_EQ(no_program.enable(), "no program");
  EXPECT_FALSE(std::filesystem::exists(entry()));

  // No entry path: enable and disable answer an error text, and is_enabled answers a string, not a
  // bool.
  const XdgAutostart nowhere(
      std::nullopt,
      [] {
        return ExecutableLookup{std::filesystem::path("/m"), {}};
      },
      kLaunchArgs);
  EXPECT_TRUE(nowhere.enable());
  EXPECT_TRUE(nowhere.disable());
  EXPECT_TRUE(std::holds_alternative<std::string>(nowhere.is_enabled()));
}

}  // namespace
}  // namespace mb
