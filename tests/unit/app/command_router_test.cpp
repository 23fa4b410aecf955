/*
 * Checks how a message from the page becomes a command answer. `parse_bridge_message` turns the
 * raw text into a `BridgeCall` (a command name and its arguments as compact JSON) or an error
 * text. `route_call` then takes one of two paths. Names starting with "plugin:" must pass the
 * capability grants and are then looked up by full identifier in `ServiceCommands`. Any other name
 * goes to the application's own dispatcher with a `CommandContext`, which the grants cover only by
 * requiring a local page. Either way the answer reaches the `Responder`; repeat answers and
 * exceptions do not reach the caller.
 */
#include "app/command_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/command_grants.h"
#include "openai/memory_credential_store.h"
#include "support/fake_app.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

// What `get_settings` returns for a profile folder with nothing saved in it.
constexpr std::string_view kDefaultSettingsJson =
    R"({"monthly_budget":null,"sync_remote_pricing":false,"last_pricing_sync":null})";

// Flattens either outcome into one string: errors get "error: ", calls become the command name, a
// space, then the arguments.
std::string text_of(const std::variant<BridgeCall, std::string>& read) {
  if (const auto* error = std::get_if<std::string>(&read)) return "error: " + *error;
  const auto& call = std::get<BridgeCall>(read);
  return call.command + " " + call.args_json;
}

TEST(ParseBridgeMessage, ReadsACallOrSaysWhyNot) {
  // 10 << 20 bytes of padding, far past the 1048576-byte limit named in the error.
  const std::string huge = R"({"cmd":"get_summary","args":{"pad":")" + std::string(10 << 20, 'x') + "\"}}";
  const struct {
    std::string_view message;
    std::string_view read;
  } cases[] = {
      {R"({"cmd":"get_summary"})", "get_summary {}"},
      {R"({"cmd":"get_summary","args":{}})", "get_summary {}"},
      {R"( { "cmd" : "set_monthly_budget" , "args" : { "budget" : 150.5 } } )",
       R"(set_monthly_budget {"budget":150.5})"},
      {R"({"cmd":"plugin:updater|download_and_install","args":{"update":{"version":"0.7.0","id":3,"n":[1,{"a":null}]}}})",
       R"(plugin:updater|download_and_install {"update":{"version":"0.7.0","id":3,"n":[1,{"a":null}]}})"},
      {R"({"args":{"on":true},"cmd":"set_sync_remote_pricing","extra":1})",
       R"(set_sync_remote_pricing {"on":true})"},
      {R"({"cmd":"get_settings","cmd":"get_summary"})", "get_summary {}"},  // the last key counts
      {R"({"cmd":"get\u005fsummary"})", "get_summary {}"},
      {R"({"cmd":"set_openai_key","args":{"key":"sk-\"a\\b\n"}})", R"(set_openai_key {"key":"sk-\"a\\b\n"})"},
      {R"({"cmd":""})", " {}"},
      {"", "error: bridge message is not valid JSON: "},
      {"{", "error: bridge message is not valid JSON: "},
      {R"({"cmd":"get_summary"} x)", "error: bridge message is not valid JSON: "},
      {"\"cmd\xff\"", "error: bridge message is not valid JSON: "},
      {"[1]", "error: bridge message is not a JSON object: array"},
      {"5", "error: bridge message is not a JSON object: number"},
      {R"("get_summary")", "error: bridge message is not a JSON object: string"},
      {"null", "error: bridge message is not a JSON object: null"},
      {"{}", R"(error: bridge message has no "cmd")"},
      {R"({"args":{}})", R"(error: bridge message has no "cmd")"},
      {R"({"Cmd":"get_summary"})", R"(error: bridge message has no "cmd")"},
      {R"({"cmd":5})", R"(error: bridge message "cmd" is not a string: number)"},
      {R"({"cmd":null})", R"(error: bridge message "cmd" is not a string: null)"},
      {R"({"cmd":["get_summary"]})", R"(error: bridge message "cmd" is not a string: array)"},
      {R"({"cmd":"get_summary","args":[]})", R"(error: bridge message "args" is not an object: array)"},
      {R"({"cmd":"get_summary","args":"{}"})", R"(error: bridge message "args" is not an object: string)"},
      {R"({"cmd":"get_summary","args":null})", R"(error: bridge message "args" is not an object: null)"},
      {R"({"cmd":"get_summary","args":{},"args":1})",
       R"(error: bridge message "args" is not an object: number)"},
      {huge, "error: bridge message too large (over 1048576 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 120));
    const std::string read = text_of(parse_bridge_message(c.message));
    // A case ending in ": " is only a prefix, because the JSON reader's own reason follows and is
    // not pinned here.
    if (c.read.ends_with(": ")) {
      EXPECT_TRUE(read.starts_with(c.read)) << read;
      EXPECT_GT(read.size(), c.read.size()) << "the reader's reason follows";
    } else {
      EXPECT_EQ(read, c.read);
    }
  }
}

