#pragma once
// Reads one log file in chunks and hands over only the lines that may hold usage.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mb {

enum class StreamStatus {
  complete,      // every byte was read and the whole file is valid UTF-8
  unreadable,    // the file could not be opened, is not a regular file, or a read failed
  invalid_utf8,  // some bytes of the file are not UTF-8
};

struct StreamResult {
  StreamStatus status = StreamStatus::unreadable;
  std::uint64_t end = 0;        // the offset after the last byte read
  std::uint64_t lines_end = 0;  // the offset after the last line feed read; where reading began if none
  bool tail_handed = false;     // the bytes after lines_end, a last line with no line feed, were handed over
};

// One per thread; its buffers are reused from file to file.
class LineStream {
 public:
  static constexpr std::size_t kDefaultChunkBytes = std::size_t{256} << 10;
  explicit LineStream(std::size_t chunk_bytes = kDefaultChunkBytes);

  // Reads the open file `fd` from offset `from` (the start of a line) to its end and checks every byte
  // read as UTF-8. `on_line` receives, in file order, every line for which may_hold_usage is true,
  // without its line feed and a carriage return directly before it; the view lasts for the call. Lines
  // are handed over as they are found, before the rest of the file is checked, so a caller keeps what
  // it made of them only on `complete`.
  //
  // Memory stays near two chunks: a line longer than a chunk that shows no sign of usage is checked as
  // it streams past and dropped, and read again in the rare case that a sign appears further on. Only
  // a long line that may hold usage is held whole, since it has to be parsed.
  [[nodiscard]] StreamResult read(int fd, std::uint64_t from,
                                  const std::function<void(std::string_view)>& on_line);

 private:
  struct AlignedDelete {
    void operator()(char* p) const noexcept;
  };
  using Buffer = std::unique_ptr<char[], AlignedDelete>;
  static Buffer allocate(std::size_t bytes);

  std::size_t chunk_;
  Buffer buffer_;
  std::size_t capacity_ = 0;
  std::string reread_;  // a long line whose start was dropped before it showed a sign of usage
};

}  // namespace mb
