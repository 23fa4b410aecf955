#pragma once
// Handing work to the GTK event loop. GTK, WebKit and the desktop services' GDBus objects belong to the
// thread that runs the loop (the global default main context); the core's threads (the tick, the command
// workers) reach them only through these two calls.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace mb::platform {

// Records the calling thread as the one that runs the event loop. run() calls it first of all, since the
// loop's objects are made on that thread before the loop runs.
void mark_main_thread();
// The marked thread, or a thread that owns the default main context at the moment (one that runs it).
bool on_main_thread();

// Runs the task on the event-loop thread: at once when called there, else queued on the default main
// context; one posted after the loop has ended is never run. An exception that escapes
// the task ends only the task: it is reported on the standard error stream.
void post_to_main_loop(std::function<void()> task);

// Runs the task on the event-loop thread and waits for its result; an exception that escapes the task
// reaches the caller. Never call it from a thread that the event loop waits for, nor once the loop has
// ended.
template <typename F>
auto call_on_main_loop(F task) -> std::invoke_result_t<F> {
  using Result = std::invoke_result_t<F>;
  if (on_main_thread()) return task();
  auto job = std::make_shared<std::packaged_task<Result()>>(std::move(task));
  auto result = job->get_future();
  post_to_main_loop([job] { (*job)(); });
  return result.get();
}

}  // namespace mb::platform
