// The asynchronous runtime: a worker pool for asynchronous commands and a
// separate pool for blocking work, with C++20 coroutines (asio awaitables).
// Blocking work is awaited without holding a worker thread. Every App owns
// one (App::runtime()); commands reach it through their call.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/invoke.h"

namespace dorvo::frame {

// The answer of a call whose command's task was destroyed unfinished.
inline constexpr std::string_view DROPPED_TASK_TEXT = "worker";

struct RuntimeOptions {
  std::size_t worker_threads = 0;    // 0: one per hardware thread (at least 2)
  std::size_t blocking_threads = 0;  // 0: 16
};

// Tells whether a spawned task has ended. Dropping it does not cancel the
// task.
class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<std::atomic<bool>> finished) : finished_(std::move(finished)) {}
  bool finished() const { return finished_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> finished_;
};

class Runtime {
 public:
  using Executor = asio::thread_pool::executor_type;

  explicit Runtime(RuntimeOptions options = {});
  // Stops both pools and joins their threads; tasks not yet ended are
  // abandoned.
  ~Runtime();
  // Waits until every task has ended, and with it all blocking work: the
  // pools' threads end then, and later work is not run. For the end of an
  // application's runtime, off the thread that ends the application.
  void wait_for_tasks();
  // How many spawned tasks have not ended yet.
  std::size_t tasks_at_work() const { return tasks_at_work_->load(std::memory_order_acquire); }
  // True on one of the runtime's own threads, which cannot join the pools.
  bool running_in_this_thread() {
    return workers_.get_executor().running_in_this_thread() || blocking_.get_executor().running_in_this_thread();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return workers_.get_executor(); }
  Executor blocking_executor() { return blocking_.get_executor(); }

  // Starts `task` on the worker pool, detached. An exception that escapes
  // it is written to standard error as one line.
  TaskHandle spawn(asio::awaitable<void> task);
  // The same for the task of a page call's command: an exception that
  // escapes it also answers the call, rejected with command_failed_text,
  // as a throwing synchronous command is; a task destroyed before it ends
  // (the runtime stopped with it queued, or with the work it awaits
  // queued) answers it with DROPPED_TASK_TEXT. An answered call keeps its
  // answer.
  TaskHandle spawn(const Invoke& call, asio::awaitable<void> task);

  // co_await run_blocking(fn): runs fn() on the blocking pool; the awaiting
  // coroutine resumes on its own executor (the worker pool) with fn's
  // result. No worker thread is held meanwhile.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
    using R = std::invoke_result_t<F&>;
    // Named, not a temporary of the co_await expression: g++ 12 destroys
    // such temporaries twice.
    auto body = [fn = std::move(fn)]() mutable -> asio::awaitable<R> {
      if constexpr (std::is_void_v<R>) {
        fn();
        co_return;
      } else {
        co_return fn();
      }
    };
    co_return co_await asio::co_spawn(blocking_executor(), std::move(body), asio::use_awaitable);
  }

 private:
  // Shared with the completion handlers, which may run as the pools end.
  std::shared_ptr<std::atomic<std::size_t>> tasks_at_work_ = std::make_shared<std::atomic<std::size_t>>(0);
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Starts a command's task on the runtime of the call's application, as
// Runtime::spawn(call, task) does. When the application has ended, the task
// is dropped unrun and the call rejected with APP_ENDED_TEXT (an answer
// nobody receives).
TaskHandle spawn(const Invoke& call, asio::awaitable<void> task);

}  // namespace dorvo::frame