// A message exactly at `kMaxBridgeMessageBytes` is read in full; one more byte, even a trailing
// space that is still valid JSON, is refused, so the limit applies to the raw bytes. Arguments
// nested 100 arrays deep come back unchanged.
TEST(ParseBridgeMessage, ReadsUpToTheSizeLimitAndKeepsDeepArguments) {
  const std::string head = R"({"cmd":"x","args":{"p":")";
  const std::string tail = "\"}}";
  // The padding fills whatever the head and tail leave, so the total is exactly the limit.
  const std::string at_limit =
      head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size(), 'y') + tail;
  ASSERT_EQ(at_limit.size(), kMaxBridgeMessageBytes);
  const auto read = parse_bridge_message(at_limit);
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(read)) << std::get<std::string>(read);
  // Everything but the envelope `{"cmd":"x","args":}` is the arguments object, and the padding
  // passes through unchanged.
  EXPECT_EQ(std::get<BridgeCall>(read).args_json.size(),
            at_limit.size() - std::string_view(R"({"cmd":"x","args":})").size());
  EXPECT_EQ(text_of(parse_bridge_message(at_limit + " ")),
            "error: bridge message too large (over 1048576 bytes)");

  std::string deep = R"({"cmd":"x","args":{"a":)";
  std::string nested;
  for (int i = 0; i < 100; ++i) nested += "[";
  nested += "{}";
  for (int i = 0; i < 100; ++i) nested += "]";
  deep += nested + "}}";
  EXPECT_EQ(text_of(parse_bridge_message(deep)), R"(x {"a":)" + nested + "}");
}

// A usage API that no test reaches: the routed commands here never fetch.
class NoNetwork final : public net::HttpClient {
 public:
  // Always answers "no response"; a test that did reach the network would see this error instead
  // of a hang.
  net::HttpResult get(const std::string&, const std::vector<net::HttpHeader>&) override {
    return net::HttpError{net::HttpErrorKind::no_response, 0, "", "no network in this test"};
  }
};

// `folders_` is built from `scratch_`, so `scratch_` must be declared first. `context()` captures
// members of this fixture, so routing must finish while the fixture is alive. The profile folder
// is created up front so the settings commands have a directory to work in.
class RouteCallTest : public testing::Test {
 protected:
  RouteCallTest() { fs::create_directories(folders_.profile.value()); }

