#pragma once
// The records a summary works on: the cache's shared, immutable list of log records, followed by the
// records the caller appends itself. Reads like one list; copying it never copies the cached records,
// and appending never touches them.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "ledger/usage_record.h"

namespace mb {

class UsageRecords {
 public:
  using Shared = std::shared_ptr<const std::vector<UsageRecord>>;

  UsageRecords() = default;
  explicit UsageRecords(Shared shared) : shared_(std::move(shared)) {}
  explicit UsageRecords(std::vector<UsageRecord> own) : own_(std::move(own)) {}

  std::size_t size() const noexcept { return shared_size() + own_.size(); }
  bool empty() const noexcept { return size() == 0; }

  void push_back(UsageRecord record) { own_.push_back(std::move(record)); }

  // The shared list this value reads first; null when it holds only its own records.
  const Shared& shared() const noexcept { return shared_; }

  // Every record in order: the shared ones, then the caller's own.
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
      if (++at_ == first_end_) {
        at_ = second_;
        first_end_ = nullptr;  // in the own part now; never jump again
      }
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // The part is compared too: the shared list's first record may sit right after the own list's end.
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.at_ == b.at_ && a.first_end_ == b.first_end_;
    }

   private:
    friend class UsageRecords;
    const_iterator(pointer at, pointer first_end, pointer second) noexcept
        : at_(at), first_end_(first_end), second_(second) {}
    pointer at_ = nullptr;
    pointer first_end_ = nullptr;  // where the shared part ends; null once past it
    pointer second_ = nullptr;     // where the own part begins
  };

  const_iterator begin() const noexcept {
    if (shared_size() == 0) return const_iterator(own_.data(), nullptr, own_.data());
    return const_iterator(shared_->data(), shared_->data() + shared_->size(), own_.data());
  }
  const_iterator end() const noexcept {
    const UsageRecord* own_end = own_.data() + own_.size();
    return const_iterator(own_end, nullptr, own_end);
  }

  // Equal when they hold equal records in the same order, however they are split.
  friend bool operator==(const UsageRecords& a, const UsageRecords& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::size_t shared_size() const noexcept { return shared_ ? shared_->size() : 0; }

  Shared shared_;
  std::vector<UsageRecord> own_;
};

}  // namespace mb
