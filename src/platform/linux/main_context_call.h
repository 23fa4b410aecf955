#pragma once
// Runs an operation on the thread of a GLib main context and waits for its outcome: how the tick thread
// and other workers reach objects that live on the main loop.
#include <glib.h>

#include <functional>

#include "app/app_handle.h"

namespace mb {

// Runs the job on the thread that runs the context and waits until it has run. On that thread itself, or
// when no thread runs the context and this one may take it, the job runs at once. An exception that
// escapes the job is answered as its text. The caller must not hold anything the main loop waits for.
PlatformError call_on_main_context(GMainContext* context, std::function<PlatformError()> job);

}  // namespace mb
