// Tasks posted to the GLib main loop from any thread. One idle source drains
// the whole queue in posting order, so a burst of posts costs one wake-up.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "framework/backend.h"

namespace dorvo::frame::gtk {

class TaskQueue {
 public:
  explicit TaskQueue(GMainContext* context) : context_(context) {}
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  ~TaskQueue();

  // False once close() has run; the task is then destroyed unrun.
  bool post(Task task);
  // Later posts fail; queued tasks are destroyed unrun (outside the lock,
  // since a task's captures may post in their destructors).
  void close();

 private:
  static gboolean drain(gpointer self);

  GMainContext* context_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  std::atomic<bool> closed_ = false;
};

}  // namespace dorvo::frame::gtk
