#include "pipe/pipe.hpp"
#include "base/utf8.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/chunk_pool.hpp"
#include "base/oneshot.hpp"
#include "platform/local_process.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"

namespace brackmoor::pipe {

namespace asio = boost::asio;
using asio::awaitable;
using platform::LocalProcess;

namespace {

// A local source reads straight into the chunks it hands on; the queue's room bounds how many are out.
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::size_t kLocalChunks = kQueueChunks + 2;  // the queue's, the pump's and the one being read

// The bounded queue between the source's reader (the only sender) and the pump (the only receiver).
// Either side may go away; the other then learns it at its next step.
class ChunkQueue {
 public:
  // False when the receiver has gone: the chunk is dropped.
  awaitable<bool> push(Chunk chunk) {
    for (;;) {
      std::shared_ptr<OneShot<bool>> wake, wait;
      {
        std::lock_guard lock(m_);
        if (receiver_gone_) co_return false;
        if (chunks_.size() < kQueueChunks) {
          chunks_.push_back(std::move(chunk));
          wake = std::exchange(data_waiter_, nullptr);
        } else {
          wait = space_waiter_ = std::make_shared<OneShot<bool>>();
        }
      }
      if (!wait) {
        if (wake) wake->set(true);
        co_return true;
      }
      co_await wait->wait();
    }
  }

  // None once the sender has finished and every chunk has been taken.
  awaitable<std::optional<Chunk>> pop() {
    for (;;) {
      std::shared_ptr<OneShot<bool>> wake, wait;
      std::optional<Chunk> chunk;
      {
        std::lock_guard lock(m_);
        if (!chunks_.empty()) {
          chunk = std::move(chunks_.front());
          chunks_.pop_front();
          wake = std::exchange(space_waiter_, nullptr);
        } else if (sender_done_) {
          co_return std::nullopt;
        } else {
          wait = data_waiter_ = std::make_shared<OneShot<bool>>();
        }
      }
      if (chunk) {
        if (wake) wake->set(true);
        co_return chunk;
      }
      co_await wait->wait();
    }
  }

  void sender_done() { wake_after([this] { sender_done_ = true; return std::exchange(data_waiter_, nullptr); }); }
  void receiver_gone() {
    wake_after([this] {
      receiver_gone_ = true;
      chunks_.clear();
      return std::exchange(space_waiter_, nullptr);
    });
  }

 private:
  template <class F>
  void wake_after(F change) {
    std::shared_ptr<OneShot<bool>> wake;
    {
      std::lock_guard lock(m_);
      wake = change();
    }
    if (wake) wake->set(true);
  }

