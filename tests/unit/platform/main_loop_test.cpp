#include "platform/linux/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace mb::platform {
namespace {

class MainLoopTest : public testing::Test {
 protected:
  void SetUp() override { mark_main_thread(); }

  // Runs the default main context until the condition holds (at most ten seconds).
  template <typename Condition>
  bool iterate_until(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(MainLoopTest, ATaskPostedOnTheLoopThreadRunsAtOnce) {
  bool ran = false;
  post_to_main_loop([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(call_on_main_loop([] { return 7; }), 7);
}

TEST_F(MainLoopTest, TasksPostedFromOtherThreadsRunOnTheLoopThreadInOrder) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      post_to_main_loop([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  poster.join();
  EXPECT_TRUE(order.empty()) << "nothing runs until the loop does";
  ASSERT_TRUE(iterate_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(MainLoopTest, AWorkerWaitsForTheResultComputedOnTheLoopThread) {
  std::atomic<bool> done = false;
  std::thread::id ran_on;
  int result = 0;
  std::thread worker([&] {
    result = call_on_main_loop([&] {
      ran_on = std::this_thread::get_id();
      return 42;
    });
    done = true;
  });
  ASSERT_TRUE(iterate_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(MainLoopTest, ATaskThatThrowsEndsOnlyItself) {
  bool later_ran = false;
  std::thread poster([&] {
    post_to_main_loop([] { throw std::runtime_error("task failed"); });
    post_to_main_loop([&] { later_ran = true; });
  });
  poster.join();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(iterate_until([&] { return later_ran; }));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("task failed"), std::string::npos);
  EXPECT_NO_THROW(post_to_main_loop([] { throw std::runtime_error("at once"); }));
}

// The desktop services' tests run the default main context on a thread of their own that nobody marks:
// owning the context is what makes a thread the loop's.
TEST(MainLoopOwnerTest, AThreadRunningTheDefaultContextIsTheLoopThread) {
  // The marked thread lives on (so that no other thread can get its id) but runs nothing.
  std::promise<void> is_marked;
  std::promise<void> release_marked;
  std::thread marked([&is_marked, done = release_marked.get_future()] {
    mark_main_thread();
    is_marked.set_value();
    done.wait();
  });
  is_marked.get_future().wait();

  std::atomic<bool> stop = false;
  std::thread loop([&] {
    while (!stop) g_main_context_iteration(nullptr, TRUE);
  });
  EXPECT_FALSE(on_main_thread());
  const auto [on_loop, nested, loop_id] = call_on_main_loop([] {
    return std::tuple(on_main_thread(), call_on_main_loop([] { return 5; }), std::this_thread::get_id());
  });
  EXPECT_TRUE(on_loop);
  EXPECT_EQ(nested, 5) << "a call from the loop's own thread runs at once instead of waiting for itself";
  EXPECT_NE(loop_id, std::this_thread::get_id());

  stop = true;
  post_to_main_loop([] {});  // wakes the loop so that it sees the stop
  loop.join();
  release_marked.set_value();
  marked.join();
}

}  // namespace
}  // namespace mb::platform
