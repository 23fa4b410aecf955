/*
 * Wraps a GtkApplication created with G_APPLICATION_HANDLES_COMMAND_LINE. register_instance
 * registers the application on the session bus and reports whether this process is the primary. A
 * non-primary process then calls hand_over, which sends its command line to the primary; there
 * on_command_line passes the arguments and working directory to the handler. release and reclaim
 * talk to the bus daemon directly, so the primary can give up the application's name for a restart
 * and take it back if the restart fails. The signal is connected with this as its data and
 * disconnected before the unref, so no callback reaches a destroyed guard.
 */
#include "platform/linux/single_instance.h"

#include <cstdio>
#include <exception>

#include "app/thread_facility.h"
#include "platform/linux/glib_handles.h"

namespace mb::platform {
namespace {

// The bus daemon's answers to RequestName and ReleaseName (the D-Bus specification).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kReleased = 1;

// One call to the bus daemon itself; the reply's one number, or the error's text.
std::variant<guint32, std::string> call_bus(GDBusConnection* connection, const char* method, GVariant* args) {
  // g_variant_new returns a floating reference, which is normally consumed by the call; without a
  // connection, ref_sink followed by unref frees it instead.
  if (!connection) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return std::string("the application is not on the session bus");
  }
  GError* raw_error = nullptr;
  // This blocks without a timeout of its own (-1 takes the default), and the reply must have the
  // type "(u)" or the call fails.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error);
  // Owning the error here frees it on every return path.
  const GErrorPtr error(raw_error);
  if (!reply) return error_text(error.get(), "the session bus did not answer");
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result;
}

}  // namespace

SingleInstance::SingleInstance(std::string_view app_id, SecondInstanceHandler on_second_instance)
    : app_id_(app_id),
      on_second_instance_(std::move(on_second_instance)),
      application_(gtk_application_new(app_id_.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)) {
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);
}

SingleInstance::~SingleInstance() {
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

std::variant<bool, std::string> SingleInstance::register_instance() {
  GError* raw_error = nullptr;
  const bool registered = g_application_register(G_APPLICATION(application_), nullptr, &raw_error);
  const GErrorPtr error(raw_error);
  if (!registered) return error_text(error.get(), "the application could not register on the session bus");
  // When the application is remote, another process already owns the id, so true means this
  // process is the primary.
  return !g_application_get_is_remote(G_APPLICATION(application_));
}

int SingleInstance::hand_over(int argc, char** argv) {
  // For a registered remote instance this only sends the command line and waits for the primary's answer.
  return g_application_run(G_APPLICATION(application_), argc, argv);
}

PlatformError SingleInstance::release() {
  // The connection may be null if the application never registered; call_bus answers that case
  // with text.
  const auto answer = call_bus(g_application_get_dbus_connection(G_APPLICATION(application_)), "ReleaseName",
                               g_variant_new("(s)", app_id_.c_str()));
  if (const auto* error = std::get_if<std::string>(&answer)) return *error;
  // Any reply other than "released" means the name was not held by this process.
  if (std::get<guint32>(answer) != kReleased) return "the application's bus name was not ours to release";
  return std::nullopt;
}

PlatformError SingleInstance::reclaim() {
  const auto answer = call_bus(g_application_get_dbus_connection(G_APPLICATION(application_)), "RequestName",
                               g_variant_new("(su)", app_id_.c_str(), kDoNotQueue));
  if (const auto* error = std::get_if<std::string>(&answer)) return *error;
  // Without queueing, a name another process holds is answered at once instead of being waited
  // for.
  if (std::get<guint32>(answer) != kPrimaryOwner) return "another process took the application's bus name";
  return std::nullopt;
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  // The primary never runs its own command line through the application object; only other launches'
  // arrive here.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  try {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    // The arguments are copied before g_strfreev frees the array they came from.
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    auto& guard = *static_cast<SingleInstance*>(self);
    // The handler is optional, and a missing working directory becomes the empty string.
    if (guard.on_second_instance_) guard.on_second_instance_(std::move(args), cwd ? cwd : "");
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "handling a second launch failed: %s\n", text.c_str());
  }
  // The second launch ends with this code whatever happened here.
  return 0;
}

}  // namespace mb::platform
