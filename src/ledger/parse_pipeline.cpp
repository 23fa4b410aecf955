#include "ledger/parse_pipeline.h"

#include <algorithm>
#include <system_error>

namespace mb {

namespace {

// Files read ahead of the next one to merge, per worker: enough to keep every worker busy behind one
// slow file, few enough that waiting results stay small.
constexpr unsigned kWindowPerThread = 16;

}  // namespace

ParsePipeline::ParsePipeline(const TimeZone& zone, unsigned threads, std::size_t chunk_bytes,
                             RecordMerger& merger)
    : zone_(zone), chunk_bytes_(chunk_bytes), threads_(std::max(threads, 1u)), merger_(merger) {
  if (threads_ > 1) slots_.resize(std::size_t{threads_} * kWindowPerThread);
}

ParsePipeline::~ParsePipeline() {
  stop();
}

void ParsePipeline::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

FileRecords ParsePipeline::read_one(std::optional<LogFileReader>& reader, const LogFileJob& job) const {
  try {
    if (!reader) reader.emplace(zone_, chunk_bytes_);
    return reader->read(job);
  } catch (...) {
    // A file that cannot be held in memory, or a reader that cannot be set up for it, yields nothing;
    // the next file tries again.
    return FileRecords();
  }
}

void ParsePipeline::submit(LogFileJob job) {
  if (threads_ == 1) {
    merger_.add(read_one(own_reader_, job));
    return;
  }
  std::unique_lock lock(mutex_);
  while (submitted_ - merged_ >= slots_.size()) merge_or_wait(lock);
  if (idle_ == 0 && workers_.size() < threads_) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: go on with the workers there are, or read here when there are none (then
      // nothing was queued before).
      if (workers_.empty()) {
        threads_ = 1;
        lock.unlock();
        submit(std::move(job));
        return;
      }
    }
  }
  queue_.emplace_back(submitted_++, std::move(job));
  work_ready_.notify_one();
}

void ParsePipeline::finish() {
  std::unique_lock lock(mutex_);
  while (merged_ < submitted_) merge_or_wait(lock);
  lock.unlock();
  stop();
}

void ParsePipeline::merge_or_wait(std::unique_lock<std::mutex>& lock) {
  Slot& slot = slots_[merged_ % slots_.size()];
  if (!slot.done) {
    file_done_.wait(lock);
    return;
  }
  FileRecords records = std::move(slot.records);
  slot = Slot{};
  ++merged_;
  lock.unlock();
  merger_.add(std::move(records));
  lock.lock();
}

void ParsePipeline::work() {
  std::optional<LogFileReader> reader;  // set up with the first file, so its failure is that file's
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto [number, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    FileRecords records = read_one(reader, job);
    lock.lock();
    Slot& slot = slots_[number % slots_.size()];
    slot.records = std::move(records);
    slot.done = true;
    if (number == merged_) file_done_.notify_one();
  }
}

}  // namespace mb
