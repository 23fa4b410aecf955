/*
 * Runs one function on several threads and keeps the first exception under a mutex, rethrowing it
 * only after every worker has joined.
 */
#include "ledger/worker_threads.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace mb {

void run_on_threads(unsigned threads, const std::function<void()>& work) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto guarded = [&]() noexcept {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      // Later failures are dropped, so only the first one reaches the caller.
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned k = 1; k < threads; ++k) {
    try {
      workers.emplace_back(guarded);
    } catch (...) {
      break;  // no more threads to be had: go on with those there are
    }
  }
  // The calling thread always works too, so with threads at 0 or 1, or no worker started, work
  // still runs once.
  guarded();
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mb
