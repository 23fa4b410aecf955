/*
 * Returns the stored SharedText for a text seen before; otherwise stores a new one, keyed by its
 * own characters.
 */
#include "ledger/text_pool.h"

namespace mb {

SharedText TextPool::intern(std::string_view text) {
  if (const auto found = texts_.find(text); found != texts_.end()) return found->second;
  SharedText shared(text);
  texts_.emplace(shared.view(), shared);
  return shared;
}

}  // namespace mb
