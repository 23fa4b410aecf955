// The Secret Service store against a locked GNOME Keyring, as after an automatic login. Each test
// program gets a bus and a keyring of its own (it locks the keyring's default collection), and a prompter
// of its own in place of the desktop's: gnome-keyring asks the user through the system prompter on the
// session bus, so counting what it is asked counts the unlock dialogs a user would see.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "app/app_services.h"
#include "app/commands.h"
#include "openai/key_flows.h"
#include "platform/linux/secret_service_store.h"
#include "support/fake_app.h"
#include "support/locked_keyring.h"
#include "support/raw_secret_item.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* kPrompterIntrospection = R"(<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/><arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/><arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)";

// Stands in for the system prompter: counts the prompts the keyring begins and refuses each, which the
// keyring takes as a dialog the user dismissed. Runs on a main context and thread of its own, since the
// store's calls block the test's thread.
class FakePrompter {
 public:
  FakePrompter() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::future<bool> named = named_.get_future();
    thread_ = std::thread([this] { serve(); });
    owned_ = named.wait_for(std::chrono::seconds(20)) == std::future_status::ready && named.get();
  }
  FakePrompter(const FakePrompter&) = delete;
  FakePrompter& operator=(const FakePrompter&) = delete;
  ~FakePrompter() {
    // Quit from inside the loop, so that a loop which has not started yet still ends.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool owned() const { return owned_; }
  int prompts() const { return prompts_; }

 private:
  void serve() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPrompterIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakePrompter::on_call, nullptr, nullptr, {}};
    const guint object = bus && node
                             ? g_dbus_connection_register_object(bus, kPrompterPath, node->interfaces[0],
                                                                 &vtable, this, nullptr, nullptr)
                             : 0;
    const guint name = object ? g_bus_own_name_on_connection(
                                    bus, kPrompterName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                    [](GDBusConnection*, const gchar*, gpointer data) {
                                      static_cast<FakePrompter*>(data)->named(true);
                                    },
                                    [](GDBusConnection*, const gchar*, gpointer data) {
                                      static_cast<FakePrompter*>(data)->named(false);
                                    },
                                    this, nullptr)
                              : 0;
    if (!name) named(false);
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  // Called on the prompter's thread only; the first answer counts.
  void named(bool owned) {
    if (named_told_) return;
    named_told_ = true;
    named_.set_value(owned);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    if (std::string_view(method) == "BeginPrompting") ++static_cast<FakePrompter*>(data)->prompts_;
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "the test declines every prompt");
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::atomic<int> prompts_{0};
  std::promise<bool> named_;
  bool named_told_ = false;
  bool owned_ = false;
};

[[maybe_unused]] const auto* const kSession = ::testing::AddGlobalTestEnvironment(new test::KeyringSession);

// The usage API; no request should reach it while the key stays locked.
class NoNetwork final : public net::HttpClient {
 public:
  net::HttpResult get(const std::string&, const std::vector<net::HttpHeader>&) override {
    ++requests;
    return net::HttpError{net::HttpErrorKind::status, 401, "", "HTTP 401"};
  }
  std::atomic<int> requests{0};
};

// The key stored here and an item another program stored under the same attributes, both locked away.
// One test: the keyring is the whole program's, and once locked it stays locked.
TEST(LockedSecretServiceStoreTest, AKeyIsFoundWithoutAPromptAndReadWithAtMostOne) {
  SecretServiceStore store;
  auto opened = store.open_entry(kCredentialService, kOpenAIKeyAccount);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CredentialEntry>>(opened));
  CredentialEntry& entry = *std::get<std::unique_ptr<CredentialEntry>>(opened);
  ASSERT_EQ(entry.store_secret("sk-admin-locked"), std::nullopt);
  test::store_raw_secret_item(std::string(kOpenAIKeyAccount), "sk-admin-foreign");
  test::lock_default_collection();
  const FakePrompter prompter;
  ASSERT_TRUE(prompter.owned()) << "the prompter's name is taken";

  // What the popup and the setup step ask on the event loop: a locked key counts, and nobody is asked.
  const auto stored = entry.is_stored();
  ASSERT_TRUE(std::holds_alternative<bool>(stored)) << std::get<CredentialError>(stored).message;
  EXPECT_TRUE(std::get<bool>(stored));
  const auto unasked = entry.read_secret(UnlockPrompt::never);
  ASSERT_TRUE(std::holds_alternative<CredentialError>(unasked));
  EXPECT_EQ(std::get<CredentialError>(unasked).kind, CredentialErrorKind::locked);

  const test::ScratchFolder scratch;
  const auto http = std::make_shared<NoNetwork>();
  const AppServices services(
      store, AppEnvironment{Folders{scratch / "home", scratch / "config" / "Meterbloom"},
                            net::Endpoints{"http://127.0.0.1:9/prices", "http://127.0.0.1:9"}, http});
  test::FakeApp app;
  const CommandAnswer answer = invoke_command(services.commands(), app, kDetectedSourcesCommand, "{}");
  ASSERT_TRUE(std::holds_alternative<CommandResult>(answer));
  EXPECT_EQ(std::get<CommandResult>(answer).json, R"(["openai"])");
  EXPECT_TRUE(services.openai_key_stored());
  EXPECT_EQ(prompter.prompts(), 0);

  // A read that may ask unlocks our item and the other program's with one request: one dialog.
  const auto asked = entry.read_secret(UnlockPrompt::may_ask);
  ASSERT_TRUE(std::holds_alternative<CredentialError>(asked));
  EXPECT_EQ(std::get<CredentialError>(asked).kind, CredentialErrorKind::locked);
  EXPECT_EQ(prompter.prompts(), 1);

  // The background refresh asks once; after the refusal the next refresh does not.
  services.threads().openai_refresh_job();
  EXPECT_EQ(prompter.prompts(), 2);
  services.threads().openai_refresh_job();
  EXPECT_EQ(prompter.prompts(), 2);
  EXPECT_EQ(http->requests, 0);
}

}  // namespace
}  // namespace mb
