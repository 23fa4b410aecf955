#include "ledger/id_index.h"

namespace mb {

void IdIndex::place(IdHolder holder) {
  std::size_t at = home(id_of_(holder));
  while (slots_[at].file != kFree) at = next(at);
  slots_[at] = holder;
}

void IdIndex::rehash(std::size_t slots) {
  std::vector<IdHolder> old(slots, IdHolder{kFree, 0});
  old.swap(slots_);
  for (const IdHolder& slot : old) {
    if (slot.file != kFree) place(slot);
  }
}

void IdIndex::insert(IdHolder holder) {
  // At most three quarters full, so probe runs stay short.
  if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  place(holder);
  ++size_;
}

void IdIndex::erase(IdHolder holder) {
  if (slots_.empty()) return;
  std::size_t hole = home(id_of_(holder));
  for (;; hole = next(hole)) {
    if (slots_[hole].file == kFree) return;
    if (slots_[hole] == holder) break;
  }
  // Backward-shift deletion: later slots of the run move into the hole when their home allows, so no
  // run is cut short and no tombstones pile up.
  for (std::size_t at = next(hole);; at = next(at)) {
    const IdHolder slot = slots_[at];
    if (slot.file == kFree) break;
    const std::size_t want = home(id_of_(slot));
    // The slot may move back to the hole unless its home lies in (hole, at], cyclically.
    const bool home_between = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
    if (!home_between) {
      slots_[hole] = slot;
      hole = at;
    }
  }
  slots_[hole] = IdHolder{kFree, 0};
  --size_;
}

void IdIndex::shrink() {
  if (slots_.size() <= 16 || size_ * 4 >= slots_.size()) return;
  std::size_t wanted = 16;
  while (wanted * 3 < size_ * 8) wanted *= 2;  // at most three eighths full after shrinking
  rehash(wanted);
}

}  // namespace mb
