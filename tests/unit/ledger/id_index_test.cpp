#include "ledger/id_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace mb {
namespace {

// Ids chosen so that many share a home slot: low bits from a small range, as a crowded table sees them.
MessageId id_number(std::uint32_t n) {
  return MessageId{n * 0x9E37'79B9'7F4A'7C15ULL, n % 7};
}

class IdIndexTest : public testing::Test {
 protected:
  // Holder (file, entry) holds id number ids_[{file, entry}].
  IdIndex index_{[this](IdHolder h) { return id_number(ids_.at({h.file, h.entry})); }};
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> ids_;

  std::vector<IdHolder> holders(std::uint32_t id) const {
    std::vector<IdHolder> out;
    index_.holders(
        id_number(id), [](IdHolder) { return true; }, out);
    std::sort(out.begin(), out.end(),
              [](IdHolder a, IdHolder b) { return std::pair(a.file, a.entry) < std::pair(b.file, b.entry); });
    return out;
  }
};

// Many holders of each of a few ids (copies of one history), inserted and erased in random order, with
// shrinks between: every look-up answers exactly the holders a plain model holds.
TEST_F(IdIndexTest, HoldersOfSharedIdsFollowInsertsErasesAndShrinks) {
  std::mt19937 random(7);
  std::set<std::pair<std::uint32_t, std::uint32_t>> held;
  constexpr std::uint32_t kIds = 300;
  for (int round = 0; round < 6; ++round) {
    // Grow: 40 files, each holding some of the ids.
    for (std::uint32_t file = 0; file < 40; ++file) {
      for (std::uint32_t entry = 0; entry < 60; ++entry) {
        const std::pair key{file + 100 * static_cast<std::uint32_t>(round), entry};
        ids_[key] = static_cast<std::uint32_t>(random() % kIds);
        index_.insert({key.first, key.second});
        held.insert(key);
      }
    }
    // Shrink: most holders go, in random order, and the table gives memory back.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order(held.begin(), held.end());
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t k = 0; k < order.size() * 9 / 10; ++k) {
      index_.erase({order[k].first, order[k].second});
      held.erase(order[k]);
    }
    ids_[{999'999, 0}] = 5;
    index_.erase({999'999, 0});  // a holder of a held id that was never inserted: nothing happens
    index_.shrink();

    ASSERT_EQ(index_.size(), held.size());
    std::map<std::uint32_t, std::vector<IdHolder>> want;
    for (const auto& key : held) want[ids_.at(key)].push_back({key.first, key.second});
    for (std::uint32_t id = 0; id < kIds; ++id) {
      SCOPED_TRACE("round " + std::to_string(round) + ", id " + std::to_string(id));
      const std::vector<IdHolder> expected = want.count(id) ? want[id] : std::vector<IdHolder>{};
      ASSERT_EQ(holders(id), expected);
      const auto all = [](IdHolder) { return true; };
      EXPECT_EQ(index_.count_holders(id_number(id), all, 2), std::min<std::size_t>(expected.size(), 2));
    }
  }
  const std::size_t before = index_.bytes();
  for (const auto& key : std::set(held)) index_.erase({key.first, key.second});
  index_.shrink();
  EXPECT_EQ(index_.size(), 0u);
  EXPECT_LT(index_.bytes(), before);
}

TEST_F(IdIndexTest, CountingStopsAtTheLimitAndHonoursTheFilter) {
  for (std::uint32_t file = 0; file < 5; ++file) {
    ids_[{file, 0}] = 1;
    index_.insert({file, 0});
  }
  const auto odd_files = [](IdHolder h) { return h.file % 2 == 1; };
  EXPECT_EQ(index_.count_holders(id_number(1), odd_files, 10), 2u);
  EXPECT_EQ(index_.count_holders(
                id_number(1), [](IdHolder) { return true; }, 3),
            3u);
  EXPECT_EQ(index_.count_holders(
                id_number(2), [](IdHolder) { return true; }, 3),
            0u);
}

}  // namespace
}  // namespace mb
