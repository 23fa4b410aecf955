#pragma once
// How the program starts its detached worker threads, waits between ticks and reports a thread's
// failure. Production uses the system's; tests inject their own to fail a spawn, run many ticks in
// milliseconds and read the reports.
#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mb {

inline constexpr std::string_view kSpawnFailedText = "failed to spawn thread";

// A worker thread could not be created. It is fatal for the code that asked for the thread: the setup
// step ends the process, the tick thread ends. what() begins with kSpawnFailedText.
class SpawnError : public std::runtime_error {
 public:
  explicit SpawnError(std::string_view reason);
};

struct ThreadFacility {
  // Starts a thread running the body and lets it run detached. Throws when no thread can be created
  // (std::thread throws std::system_error).
  std::function<void(std::function<void()> body)> spawn;
  // The tick's pause. Answers whether to go on: production always sleeps and answers true; a test
  // answers false to end the loop.
  std::function<bool(std::chrono::seconds)> wait;
  // One line on the standard error stream (which a desktop session does not show).
  std::function<void(std::string_view line)> report;
};

// The text of a caught failure: what() of a std::exception, else "unknown exception".
std::string exception_text(const std::exception_ptr& failure);

// Unnamed threads with the default stack size, std::this_thread::sleep_for, stderr.
ThreadFacility system_thread_facility();

// Starts a detached thread running the job. A failure that escapes the job ends only that thread and is
// reported through facility.report. Throws SpawnError when the thread cannot be created.
void spawn_detached(const ThreadFacility& facility, std::function<void()> job);

}  // namespace mb
