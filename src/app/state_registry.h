#pragma once
// The shell's registry of shared state: at most one value per type, registered once and then reachable
// from any thread through the application handle for the life of the process.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace mb {

class StateRegistry {
 public:
  // Registers the state of type T. A type registers once: a second call changes nothing and answers
  // false.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    const std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == std::type_index(typeid(T))) return false;
    }
    entries_.emplace_back(std::type_index(typeid(T)), std::move(state));
    return true;
  }

  // The state of type T; null when none is registered.
  template <typename T>
  std::shared_ptr<T> find() const {
    const std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == std::type_index(typeid(T))) return std::static_pointer_cast<T>(entry.second);
    }
    return nullptr;
  }

  // The state of type T. Asking for a state before the setup step registered it is a programming
  // error: it throws std::logic_error.
  template <typename T>
  std::shared_ptr<T> get() const {
    auto state = find<T>();
    if (!state) throw std::logic_error("shared state used before it was registered");
    return state;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace mb
