#include "ledger/parse_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/log_fixture.h"

// The read buffers of the log readers are the program's only over-aligned array allocations. This test
// executable replaces them, so that a test can make the next few fail as they would when memory runs
// out.
namespace {
std::atomic<int> g_buffer_failures{0};
}  // namespace

void* operator new[](std::size_t size, std::align_val_t alignment) {
  for (int left = g_buffer_failures.load(); left > 0;) {
    if (g_buffer_failures.compare_exchange_weak(left, left - 1)) throw std::bad_alloc();
  }
  const auto align = static_cast<std::size_t>(alignment);
  void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (!block) throw std::bad_alloc();
  return block;
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}

namespace mb {
namespace {

constexpr int kFiles = 12;

std::string assistant_line(int file) {
  return R"({"type":"assistant","timestamp":"2024-05-01T12:00:00Z","message":{"id":"msg_)" +
         std::to_string(file) +
         R"(","model":"m","usage":{"input_tokens":1}}})"
         "\n";
}

std::size_t records_read(const test::TempProfile& profile, unsigned threads) {
  RecordMerger merger;
  ParsePipeline pipeline(TimeZone::utc(), threads, 4096, merger);
  for (int file = 0; file < kFiles; ++file) {
    const auto path = profile.claude() / "p" / ("s" + std::to_string(file) + ".jsonl");
    pipeline.submit({path.string(), Source::claude_code, merger.intern("p")});
  }
  pipeline.finish();
  return merger.take().size();
}

// A file whose reading fails (here: no memory for the read buffer) yields nothing, on the caller's
// thread and on a worker alike; the parse goes on and every other file is read in full.
TEST(ParsePipeline, AFailedReadCostsOnlyThatFile) {
  const test::TempProfile profile;
  for (int file = 0; file < kFiles; ++file) {
    test::write_file(profile.claude() / "p" / ("s" + std::to_string(file) + ".jsonl"), assistant_line(file));
  }
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    EXPECT_EQ(records_read(profile, threads), std::size_t{kFiles});
    g_buffer_failures = 1;
    EXPECT_EQ(records_read(profile, threads), std::size_t{kFiles - 1});
    EXPECT_EQ(g_buffer_failures.load(), 0) << "no read asked for a buffer";
  }
}

}  // namespace
}  // namespace mb
