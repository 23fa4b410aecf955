#pragma once
// The records a summary works on: the cache's shared, immutable log records, followed by the records the
// caller appends itself. Reads like one list; copying it never copies the cached records, and appending
// never touches them.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ledger/usage_record.h"

namespace mb {

// An immutable list of records held in runs: the records cache keeps the records of each log file and
// hands them on from one list to the next without copying them, leaving out those another file claims.
class RecordRuns {
 public:
  // Records in a block that `owner` keeps alive.
  struct Run {
    std::shared_ptr<const void> owner;
    std::span<const UsageRecord> records;
    friend bool operator==(const Run& a, const Run& b) noexcept {
      return a.records.data() == b.records.data() && a.records.size() == b.records.size();
    }
  };
  // A run of every record of `records`.
  static Run whole(std::shared_ptr<const std::vector<UsageRecord>> records);

  RecordRuns() = default;
  // Empty runs are left out.
  explicit RecordRuns(std::vector<Run> runs);
  // One run holding `records`.
  explicit RecordRuns(std::vector<UsageRecord> records);

  const std::vector<Run>& runs() const noexcept { return runs_; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::vector<Run> runs_;
  std::size_t size_ = 0;
};

class UsageRecords {
 public:
  using Shared = std::shared_ptr<const RecordRuns>;

  UsageRecords() = default;
  explicit UsageRecords(Shared shared) : shared_(std::move(shared)) {}
  explicit UsageRecords(std::vector<UsageRecord> own) : own_(std::move(own)) {}

  std::size_t size() const noexcept { return (shared_ ? shared_->size() : 0) + own_.size(); }
  bool empty() const noexcept { return size() == 0; }

  void push_back(UsageRecord record) { own_.push_back(std::move(record)); }

  // The shared list this value reads first; null when it holds only its own records.
  const Shared& shared() const noexcept { return shared_; }

  // Every record in order: the shared runs one after another, then the caller's own.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = UsageRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const UsageRecord*;
    using reference = const UsageRecord&;

    const_iterator() = default;
    reference operator*() const noexcept { return *at_; }
    pointer operator->() const noexcept { return at_; }
    const_iterator& operator++() noexcept {
      if (++at_ == end_) next_span();
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // A position never rests at the end of a span (it moves on to the next one), and spans are
    // separate blocks, so the address alone tells positions apart; the end is null.
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.at_ == b.at_;
    }

   private:
    friend class UsageRecords;
    using RunIt = std::vector<RecordRuns::Run>::const_iterator;
    const_iterator(RunIt run, RunIt runs_end, pointer own_begin, pointer own_end) noexcept
        : run_(run), runs_end_(runs_end), own_begin_(own_begin), own_end_(own_end) {
      next_span();
    }
    void next_span() noexcept {
      if (run_ != runs_end_) {
        const std::span<const UsageRecord> run = (run_++)->records;  // runs are never empty
        at_ = run.data();
        end_ = at_ + run.size();
        return;
      }
      if (own_begin_ != own_end_) {
        at_ = std::exchange(own_begin_, own_end_);
        end_ = own_end_;
        return;
      }
      at_ = end_ = nullptr;
    }

    RunIt run_{};  // the next run after the current span
    RunIt runs_end_{};
    pointer own_begin_ = nullptr;  // the caller's own records, read after the runs
    pointer own_end_ = nullptr;
    pointer at_ = nullptr;
    pointer end_ = nullptr;
  };

  const_iterator begin() const noexcept {
    const UsageRecord* own_end = own_.data() + own_.size();
    if (!shared_) return const_iterator({}, {}, own_.data(), own_end);
    return const_iterator(shared_->runs().begin(), shared_->runs().end(), own_.data(), own_end);
  }
  const_iterator end() const noexcept { return const_iterator(); }

  // Equal when they hold equal records in the same order, however they are split.
  friend bool operator==(const UsageRecords& a, const UsageRecords& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  Shared shared_;
  std::vector<UsageRecord> own_;
};

}  // namespace mb
