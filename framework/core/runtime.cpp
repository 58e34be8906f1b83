#include "framework/runtime.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>

namespace dorvo::frame {

namespace {

constexpr std::size_t DEFAULT_BLOCKING_THREADS = 16;

std::size_t worker_count(std::size_t asked) {
  if (asked > 0) return asked;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : workers_(worker_count(options.worker_threads)),
      blocking_(options.blocking_threads > 0 ? options.blocking_threads : DEFAULT_BLOCKING_THREADS) {}

void Runtime::wait_for_tasks() {
  // Tasks run on the workers and hand work to the blocking pool: the
  // workers run out of work last but for what the blocking pool still does.
  workers_.join();
  blocking_.join();
}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

namespace {

void log_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "async task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "async task failed\n");
  }
}

}  // namespace

TaskHandle Runtime::spawn(asio::awaitable<void> task) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks_at_work_->fetch_add(1, std::memory_order_acq_rel);
  asio::co_spawn(workers_, std::move(task), [finished, at_work = tasks_at_work_](std::exception_ptr error) {
    finished->store(true, std::memory_order_release);
    if (error) log_failure(error);
    at_work->fetch_sub(1, std::memory_order_acq_rel);
  });
  return TaskHandle(std::move(finished));
}

namespace {

// The call's reply, held by the completion of its task. A completion
// destroyed uncalled means the task was destroyed unfinished, and nothing
// else will answer the call.
class AnswerIfDropped {
 public:
  explicit AnswerIfDropped(Reply reply) : reply_(std::move(reply)) {}
  AnswerIfDropped(AnswerIfDropped&& other) noexcept : reply_(std::exchange(other.reply_, std::nullopt)) {}
  AnswerIfDropped& operator=(AnswerIfDropped&&) = delete;
  ~AnswerIfDropped() {
    if (reply_) reply_->reject(std::string(DROPPED_TASK_TEXT));
  }
  // The task has ended: the call is its to answer.
  Reply release() { return *std::exchange(reply_, std::nullopt); }

 private:
  std::optional<Reply> reply_;
};

}  // namespace

TaskHandle Runtime::spawn(const Invoke& call, asio::awaitable<void> task) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks_at_work_->fetch_add(1, std::memory_order_acq_rel);
  asio::co_spawn(workers_, std::move(task),
                 [finished, at_work = tasks_at_work_,
                  answer = AnswerIfDropped(call.reply())](std::exception_ptr error) mutable {
                   Reply reply = answer.release();
                   if (error) {
                     log_failure(error);
                     reply.reject(command_failed_text(error));
                   }
                   finished->store(true, std::memory_order_release);
                   at_work->fetch_sub(1, std::memory_order_acq_rel);
                 });
  return TaskHandle(std::move(finished));
}

TaskHandle spawn(const Invoke& call, asio::awaitable<void> task) {
  if (std::shared_ptr<Runtime> runtime = call.app().runtime()) return runtime->spawn(call, std::move(task));
  call.reply().reject(std::string(APP_ENDED_TEXT));
  return TaskHandle(std::make_shared<std::atomic<bool>>(true));
}

}  // namespace dorvo::frame
