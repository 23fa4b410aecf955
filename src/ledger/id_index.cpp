#include "ledger/id_index.h"

#include <stdexcept>

namespace mb {

std::size_t IdIndex::find(const MessageId& id) const {
  if (slots_.empty()) return kNoSlot;
  for (std::size_t at = home(id);; at = next(at)) {
    const Slot& slot = slots_[at];
    if (slot.first.file == kFree) return kNoSlot;
    if (id_of_(slot.first) == id) return at;
  }
}

void IdIndex::place(const Slot& slot) {
  std::size_t at = home(id_of_(slot.first));
  while (slots_[at].first.file != kFree) at = next(at);
  slots_[at] = slot;
}

void IdIndex::rehash(std::size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.first.file != kFree) place(slot);
  }
}

std::uint32_t IdIndex::new_node(IdHolder holder, std::uint32_t next) {
  if (free_nodes_ != kNone) {
    const std::uint32_t node = free_nodes_;
    free_nodes_ = nodes_[node].next;
    --free_count_;
    nodes_[node] = Node{holder, next};
    return node;
  }
  if (nodes_.size() >= kNone) throw std::length_error("too many message ids");
  nodes_.push_back(Node{holder, next});
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void IdIndex::free_node(std::uint32_t node) {
  nodes_[node].next = free_nodes_;
  free_nodes_ = node;
  ++free_count_;
}

void IdIndex::insert(IdHolder holder) {
  const MessageId id = id_of_(holder);
  if (const std::size_t at = find(id); at != kNoSlot) {
    slots_[at].more = new_node(holder, slots_[at].more);
    ++size_;
    return;
  }
  // At most three quarters full, so probe runs stay short.
  if ((ids_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  place(Slot{holder, kNone});
  ++ids_;
  ++size_;
}

void IdIndex::remove_slot(std::size_t hole) {
  // Backward-shift deletion: later slots of the run move into the hole when their home allows, so no
  // run is cut short and no tombstones pile up.
  for (std::size_t at = next(hole);; at = next(at)) {
    const Slot slot = slots_[at];
    if (slot.first.file == kFree) break;
    const std::size_t want = home(id_of_(slot.first));
    // The slot may move back to the hole unless its home lies in (hole, at], cyclically.
    const bool home_between = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
    if (!home_between) {
      slots_[hole] = slot;
      hole = at;
    }
  }
  slots_[hole] = Slot{};
  --ids_;
}

void IdIndex::erase(IdHolder holder) {
  const std::size_t at = find(id_of_(holder));
  if (at == kNoSlot) return;
  Slot& slot = slots_[at];
  if (slot.first == holder) {
    if (slot.more == kNone) {
      remove_slot(at);
    } else {
      const std::uint32_t node = slot.more;
      slot.first = nodes_[node].holder;
      slot.more = nodes_[node].next;
      free_node(node);
    }
    --size_;
    return;
  }
  for (std::uint32_t* link = &slot.more; *link != kNone; link = &nodes_[*link].next) {
    if (nodes_[*link].holder == holder) {
      const std::uint32_t node = *link;
      *link = nodes_[node].next;
      free_node(node);
      --size_;
      return;
    }
  }
}

// Moves the chains into a pool without free nodes.
void IdIndex::compact_nodes() {
  std::vector<Node> kept;
  kept.reserve(nodes_.size() - free_count_);
  for (Slot& slot : slots_) {
    if (slot.first.file == kFree) continue;
    std::uint32_t* link = &slot.more;
    for (std::uint32_t n = slot.more; n != kNone; n = nodes_[n].next) {
      *link = static_cast<std::uint32_t>(kept.size());
      kept.push_back(Node{nodes_[n].holder, kNone});
      link = &kept.back().next;
    }
  }
  nodes_.swap(kept);
  free_nodes_ = kNone;
  free_count_ = 0;
}

void IdIndex::shrink() {
  if (free_count_ > 0 && free_count_ * 4 >= nodes_.capacity()) compact_nodes();
  if (slots_.size() <= 16 || ids_ * 4 >= slots_.size()) return;
  std::size_t wanted = 16;
  while (wanted * 3 < ids_ * 8) wanted *= 2;  // at most three eighths full after shrinking
  rehash(wanted);
}

}  // namespace mb
