#pragma once
// Which kept log files hold which message ids: an open-addressing table with one slot per id, holding
// the id's first holder, and a pool of further holders chained from it. Every copy of a long shared
// history holds the same ids, so a table with a slot per holder would put all copies of an id in one
// run, and every look-up would walk them all. The ids themselves stay in the files' results; the table
// asks for them through IdOf, so it holds nothing but where they are.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ledger/message_id.h"

namespace mb {

struct IdHolder {
  std::uint32_t file = 0;   // the caller's number for the file
  std::uint32_t entry = 0;  // the id's entry in that file
  friend bool operator==(const IdHolder&, const IdHolder&) = default;
};

class IdIndex {
 public:
  using IdOf = std::function<MessageId(IdHolder)>;
  explicit IdIndex(IdOf id_of) : id_of_(std::move(id_of)) {}

  // The holder's id is id_of(holder), which must stay the same while the holder is in the table.
  void insert(IdHolder holder);
  // Nothing when the holder is not in the table.
  void erase(IdHolder holder);
  // Gives memory back after many ids went away.
  void shrink();

  // Appends every holder of `id` for which also(holder) is true to `out`, in no particular order.
  template <class Also>
  void holders(const MessageId& id, const Also& also, std::vector<IdHolder>& out) const {
    const std::size_t at = find(id);
    if (at == kNoSlot) return;
    if (also(slots_[at].first)) out.push_back(slots_[at].first);
    for (std::uint32_t n = slots_[at].more; n != kNone; n = nodes_[n].next) {
      if (also(nodes_[n].holder)) out.push_back(nodes_[n].holder);
    }
  }

  // How many holders of `id` also(holder) is true for, counted up to `limit` at the most.
  template <class Also>
  std::size_t count_holders(const MessageId& id, const Also& also, std::size_t limit) const {
    const std::size_t at = find(id);
    if (at == kNoSlot || limit == 0) return 0;
    std::size_t count = also(slots_[at].first) ? 1 : 0;
    for (std::uint32_t n = slots_[at].more; n != kNone && count < limit; n = nodes_[n].next) {
      if (also(nodes_[n].holder)) ++count;
    }
    return count;
  }

  // Holders in the table.
  std::size_t size() const noexcept { return size_; }
  // The table's own memory.
  std::size_t bytes() const noexcept {
    return slots_.capacity() * sizeof(Slot) + nodes_.capacity() * sizeof(Node);
  }

 private:
  static constexpr std::uint32_t kFree = 0xFFFF'FFFF;  // in a slot's `first.file`: a free slot
  static constexpr std::uint32_t kNone = 0xFFFF'FFFF;  // no further holder
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  struct Slot {
    IdHolder first{kFree, 0};
    std::uint32_t more = kNone;  // the first further holder in nodes_
  };
  struct Node {
    IdHolder holder;
    std::uint32_t next = kNone;  // the next further holder, or the next free node
  };

  std::size_t home(const MessageId& id) const noexcept { return id.low & (slots_.size() - 1); }
  std::size_t next(std::size_t at) const noexcept { return (at + 1) & (slots_.size() - 1); }
  // The slot of `id`, or kNoSlot.
  std::size_t find(const MessageId& id) const;
  void place(const Slot& slot);
  void rehash(std::size_t slots);
  void remove_slot(std::size_t hole);
  std::uint32_t new_node(IdHolder holder, std::uint32_t next);
  void free_node(std::uint32_t node);
  void compact_nodes();

  IdOf id_of_;
  std::vector<Slot> slots_;
  std::vector<Node> nodes_;
  std::uint32_t free_nodes_ = kNone;  // a list through Node::next
  std::size_t free_count_ = 0;
  std::size_t ids_ = 0;   // occupied slots
  std::size_t size_ = 0;  // holders
};

}  // namespace mb
