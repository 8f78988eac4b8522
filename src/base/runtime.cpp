#include "base/runtime.hpp"

#include <algorithm>

namespace brackmoor {

namespace {
constexpr unsigned kDefaultWorkers = 4;
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()), blocking_(std::max(1u, blocking_threads)) {
  // Few workers: their work is short (the command coroutines; the loops and the blocking pool do the
  // rest), and a handler posted while workers sleep wakes one of them, which posts the next and wakes
  // another. With one worker per core (16 on the machine measured) a 1 GiB SFTP upload switched
  // threads 50,000 times, with 4 workers 32,000, for the same bytes and less CPU.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, kDefaultWorkers);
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
