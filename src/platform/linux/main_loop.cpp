#include "platform/linux/main_loop.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "app/thread_facility.h"

namespace mb::platform {
namespace {

std::atomic<std::thread::id> main_thread_id;

void run_task(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "a task on the event loop failed: %s\n", text.c_str());
  }
}

gboolean run_queued_task(gpointer data) {
  run_task(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_queued_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main_loop(std::function<void()> task) {
  if (on_main_thread()) {
    run_task(task);
    return;
  }
  // Always queued, never run here: g_main_context_invoke would run it on this thread whenever the loop
  // is not running yet and the default context is free to acquire.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_queued_task, new std::function<void()>(std::move(task)),
                        delete_queued_task);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace mb::platform
