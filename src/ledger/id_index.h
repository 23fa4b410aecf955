#pragma once
// Which kept log files hold which message ids: an open-addressing table with one 8-byte slot per id of
// every file (an id held by two files has two slots). The ids themselves stay in the files' results;
// the table asks for them through IdOf, so it holds nothing but where they are.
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
    if (slots_.empty()) return;
    for (std::size_t at = home(id);; at = next(at)) {
      const IdHolder& slot = slots_[at];
      if (slot.file == kFree) return;
      if (id_of_(slot) == id && also(slot)) out.push_back(slot);
    }
  }

  std::size_t size() const noexcept { return size_; }
  // The table's own memory.
  std::size_t bytes() const noexcept { return slots_.capacity() * sizeof(IdHolder); }

 private:
  static constexpr std::uint32_t kFree = 0xFFFF'FFFF;  // in `file`: a free slot

  std::size_t home(const MessageId& id) const noexcept { return id.low & (slots_.size() - 1); }
  std::size_t next(std::size_t at) const noexcept { return (at + 1) & (slots_.size() - 1); }
  void place(IdHolder holder);
  void rehash(std::size_t slots);

  IdOf id_of_;
  std::vector<IdHolder> slots_;
  std::size_t size_ = 0;
};

}  // namespace mb
