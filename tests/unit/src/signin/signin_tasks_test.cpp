// How a sign-in task is run and awaited: on the blocking pool, "worker"
// when it throws, and the device lock held across both exchanges of a
// mint.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "signin/tasks.h"
#include "signin_fixture.h"

namespace dorvo::shell::testing {
namespace {

using namespace std::chrono_literals;

// Holds the only blocking thread of `rt` until `release` is set.
asio::awaitable<void> occupy_blocking_pool(frame::Runtime& rt, std::atomic<bool>& occupied,
                                           std::atomic<bool>& release) {
  // Objects of a co_await expression are named: g++ 12 destroys
  // temporaries made inside one twice.
  BlockingTask hold = [&]() -> TaskResult {
    occupied = true;
    while (!release) std::this_thread::sleep_for(1ms);
    return true;
  };
  asio::awaitable<TaskOutcome> holding = await_task(std::move(hold), rt);
  co_await std::move(holding);
}

// Notes that the coroutine that holds it was destroyed.
struct NotesItsEnd {
  std::atomic<bool>& ended;
  ~NotesItsEnd() { ended = true; }
};

// A command's shape: the await of the task, then the answer.
asio::awaitable<void> await_like_a_command(frame::Runtime& rt, std::atomic<bool>& waiting, std::atomic<bool>& ran,
                                           std::atomic<bool>& destroyed, std::promise<std::string>& answer) {
  NotesItsEnd notes{destroyed};
  waiting = true;
  BlockingTask task = [&ran]() -> TaskResult {
    ran = true;
    return true;
  };
  asio::awaitable<TaskOutcome> running = await_task(std::move(task), rt);
  TaskOutcome outcome = co_await std::move(running);
  answer.set_value(outcome ? "true" : outcome.error());
}

// The runtime answers the command's call then (its own tests show that).
TEST(AwaitTask, TaskDroppedByTheRuntimeNeverRunsAndTheCommandNeverResumes) {
  auto rt = std::make_unique<frame::Runtime>(frame::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  std::atomic<bool> occupied{false}, release{false}, waiting{false}, ran{false}, destroyed{false};
  std::promise<std::string> answer;
  auto answered = answer.get_future();

  rt->spawn(occupy_blocking_pool(*rt, occupied, release));
  while (!occupied) std::this_thread::sleep_for(1ms);
  rt->spawn(await_like_a_command(*rt, waiting, ran, destroyed, answer));
  while (!waiting) std::this_thread::sleep_for(1ms);
  // The task now waits in the blocking pool's queue. Shut the runtime down
  // (it stops both pools first) and let the busy blocking thread go a
  // moment later, so that it finds the pool stopped.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    release = true;
  });
  rt.reset();
  releaser.join();

  EXPECT_TRUE(destroyed);
  EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(ran);
}

TEST(AwaitTask, ThrowingTaskIsWorkerAndOtherwiseTheOutcomeComesThrough) {
  frame::Runtime rt(frame::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  auto run = [&rt](BlockingTask task) {
    std::promise<TaskOutcome> done;
    auto future = done.get_future();
    rt.spawn([](frame::Runtime& r, BlockingTask t, std::promise<TaskOutcome>& p) -> asio::awaitable<void> {
      asio::awaitable<TaskOutcome> waiting = await_task(std::move(t), r);
      p.set_value(co_await std::move(waiting));
    }(rt, std::move(task), done));
    return future.get();
  };
  std::thread::id ran_on;
  EXPECT_EQ(run([]() -> TaskResult { throw std::runtime_error("boom"); }), std::unexpected(std::string(WORKER_ERROR)));
  EXPECT_EQ(run([]() -> TaskResult { return std::unexpected(signin::SigninError::busy()); }),
            std::unexpected(std::string("busy")));
  EXPECT_EQ(run([&]() -> TaskResult {
              ran_on = std::this_thread::get_id();
              return false;
            }),
            TaskOutcome(false));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

class MintTask : public SigninTest {};

// The lock is held from before the ticket request until after the store:
// a second mint that starts meanwhile asks for nothing until the first
// has its redeem reply.
TEST_F(MintTask, SecondMintWaitsForTheFirstAcrossBothExchanges) {
  mock_->reply(signin::TICKET_PATH, MockReply{200, ticket_reply()});
  mock_->reply(signin::REDEEM_PATH, MockReply{.status = 200, .body = redeem_reply(), .head_delay = 1500ms});
  std::promise<TaskResult> first_done, second_done;
  std::thread first([&] { first_done.set_value(mint_task(*contexts_, folder(), "first-" + std::string(ACCESS))); });
  while (!std::filesystem::exists(lock_file())) std::this_thread::sleep_for(1ms);
  std::thread second([&] { second_done.set_value(mint_task(*contexts_, folder(), "second-" + std::string(ACCESS))); });
  while (mock_->record().requests.size() < 2) std::this_thread::sleep_for(5ms);
  // The first now waits for its redeem reply, still under the lock; the
  // second, were it let in, would ask for its ticket within one retry.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(mock_->record().requests.size(), 2u) << "a ticket was asked for while the first mint held the lock";
  first.join();
  second.join();

  EXPECT_EQ(first_done.get_future().get(), TaskResult(true));
  EXPECT_EQ(second_done.get_future().get(), TaskResult(true));
  const auto requests = mock_->record().requests;
  const std::vector<std::string> want{signin::TICKET_PATH, signin::REDEEM_PATH, signin::TICKET_PATH,
                                      signin::REDEEM_PATH};
  EXPECT_EQ(requested_paths(), want);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header_values("Authorization"),
            std::vector<std::string>{"Bearer first-" + std::string(ACCESS)});
  EXPECT_EQ(requests[2].header_values("Authorization"),
            std::vector<std::string>{"Bearer second-" + std::string(ACCESS)});
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
  EXPECT_EQ(log(), log_line(LOG_MINT_WRITTEN) + log_line(LOG_MINT_WRITTEN));
}

}  // namespace
}  // namespace dorvo::shell::testing
