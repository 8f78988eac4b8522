#include "base/runtime.hpp"

#include <algorithm>

namespace brackmoor {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()), blocking_(std::max(1u, blocking_threads)) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace brackmoor
