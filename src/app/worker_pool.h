#pragma once
// A small pool for blocking command work (the key commands' jobs: a network fetch, the credential store
// and its unlock dialog, file writes), so that the thread that delivers the page's calls never waits on
// it.
//
// At most a fixed number of worker threads, started as they are needed and then kept; jobs beyond
// them wait in a queue, first in first out, and every queued job runs. The pool joins its workers when
// it is destroyed, after they have run every job still queued.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace mb {

// Enough for the few key checks a user can start at once; more calls simply queue.
inline constexpr std::size_t kCommandWorkers = 4;

class WorkerPool {
 public:
  // Starts one worker thread running the body; throws when no thread can be created (std::thread
  // throws std::system_error). Tests inject a starter that fails.
  using StartThread = std::function<std::thread(std::function<void()> body)>;
  // Where a job's escaped failure is reported (one line).
  using Report = std::function<void(std::string_view line)>;

  explicit WorkerPool(std::size_t max_workers = kCommandWorkers, StartThread start = {}, Report report = {});
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Queues the job and starts a worker for it when every worker is busy and the limit allows. A job
  // should catch its own failures; one that escapes is reported and the worker goes on. Throws
  // SpawnError, leaving nothing queued, when no worker exists and none can be started.
  void submit(std::function<void()> job);

  // The number of worker threads started so far.
  std::size_t workers() const;

 private:
  void work();

  const std::size_t max_workers_;
  StartThread start_;
  Report report_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // workers waiting for a job
  bool stopping_ = false;
};

}  // namespace mb
