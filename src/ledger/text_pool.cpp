#include "ledger/text_pool.h"

#include <cstring>

namespace mb {

SharedText TextPool::intern(std::string_view text) {
  if (const auto found = texts_.find(text); found != texts_.end()) return found->second;
  SharedText shared(text);
  texts_.emplace(shared.view(), shared);
  return shared;
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kBlockSize / 4) {
    // A long text gets a block of its own and leaves the current block open.
    auto& block = large_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(block.get(), text.data(), text.size());
    return {block.get(), text.size()};
  }
  if (free_ < text.size()) {
    blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    next_ = blocks_.back().get();
    free_ = kBlockSize;
  }
  char* at = next_;
  std::memcpy(at, text.data(), text.size());
  next_ += text.size();
  free_ -= text.size();
  return {at, text.size()};
}

}  // namespace mb
