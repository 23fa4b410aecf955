#pragma once
// Storage for the many short texts of a parse: equal model and project texts share one SharedText, and
// message ids are packed into large blocks instead of one allocation each.
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ledger/shared_text.h"

namespace mb {

// Hands out one SharedText per distinct text. Not thread-safe: one pool per thread.
class TextPool {
 public:
  SharedText intern(std::string_view text);

 private:
  std::unordered_map<std::string_view, SharedText> texts_;  // keys view the value's own text
};

// Copies texts into blocks that live as long as the arena; the returned views stay valid when the
// arena is moved. Not thread-safe.
class TextArena {
 public:
  std::string_view store(std::string_view text);

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> large_;  // texts longer than a quarter block
  std::size_t free_ = 0;                        // bytes left at the end of the last normal block
  char* next_ = nullptr;
};

}  // namespace mb
