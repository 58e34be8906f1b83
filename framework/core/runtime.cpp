#include "framework/runtime.h"

#include <cstdio>
#include <exception>
#include <thread>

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
  asio::co_spawn(workers_, std::move(task), [finished](std::exception_ptr error) {
    finished->store(true, std::memory_order_release);
    if (error) log_failure(error);
  });
  return TaskHandle(std::move(finished));
}

TaskHandle Runtime::spawn(const Invoke& call, asio::awaitable<void> task) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(workers_, std::move(task), [finished, reply = call.reply()](std::exception_ptr error) {
    if (error) {
      log_failure(error);
      reply.reject(command_failed_text(error));
    }
    finished->store(true, std::memory_order_release);
  });
  return TaskHandle(std::move(finished));
}

Runtime& runtime() {
  // Never destroyed: the end of the program abandons running tasks rather
  // than waiting for them.
  static auto* instance = new Runtime();
  return *instance;
}

}  // namespace dorvo::frame