  // Built anew for each route. It uses a fixed clock value, counts each summary it builds, and
  // reports that every price sync started.
  CommandContext context() {
    return CommandContext{
        .folders = folders_,
        .openai =
            OpenAIContext{folders_, store_, http_, "https://api.test", [] { return 1'700'000'000; }, epoch_},
        .build_summary =
            [this] {
              ++summaries_;
              return Summary{};
            },
        .spawn_price_sync = [] { return true; },
        .jobs = pool_,
    };
  }

  // Routes the call and returns its one answer; fails the test on none or several.
  CommandAnswer route(std::string_view command, std::string_view args = "{}",
                      CallOrigin origin = {"main", "main"}) {
    // Collects answers through the responder, which expects the answer to arrive before
    // `route_call` returns.
    std::vector<CommandAnswer> answers;
    route_call(grants_, services_, context(), app_, origin,
               BridgeCall{std::string(command), std::string(args)},
               [&](CommandAnswer answer) { answers.push_back(std::move(answer)); });
    EXPECT_EQ(answers.size(), 1u) << command;
    // With no answer, a placeholder error is returned so the caller still has a value to check.
    return answers.empty() ? CommandAnswer{CommandError{"no answer"}} : answers[0];
  }
  // Gives an answer that unexpectedly succeeded as readable text, so the comparison fails with
  // that text instead of throwing.
  static std::string error_of(const CommandAnswer& answer) {
    const auto* error = std::get_if<CommandError>(&answer);
    return error ? error->message : "answered " + std::get<CommandResult>(answer).json;
  }
  static std::string result_of(const CommandAnswer& answer) {
    const auto* result = std::get_if<CommandResult>(&answer);
    return result ? result->json : "failed: " + std::get<CommandError>(answer).message;
  }
  // Registers a handler that records its calls and answers `answer`.
  void serve(std::string id, std::string answer = "null") {
    // Checks that the handler receives the fixture's own app, records "<id> <args>", then answers
    // once.
    services_[id] = [this, id, answer](AppHandle& app, std::string_view args, Responder respond) {
      EXPECT_EQ(&app, &app_);
      handled_.push_back(id + " " + std::string(args));
      respond(CommandResult{answer});
    };
  }

  test::ScratchFolder scratch_;
  Folders folders_{scratch_ / "home", scratch_ / "config" / "Meterbloom"};
  MemoryCredentialStore store_;
  NoNetwork http_;
  OpenAIKeyEpoch epoch_;
  // One worker thread for any jobs the routed commands hand off.
  WorkerPool pool_{1};
  test::FakeApp app_;
  const CapabilityGrant grants_ = build_capability_grant();
  ServiceCommands services_;
  std::vector<std::string> handled_;
  int summaries_ = 0;
};

// Application commands skip the grants: a call from window "settings" works as well as one from
// "main". Only `get_summary` builds a summary, hence a count of 1.
TEST_F(RouteCallTest, AnswersApplicationCommandsThroughTheDispatcherWithoutTheGrants) {
  EXPECT_EQ(result_of(route("get_settings")), kDefaultSettingsJson);
  EXPECT_TRUE(result_of(route("get_summary")).starts_with("{"));
  EXPECT_EQ(summaries_, 1);
  // Arguments reach the command: an argument error names them.
  EXPECT_EQ(
      error_of(route("set_sync_remote_pricing", R"({"on":"yes"})")),
      "invalid args `on` for command `set_sync_remote_pricing`: invalid type: string, expected a boolean");
  // From any window of the own page: the grants are not consulted for the application's commands.
  EXPECT_EQ(result_of(route("get_settings", "{}", {"settings", "settings"})), kDefaultSettingsJson);
}

// Without the "plugin:" prefix, names that look close to a plugin call or a command still go to
// the dispatcher, which reports them as not found without building a summary.
TEST_F(RouteCallTest, AnswersAnUnknownApplicationCommandWithTheNotFoundText) {
  for (const std::string_view name : {"Get_Summary", "get_summary ", "nothing", "", "plugin", "plugin|x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(route(name)), "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(summaries_, 0);
}

// Every refused identifier has a handler registered, so an empty `handled_` shows that the refusal
// comes before any handler lookup.
TEST_F(RouteCallTest, RefusesWhatTheGrantsDoNotAllowWithoutRunningAHandler) {
  for (const std::string id : {"plugin:window|set_title", "plugin:window|hide", "plugin:opener|open_path",
                               "plugin:clipboard|read_text", "plugin:autostart", "plugin:", "plugin:|enable",
                               "plugin:Autostart|enable"}) {
    serve(id);
  }
  const struct {
    std::string_view id;
    CallOrigin origin;
  } cases[] = {
      {"plugin:window|set_title", {"main", "main"}},
      {"plugin:window|hide", {"main", "main"}},
      {"plugin:opener|open_path", {"main", "main"}},
      {"plugin:clipboard|read_text", {"main", "main"}},  // a plugin the shell does not have
      {"plugin:autostart", {"main", "main"}},            // no "|"
      {"plugin:", {"main", "main"}},
      {"plugin:|enable", {"main", "main"}},
      {"plugin:Autostart|enable", {"main", "main"}},
      {"plugin:autostart|enable", {"settings", "settings"}},
      {"plugin:autostart|enable", {"main", "main", false}},
  };
  // Registered so the refusals from window "settings" and from a remote page come from the grants,
  // not from a missing handler.
  serve("plugin:autostart|enable");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " from " + c.origin.window_label);
    // A third field of `false` in the origin marks a page that is not the application's own.
    EXPECT_EQ(error_of(route(c.id, "{}", c.origin)), "Command " + std::string(c.id) + " not allowed by ACL");
  }
  // An application command from a page that is not the application's own holds no grant either.
  EXPECT_EQ(error_of(route("get_summary", "{}", {"main", "main", false})),
            "Command get_summary not allowed by ACL");
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(summaries_, 0);
}

// Once granted, a call is looked up by its full identifier, but the not-found text names only the
// part after '|'. Of the calls here, only the first one ran a handler.
TEST_F(RouteCallTest, AGrantedCommandRunsItsHandlerOrIsNotFoundByItsName) {
  serve("plugin:autostart|is_enabled", "true");
  EXPECT_EQ(result_of(route("plugin:autostart|is_enabled", R"({"x":[1,2]})")), "true");
  EXPECT_EQ(handled_, std::vector<std::string>{R"(plugin:autostart|is_enabled {"x":[1,2]})"});

  EXPECT_EQ(error_of(route("plugin:autostart|enable")), "Command enable not found");
  EXPECT_EQ(error_of(route("plugin:process|exit")), "Command exit not found");
  EXPECT_EQ(error_of(route("plugin:webview|internal_toggle_devtools")),
            "Command internal_toggle_devtools not found");
  services_["plugin:updater|check"] = nullptr;  // an empty handler counts as none
  EXPECT_EQ(error_of(route("plugin:updater|check")), "Command check not found");
  EXPECT_EQ(handled_.size(), 1u);
}

// The responder is copied into a thread and called after the handler has already returned; the
// promise waits for that answer. The counter checks that exactly one answer arrives.
TEST_F(RouteCallTest, AHandlerMayAnswerLaterFromAnotherThread) {
  std::thread worker;
  services_["plugin:updater|check"] = [&](AppHandle&, std::string_view, Responder respond) {
    worker = std::thread([respond] { respond(CommandResult{R"({"version":"9.9.9"})"}); });
  };
  std::promise<CommandAnswer> answer;
  std::atomic<int> answers = 0;
  route_call(grants_, services_, context(), app_, {"main", "main"}, BridgeCall{"plugin:updater|check", "{}"},
             [&](CommandAnswer a) {
               if (++answers == 1) answer.set_value(std::move(a));
             });
  EXPECT_EQ(result_of(answer.get_future().get()), R"({"version":"9.9.9"})");
  worker.join();
  EXPECT_EQ(answers, 1);
}

// An exception before answering becomes "command failed: <identifier>: <reason>". An exception
// after answering, or a second answer, leaves the first answer standing. A responder that throws,
// or an empty one, does not let an exception out of `route_call`.
TEST_F(RouteCallTest, AFailureInAHandlerIsAnsweredOnceAndNeverEscapes) {
  services_["plugin:autostart|enable"] = [](AppHandle&, std::string_view, Responder) {
    throw std::runtime_error("no autostart folder");
  };
  services_["plugin:autostart|disable"] = [](AppHandle&, std::string_view, Responder respond) {
    respond(CommandResult{"null"});
    throw std::runtime_error("failed after answering");
  };
  services_["plugin:autostart|is_enabled"] = [](AppHandle&, std::string_view, Responder respond) {
    respond(CommandResult{"true"});
    respond(CommandResult{"false"});
  };
  EXPECT_EQ(error_of(route("plugin:autostart|enable")),
            "command failed: plugin:autostart|enable: no autostart folder");
  EXPECT_EQ(result_of(route("plugin:autostart|disable")), "null");
  EXPECT_EQ(result_of(route("plugin:autostart|is_enabled")), "true");

  // A responder that fails does not take the router down either.
  EXPECT_NO_THROW(route_call(grants_, services_, context(), app_, {"main", "main"},
                             BridgeCall{"get_settings", "{}"},
                             [](CommandAnswer) { throw std::runtime_error("the page is gone"); }));
  EXPECT_NO_THROW(route_call(grants_, services_, context(), app_, {"main", "main"},
                             BridgeCall{"plugin:autostart|enable", "{}"}, Responder{}));
}

}  // namespace
}  // namespace mb
