/*
 * Tests a fixed-size worker pool. Queued jobs run on at most the configured number of workers, and
 * the destructor runs what is still queued. Thrown exceptions go to a report callback, and a
 * custom spawn function shows how the pool copes when threads fail to start. Gate holds jobs under
 * one mutex and condition variable until the test opens it. It counts the jobs running, the most
 * running at once and the jobs done.
 */
#include "app/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/thread_facility.h"

namespace mb {
namespace {

using namespace std::chrono_literals;

// Jobs that hold until the test lets them go, and count how many run at once.
class Gate {
 public:
  // The first notify lets wait_running see the new job before it blocks on open_; the second lets
  // wait_done see it finish.
  void pass() {
    std::unique_lock lock(mutex_);
    ++running_;
    peak_ = std::max(peak_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --running_;
    ++done_;
    changed_.notify_all();
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_running(int n) {
    std::unique_lock lock(mutex_);
    // Waits at most 20 seconds and returns false on timeout, so a stuck pool fails the assertion
    // instead of hanging the test.
    return changed_.wait_for(lock, 20s, [&] { return running_ >= n; });
  }
  bool wait_done(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return done_ >= n; });
  }
  int peak() {
    const std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int running_ = 0;
  int peak_ = 0;
  int done_ = 0;
};

TEST(WorkerPool, RunsEveryQueuedJobOnAtMostItsWorkers) {
  Gate gate;
  WorkerPool pool(2);
  for (int i = 0; i < 12; ++i) pool.submit([&] { gate.pass(); });
  // Both workers must be inside the gate before it opens, so a peak of 2 shows that two workers
  // ran jobs at once and no third one did.
  ASSERT_TRUE(gate.wait_running(2));
  EXPECT_EQ(pool.workers(), 2u);
  gate.open();
  ASSERT_TRUE(gate.wait_done(12));
  EXPECT_EQ(gate.peak(), 2);
}

TEST(WorkerPool, DestructionRunsWhatIsStillQueued) {
  int ran = 0;  // one worker: the jobs never overlap
  {
    WorkerPool pool(1);
    for (int i = 0; i < 5; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran, 5);
}

TEST(WorkerPool, AJobThatThrowsIsReportedAndTheWorkerGoesOn) {
  std::mutex mutex;
  std::vector<std::string> reports;
  bool later_job_ran = false;
  {
    // Reports can arrive from the worker thread, so access to reports is guarded by the mutex.
    WorkerPool pool(1, {}, [&](std::string_view line) {
      const std::lock_guard lock(mutex);
      reports.emplace_back(line);
    });
    pool.submit([] { throw std::runtime_error("boom"); });
    pool.submit([] { throw 42; });
    pool.submit([&] { later_job_ran = true; });
  }
  EXPECT_TRUE(later_job_ran);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("boom"), std::string::npos);
  EXPECT_NE(reports[1].find("unknown exception"), std::string::npos);
}

TEST(WorkerPool, NoWorkerAtAllRefusesTheJobWithASpawnError) {
  WorkerPool pool(2, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  bool ran = false;
  try {
    pool.submit([&] { ran = true; });
    FAIL() << "no SpawnError";
  } catch (const SpawnError& e) {
    // rfind at position 0 tests a prefix: the message must begin with kSpawnFailedText.
    EXPECT_EQ(std::string(e.what()).rfind(kSpawnFailedText, 0), 0u) << e.what();
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.workers(), 0u);
}

TEST(WorkerPool, ABusyWorkerTakesTheJobWhenNoSecondOneCanStart) {
  Gate gate;
  int started = 0;
  // The first spawn starts a real thread and every later one throws, so the pool holds one worker
  // although three are allowed.
  WorkerPool pool(3, [&](std::function<void()> body) {
    if (started++ > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  pool.submit([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_running(1));
  pool.submit([&] { gate.pass(); });  // no SpawnError: the running worker comes to it
  gate.open();
  ASSERT_TRUE(gate.wait_done(2));
  EXPECT_EQ(pool.workers(), 1u);
}

}  // namespace
}  // namespace mb