  std::mutex m_;
  // `m_` guards everything below.
  std::deque<Chunk> chunks_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
  std::shared_ptr<OneShot<bool>> space_waiter_, data_waiter_;
};

enum class Role { source, destination };

// The outcome of an end's task; a task that failed counts as the default outcome.
using OutcomeSlot = std::shared_ptr<OneShot<EndOutcome>>;

OutcomeSlot spawn_task(asio::any_io_executor ex, awaitable<EndOutcome> task) {
  auto slot = std::make_shared<OneShot<EndOutcome>>();
  asio::co_spawn(ex, std::move(task), [slot](std::exception_ptr e, EndOutcome outcome) {
    slot->set(e ? EndOutcome{} : std::move(outcome));
  });
  return slot;
}

awaitable<void> discard_output(std::shared_ptr<LocalProcess> process) {
  std::vector<std::uint8_t> sink(16 * 1024);
  for (;;) {
    auto n = co_await process->read_some(sink);
    if (!n || *n == 0) co_return;
  }
}

// The source's stdin and the destination's stdout are not used: the source sees end of file at
// once, and what a destination prints is read and dropped so it can never block on a full pipe.
outcome<std::shared_ptr<LocalProcess>> spawn_local_end(asio::any_io_executor ex, LocalCommand command, Role role) {
  std::vector<std::string> argv;
  argv.push_back(std::move(command.program));
  for (auto& a : command.args) argv.push_back(std::move(a));
  auto started = LocalProcess::start(ex, argv, command.env);
  if (!started) return fail("cannot start local command: " + started.error());
  auto process = *started;
  if (role == Role::source) {
    asio::co_spawn(ex, process->close_write(), [](std::exception_ptr, outcome<void>) {});
  } else {
    asio::co_spawn(ex, discard_output(process), [](std::exception_ptr) {});
  }
  return process;
}

awaitable<EndOutcome> local_end_wait(std::shared_ptr<LocalProcess> process) {
  auto exit = co_await process->wait();
  auto text = process->stderr_text();
  co_return EndOutcome{std::vector<std::uint8_t>(text.begin(), text.end()), exit.exit_status};
}

awaitable<EndOutcome> local_source_reader(std::shared_ptr<LocalProcess> process, std::shared_ptr<ChunkQueue> queue) {
  auto pool = ChunkPool::make(kReadBuffer, kLocalChunks);
  for (;;) {
    auto chunk = pool->take();
    // The queue's room keeps the pool from running dry; were it to, an unpooled chunk still reads.
    if (!chunk) chunk = ChunkPool::make(kReadBuffer, 1)->take();
    auto n = co_await process->read_some(chunk.room());
    if (!n || *n == 0) break;
    chunk.grow(*n);
    if (!co_await queue->push(std::move(chunk))) {
      process->kill();
      break;
    }
  }
  process->close();
  auto outcome = co_await local_end_wait(process);
  // Only now: the pump sees the end of the stream after the source has exited.
  queue->sender_done();
  co_return outcome;
}

// What a lost connection under an end reports, in place of a missing exit status.
std::optional<std::string> lost_text(const ssh::SshChannel& channel, const std::string& peer) {
  if (channel.exit_status() || !channel.lost_error()) return std::nullopt;
  return fmt::format("connection to {} lost", peer);
}

awaitable<EndOutcome> remote_source_reader(std::shared_ptr<ssh::SshChannel> channel, std::string peer,
                                           std::shared_ptr<ChunkQueue> queue) {
  EndOutcome outcome;
  for (;;) {
    auto event = co_await channel->next();
    if (!event || event->kind == ssh::ChannelEvent::Kind::closed) break;
    if (event->kind == ssh::ChannelEvent::Kind::extended_data) {
      ssh::keep_stderr(outcome.stderr_bytes, event->bytes);
    } else if (event->kind == ssh::ChannelEvent::Kind::data) {
      if (!co_await queue->push(std::move(event->bytes))) {
        channel->close();
        break;
      }
    }
  }
  outcome.exit_status = channel->exit_status();
  outcome.lost = lost_text(*channel, peer);
  channel.reset();
  queue->sender_done();
  co_return outcome;
}

awaitable<EndOutcome> remote_end_drain(std::shared_ptr<ssh::SshChannel> channel, std::string peer) {
  EndOutcome outcome;
  for (;;) {
    auto event = co_await channel->next();
    if (!event || event->kind == ssh::ChannelEvent::Kind::closed) break;
    if (event->kind == ssh::ChannelEvent::Kind::extended_data)
      ssh::keep_stderr(outcome.stderr_bytes, event->bytes);
  }
  outcome.exit_status = channel->exit_status();
  outcome.lost = lost_text(*channel, peer);
  co_return outcome;
}

// How the pump ended: a write that failed, or the filter's refusal (in the middle of the stream or
// at its end); nothing when every byte was delivered.
struct PumpEnd {
  std::optional<std::string> write_failure;
  std::optional<std::string> refusal;
  bool refused_at_end = false;
};

// Writes every chunk (as the filter passes it on, if there is one) to the destination until the
// queue ends; the first write failure or refusal stops it.
// Writes `bytes` to the destination and reports the new total; the write's failure text otherwise.
awaitable<std::optional<std::string>> deliver(ByteStream& input, std::span<const std::uint8_t> bytes,
                                              std::uint64_t& done,
                                              const std::function<void(std::uint64_t)>& progress) {
  if (bytes.empty()) co_return std::nullopt;
  auto written = co_await input.write_all(bytes);
  if (!written) co_return written.error();
  done += bytes.size();
  if (progress) progress(done);
  co_return std::nullopt;
}

awaitable<PumpEnd> pump(ChunkQueue& queue, ByteStream& input, const std::function<void(std::uint64_t)>& progress,
                        StreamFilter* filter) {
  std::uint64_t done = 0;
  std::vector<std::uint8_t> passed;
  for (;;) {
    auto chunk = co_await queue.pop();
    if (!chunk) break;
    std::span<const std::uint8_t> out = *chunk;
    if (filter) {
      passed.clear();
      if (auto ok = filter->pass(*chunk, passed); !ok) co_return PumpEnd{.refusal = ok.error()};
      out = passed;
    }
    if (auto failed = co_await deliver(input, out, done, progress)) co_return PumpEnd{.write_failure = failed};
  }
  if (!filter) co_return PumpEnd{};
  passed.clear();
  if (auto ok = filter->end(passed); !ok) co_return PumpEnd{.refusal = ok.error(), .refused_at_end = true};
  co_return PumpEnd{.write_failure = co_await deliver(input, passed, done, progress)};
}

}  // namespace

outcome<void> check_end_status(std::string_view label, const EndOutcome& end) {
  if (end.exit_status && *end.exit_status == 0) return outcome<void>{};
  std::string text = trim_unicode_space(utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(end.stderr_bytes.data()), end.stderr_bytes.size())));
  if (text.empty() && end.lost) text = *end.lost;
  if (text.empty())
    text = end.exit_status ? fmt::format("command failed (exit Some({}))", *end.exit_status) : "command failed (exit None)";
  return fail(fmt::format("{}: {}", label, text));
}

