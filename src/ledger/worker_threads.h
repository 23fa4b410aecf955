#pragma once
// Runs one piece of work on several threads at once, for work that shares its items out itself.
#include <functional>

namespace mb {

// Runs `work` on the calling thread and on up to threads - 1 more, and returns when all have returned.
// Fewer threads when no more can be had. An exception from any of them is rethrown (the first one)
// once all have stopped; `work` should then make the others run out of items.
void run_on_threads(unsigned threads, const std::function<void()>& work);

}  // namespace mb
