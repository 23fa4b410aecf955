#include "app/worker_pool.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/thread_facility.h"

namespace mb {

WorkerPool::WorkerPool(std::size_t max_workers, StartThread start, Report report)
    : max_workers_(max_workers == 0 ? 1 : max_workers), start_(std::move(start)), report_(std::move(report)) {
  threads_.reserve(max_workers_);  // so a started thread is never dropped by a failed push_back
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  if (!report_) {
    report_ = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> job) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && threads_.size() < max_workers_) {
    try {
      threads_.push_back(start_([this] { work(); }));
    } catch (...) {
      // Busy workers will still come to the job; with none at all it would wait for ever.
      if (threads_.empty()) {
        queue_.pop_back();
        throw SpawnError(exception_text(std::current_exception()));
      }
    }
  }
  wake_.notify_one();
}

std::size_t WorkerPool::workers() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::optional<std::string> failure;
    try {
      job();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (failure) {
      try {
        report_("meterbloom: a command job ended: " + *failure);
      } catch (...) {
        // Nowhere left to report to; the worker goes on.
      }
    }
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
}

}  // namespace mb
