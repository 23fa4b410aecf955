// The bridge script in JavaScriptCore without a web view: window.webkit.messageHandlers.meterbloom is a
// fake whose postMessage records each message and answers a promise the test settles.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "app/command_router.h"
#include "embedded/bridge_js.h"
#include "platform/linux/glib_handles.h"
#include "support/js_context.h"

namespace mb::platform {
namespace {

// window is globalThis because the context has no window of its own; pending keeps each call's
// resolve and reject in call order, so pending[i] settles call i, while settled grows in the order
// the promises settle.
constexpr std::string_view kFakeHandler = R"(
  var window = globalThis;
  var posted = [];
  var pending = [];
  var settled = [];
  window.webkit = { messageHandlers: { meterbloom: { postMessage(message) {
    posted.push(message);
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  } } } };
  // Records how a promise settled, as text: "ok <json>" or "error <typeof> <value>".
  function watch(promise) {
    promise.then((value) => settled.push("ok " + JSON.stringify(value)),
                 (error) => settled.push("error " + typeof error + " " + String(error)));
  }
)";

class BridgeScriptTest : public testing::Test {
 protected:
  // The fake handler must exist before the bridge script runs; the last test shows that later
  // changes to postMessage do not reach the bridge.
  void SetUp() override {
    run(kFakeHandler);
    run(kBridgeScript);
  }

  // Evaluates the code and answers its completion value as text; a thrown exception fails the test.
  std::string run(std::string_view code) {
    const auto value = js_.evaluate(code);
    if (!value) return {};
    // jsc_value_to_string gives newly allocated text that GCharPtr frees; a null result becomes
    // "".
    const GCharPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
  }

