#include "ledger/id_index.h"

#include <functional>

namespace mb {

std::uint32_t IdIndex::hash(std::string_view id) noexcept {
  const std::size_t h = std::hash<std::string_view>{}(id);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void IdIndex::place(const Slot& slot) noexcept {
  std::size_t at = home(slot.hash);
  while (slots_[at].file != kEmpty) at = next(at);
  slots_[at] = slot;
}

void IdIndex::rehash(std::size_t slots) {
  // Slots keep their hash, which is all a new home needs.
  std::vector<Slot> old(slots, Slot{0, kEmpty, 0});
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.file != kEmpty) place(slot);
  }
}

void IdIndex::insert(std::string_view id, IdHolder holder) {
  // At most three quarters full, so probe runs stay short.
  if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  place(Slot{hash(id), holder.file, holder.entry});
  ++size_;
}

void IdIndex::erase(std::string_view id, IdHolder holder) {
  if (slots_.empty()) return;
  const std::uint32_t h = hash(id);
  std::size_t hole = home(h);
  for (;; hole = next(hole)) {
    const Slot& slot = slots_[hole];
    if (slot.file == kEmpty) return;
    if (slot.hash == h && slot.file == holder.file && slot.entry == holder.entry) break;
  }
  // Backward-shift deletion: move later slots of the run into the hole when their home allows, so
  // no run is cut short and no tombstones pile up.
  for (std::size_t at = next(hole);; at = next(at)) {
    const Slot& slot = slots_[at];
    if (slot.file == kEmpty) break;
    const std::size_t want = home(slot.hash);
    // The slot may move back to the hole when its home is not in (hole, at] (cyclically).
    const bool home_between = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
    if (!home_between) {
      slots_[hole] = slot;
      hole = at;
    }
  }
  slots_[hole] = Slot{0, kEmpty, 0};
  --size_;
}

void IdIndex::shrink() {
  std::size_t wanted = 16;
  while (wanted * 3 < size_ * 4 * 2) wanted *= 2;  // at most three eighths full after shrinking
  if (slots_.size() > 16 && size_ * 8 < slots_.size()) rehash(wanted);
}

}  // namespace mb
