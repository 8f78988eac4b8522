#include "updater/task_threads.hpp"

namespace brackmoor::updater {

TaskThreads::~TaskThreads() {
  std::list<Task> running;
  {
    std::lock_guard lock(m_);
    running.swap(tasks_);
  }
  // Each jthread asks its task to stop and joins it as it goes.
  running.clear();
}

void TaskThreads::start(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(m_);
  // A task marked done has only its return left, so joining it here does not wait.
  tasks_.remove_if([](const Task& t) { return t.done.load(); });
  Task& entry = tasks_.emplace_back();
  entry.thread = std::jthread([&entry, task = std::move(task)](std::stop_token stop) {
    task(stop);
    entry.done = true;  // the last touch of `entry`: from here on a later start() may remove it
  });
}

}  // namespace brackmoor::updater
