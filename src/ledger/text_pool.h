#pragma once
// Storage for the many short texts of a parse: equal model and project texts share one SharedText.
#include <string_view>
#include <unordered_map>

#include "ledger/shared_text.h"

namespace mb {

// Hands out one SharedText per distinct text. Not thread-safe: one pool per thread.
class TextPool {
 public:
  SharedText intern(std::string_view text);

 private:
  std::unordered_map<std::string_view, SharedText> texts_;  // keys view the value's own text
};

}  // namespace mb
