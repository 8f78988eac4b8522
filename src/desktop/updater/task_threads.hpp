// The threads that run the updater's blocking work for the page: each task on a thread of its own, so
// a check never waits behind a download of several minutes. The set owns its threads: one that has
// finished is joined when the next task starts, and the destructor asks every running task to stop
// and joins them all, so no task outlives the shell that started it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace brackmoor::updater {

class TaskThreads {
 public:
  TaskThreads() = default;
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // `task` gets the token that the destructor requests; it must not throw.
  void start(std::function<void(std::stop_token)> task);

 private:
  struct Task {
    std::atomic<bool> done{false};
    std::jthread thread;  // declared last, so destroying a Task joins its thread before anything else goes
  };
  std::mutex m_;
  std::list<Task> tasks_;  // guarded by m_; a list, so a running task's entry never moves
};

}  // namespace brackmoor::updater