void local_tar_env(LocalCommand& command) { command.env.emplace_back("COPYFILE_DISABLE", "1"); }

// GCC 12 reports asio's own frame allocator as mismatched in this coroutine; a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<outcome<void>> pipe_streams(PipeEnd source, PipeEnd destination, std::function<void(std::uint64_t)> progress,
                                       std::shared_ptr<StreamFilter> filter) {
  auto ex = co_await asio::this_coro::executor;
  auto queue = std::make_shared<ChunkQueue>();

  OutcomeSlot source_done;
  // A refused stream stops the source at once; its reader may be waiting for more that never comes.
  std::function<void()> stop_source;
  if (auto* local = std::get_if<LocalCommand>(&source)) {
    BM_CO_TRY(auto process, spawn_local_end(ex, std::move(*local), Role::source));
    source_done = spawn_task(ex, local_source_reader(process, queue));
    stop_source = [process] { process->kill(); };
  } else {
    auto& remote = std::get<RemoteCommand>(source);
    BM_CO_TRY(auto channel, co_await remote.connection->open_exec(remote.command));
    source_done = spawn_task(ex, remote_source_reader(channel, remote.connection->peer(), queue));
    stop_source = [channel] { channel->close(); };
  }

  // The destination's input: a local child's stdin or a channel's writing side.
  std::shared_ptr<ByteStream> input;
  OutcomeSlot destination_done;
  if (auto* local = std::get_if<LocalCommand>(&destination)) {
    auto started = spawn_local_end(ex, std::move(*local), Role::destination);
    if (!started) {
      queue->receiver_gone();
      co_return std::move(started).take_failure();
    }
    destination_done = spawn_task(ex, local_end_wait(*started));
    input = *started;
  } else {
    auto& remote = std::get<RemoteCommand>(destination);
    auto opened = co_await remote.connection->open_exec(remote.command);
    if (!opened) {
      queue->receiver_gone();
      co_return std::move(opened).take_failure();
    }
    destination_done = spawn_task(ex, remote_end_drain(*opened, remote.connection->peer()));
    input = *opened;
  }

  auto ended = co_await pump(*queue, *input, progress, filter.get());
  queue->receiver_gone();
  if (ended.refusal) stop_source();
  stop_source = nullptr;
  auto write_failure = std::move(ended.write_failure);
  if (!write_failure) {
    // Also after a refusal: the destination then ends on a cut stream and is waited for, so it has
    // stopped writing before the answer (what it unpacked is its caller's to throw away).
    auto closed = co_await input->close_write();
    if (!closed && !ended.refusal) write_failure = closed.error();
  } else if (std::holds_alternative<LocalCommand>(destination)) {
    (void)co_await input->close_write();  // closing its pipe is all a local destination gets
  }
  input.reset();

  EndOutcome destination_outcome = co_await destination_done->wait();
  EndOutcome source_outcome = co_await source_done->wait();
  auto s = check_end_status("source", source_outcome);
  auto d = check_end_status("destination", destination_outcome);
  if (ended.refusal) {
    if (ended.refused_at_end && !s) co_return s;
    co_return fail(std::move(*ended.refusal));
  }
  if (!write_failure) {
    if (!s) co_return s;
    co_return d;
  }
  if (!d) co_return d;
  if (!s) co_return s;
  co_return fail("destination: " + *write_failure);
}
#pragma GCC diagnostic pop

}  // namespace brackmoor::pipe
