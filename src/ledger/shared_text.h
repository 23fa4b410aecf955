/*
 * Each non-empty text lives in one heap Block with an atomic count of its holders. Copies raise
 * the count, moves take the pointer and leave the source empty, and whichever holder drops the
 * count from 1 to 0 deletes the block.
 */
#pragma once
// An immutable, reference-counted text. Records share one model and one project text per distinct value
// instead of holding a copy each, which keeps a cached record small (one pointer per text).
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace mb {

class SharedText {
 public:
  SharedText() = default;
  // An empty input allocates nothing, so an empty SharedText and a default one are alike: no
  // block, empty view.
  explicit SharedText(std::string_view text)
      : block_(text.empty() ? nullptr : new Block{{1}, std::string(text)}) {}
  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  // Retaining the source before releasing the old block keeps that block alive when both already
  // share it, which releasing first could delete.
  SharedText& operator=(const SharedText& other) noexcept {
    if (this != &other) {
      other.retain();
      release();
      block_ = other.block_;
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~SharedText() { release(); }

  std::string_view view() const noexcept {
    return block_ ? std::string_view(block_->text) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return view().empty(); }

  // Compares characters, not blocks, so two SharedTexts built apart from the same text are equal.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  struct Block {
    std::atomic<std::size_t> refs;
    std::string text;
  };
  void retain() const noexcept {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }
  Block* block_ = nullptr;
};

}  // namespace mb
