/*
 * Tests UsageRecords, a list that reads a shared, read-only RecordRuns first and then the records
 * appended to it locally. Each test tags records by their input field, reads the list back through
 * its iterators with inputs_of, and compares the tags with the expected order. The cases cover the
 * empty lists, copies that diverge only in what they append while the shared block stays as it
 * was, equality that ignores where the split lies, and runs read in order, including empty runs
 * and partial views of one block.
 */
#include "ledger/usage_records.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mb {
namespace {

// The model text is built from the tag too (7 gives "m7"), so two records with different tags
// differ in more than one field.
UsageRecord record(std::int64_t input) {
  UsageRecord r;
  r.model = SharedText("m" + std::to_string(input));
  r.input = input;
  return r;
}

std::vector<UsageRecord> records(std::initializer_list<std::int64_t> inputs) {
  std::vector<UsageRecord> out;
  for (const std::int64_t i : inputs) out.push_back(record(i));
  return out;
}

// Reads only through begin and end, so the iterator has to step across the seam between the shared
// and the appended records.
std::vector<std::int64_t> inputs_of(const UsageRecords& list) {
  std::vector<std::int64_t> out;
  for (const UsageRecord& r : list) out.push_back(r.input);
  return out;
}

// A compile-time check that the iterator meets the standard forward-iterator concept, which the
// range-for loops and std::distance below rely on.
static_assert(std::forward_iterator<UsageRecords::const_iterator>);

TEST(UsageRecords, ReadsTheSharedRecordsThenTheAppendedOnesLikeOneList) {
  struct Case {
    const char* what;
    bool has_shared;
    std::vector<std::int64_t> shared, appended;
  };
  // has_shared tells a list with no shared part apart from one whose shared part is empty; both
  // must read as empty.
  const Case cases[] = {
      {"nothing", false, {}, {}},
      {"empty shared list", true, {}, {}},
      {"shared only", true, {1, 2, 3}, {}},
      {"appended only", false, {}, {4, 5}},
      {"empty shared, appended", true, {}, {4}},
      {"both", true, {1, 2}, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsageRecords list;
    if (c.has_shared) {
      std::vector<UsageRecord> shared;
      for (const auto i : c.shared) shared.push_back(record(i));
      // The assignment replaces the default list before anything is appended, so appended records
      // always follow the shared ones.
      list = UsageRecords(std::make_shared<const RecordRuns>(std::move(shared)));
    }
    for (const auto i : c.appended) list.push_back(record(i));
    // The expected tags are the shared ones followed by the appended ones; for the "both" case
    // that is 1, 2, 3, 4, 5.
    std::vector<std::int64_t> all = c.shared;
    all.insert(all.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(inputs_of(list), all);
    EXPECT_EQ(list.size(), all.size());
    EXPECT_EQ(list.empty(), all.empty());
  }
}

TEST(UsageRecords, BehavesLikeACopyOfTheSharedList) {
  const auto shared = std::make_shared<const RecordRuns>(records({1, 2}));
  UsageRecords a(shared);
  // b copies a while both point to one shared block; each push_back afterwards must land only in
  // its own list.
  UsageRecords b = a;
  a.push_back(record(3));
  b.push_back(record(9));
  EXPECT_EQ(inputs_of(a), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(inputs_of(b), (std::vector<std::int64_t>{1, 2, 9}));
  // The shared block still holds two records after both appends, so appending never writes into
  // it.
  EXPECT_EQ(shared->size(), 2u);
  // Equality looks at the records, not at how they are split between the two parts.
  EXPECT_EQ(a, UsageRecords(records({1, 2, 3})));
  EXPECT_NE(a, b);
}

TEST(UsageRecords, ReadsRunsInOrderLeavingOutEmptyOnes) {
  using Run = RecordRuns::Run;
  const auto run = [](std::initializer_list<std::int64_t> inputs) {
    return RecordRuns::whole(std::make_shared<const std::vector<UsageRecord>>(records(inputs)));
  };
  // Two runs over parts of one block, with a record left out between them.
  const auto block = std::make_shared<const std::vector<UsageRecord>>(records({7, 8, 9, 10}));
  const std::span<const UsageRecord> all(*block);
  // Four of the nine runs are empty (three built empty and one default Run), which leaves five.
  // Their sizes add up to 2 + 1 + 3 + 2 + 1 = 9.
  const std::vector<Run> runs = {run({}),
                                 run({1, 2}),
                                 Run{},
                                 run({3}),
                                 run({}),
                                 run({4, 5, 6}),
                                 run({}),
                                 {block, all.first(2)},
                                 {block, all.last(1)}};
  UsageRecords list(std::make_shared<const RecordRuns>(runs));
  EXPECT_EQ(list.shared()->runs().size(), 5u);
  EXPECT_EQ(list.size(), 9u);
  // The first two records of the block give 7 and 8, and the last one gives 10; 9 lies between the
  // two views and is never read.
  EXPECT_EQ(inputs_of(list), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 10}));
  list.push_back(record(11));
  EXPECT_EQ(inputs_of(list), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11}));
  // Counts the steps the forward iterator takes from begin to end, across all five runs and the
  // appended record.
  EXPECT_EQ(std::distance(list.begin(), list.end()), 10);
  // Only empty runs: as empty as no list at all.
  const UsageRecords empty(std::make_shared<const RecordRuns>(std::vector<Run>{run({}), run({})}));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
}  // namespace mb
