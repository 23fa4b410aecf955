// The services' commands as the command router reaches them: their answers, their argument errors, and
// what each asks of its service.
#include "platform/linux/service_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_grants.h"
#include "support/fake_app.h"
#include "support/scratch_folder.h"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;

// Calls one command and answers what it responded, exactly once.
CommandAnswer call(const ServiceCommands& commands, AppHandle& app, std::string_view id,
                   std::string_view args_json = "{}") {
  // Looks the command up by id and runs its handler synchronously, with a callback that collects
  // every answer; an unknown id is a test failure and leaves the list of answers empty.
  const auto handler = commands.find(id);
  EXPECT_NE(handler, commands.end()) << id;
  std::vector<CommandAnswer> answers;
  if (handler != commands.end()) {
    handler->second(app, args_json, [&](CommandAnswer answer) { answers.push_back(std::move(answer)); });
  }
  // A handler may answer at most once. One that never answers comes back as the "<no answer>"
  // error, so a comparison with the expected text fails visibly instead of reading an empty list.
  EXPECT_LE(answers.size(), 1u) << id;
  return answers.empty() ? CommandAnswer(CommandError{"<no answer>"}) : answers.front();
}

// Flattens an answer for comparison: a result gives its JSON text and an error gives "error: "
// followed by its message, so one EXPECT_EQ covers both outcomes.
std::string result_of(const CommandAnswer& answer) {
  if (const auto* result = std::get_if<CommandResult>(&answer)) return result->json;
  return "error: " + std::get<CommandError>(answer).message;
}

// Builds the capability grant once, on first use, and keeps it for the whole program; at() throws
// if the grant has no scope for the opener plugin, so every opener test needs that entry.
const PluginScope& opener_scope() {
  static const CapabilityGrant grants = build_capability_grant();
  return grants.plugin_scopes.at(std::string(kOpenerPlugin));
}

class ServiceCommandsTest : public testing::Test {
 protected:
  // Each autostart under test writes to the given entry path and launches program_ with
  // "--autostarted". It finds the executable through a lookup that reads program_ when it is
  // called, not when the autostart is built.
  XdgAutostart autostart_at(fs::path entry) {
    return XdgAutostart(std::move(entry),
                        [this] {
                          return ExecutableLookup{program_, ""};
                        },
                        {"--autostarted"});
  }

  test::ScratchFolder scratch_;
  // The space in the folder name makes the test check that the Exec line quotes the program's
  // path.
  fs::path program_ = scratch_ / "Meter Bloom" / "meterbloom";
  test::FakeApp app_;
};

// Runs the whole cycle on one entry: not enabled, enable writes the file, enabled, disable removes
// it, then not enabled again.
TEST_F(ServiceCommandsTest, LaunchAtLoginWritesReadsAndRemovesTheEntry) {
  const fs::path entry = scratch_ / "autostart" / "meterbloom.desktop";
  const XdgAutostart autostart = autostart_at(entry);
  ServiceCommands commands;
  add_autostart_commands(commands, autostart);

  EXPECT_EQ(result_of(call(commands, app_, kAutostartIsEnabledCommand)), "false");
  EXPECT_EQ(result_of(call(commands, app_, kAutostartEnableCommand)), "null");
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream file(entry);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The newlines on both sides require Exec to be a whole line of its own. For a path like
  // ".../Meter Bloom/meterbloom", that line must read Exec="<path>" --autostarted.
  EXPECT_NE(text.find("\nExec=\"" + program_.string() + "\" --autostarted\n"), std::string::npos) << text;
  EXPECT_EQ(result_of(call(commands, app_, kAutostartIsEnabledCommand)), "true");
  EXPECT_EQ(result_of(call(commands, app_, kAutostartDisableCommand)), "null");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(result_of(call(commands, app_, kAutostartIsEnabledCommand)), "false");
}

TEST_F(ServiceCommandsTest, LaunchAtLoginAnswersItsFailuresText) {
  // The entry's folder cannot be made: a file holds its place.
  std::ofstream(scratch_ / "autostart") << "not a folder\n";
  const XdgAutostart autostart = autostart_at(scratch_ / "autostart" / "meterbloom.desktop");
  ServiceCommands commands;
  add_autostart_commands(commands, autostart);
  // Enabling must fail, and its error must name the autostart folder it could not make.
  const std::string enabled = result_of(call(commands, app_, kAutostartEnableCommand));
  EXPECT_TRUE(enabled.starts_with("error: ")) << enabled;
  EXPECT_NE(enabled.find("autostart"), std::string::npos) << enabled;

  // An autostart with no entry path at all makes each of the three commands answer an error rather
  // than a result.
  const XdgAutostart nowhere(std::nullopt, [this] { return ExecutableLookup{program_, ""}; }, {});
  ServiceCommands without_folder;
  add_autostart_commands(without_folder, nowhere);
  for (const auto id : {kAutostartIsEnabledCommand, kAutostartEnableCommand, kAutostartDisableCommand}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(result_of(call(without_folder, app_, id)).starts_with("error: "));
  }
}

