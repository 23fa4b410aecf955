#pragma once
// For the tests of the desktop services (platform tests only: it needs GLib): the process's main loop on
// a thread of its own, standing in for the shell's GTK main loop.
#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace mb::test {

// Runs the global default main context on a thread until the object goes. Objects that the shell creates
// on its main loop are created (and destroyed) here through run().
class MainLoopThread {
 public:
  MainLoopThread() : loop_(g_main_loop_new(g_main_context_default(), FALSE)) {
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;
  ~MainLoopThread() {
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
  }

  // Runs the job on the loop's thread and waits for its result. Not for use on the loop's thread itself.
  template <typename Job>
  auto run(Job job) -> std::invoke_result_t<Job> {
    using Result = std::invoke_result_t<Job>;
    struct Call {
      explicit Call(Job j) : job(std::move(j)) {}
      Job job;
      std::mutex lock;
      std::condition_variable finished;
      bool done = false;
      std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    } call(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto& call = *static_cast<Call*>(data);
          if constexpr (std::is_void_v<Result>) {
            call.job();
          } else {
            call.result.emplace(call.job());
          }
          const std::lock_guard guard(call.lock);
          call.done = true;
          call.finished.notify_one();
          return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    std::unique_lock guard(call.lock);
    call.finished.wait(guard, [&] { return call.done; });
    if constexpr (!std::is_void_v<Result>) return std::move(*call.result);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace mb::test
