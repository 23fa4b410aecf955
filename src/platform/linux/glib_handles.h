#pragma once
// Owning handles for the GLib values the desktop services hold.
#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

namespace mb {

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GFreeDeleter {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct GMainContextUnref {
  void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// The message of a GError, or the fallback when there is none.
inline std::string error_text(const GError* error, std::string_view fallback) {
  if (error && error->message && *error->message) return error->message;
  return std::string(fallback);
}

// Whether the bytes can go into a D-Bus string: valid UTF-8 without NUL characters.
inline bool dbus_string_ok(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

}  // namespace mb
