#include "platform/linux/main_loop.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "app/thread_facility.h"

namespace mb::platform {
namespace {

std::atomic<std::thread::id> main_thread_id;

// The tasks on their way to the loop thread, in the order they were posted. Each queued task has one
// idle source that runs the oldest task. The hand-over goes through this lock rather than a source's
// data so that every tool that checks threads (ThreadSanitizer) sees it; GLib's own lock it does not.
struct TaskQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
};

// Never destroyed: a task that is dropped at exit may post again while it is destroyed.
TaskQueue& task_queue() {
  static auto* queue = new TaskQueue;
  return *queue;
}

void run_task(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "a task on the event loop failed: %s\n", text.c_str());
  }
}

gboolean run_oldest_task(gpointer) {
  std::function<void()> task;
  {
    auto& queue = task_queue();
    const std::lock_guard lock(queue.mutex);
    if (queue.tasks.empty()) return G_SOURCE_REMOVE;
    task = std::move(queue.tasks.front());
    queue.tasks.pop_front();
  }
  run_task(task);
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() {
  main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id() ||
         g_main_context_is_owner(g_main_context_default());
}

void post_to_main_loop(std::function<void()> task) {
  if (on_main_thread()) {
    run_task(task);
    return;
  }
  {
    auto& queue = task_queue();
    const std::lock_guard lock(queue.mutex);
    queue.tasks.push_back(std::move(task));
  }
  // Always queued, never run here: g_main_context_invoke would run it on this thread whenever the loop
  // is not running yet and the default context is free to acquire.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_oldest_task, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace mb::platform