  test::JsContext js_;
};

// A call without arguments posts args as {}, and each message reaches postMessage as a JSON
// string, not as an object.
TEST_F(BridgeScriptTest, InvokePostsTheCommandAndItsArgumentsAsOneJsonText) {
  run("watch(window.__METERBLOOM_BRIDGE__.invoke('set_monthly_budget', {budget: 25.5}))");
  run("watch(window.__METERBLOOM_BRIDGE__.invoke('get_summary'))");
  EXPECT_EQ(run("posted.length"), "2");
  EXPECT_EQ(run("posted[0]"), R"({"cmd":"set_monthly_budget","args":{"budget":25.5}})");
  EXPECT_EQ(run("posted[1]"), R"({"cmd":"get_summary","args":{}})");
}

TEST_F(BridgeScriptTest, TheAnswerResolvesTheCallAndARejectionArrivesAsItsPlainText) {
  // The three calls are pending[0], pending[1] and pending[2], for a, b and c.
  run("watch(window.__METERBLOOM_BRIDGE__.invoke('a', {})); watch(window.__METERBLOOM_BRIDGE__.invoke('b', "
      "{}));"
      "watch(window.__METERBLOOM_BRIDGE__.invoke('c', {}));");
  // Answered out of order, as calls that overlap may be.
  run("pending[2].reject(new Error('Command c not found'))");
  // The order in settled follows the settling order c, a, b, not the calling order; an Error
  // rejection arrives as the string of its message alone, while a resolved value passes through
  // unchanged.
  run("pending[0].resolve({total: 1.5, models: [null]})");
  run("pending[1].reject('a plain text')");
  EXPECT_EQ(
      run("settled.join('|')"),
      "error string Command c not found|ok {\"total\":1.5,\"models\":[null]}|error string a plain text");
}

TEST_F(BridgeScriptTest, ArgumentsThatAreNotJsonAreRejectedWithoutSendingAnything) {
  // JSON.stringify throws on a cyclic object and on a BigInt, so invoke rejects both calls with a
  // string and posts nothing.
  run("var cyclic = {}; cyclic.self = cyclic; watch(window.__METERBLOOM_BRIDGE__.invoke('x', cyclic));");
  run("watch(window.__METERBLOOM_BRIDGE__.invoke('y', {n: 10n}))");
  EXPECT_EQ(run("posted.length"), "0");
  EXPECT_EQ(run("settled.length"), "2");
  EXPECT_EQ(run("settled.every((s) => s.startsWith('error string '))"), "true");
}

TEST_F(BridgeScriptTest, TheNativeSidesErrorTextArrivesWholeNulIncluded) {
  run("watch(window.__METERBLOOM_BRIDGE__.invoke('get_summary\\u0000x', {}))");
  // As the native side sends it: the text as a JSON string.
  run(R"(pending[0].reject(new Error('"Command get_summary\\u0000x not found"')))");
  EXPECT_EQ(run("settled[0] === 'error string Command get_summary\\u0000x not found'"), "true");
}

TEST_F(BridgeScriptTest, ACallOverTheNativeLimitIsRejectedWithItsTextWithoutBeingSent) {
  // Texts of `units` characters whose message is just within the limit in bytes of UTF-8, and one
  // character more: the limit counts bytes, not characters.
  run("var overhead = JSON.stringify({cmd: 'x', args: {s: ''}}).length;"
      "function fill(character, bytes) { return character.repeat(Math.floor((1048576 - overhead) / bytes)); "
      "}");
  const struct {
    std::string_view within, over;
  } cases[] = {
      {"fill('a', 1)", "fill('a', 1) + 'a'"},
      {"fill('\\u00e9', 2)", "fill('\\u00e9', 2) + '\\u00e9'"},
      {"fill('\\u20ac', 3)", "fill('\\u20ac', 3) + '\\u20ac'"},
      {"fill('\\u{1f600}', 4)", "fill('\\u{1f600}', 4) + '\\u{1f600}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.within);
    // The arrays persist across the loop's cases, so setting their length to 0 empties them before
    // each case.
    run("posted.length = 0; settled.length = 0");
    run("watch(window.__METERBLOOM_BRIDGE__.invoke('x', {s: " + std::string(c.within) + "}))");
    EXPECT_EQ(run("posted.length"), "1");
    run("watch(window.__METERBLOOM_BRIDGE__.invoke('x', {s: " + std::string(c.over) + "}))");
    EXPECT_EQ(run("posted.length"), "1");
    // settled holds only the over-limit rejection, because the call within the limit was posted
    // and its promise is never settled.
    EXPECT_EQ(run("settled.join('|')"), "error string " + std::string(kMessageTooLargeText));
  }
}

// Each interface method posts plugin:<service>|<command in snake case> with its argument object as
// args, while core.invoke passes its command name through unchanged.
TEST_F(BridgeScriptTest, EachGlobalInterfaceReachesItsCommandThroughTheSameInvoke) {
  const struct {
    std::string_view call, message;
  } cases[] = {
      {"core.invoke('get_settings')", R"({"cmd":"get_settings","args":{}})"},
      {"autostart.enable()", R"({"cmd":"plugin:autostart|enable","args":{}})"},
      {"autostart.disable()", R"({"cmd":"plugin:autostart|disable","args":{}})"},
      {"autostart.isEnabled()", R"({"cmd":"plugin:autostart|is_enabled","args":{}})"},
      {"notification.isPermissionGranted()",
       R"({"cmd":"plugin:notification|is_permission_granted","args":{}})"},
      {"notification.notify({title: 't'})", R"({"cmd":"plugin:notification|notify","args":{"title":"t"}})"},
      {"opener.openUrl({url: 'https://example.com/'})",
       R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.com/"}})"},
      {"opener.revealItemInDir({path: '/tmp'})",
       R"({"cmd":"plugin:opener|reveal_item_in_dir","args":{"path":"/tmp"}})"},
      {"process.restart()", R"({"cmd":"plugin:process|restart","args":{}})"},
      {"process.exit({code: 0})", R"({"cmd":"plugin:process|exit","args":{"code":0}})"},
      {"updater.check()", R"({"cmd":"plugin:updater|check","args":{}})"},
      {"updater.downloadAndInstall({update: {version: '0.7.0'}})",
       R"({"cmd":"plugin:updater|download_and_install","args":{"update":{"version":"0.7.0"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    run("posted.length = 0");
    run("watch(window.__METERBLOOM__." + std::string(c.call) + ")");
    EXPECT_EQ(run("posted.length"), "1");
    EXPECT_EQ(run("posted[0]"), c.message);
  }
}

TEST_F(BridgeScriptTest, TheInterfacesComeInTheirOrderAndEachServiceHasItsGrantedCommands) {
  EXPECT_EQ(run("Object.keys(window.__METERBLOOM__).join()"),
            "core,autostart,notification,opener,process,updater");
  EXPECT_EQ(run("Object.keys(window.__METERBLOOM__.autostart).join()"), "disable,enable,isEnabled");
  // Only the count of the notification service's methods is checked, 16 of them.
  EXPECT_EQ(run("Object.keys(window.__METERBLOOM__.notification).length"), "16");
  EXPECT_EQ(run("Object.keys(window.__METERBLOOM__.updater).join()"),
            "check,download,downloadAndInstall,install");
}

TEST_F(BridgeScriptTest, NothingThePageDoesLaterChangesTheBridge) {
  // The page replaces both postMessage and JSON.stringify, yet the call at the end still posts a
  // correct message, so the bridge keeps its own references to both.
  run("window.webkit.messageHandlers.meterbloom.postMessage = () => { throw new Error('replaced'); };"
      "JSON.stringify = () => 'forged';");
  // Writes to the frozen objects fail in strict code and change nothing in sloppy code.
  EXPECT_EQ(run("(() => { 'use strict'; try { window.__METERBLOOM_BRIDGE__ = {}; return 'written'; }"
                " catch (e) { return e.name; } })()"),
            "TypeError");
  EXPECT_EQ(
      run("(() => { 'use strict'; try { window.__METERBLOOM__.autostart.enable = null; return 'written'; }"
          " catch (e) { return e.name; } })()"),
      "TypeError");
  // In sloppy code the assignment and the delete fail silently; the bridge and the interfaces stay
  // in place, as the call below shows.
  run("window.__METERBLOOM_BRIDGE__.invoke = null; delete window.__METERBLOOM__;");
  EXPECT_EQ(run("[Object.isFrozen(window.__METERBLOOM_BRIDGE__), Object.isFrozen(window.__METERBLOOM__),"
                " Object.values(window.__METERBLOOM__).every(Object.isFrozen)].join()"),
            "true,true,true");

  run("watch(window.__METERBLOOM__.autostart.enable())");
  EXPECT_EQ(run("posted[0]"), R"({"cmd":"plugin:autostart|enable","args":{}})");
}

}  // namespace
}  // namespace mb::platform
