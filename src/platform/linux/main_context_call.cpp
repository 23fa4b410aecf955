/*
 * Runs a job on a GLib main context's thread and blocks for its result: the job and its outcome
 * sit in a shared PendingCall, the idle callback fills it in and signals, and an escaping
 * exception becomes the returned text.
 */
#include "platform/linux/main_context_call.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "app/thread_facility.h"

namespace mb {

namespace {

PlatformError run_guarded(const std::function<PlatformError()>& job) {
  try {
    return job();
  } catch (...) {
    return exception_text(std::current_exception());
  }
}

// Shared between the waiting caller and the main loop's callback, which may outlive each other.
struct PendingCall {
  std::function<PlatformError()> job;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  PlatformError result;
};

gboolean run_pending_call(gpointer data) {
  auto& call = *static_cast<std::shared_ptr<PendingCall>*>(data);
  PlatformError result = run_guarded(call->job);
  {
    const std::lock_guard guard(call->lock);
    call->result = std::move(result);
    call->done = true;
  }
  call->finished.notify_one();
  return G_SOURCE_REMOVE;
}

// The source's destroy function drops the source's share of the PendingCall, so the call lives
// until whichever side finishes last.
void free_pending_call(gpointer data) {
  delete static_cast<std::shared_ptr<PendingCall>*>(data);
}

}  // namespace

PlatformError call_on_main_context(GMainContext* context, std::function<PlatformError()> job) {
  if (g_main_context_is_owner(context)) return run_guarded(job);
  auto call = std::make_shared<PendingCall>();
  call->job = std::move(job);
  g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_pending_call,
                             new std::shared_ptr<PendingCall>(call), free_pending_call);
  std::unique_lock guard(call->lock);
  // The predicate covers a job that finished before the wait began, including invoke_full running
  // it inline on this thread, and spurious wakeups.
  call->finished.wait(guard, [&] { return call->done; });
  return std::move(call->result);
}

}  // namespace mb
