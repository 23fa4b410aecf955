#pragma once
// Owning handles for the C libraries' reference-counted objects: a GObject reference, a g_malloc'd
// text, a GError. Each releases what it holds exactly once, when it goes out of scope.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace mb::platform {

// One reference to a GObject (a GtkWidget, a WebKitWebContext, a JSCValue, …).
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" result, or a new object).
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own to an object the caller does not own.
  static GObjectPtr ref(T* object) {
    return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Text allocated by GLib (g_free).
struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// The text of a GLib result, empty for none.
inline std::string take_text(char* text) {
  const GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace mb::platform
