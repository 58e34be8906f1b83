// The asynchronous runtime: blocking work runs on its own pool and does not
// hold a worker thread while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "framework/runtime.h"

namespace dorvo::frame {
namespace {

constexpr auto WAIT = std::chrono::seconds(10);

// Waits until `n` parties have arrived, or gives up after WAIT.
class Meeting {
 public:
  explicit Meeting(int n) : left_(n) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) all_.notify_all();
    return all_.wait_for(lock, WAIT, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int left_;
};

std::thread::id worker_thread_of(Runtime& rt) {
  std::promise<std::thread::id> id;
  asio::post(rt.executor(), [&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

TEST(Runtime, BlockingWorkDoesNotHoldTheWorker) {
  Runtime rt(RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
  const auto worker = worker_thread_of(rt);
  Meeting both_blocking(2);
  struct Seen {
    bool met = false;
    std::thread::id blocking_on, resumed_on;
  };
  auto task = [&](Seen& seen, std::promise<void>& done) -> asio::awaitable<void> {
    seen.met = co_await rt.run_blocking([&] {
      seen.blocking_on = std::this_thread::get_id();
      // Both tasks can be here at once only if the one worker is free
      // while the first one blocks.
      return both_blocking.arrive_and_wait();
    });
    seen.resumed_on = std::this_thread::get_id();
    done.set_value();
  };
  Seen a, b;
  std::promise<void> a_done, b_done;
  auto a_future = a_done.get_future(), b_future = b_done.get_future();
  rt.spawn(task(a, a_done));
  rt.spawn(task(b, b_done));
  ASSERT_EQ(a_future.wait_for(WAIT * 2), std::future_status::ready);
  ASSERT_EQ(b_future.wait_for(WAIT * 2), std::future_status::ready);
  EXPECT_TRUE(a.met);
  EXPECT_TRUE(b.met);
  for (const Seen* s : {&a, &b}) {
    EXPECT_NE(s->blocking_on, worker);
    EXPECT_EQ(s->resumed_on, worker);  // back on the worker pool
  }
}

TEST(Runtime, RunBlockingGivesTheResultAndRunsVoidWork) {
  Runtime rt(RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  std::promise<int> result;
  auto f = result.get_future();
  bool ran = false;
  // Coroutine state lives in parameters, not in the captures of a
  // temporary lambda, which would be gone by the time the task resumes.
  rt.spawn([](Runtime& rt, bool& ran, std::promise<int>& result) -> asio::awaitable<void> {
    co_await rt.run_blocking([&] { ran = true; });
    int v = co_await rt.run_blocking([] { return 41; });
    result.set_value(v + 1);
  }(rt, ran, result));
  ASSERT_EQ(f.wait_for(WAIT), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
  EXPECT_TRUE(ran);
}

// Blocking work that owns heap memory: the closure must be moved into the
// pool once and destroyed once (an address sanitizer run catches a second
// destruction).
TEST(Runtime, BlockingWorkOwningMemoryIsDestroyedOnce) {
  Runtime rt;
  std::promise<std::string> got;
  // The lambda outlives the task: a coroutine lambda's captures live in the
  // lambda object, not in the coroutine frame.
  auto task = [&rt](std::promise<std::string>& out) -> asio::awaitable<void> {
    std::string text(1000, 'x');
    std::vector<int> numbers(100, 7);
    auto work = [text, numbers] { return text + std::to_string(numbers.size()); };
    std::string result = co_await rt.run_blocking(std::move(work));
    out.set_value(std::move(result));
  };
  rt.spawn(task(got));
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(WAIT), std::future_status::ready);
  EXPECT_EQ(future.get(), std::string(1000, 'x') + "100");
}

TEST(Runtime, DroppedHandleDoesNotCancel) {
  std::promise<void> done;
  auto finished = done.get_future();
  std::latch go(1);
  Runtime rt;
  {
    TaskHandle handle = rt.spawn([](Runtime& rt, std::latch& go, std::promise<void>& done) -> asio::awaitable<void> {
      co_await rt.run_blocking([&] { go.wait(); });
      done.set_value();
    }(rt, go, done));
    EXPECT_FALSE(handle.finished());
  }  // dropped while the task waits
  go.count_down();
  EXPECT_EQ(finished.wait_for(WAIT), std::future_status::ready);
}

TEST(Runtime, HandleTellsTheEndEvenOfAFailedTask) {
  Runtime rt(RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  TaskHandle handle = rt.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("task failed on purpose");
    co_return;
  }());
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (!handle.finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(handle.finished());
}

}  // namespace
}  // namespace dorvo::frame
