/*
 * Runs a body on a separate thread that is created with a given stack size and name, and waits for
 * that thread to finish. run_on_thread answers whether the thread could be created, and runs
 * nothing when it cannot. build_context_on_thread makes an AppContext on such a thread and answers
 * it; when the build throws, the process ends with code 101 after printing a single line.
 */
#include "platform/linux/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace mb::platform {
namespace {

TEST(ContextThreadTest, TheBodyRunsOnANamedThreadWithTheStackAskedForAndIsWaitedFor) {
  std::size_t stack_size = 0;
  std::string name;
  std::thread::id body_thread;
  const bool ran = run_on_thread(kContextThreadStackSize, kContextThreadName, [&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    char buffer[16] = {};
    // Linux thread names hold at most 15 characters plus the NUL, hence the 16-byte buffer.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    body_thread = std::this_thread::get_id();
  });
  EXPECT_TRUE(ran);
  // The stack is only checked against a floor, because the size reported can exceed the size asked
  // for.
  EXPECT_GE(stack_size, std::size_t{8 * 1024 * 1024});
  EXPECT_EQ(name, "create-context");
  EXPECT_NE(body_thread, std::thread::id());
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(ContextThreadTest, AThreadThatCannotBeCreatedRunsNothing) {
  bool ran_body = false;
  // No stack of half the address space can be allocated, so creation fails and the body never
  // runs.
  const bool created = run_on_thread(std::numeric_limits<std::size_t>::max() / 2, kContextThreadName,
                                     [&] { ran_body = true; });
  EXPECT_FALSE(created);
  EXPECT_FALSE(ran_body);
}

TEST(ContextThreadTest, AnswersTheContextTheBuildMade) {
  const AppContext context = build_context_on_thread([] { return context_thread_main({}); });
  EXPECT_EQ(context.config.product_name, "Meterbloom");
  EXPECT_EQ(context.config.windows.size(), 1u);
}

TEST(ContextThreadDeathTest, ABuildThatFailsEndsTheProcessWithCode101AndOneLine) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, which
  // suits code that creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_thread([]() -> AppContext { throw std::runtime_error("no icon"); }),
              testing::ExitedWithCode(101),
              "^the generated application context failed during its creation: no icon\n$");
}

}  // namespace
}  // namespace mb::platform
