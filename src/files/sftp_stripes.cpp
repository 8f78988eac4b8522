#include "files/sftp_stripes.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "files/local_file.hpp"
#include "files/sftp_session.hpp"
#include "sftp/client.hpp"
#include "ssh/connection.hpp"

namespace brackmoor::files {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Runs every task at once and gives their results in the order of `tasks`.
template <class T>
awaitable<std::vector<T>> all_of(std::vector<awaitable<T>> tasks) {
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, std::move(tasks.front()), asio::deferred));
  std::vector<Op> ops;
  for (auto& t : tasks) ops.push_back(asio::co_spawn(executor, std::move(t), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto [order, exceptions, results] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (auto& e : exceptions)
    if (e) std::rethrow_exception(e);
  co_return std::move(results);
}

// A refused open, a subsystem the server will not start or a failed version exchange all mean one
// channel fewer; why is of no interest to the upload.
awaitable<std::shared_ptr<sftp::Client>> open_one(ssh::Connection& connection, std::chrono::milliseconds timeout) {
  // Never waits for room: the channels it would wait for may be this upload's own.
  auto client = co_await open_sftp(connection, timeout, /*wait_for_room=*/false);
  if (!client) co_return nullptr;
  co_return *client;
}

// What the parts of one upload share. Every part runs on a worker of its own.
class Parts {
 public:
  Parts(std::uint64_t size, const ProgressFn& progress) : size_(size), progress_(progress) {}

  struct Block {
    std::uint64_t offset, end;
  };
  std::optional<Block> take() {
    std::lock_guard lock(m_);
    if (error_ || next_ >= size_) return std::nullopt;
    Block b{next_, std::min(size_, next_ + kStripeBlock)};
    next_ = b.end;
    return b;
  }
  // Counted and reported under the lock, so the page sees the count rise.
  void sent(std::uint64_t n) {
    std::lock_guard lock(m_);
    done_ += n;
    if (progress_) progress_(done_);
  }
  failure stop(const std::string& text) {
    std::lock_guard lock(m_);
    if (!error_) error_ = text;
    return fail(text);
  }
  bool stopped() {
    std::lock_guard lock(m_);
    return error_.has_value();
  }
  std::optional<std::string> error() {
    std::lock_guard lock(m_);
    return error_;
  }

 private:
  std::mutex m_;
  // `m_` guards everything below.
  const std::uint64_t size_;
  std::uint64_t next_ = 0;
  std::uint64_t done_ = 0;
  std::optional<std::string> error_;
  const ProgressFn& progress_;
};

// One channel's share: blocks from the cursor until none are left, then every WRITE acknowledged and
// the handle closed (a close can carry the server's write error). `file` is null for an extra
// channel, which opens its own handle; if it cannot, the others do its share.
awaitable<outcome<void>> run_part(sftp::Client& client, std::shared_ptr<sftp::File> file, std::string remote,
                                  Parts& parts, LocalFile& local) {
  if (!file) {
    auto opened = co_await client.open(remote, sftp::kOpenWrite);
    if (!opened) co_return outcome<void>{};
    file = *opened;
  }
  sftp::FileWriter writer(file);
  std::vector<std::uint8_t> buffer(kTransferBuffer);
  while (auto block = parts.take()) {
    writer.move_to(block->offset);
    for (auto pos = block->offset; pos < block->end;) {
      if (parts.stopped()) co_return outcome<void>{};  // the part that failed reports it
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), block->end - pos));
      auto n = co_await local.read_at(pos, std::span(buffer.data(), want));
      if (!n) co_return parts.stop(n.error());
      if (*n == 0) break;  // the file is shorter than when its size was read
      auto written = co_await writer.write(std::span<const std::uint8_t>(buffer.data(), *n));
      if (!written) co_return parts.stop(written.error());
      parts.sent(*n);
      pos += *n;
    }
  }
  auto flushed = co_await writer.flush();
  if (!flushed) co_return parts.stop(flushed.error());
  auto closed = co_await file->close();
  if (!closed) co_return parts.stop(closed.error());
  co_return outcome<void>{};
}

}  // namespace

SftpStripes::Lease::Lease(std::shared_ptr<SftpStripes> owner, std::vector<std::shared_ptr<sftp::Client>> clients)
    : owner_(std::move(owner)), clients_(std::move(clients)) {}

SftpStripes::Lease::~Lease() {
  if (!owner_) return;  // moved from
  for (auto& c : clients_) c->close();
  owner_->give_back(clients_.size());
}

std::size_t SftpStripes::reserve(std::size_t want) {
  std::lock_guard lock(m_);
  auto n = std::min(want, kMaxExtraChannels - in_use_);
  in_use_ += n;
  return n;
}

void SftpStripes::give_back(std::size_t count) {
  std::lock_guard lock(m_);
  in_use_ -= count;
}

awaitable<SftpStripes::Lease> SftpStripes::open(std::shared_ptr<SftpStripes> self, ssh::Connection& connection,
                                                std::size_t want, std::chrono::milliseconds request_timeout) {
  auto room = self->reserve(want);
  std::vector<std::shared_ptr<sftp::Client>> opened;
  if (room > 0) {
    std::vector<awaitable<std::shared_ptr<sftp::Client>>> opens;
    for (std::size_t i = 0; i < room; ++i) opens.push_back(open_one(connection, request_timeout));
    auto all = all_of(std::move(opens));
    auto results = co_await std::move(all);
    for (auto& c : results)
      if (c) opened.push_back(std::move(c));
  }
  self->give_back(room - opened.size());
  co_return Lease(std::move(self), std::move(opened));
}

awaitable<outcome<void>> striped_upload(sftp::Client& main, const std::vector<std::shared_ptr<sftp::Client>>& extra,
                                        std::shared_ptr<LocalFile> local, std::uint64_t size,
                                        const std::string& remote, const ProgressFn& progress) {
  auto opened = co_await main.open(remote, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  if (!opened) co_return fail(remote + ": " + opened.error());
  Parts parts(size, progress);
  std::vector<awaitable<outcome<void>>> runs;
  runs.push_back(run_part(main, *opened, remote, parts, *local));
  for (const auto& c : extra) runs.push_back(run_part(*c, nullptr, remote, parts, *local));
  auto all = all_of(std::move(runs));
  (void)co_await std::move(all);  // each part's failure is in `parts`
  if (auto error = parts.error()) co_return fail(*error);
  co_return outcome<void>{};
}

}  // namespace brackmoor::files
