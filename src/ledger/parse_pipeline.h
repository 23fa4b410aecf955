#pragma once
// Reads log files on worker threads and merges their records strictly in the order the files were
// submitted, so the result is exactly that of reading them one after another on one thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ledger/log_file_reader.h"
#include "ledger/record_merger.h"

namespace mb {

class ParsePipeline {
 public:
  // threads: the number of files read at once; 1 reads each file on the caller's thread when it is
  // submitted. Workers start as files arrive, up to that number.
  ParsePipeline(const TimeZone& zone, unsigned threads, std::size_t chunk_bytes, RecordMerger& merger);
  // Stops the workers without waiting for the queued files (after an exception) and joins them.
  ~ParsePipeline();
  ParsePipeline(const ParsePipeline&) = delete;
  ParsePipeline& operator=(const ParsePipeline&) = delete;

  // Queues a file. While too many files are in flight, merges finished ones first, so a walk feeding
  // the pipeline never holds more than a few times `threads` files.
  void submit(LogFileJob job);
  // Waits for every queued file and merges it.
  void finish();

 private:
  struct Slot {
    bool done = false;
    FileRecords records;
  };
  // One file's records: nothing when the file, or the reader for it, fails. Never throws.
  FileRecords read_one(std::optional<LogFileReader>& reader, const LogFileJob& job) const;
  void work();
  // Merges the next file in order if it is done, else waits for a worker to finish one.
  void merge_or_wait(std::unique_lock<std::mutex>& lock);
  void stop();

  const TimeZone zone_;
  const std::size_t chunk_bytes_;
  unsigned threads_;
  RecordMerger& merger_;
  std::optional<LogFileReader> own_reader_;  // for reading on the caller's thread; set up with a file

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable file_done_;
  std::deque<std::pair<std::uint64_t, LogFileJob>> queue_;  // file number, file
  std::vector<Slot> slots_;                                 // file number % size: finished files
  std::uint64_t submitted_ = 0;
  std::uint64_t merged_ = 0;
  unsigned idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace mb
