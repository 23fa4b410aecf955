#include "app/thread_facility.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace mb {
namespace {

std::string spawn_error_text(std::string_view reason) {
  std::string text(kSpawnFailedText);
  if (!reason.empty()) text.append(": ").append(reason);
  return text;
}

// The body of every worker thread: nothing may escape it, since an exception leaving a thread's entry
// ends the whole process.
void run_job(const std::function<void()>& job, const std::function<void(std::string_view)>& report) noexcept {
  std::exception_ptr failure;
  try {
    job();
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    report("meterbloom: a background thread ended: " + exception_text(failure));
  } catch (...) {
    // Nowhere left to report to.
  }
}

}  // namespace

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

SpawnError::SpawnError(std::string_view reason) : std::runtime_error(spawn_error_text(reason)) {}

ThreadFacility system_thread_facility() {
  return ThreadFacility{
      .spawn = [](std::function<void()> body) { std::thread(std::move(body)).detach(); },
      .wait =
          [](std::chrono::seconds duration) {
            std::this_thread::sleep_for(duration);
            return true;
          },
      // One call per line, so lines of concurrent threads do not interleave.
      .report =
          [](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
          },
  };
}

void spawn_detached(const ThreadFacility& facility, std::function<void()> job) {
  try {
    facility.spawn([job = std::move(job), report = facility.report] { run_job(job, report); });
  } catch (const SpawnError&) {
    throw;
  } catch (const std::exception& e) {
    throw SpawnError(e.what());
  } catch (...) {
    throw SpawnError("");
  }
}

}  // namespace mb
