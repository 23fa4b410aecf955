#pragma once
// Which kept log files hold which message ids: an open-addressing table with one 12-byte slot per id of
// every file (an id held by two files has two slots). The ids themselves stay in the files' results; the
// table asks the caller to compare them, so it holds no text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mb {

struct IdHolder {
  std::uint32_t file = 0;   // the caller's number for the file
  std::uint32_t entry = 0;  // the id's entry in that file
  friend bool operator==(const IdHolder&, const IdHolder&) = default;
};

class IdIndex {
 public:
  void insert(std::string_view id, IdHolder holder);
  // Removes the holder's slot for `id`; nothing when it has none.
  void erase(std::string_view id, IdHolder holder);
  // Gives memory back after many ids went away.
  void shrink();

  // Appends every holder of `id` to `out` for which matches(holder) is true, in no particular order.
  // Matches: bool(IdHolder), whether a holder whose id has the same hash really holds this id (and
  // whatever else the caller requires of it).
  template <class Matches>
  void holders(std::string_view id, const Matches& matches, std::vector<IdHolder>& out) const {
    if (slots_.empty()) return;
    const std::uint32_t h = hash(id);
    for (std::size_t at = home(h);; at = next(at)) {
      const Slot& slot = slots_[at];
      if (slot.file == kEmpty) return;
      const IdHolder holder{slot.file, slot.entry};
      if (slot.hash == h && matches(holder)) out.push_back(holder);
    }
  }

  std::size_t size() const noexcept { return size_; }
  // The table's own memory.
  std::size_t bytes() const noexcept { return slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint32_t hash;
    std::uint32_t file;  // kEmpty: a free slot
    std::uint32_t entry;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFF'FFFF;

  static std::uint32_t hash(std::string_view id) noexcept;
  std::size_t home(std::uint32_t h) const noexcept { return h & (slots_.size() - 1); }
  std::size_t next(std::size_t at) const noexcept { return (at + 1) & (slots_.size() - 1); }
  void place(const Slot& slot) noexcept;
  void rehash(std::size_t slots);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace mb
