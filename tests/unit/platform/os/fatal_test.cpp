// Unrecoverable failures and the immediate end of the process: one line,
// exit code 101, no exit handlers, from any thread.
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace dorvo::platform {
namespace {

// Registered in the dying process: its text must never show.
void exit_handler() { std::fputs("an exit handler ran\n", stderr); }

TEST(FatalDeathTest, WritesOneLineAndEndsWithCode101WithoutExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exit_handler);
        fatal("cannot start:\nthe system said\rno");
      },
      ::testing::ExitedWithCode(FATAL_EXIT_CODE), "^cannot start: the system said no\n$");
  // From another thread, while the main thread waits for it.
  EXPECT_EXIT(
      {
        std::atexit(exit_handler);
        std::thread([] { fatal("building the configuration failed"); }).join();
      },
      ::testing::ExitedWithCode(FATAL_EXIT_CODE), "^building the configuration failed\n$");
}

TEST(EndProcessDeathTest, EndsWithTheCodeAfterWritingOutBufferedOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exit_handler);
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("still buffered", stderr);
        end_process(7);
      },
      ::testing::ExitedWithCode(7), "^still buffered$");
}

}  // namespace
}  // namespace dorvo::platform