// The fake opener records every url it is handed and answers open_failure. That value starts as a
// default PlatformError and is set to a message only at the end.
TEST_F(ServiceCommandsTest, OpenUrlOpensOnlyWhatTheOpenersScopeAllows) {
  std::vector<std::string> opened;
  PlatformError open_failure;
  ServiceCommands commands;
  add_opener_commands(commands, opener_scope(), [&](std::string_view url) {
    opened.emplace_back(url);
    return open_failure;
  });

  struct Case {
    std::string_view args;
    std::string answer;
    bool opens;
  };
  const std::string args_error = "error: invalid args `url` for command `open_url`: ";
  // Allowed: https, http with a port, mailto, tel, and an explicit null "with". Refused by scope:
  // file urls, an upper-case HTTPS scheme and any named program. Missing or badly typed arguments
  // give argument errors, and none of the refused cases reach the opener.
  const Case cases[] = {
      {R"({"url":"https://example.org/a/b?c=d"})", "null", true},
      {R"({"url":"http://localhost:8080/"})", "null", true},
      {R"({"url":"mailto:someone@example.org"})", "null", true},
      {R"({"url":"tel:+4912345"})", "null", true},
      {R"({"url":"https://example.org/","with":null})", "null", true},
      {R"({"url":"file:///etc/passwd"})", "error: Not allowed to open url file:///etc/passwd", false},
      {R"({"url":"HTTPS://example.org/"})", "error: Not allowed to open url HTTPS://example.org/", false},
      {R"({"url":"https://example.org/","with":"firefox"})",
       "error: Not allowed to open url https://example.org/ with firefox", false},
      {R"({})", args_error + "command open_url missing required key url", false},
      {R"({"url":7})", args_error + "invalid type: number, expected a string", false},
      {R"({"url":"https://example.org/","with":1})",
       "error: invalid args `with` for command `open_url`: invalid type: number, expected a string or null",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Cleared for each case, so the size check counts only this case's call.
    opened.clear();
    EXPECT_EQ(result_of(call(commands, app_, kOpenerOpenUrlCommand, c.args)), c.answer);
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
  }

  // Once the opener itself fails, its message becomes the command's error text, prefixed by
  // "error: ".
  open_failure = "no program handles https";
  EXPECT_EQ(result_of(call(commands, app_, kOpenerOpenUrlCommand, R"({"url":"https://example.org/"})")),
            "error: no program handles https");
}

// The restart callback reports a failure. The command answers that text, the callback runs exactly
// once, and no exit code is recorded on the app.
TEST_F(ServiceCommandsTest, RestartAnswersOnlyWhenTheNewProcessCouldNotStart) {
  int restarts = 0;
  PlatformError failure = "cannot start /opt/meterbloom: No such file or directory";
  ServiceCommands commands;
  add_process_commands(commands, [&] {
    ++restarts;
    return failure;
  });
  EXPECT_EQ(result_of(call(commands, app_, kProcessRestartCommand)),
            "error: cannot start /opt/meterbloom: No such file or directory");
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(app_.exit_codes().empty());
}

TEST_F(ServiceCommandsTest, ExitEndsWithTheGivenCodeAndRefusesAnythingElse) {
  ServiceCommands commands;
  add_process_commands(commands, [] { return PlatformError(); });
  const std::string args_error = "error: invalid args `code` for command `exit`: ";
  // Missing and string-typed codes are argument errors, and neither one reaches the app's exit.
  EXPECT_EQ(result_of(call(commands, app_, kProcessExitCommand, "{}")),
            args_error + "command exit missing required key code");
  EXPECT_EQ(result_of(call(commands, app_, kProcessExitCommand, R"({"code":"0"})")),
            args_error + "invalid type: string, expected an integer from -2147483648 to 2147483647");
  EXPECT_TRUE(app_.exit_codes().empty());

  // A zero, a positive and a negative code, all within the 32-bit range that the argument error
  // names.
  const std::pair<std::string_view, int> codes[] = {
      {R"({"code":0})", 0}, {R"({"code":3})", 3}, {R"({"code":-1})", -1}};
  for (const auto& [args, code] : codes) {
    SCOPED_TRACE(args);
    // A fresh app for each code, so exit_codes() holds this call's code only.
    test::FakeApp app;
    std::vector<CommandAnswer> answers;
    // The handler is called directly rather than through call(). The expected outcome is no answer
    // at all, which call() would turn into an error answer.
    commands.at(std::string(kProcessExitCommand))(app, args,
                                                  [&](CommandAnswer answer) { answers.push_back(answer); });
    EXPECT_TRUE(answers.empty()) << "the process ends instead of answering";
    EXPECT_EQ(app.exit_codes(), std::vector<int>{code});
  }
}

// Builds the full command set from ShellServices and checks its ids, in the collection's iteration
// order, against the sorted list. Each id must also be among the ids the page may be granted.
TEST_F(ServiceCommandsTest, EveryServiceCommandIsOneThePageMayBeGranted) {
  const XdgAutostart autostart = autostart_at(scratch_ / "autostart" / "meterbloom.desktop");
  const ServiceCommands commands = service_commands(ShellServices{
      .autostart = autostart,
      .opener_scope = &opener_scope(),
      .open_url = [](std::string_view) { return PlatformError(); },
      .restart = [] { return PlatformError(); },
  });
  std::vector<std::string> ids;
  for (const auto& [id, handler] : commands) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"plugin:autostart|disable", "plugin:autostart|enable",
                                           "plugin:autostart|is_enabled", "plugin:opener|open_url",
                                           "plugin:process|exit", "plugin:process|restart"}));
  const auto& granted = granted_command_ids();
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_NE(std::find(granted.begin(), granted.end(), id), granted.end());
  }

  // Without the opener's scope nothing may be opened.
  const ServiceCommands unscoped = service_commands(ShellServices{
      .autostart = autostart,
      .opener_scope = nullptr,
      .open_url = [](std::string_view) -> PlatformError { return "opened"; },
      .restart = [] { return PlatformError(); },
  });
  // The open_url callback here would answer the error "opened" if it ran, so the "Not allowed"
  // text shows the url was refused before the callback was reached.
  EXPECT_EQ(result_of(call(unscoped, app_, kOpenerOpenUrlCommand, R"({"url":"https://example.org/"})")),
            "error: Not allowed to open url https://example.org/");
}

}  // namespace
}  // namespace mb::platform
