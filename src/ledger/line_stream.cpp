#include "ledger/line_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "json/utf8.h"
#include "ledger/log_line.h"

namespace mb {

namespace {

constexpr std::size_t kAlignment = 64;

// The end of the last whole UTF-8 character in [from, end) of data: a sequence cut off by the end of
// a chunk is checked together with the next chunk.
std::size_t whole_characters_end(const char* data, std::size_t from, std::size_t end) {
  for (std::size_t back = 1; back <= 4 && back <= end - from; ++back) {
    const auto c = static_cast<unsigned char>(data[end - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return length > back ? end - back : end;
  }
  return end;
}

bool read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

void LineStream::AlignedDelete::operator()(char* p) const noexcept {
  ::operator delete[](p, std::align_val_t(kAlignment));
}

LineStream::Buffer LineStream::allocate(std::size_t bytes) {
  return Buffer(static_cast<char*>(::operator new[](bytes, std::align_val_t(kAlignment))));
}

LineStream::LineStream(std::size_t chunk_bytes) : chunk_(std::max<std::size_t>(chunk_bytes, 1)) {}

StreamResult LineStream::read(int fd, std::uint64_t from,
                              const std::function<void(std::string_view)>& on_line) {
  if (fd < 0) return {StreamStatus::unreadable, from, from, false};
  ::posix_fadvise(fd, static_cast<off_t>(from), 0, POSIX_FADV_SEQUENTIAL);

  // A long line of the previous file may have grown the buffers; start small again.
  if (!buffer_ || capacity_ > 2 * chunk_) {
    buffer_.reset();
    capacity_ = 2 * chunk_;
    buffer_ = allocate(capacity_);
  }
  if (reread_.capacity() > chunk_) std::string().swap(reread_);

  // File offsets. The buffer holds the bytes [base, end).
  std::uint64_t base = from, end = from;
  std::uint64_t validated = from;     // the bytes from `from` up to it are valid UTF-8
  std::uint64_t line_start = from;    // first byte of the line being looked at
  std::uint64_t newline_free = from;  // [line_start, newline_free) holds no line feed
  std::uint64_t hint_free = from;     // no sign of usage starts in [line_start, hint_free)
  bool hinted = false;                // the line holds a sign of usage before newline_free
  bool at_end = false;
  const auto at = [&](std::uint64_t offset) { return buffer_.get() + (offset - base); };
  const auto offset_of = [&](const void* p) {
    return base + static_cast<std::uint64_t>(static_cast<const char*>(p) - buffer_.get());
  };

  const auto result = [&](StreamStatus status, bool tail_handed = false) {
    return StreamResult{status, end, line_start, tail_handed};
  };
  const auto hand_over = [&](std::uint64_t line_end, bool had_newline) {
    if (line_start >= base) {
      std::uint64_t stop = line_end;
      if (had_newline && stop > line_start && *at(stop - 1) == '\r') --stop;
      on_line(std::string_view(at(line_start), stop - line_start));
      return StreamStatus::complete;
    }
    // The start was dropped while the line showed no sign of usage: read the line again.
    reread_.resize(line_end - line_start);
    if (!read_at(fd, reread_.data(), reread_.size(), line_start)) return StreamStatus::unreadable;
    if (!json::valid_utf8(reread_)) return StreamStatus::invalid_utf8;
    if (had_newline && !reread_.empty() && reread_.back() == '\r') reread_.pop_back();
    on_line(reread_);
    return StreamStatus::complete;
  };

  while (!at_end) {
    // Room for one more chunk, keeping only the bytes still needed.
    if (capacity_ - (end - base) < chunk_) {
      std::uint64_t keep = line_start;
      if (line_start < base || (!hinted && end - line_start > chunk_)) {
        keep = hinted ? newline_free : std::min(hint_free, newline_free);
      }
      // Keep file offsets and buffer positions equal modulo the alignment: the kernel copies into the
      // buffer much faster when source and target line up.
      keep = std::min(keep, validated) / kAlignment * kAlignment;
      if (keep > base) {
        std::memmove(buffer_.get(), at(keep), end - keep);
        base = keep;
      }
      if (capacity_ - (end - base) < chunk_) {
        const std::size_t grown = std::max(2 * capacity_, static_cast<std::size_t>(end - base) + chunk_);
        Buffer bigger = allocate(grown);
        std::memcpy(bigger.get(), buffer_.get(), end - base);
        buffer_ = std::move(bigger);
        capacity_ = grown;
      }
    }
    const ssize_t n = ::pread(fd, at(end), chunk_, static_cast<off_t>(end));
    if (n < 0) {
      if (errno == EINTR) continue;
      return result(StreamStatus::unreadable);
    }
    at_end = n == 0;
    end += static_cast<std::uint64_t>(n);

    const std::uint64_t checkable =
        at_end ? end : base + whole_characters_end(buffer_.get(), validated - base, end - base);
    if (!json::valid_utf8(std::string_view(at(validated), checkable - validated))) {
      return result(StreamStatus::invalid_utf8);
    }
    validated = checkable;

    for (;;) {
      if (!hinted) {
        const std::uint64_t from = std::max(hint_free, line_start);
        const std::size_t found = find_usage_hint(at(from), end - from);
        if (found == end - from) {
          // No sign of usage: every finished line is skipped unparsed.
          if (const void* nl = ::memrchr(at(newline_free), '\n', end - newline_free)) {
            line_start = offset_of(nl) + 1;
          }
          newline_free = end;
          // A sign may begin in the last bytes and end in the next chunk; near the start of the file
          // (a tiny chunk, a short first read) that is every byte read so far.
          const std::uint64_t tail = end < kLongestHint ? 0 : end - kLongestHint + 1;
          hint_free = std::max({from, line_start, at_end ? end : tail});
          break;
        }
        const std::uint64_t hint = from + found;
        if (hint > newline_free) {
          if (const void* nl = ::memrchr(at(newline_free), '\n', hint - newline_free)) {
            line_start = offset_of(nl) + 1;
          }
          newline_free = hint;
        }
        hinted = true;
      }
      const void* nl = std::memchr(at(newline_free), '\n', end - newline_free);
      if (!nl && !at_end) {
        newline_free = end;
        break;
      }
      const std::uint64_t line_end = nl ? offset_of(nl) : end;
      const StreamStatus status = hand_over(line_end, nl != nullptr);
      if (status != StreamStatus::complete || !nl) return result(status, !nl);
      line_start = newline_free = hint_free = line_end + 1;
      hinted = false;
    }
  }
  return result(StreamStatus::complete);
}

}  // namespace mb
