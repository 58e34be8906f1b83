#include "platform/thread.h"

#include <pthread.h>

namespace dorvo::platform {

std::expected<void, int> run_on_own_thread(std::size_t stack_bytes, const char* name,
                                           const std::function<void()>& body) {
  struct Job {
    const char* name;
    const std::function<void()>* body;
  } job{name, &body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = ::pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), job->name);
        (*job->body)();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace dorvo::platform
