/*
 * Tests that the system thread facility runs a job on a new thread, and that spawn_detached turns
 * a failure of the facility's spawn function into a SpawnError whose text names the reason once.
 */
#include "app/thread_facility.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace mb {
namespace {

TEST(SystemThreadFacility, RunsTheJobOnAThreadOfItsOwn) {
  // The promise is shared with the job, so it stays alive even if the test stops waiting before
  // the detached thread runs.
  auto ran_on = std::make_shared<std::promise<std::thread::id>>();
  auto result = ran_on->get_future();
  spawn_detached(system_thread_facility(), [ran_on] { ran_on->set_value(std::this_thread::get_id()); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(result.get(), std::this_thread::get_id());
}

TEST(SpawnDetached, ASpawnFailureNamesItsReasonOnce) {
  const struct {
    const char* name;
    std::function<void()> fail;
    std::string_view expected;
  } cases[] = {
      {"system error", [] { throw std::system_error(EAGAIN, std::generic_category()); },
       "failed to spawn thread: Resource temporarily unavailable"},
      {"already a SpawnError", [] { throw SpawnError("no threads left"); },
       "failed to spawn thread: no threads left"},
      {"something else", [] { throw 7; }, "failed to spawn thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadFacility facility = system_thread_facility();
    // Only spawn is replaced; it throws the case's exception. A SpawnError's own message gets the
    // prefix once, not twice, and an exception of unknown type gets the bare prefix.
    facility.spawn = [&](std::function<void()>) { c.fail(); };
    try {
      spawn_detached(facility, [] {});
      ADD_FAILURE() << "no SpawnError";
    } catch (const SpawnError& e) {
      EXPECT_EQ(std::string_view(e.what()), c.expected);
    }
  }
}

}  // namespace
}  // namespace mb
