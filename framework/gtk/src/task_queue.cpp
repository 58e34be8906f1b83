#include "task_queue.h"

namespace dorvo::frame::gtk {

TaskQueue::~TaskQueue() {
  close();
  // A drain that never ran (the loop ended first) must not run later.
  std::lock_guard lock(mutex_);
  if (scheduled_) {
    if (GSource* pending = g_main_context_find_source_by_user_data(context_, this)) g_source_destroy(pending);
  }
}

bool TaskQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (scheduled_) return true;
    scheduled_ = true;
  }
  // Attaching a source is thread-safe and wakes the loop up.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &TaskQueue::drain, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  return true;
}

void TaskQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

gboolean TaskQueue::drain(gpointer data) {
  auto* self = static_cast<TaskQueue*>(data);
  std::deque<Task> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
    self->scheduled_ = false;
  }
  for (auto& task : batch) {
    // A task that ends the loop drops the rest of the batch unrun.
    if (self->closed_) break;
    task();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace dorvo::frame::gtk
