/*
 * Runs work on a named thread with a chosen stack size and blocks until it ends; the context build
 * catches whatever its build throws, so a failed build, like a failed spawn, ends the process
 * through fatal_error with its text.
 */
#include "platform/linux/context_thread.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/thread_facility.h"
#include "platform/linux/fatal_error.h"

namespace mb::platform {
namespace {

// Handed to the new thread by address; it can stay on the caller's stack because run_on_thread
// joins before it returns.
struct ThreadStart {
  const char* name;
  std::function<void()> body;
};

void* thread_main(void* data) {
  auto& start = *static_cast<ThreadStart*>(data);
  pthread_setname_np(pthread_self(), start.name);
  start.body();
  return nullptr;
}

}  // namespace

bool run_on_thread(std::size_t stack_size, const char* name, std::function<void()> body) {
  ThreadStart start{name, std::move(body)};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                       pthread_create(&thread, &attributes, thread_main, &start) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return false;
  pthread_join(thread, nullptr);
  return true;
}

AppContext build_context_on_thread(const std::function<AppContext()>& build) {
  std::optional<AppContext> context;
  std::string failure;
  const bool ran = run_on_thread(kContextThreadStackSize, kContextThreadName, [&] {
    try {
      context.emplace(build());
    } catch (...) {
      failure = exception_text(std::current_exception());
    }
  });
  if (!ran) fatal_error(kContextThreadSpawnFailedText);
  // context is empty only when build threw, so failure holds the thrown text here.
  if (!context) fatal_error(std::string(kContextBuildFailedText) + failure);
  return std::move(*context);
}

}  // namespace mb::platform
