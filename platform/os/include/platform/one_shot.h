#pragma once
// A value handed over once from one thread to another that waits for it.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dorvo::platform {

// The waiting end. giver() makes the giving end, which goes to the other
// thread (inside a posted task, say). The first value given wins. A giver
// let go without giving gives the fallback it was made with, so the wait
// ends also when the work that held it is dropped unrun.
template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<T> value;
  };

 public:
  class Giver {
   public:
    Giver(std::shared_ptr<State> state, T fallback) : state_(std::move(state)), fallback_(std::move(fallback)) {}
    Giver(Giver&&) noexcept = default;  // the one moved from gives nothing
    Giver& operator=(Giver&&) = delete;
    ~Giver() {
      if (state_) give(std::move(fallback_));
    }
    void operator()(T value) {
      if (state_) give(std::move(value));
    }

   private:
    void give(T value) {
      auto state = std::move(state_);
      {
        std::lock_guard lock(state->mutex);
        if (!state->value) state->value.emplace(std::move(value));
      }
      state->given.notify_all();
    }

    std::shared_ptr<State> state_;
    T fallback_;
  };

  Giver giver(T fallback) const { return Giver(state_, std::move(fallback)); }

  // Waits for the value and takes it; once.
  T wait() {
    std::unique_lock lock(state_->mutex);
    state_->given.wait(lock, [&] { return state_->value.has_value(); });
    return std::move(*state_->value);
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dorvo::platform
