#pragma once
// A throw-away GNOME Keyring on a bus of the test program's own, whose default collection a test can
// lock as a login with an automatic sign-in leaves it. gnome-keyring asks the user to unlock through a
// prompter on the session bus: each test program brings the prompter that plays the user.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/private_session_bus.h"
#include "support/scratch_folder.h"

namespace mb::test {

// The password of the keyring's login collection; only a prompter that plays a user who knows it uses it.
inline constexpr const char* kKeyringPassword = "a password no one is asked for";

// The keyring's default collection, or null; the caller releases it.
inline SecretCollection* default_collection(GError** error) {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
  if (!service) return nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, error);
  g_object_unref(service);
  return collection;
}

// A bus with a throw-away keyring on it, for the whole test program: GLib keeps one session bus
// connection per process, and the keyring's login collection is created unlocked, with the password
// above, as the default collection.
class KeyringSession : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = std::make_unique<PrivateSessionBus>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    const std::string home = (folder_ / "home").string();
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    std::vector<std::string> environment{"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
                                         "XDG_CONFIG_HOME=" + home + "/.config",
                                         "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string()};
    for (std::string& entry : keyring_environment()) environment.push_back(std::move(entry));
    // The daemon reads the password to the end of its input: only the child's copy of the read end may
    // stay open in it.
    int password[2];
    ASSERT_EQ(::pipe2(password, O_CLOEXEC), 0);
    keyring_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        environment, password[0], STDIN_FILENO);
    ::close(password[0]);
    const std::string secret = kKeyringPassword;
    ASSERT_EQ(::write(password[1], secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
    ::close(password[1]);
    ASSERT_TRUE(eventually([] { return default_collection_unlocked(); })) << "the keyring did not start";
  }
  void TearDown() override {
    // The process's bus connection would end the process (SIGTERM) when the bus goes away.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
    keyring_.reset();
    bus_.reset();
  }

 protected:
  // NAME=value entries for the daemon besides its folders; called once the bus runs.
  virtual std::vector<std::string> keyring_environment() { return {}; }

 private:
  // Asks the bus first, so nothing is started on demand (nor fails to be) before the daemon has its name.
  static bool default_collection_unlocked() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    g_object_unref(bus);
    gboolean has_owner = FALSE;
    if (owner) {
      g_variant_get(owner, "(b)", &has_owner);
      g_variant_unref(owner);
    }
    if (!has_owner) return false;
    SecretCollection* collection = default_collection(nullptr);
    if (!collection) return false;
    const bool unlocked = !secret_collection_get_locked(collection);
    g_object_unref(collection);
    return unlocked;
  }

  ScratchFolder folder_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<ChildProcess> keyring_;
};

// Locks the default collection as a login with an automatic sign-in leaves it. Locking never asks.
inline void lock_default_collection() {
  GError* error = nullptr;
  SecretCollection* collection = default_collection(&error);
  ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  EXPECT_EQ(secret_service_lock_sync(nullptr, objects, nullptr, nullptr, &error), 1)
      << (error ? error->message : "");
  g_list_free(objects);
  EXPECT_TRUE(secret_collection_get_locked(collection));
  g_object_unref(collection);
  if (error) g_error_free(error);
}

}  // namespace mb::test
